// PDB0, the programmable delay block (0x40036000): a 16-bit counter on the bus clock, divided
// by SC.PRESCALER (2^n) and SC.MULT (1, 10, 20, 40), started from zero by a trigger input
// (a PIT channel's expiry, an FTM's initialisation trigger, or SC.SWTRIG with TRGSEL 15).
// It counts to MOD, then goes back to zero and goes on (CONT) or stops. Each of its two
// channels (channel n serves ADCn) has two pre-triggers: pre-trigger m asserts when the
// counter reaches CHnDLYm (TOS = 1), one bus clock
// after the trigger (TOS = 0), or when the conversion of the pre-trigger before it in the
// back-to-back ring completes (BB), and starts a hardware-triggered conversion of the ADC's
// SC1A (m = 0) or SC1B (m = 1). PDBIF rises when the counter reaches IDLY; with SC.DMAEN it
// requests the DMA (DMAMUX slot 48) instead of the interrupt, and the eDMA's acknowledge at the
// end of the minor loop it serves clears it.
//
// The counter starts one bus clock after the trigger, so counter value k begins k prescaled
// periods after that: pre-trigger m of a period started by a trigger at bus clock c comes at
// c + 1 + CHnDLYm * prescaled period.
//
// MOD, IDLY, CHnDLYm, DACINTn and POnDLY are written to buffers and take effect when the
// program sets LDOK, at once or at the next period end or trigger (LDMOD); reading them gives
// the values in effect.
//
// Nothing is ticked: the counter is the bus cycle count since it started, and next_event()
// tells the core the next pre-trigger, IDLY match, period end or trigger input.
#pragma once

#include <array>

#include "register_table.h"

namespace k66f {

class Pdb : public RegisterModel<Pdb> {
public:
    static constexpr uint32_t kBase = 0x40036000;
    static constexpr int kIrq = 52;

    explicit Pdb(Soc& soc);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // ADC `adc` completed, at `t`, the conversion of SC1n (`sc1`) that a pre-trigger of this
    // PDB started: the pre-trigger after it in the back-to-back ring asserts if it is set so.
    void conversion_done(unsigned adc, unsigned sc1, mcu::Picos t);
    // The eDMA finished, at `t`, the transfer the delay event's DMA request asked for.
    void dma_done(mcu::Picos t);

private:
    static constexpr uint64_t kNoCycle = ~uint64_t{0};

    // The buffered registers: MOD, IDLY, CH0DLY0/1, CH1DLY0/1, DACINT0/1, PO0DLY-PO3DLY.
    static constexpr unsigned kBuffered = 12;
    static constexpr unsigned kMod = 0, kIdly = 1, kDly = 2, kDacint = 6, kPodly = 8;

    uint64_t bus_cycle(mcu::Picos t) const;
    uint64_t prescaled_period() const;  // bus clocks per count
    bool enabled() const;
    // Counter value at bus cycle `c` of the period under way.
    uint32_t count_at(uint64_t c) const;
    uint64_t period_end() const;  // bus cycle at which the counter goes back to zero
    // Bus cycle at which the counter reaches `v` in this period, kNoCycle if it never does.
    uint64_t cycle_of_count(uint32_t v) const;
    uint64_t next_own_cycle() const;
    mcu::Picos next_trigger_input() const;

    // Everything up to `now`, in time order.
    void sync(mcu::Picos now);
    void do_cycle(uint64_t c);
    void end_period(uint64_t c);
    void trigger(uint64_t c);
    void load(uint64_t c);
    void pre_trigger(unsigned ch, unsigned m, mcu::Picos t);
    void update_irq();
    bool check_trigger_source();

    void sc_written(unsigned, const Write& w);
    void chc1_written(unsigned n, const Write& w);
    void chs_written(unsigned n, const Write& w);
    void buffer_written(unsigned i, const Write& w);
    uint32_t cnt_read(unsigned, uint32_t);
    uint32_t loaded_read(unsigned i, uint32_t);
    uint32_t dly(unsigned ch, unsigned m) const { return loaded_[kDly + 2 * ch + m]; }

    unsigned sc_;
    std::array<unsigned, 2> chc1_{}, chs_{};
    std::array<unsigned, kBuffered> buffer_{};  // each buffered register's slot
    std::array<uint32_t, kBuffered> loaded_{};  // and the value in effect

    bool running_ = false;         // the counter counts
    uint64_t anchor_ = 0;          // bus cycle at which the counter took the value anchor_count_
    uint32_t anchor_count_ = 0;    // (0 at a trigger or a period's start)
    bool bypass_pending_ = false;  // pre-triggers with TOS = 0 assert at anchor_
    uint64_t cursor_ = 0;          // first bus cycle whose events are not done yet
    mcu::Picos trigger_seen_ = 0;  // trigger inputs up to here are done
    bool irq_ = false;
};

}  // namespace k66f
