// OSC, the system oscillator's control (0x40065000): external reference enable and the
// load capacitors. The crystal's start-up is timed by the MCG, which reports OSCINIT0.
#pragma once

#include "register_table.h"

namespace k66f {

class Osc : public RegisterModel<Osc> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x40065000;
    explicit Osc(Soc& soc);

    // OSC_CR.ERCLKEN keeps the oscillator running for OSCERCLK.
    bool erclk_enabled() const { return (value(cr_) & 0x80u) != 0; }

private:
    void cr_written(unsigned, const Write& w);
    unsigned cr_;
};

}  // namespace k66f
