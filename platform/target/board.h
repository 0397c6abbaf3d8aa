// What a Cortex-M board gives the target backend (core.cpp): a 64-bit microsecond clock, one
// deadline interrupt that calls dispatch_events(), and a way to halt.
//
// Each board file (k66f.cpp, mps2.cpp) implements these with its own timers; core.cpp builds
// the platform's time, timed events, critical sections and fatal errors on top of them.
#pragma once

#include <cstdint>

namespace hal::board {

// Starts the free-running clock and the deadline timer; called once by the first use of time.
void timer_init();
// Microseconds since timer_init(). Called with interrupts masked or not: it masks them itself
// while it reads the timer. Cheap: a busy wait reads it every round.
uint64_t clock_us();
// Interrupt as soon as clock_us() >= due_us (at once if it already is); replaces the previous
// deadline. Called with interrupts masked.
void set_deadline(uint64_t due_us);
// No deadline interrupt pending. Called with interrupts masked.
void clear_deadline();
// Stops the firmware for good with `message`; interrupts are already masked.
[[noreturn]] void halt(const char* message);

}  // namespace hal::board

namespace hal {

// Runs every due timed event; the board's deadline interrupt calls it.
void dispatch_events();

}  // namespace hal
