// PIT, the periodic interrupt timer (0x40037000): four down-counters on the bus clock, each
// reloading from LDVAL (period LDVAL + 1 clocks), optionally chained to count the expiries of
// the channel before it; the lifetime timer reads channels 1:0 as one 64-bit counter.
//
// Nothing is ticked: a counter's value is computed from the bus cycles elapsed when it is
// read, and next_event() tells the core when the next flag will be set.
#pragma once

#include <array>

#include "cycle_counter.h"
#include "register_table.h"

namespace k66f {

class Pit : public RegisterModel<Pit> {
public:
    static constexpr uint32_t kBase = 0x40037000;
    static constexpr int kFirstIrq = 48;

    explicit Pit(Soc& soc);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // The time of channel `ch`'s first expiry after `after` (kNever while the channel or the
    // module is off): the trigger pulse it gives the PDB and the DMA. It answers for the
    // channel's settings now, so it holds for times since the last write to the PIT.
    mcu::Picos next_expiry_after(unsigned ch, mcu::Picos after) const;

    // CVAL is computed from the time, and LTMR64H too, latching LTMR64L, which no event
    // depends on: reading them moves no event (a busy wait on the lifetime timer). TFLG's
    // reading catches up with the expiries.
    static bool read_hook_changes_no_event(uint32_t (Pit::*hook)(unsigned, uint32_t)) {
        return hook == &Pit::cval_read || hook == &Pit::ltmr64h_read;
    }

private:
    // A channel's run is a sequence of periods counted on its source (bus cycles of the
    // module, or the expiries of the channel before it when chained).
    struct Channel {
        bool on = false;
        bool chained = false;
        uint64_t src_start = 0;        // source count when the current segment began
        uint64_t period = 1;           // LDVAL + 1 in force
        uint64_t expiries_before = 0;  // expiries before the segment (never decreases)
        uint64_t seen = 0;             // expiries already flagged
        bool pending = false;  // a new LDVAL takes over at expiry `pending_at` of the segment
        uint64_t pending_at = 0;
        uint64_t pending_period = 1;
        uint32_t frozen_cval = 0;
    };

    uint64_t module_cycles(mcu::Picos now) const;
    uint64_t source(unsigned n, uint64_t cycles) const;
    uint64_t expiries(unsigned n, uint64_t cycles) const;
    uint32_t current(unsigned n, uint64_t cycles) const;
    // Module cycle at which channel n's expiry count reaches `count` (kNever if never).
    uint64_t cycle_of_expiry(unsigned n, uint64_t count) const;
    void sync(uint64_t cycles);
    void start(unsigned n, uint64_t cycles);
    void stop(unsigned n, uint64_t cycles);
    void update_irq(unsigned n);

    void mcr_written(unsigned, const Write& w);
    void ldval_written(unsigned n, const Write& w);
    uint32_t cval_read(unsigned n, uint32_t);
    void tctrl_written(unsigned n, const Write& w);
    uint32_t tflg_read(unsigned n, uint32_t stored);
    void tflg_written(unsigned n, const Write& w);
    uint32_t ltmr64h_read(unsigned, uint32_t);

    unsigned mcr_, ltmr64l_;
    std::array<unsigned, 4> ldval_{}, tctrl_{}, tflg_{};
    std::array<Channel, 4> ch_{};
    std::array<bool, 4> irq_{};
    bool disabled_ = true;        // MCR.MDIS: the module clock is off
    uint64_t frozen_cycles_ = 0;  // module cycles when it was switched off
    uint64_t offset_ = 0;         // bus cycles the module spent switched off
    // next_event()'s last answer, asked for after every event of any model: it stands until
    // the channels, the flags, the module's switch or the bus clock change (forget_next()).
    mutable bool next_known_ = false;
    mutable mcu::Picos next_ = 0;
    mutable CycleCounter next_clock_;  // the bus clock it was computed on
    void forget_next() { next_known_ = false; }
};

}  // namespace k66f
