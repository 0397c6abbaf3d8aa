// MCG, the multipurpose clock generator (0x40064000): FLL, PLL, internal references, and the
// choice of MCGOUTCLK. The status register follows the controls; the oscillator and the PLL
// take time to start and to lock.
#pragma once

#include <string>

#include "register_table.h"

namespace k66f {

class Mcg : public RegisterModel<Mcg> {
public:
    static constexpr uint32_t kBase = 0x40064000;
    // The FRDM-K66F's crystal on OSC0, and the chip's internal references.
    static constexpr uint32_t kOsc0Hz = 12000000;
    static constexpr uint32_t kSlowIrcHz = 32768;
    static constexpr uint32_t kFastIrcHz = 4000000;
    static constexpr uint32_t kIrc48mHz = 48000000;
    static constexpr uint32_t kRtcOscHz = 32768;
    // Crystal start-up until OSCINIT0 (high-frequency range, high gain: a few hundred
    // microseconds to a millisecond on the datasheet; we take the long end).
    static constexpr mcu::Picos kOscStartup = 1000 * mcu::kPicosPerUs;

    explicit Mcg(Soc& soc);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // MCGOUTCLK in Hz, or an explanation in `error` when the configuration selects a clock
    // outside the chip's operating ranges (then the returned value is what it would be).
    uint32_t mcgout_hz(std::string& error) const;
    uint32_t osc0_er_hz() const;   // OSCERCLK (the ADC's alternate clock)
    uint32_t mcgffclk_hz() const;  // MCGFFCLK, the fixed-frequency clock (FLL reference)
    // MCGIRCLK: 0 unless C1.IRCLKEN; the slow IRC, or the fast IRC divided by SC.FCRDIV,
    // by C2.IRCS.
    uint32_t mcgirclk_hz() const;
    // Is OSC0 running (MCG asks for it, or OSC_CR keeps it on)?
    void oscillator_request_changed();

private:
    uint8_t status(mcu::Picos now) const;
    uint32_t ext_ref_hz() const;
    uint32_t pll_ref_hz() const;
    uint64_t vco_hz() const;
    bool pll_on() const;
    bool pll_in_range() const;
    void controls_written(unsigned, const Write& w);
    uint32_t status_read(unsigned, uint32_t);
    void update_timers();

    unsigned c1_, c2_, c4_, c5_, c6_, s_, sc_, c7_, c11_;
    bool osc_on_ = false;
    mcu::Picos osc_ready_ = kNever;
    bool pll_was_on_ = false;
    mcu::Picos pll_locked_ = kNever;
};

}  // namespace k66f
