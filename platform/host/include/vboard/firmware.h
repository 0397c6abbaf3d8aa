// The second kind of firmware a board can run: one that is not the host-built main() on the
// board's own stack but brings its own processor, such as an emulated microcontroller running
// the car's image. The board hands it time in slices that end at the board's next event; it
// drives the pins, samples the analog sources and sends on the serial lines through the same
// wires as the host build's platform (Board::drive and the rest), so the world, the VCD writer
// and every observer see the same pins whichever kind runs.
#pragma once

#include <cstdint>

#include "mbed/PinNames.h"

namespace vboard {

class Board;

class Firmware {
public:
    virtual ~Firmware() = default;
    // Runs until the board's time reaches `t_us` (the board's next event or deadline), or until
    // it fails (then it calls Board::processor_failed).
    virtual void run_to(uint64_t t_us) = 0;
    // The world changed the level at an input pin.
    virtual void input_changed(PinName pin, int level) = 0;
    // A character arrived on the serial line at `rx`.
    virtual void serial_input(PinName rx, uint8_t value) = 0;
    // A reset of the processor (power-on or fault injection): it starts its program again.
    virtual void reset() = 0;
};

}  // namespace vboard
