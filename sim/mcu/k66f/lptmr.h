// LPTMR0, the low-power timer (0x40040000): a 16-bit counter of a prescaled clock (time counter
// mode) or of a pin's edges through a glitch filter (pulse counter mode). When the counter
// equals CMR and increments, CSR.TCF sets (an interrupt with TIE) and the counter restarts
// from 0, unless free-running (TFC), when it runs on and wraps.
//
// Nothing is ticked: in time counter mode the counter is computed from the cycles of its clock,
// and next_event() is the exact time of the next compare match. The LPTMR is reset only by a
// power-on reset; its SIM clock gate gates register access, not the counter.
#pragma once

#include "cycle_counter.h"
#include "register_table.h"

namespace k66f {

class Lptmr : public RegisterModel<Lptmr> {
public:
    static constexpr uint32_t kBase = 0x40040000;
    static constexpr int kIrq = 58;
    static constexpr uint32_t kLpoHz = 1000;

    explicit Lptmr(Soc& soc);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // A clock the LPTMR may count (MCGIRCLK, ERCLK32K, OSCERCLK) may have changed.
    void clock_changed();
    // The level at `pin` (muxed with `mux`) changed: the pulse counter's input.
    void pin_changed(PinName pin, unsigned mux, int level);

private:
    // A clock as the LPTMR sees it: `hz` from `start` on; hz 0 when it does not run.
    struct Source {
        uint32_t hz = 0;
        mcu::Picos start = 0;
        bool operator==(const Source& o) const { return hz == o.hz && start == o.start; }
    };

    bool enabled() const;
    bool pulse_mode() const;
    Source selected_source() const;
    Source erclk32k() const;
    uint32_t oscerclk_hz() const;
    void use_source(const Source& s, mcu::Picos now, uint64_t synchroniser);

    // Counter increments since the timer was enabled, at `t`.
    uint64_t increments(mcu::Picos t) const;
    // Compare matches after `inc` increments, and the counter's value then.
    uint64_t matches(uint64_t inc) const;
    uint16_t counter(uint64_t inc) const;
    // The increment count at which match number `k` happens.
    uint64_t increment_of_match(uint64_t k) const;
    mcu::Picos time_of_increment(uint64_t inc) const;

    void start(mcu::Picos now);
    void stop();
    void sync(mcu::Picos now);
    void update_irq();
    int input_active() const;

    uint32_t csr_read(unsigned, uint32_t stored);
    void csr_written(unsigned, const Write& w);
    void psr_written(unsigned, const Write& w);
    void cmr_written(unsigned, const Write& w);
    void cnr_written(unsigned, const Write& w);

    unsigned csr_, psr_, cmr_, cnr_;
    bool irq_ = false;

    // The clock in time counter mode (and the glitch filter's clock in pulse counter mode):
    // increment number seg_inc_ + j comes at cycle c0_ + off_ + j * div_ of clk_.
    Source src_;
    CycleCounter clk_;
    uint64_t c0_ = 0;
    uint64_t off_ = 0;
    uint64_t div_ = 1;
    uint64_t seg_inc_ = 0;

    // Pulse counter mode: the active-edge count, the input after the polarity (raw_) and after
    // the glitch filter (filtered_), and when the filter passes a pending change.
    uint64_t pulses_ = 0;
    bool raw_ = false;
    bool filtered_ = false;
    mcu::Picos pending_ = kNever;

    // The compare in force since increment a_inc_, when the counter held a_cnr_ and a_matches_
    // matches had happened; seen_ of them are flagged.
    uint64_t a_inc_ = 0;
    uint16_t a_cnr_ = 0;
    uint16_t a_cmr_ = 0;
    uint64_t a_matches_ = 0;
    uint64_t seen_ = 0;
};

}  // namespace k66f
