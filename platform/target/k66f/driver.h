// What the K66F's drivers share: the clock they run at, bounded waits on status bits, pin
// set-up for the ADC and UART drivers, and the fatal path's hooks into the UART.
#pragma once

#include <cstdint>

#include "clock_plan.h"
#include "mbed/PinNames.h"
#include "message.h"

namespace k66f {

// The car's clocks once clock_init() has run (before the static constructors).
constexpr uint32_t kCoreHz = kCarClock.core_hz();
constexpr uint32_t kBusHz = kCarClock.bus_hz();

// Crystal, PLL and high-speed run: FEI -> FBE -> PBE -> PEE at kCarClock. A step that does not
// report ready stops the car through the fatal path, naming the step.
void clock_init();

// Polls `ready()` at most `kWaitPolls` times; then the car stops with `what`. At 180 MHz a
// poll of a peripheral register takes some 10 core clocks, so this waits at least tens of
// milliseconds: far beyond any status bit the drivers wait for (the crystal starts within a
// millisecond or so, a 9600-baud byte takes 1.04 ms, a conversion 17 us).
constexpr uint32_t kWaitPolls = 4000000;
template <class Ready>
void wait_until(Ready ready, const char* what);

// The message of a failed driver step, kept where the fatal path and a debugger find it.
[[noreturn]] void fatal_message(const Message& message);

// Clock gate of PORTA-E for `pin`, then PORT_PCR.MUX = `mux` with the pull bits cleared.
void pin_select_mux(PinName pin, uint32_t mux);

// The fatal path's use of the serial port: writes `text` on the UART that the first Serial
// opened, if one is up; a bounded wait per byte, never a fatal error of its own.
void console_write_for_fatal(const char* text);

}  // namespace k66f

// ---- template definitions -----------------------------------------------------------------

namespace hal {
[[noreturn]] void fatal(const char* message);
}

template <class Ready>
void k66f::wait_until(Ready ready, const char* what) {
    for (uint32_t polls = 0; polls < kWaitPolls; ++polls) {
        if (ready()) {
            return;
        }
    }
    hal::fatal(what);
}
