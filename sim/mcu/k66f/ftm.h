// FTM0-FTM3, the FlexTimers (0x40038000, 0x40039000, 0x4003A000, 0x400B9000). Being written.
#pragma once

#include "register_table.h"

namespace k66f {

class Ftm : public RegisterModel<Ftm> {
public:
    Ftm(Soc& soc, unsigned instance);

    // The level FTM channel output signal at `pin` (muxed with `mux`) drives, or -1 when this
    // FTM drives nothing there.
    int output_at(PinName pin, unsigned mux) const {
        (void)pin;
        (void)mux;
        return -1;
    }
    // The level at `pin` (muxed with `mux`) changed: input capture, quadrature, clock input.
    void pin_changed(PinName pin, unsigned mux, int level) {
        (void)pin;
        (void)mux;
        (void)level;
    }

private:
    unsigned instance_;
};

}  // namespace k66f
