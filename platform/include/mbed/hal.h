// The board's hardware abstraction: the few functions the driver classes call.
//
// The classes of this folder (DigitalOut, Ticker, Serial, ...) are the same on every backend;
// each backend (the car's MCU, or the virtual board on a PC) supplies these functions at link
// time. Nothing here is virtual: the build chooses the backend.
#pragma once

#include <cstdint>

#include "PinNames.h"

namespace hal {

// ---- fatal errors ---------------------------------------------------------------------------

// Stops the firmware with a message. On the car this halts; on the virtual board it ends the
// run and hands the message to whoever started it.
[[noreturn]] void fatal(const char* message);

// ---- time -----------------------------------------------------------------------------------

// Microseconds since the board started (64-bit, never wraps in practice).
uint64_t now_us();

// Busy-waits; interrupt callbacks keep running meanwhile.
void busy_wait_us(uint64_t us);

// One timed event: a one-shot or periodic call from the microsecond ticker's interrupt.
// Owned by the object that schedules it (Ticker, Timeout, ...); the backend links it into its
// queue while it is armed.
struct TimedEvent {
    uint64_t due_us = 0;                  // next time it fires
    uint64_t period_us = 0;               // 0: one-shot; else the period of a repeating event
    void (*fire)(void* owner) = nullptr;  // called in interrupt context
    void* owner = nullptr;
    TimedEvent* next = nullptr;  // backend's queue link
    bool armed = false;
};

// Arms `event` to fire at `due_us` (and then every `period_us` if it is non-zero), replacing
// any pending schedule of the same event. Events due at the same microsecond fire in the
// order they were scheduled. Done inside a critical section.
void event_schedule(TimedEvent& event, uint64_t due_us, uint64_t period_us);

// Disarms `event`; nothing happens if it is not armed.
void event_cancel(TimedEvent& event);

// ---- critical sections ----------------------------------------------------------------------

// Nestable: interrupts stay masked until the outermost exit.
void critical_enter();
void critical_exit();

// ---- digital pins ---------------------------------------------------------------------------

// Makes `pin` an output driving `level`; `owner` identifies the object that drives it.
void gpio_output_init(PinName pin, int level, const void* owner);
// Gives the pin up (the driving object is gone).
void gpio_output_release(PinName pin, const void* owner);
void gpio_write(PinName pin, int level);
int gpio_read(PinName pin);

void gpio_input_init(PinName pin, PinMode mode);
void gpio_mode(PinName pin, PinMode mode);

// Edge interrupt of an input pin: `handler(owner, rising)` runs in the pin port's interrupt.
struct PinIrq {
    void (*handler)(void* owner, bool rising) = nullptr;
    void* owner = nullptr;
    bool rise_enabled = false;
    bool fall_enabled = false;
};
void gpio_irq_attach(PinName pin, PinIrq* irq);
void gpio_irq_detach(PinName pin, const PinIrq* irq);
// The enabled edges of the PinIrq attached to `pin` have changed (called with interrupts
// masked): a port that can interrupt on one kind of edge only is set to the ones enabled.
void gpio_irq_edges_changed(PinName pin, const PinIrq* irq);

// ---- analog input ---------------------------------------------------------------------------

void analogin_init(PinName pin);
// One blocking 16-bit conversion (4-sample hardware average), unscaled. Thread context only:
// all analog inputs share one lock.
uint16_t analogin_read_u16(PinName pin);

// ---- serial port ----------------------------------------------------------------------------

void serial_init(PinName tx, PinName rx, int baud);
void serial_baud(PinName tx, int baud);
// Writes one byte (8N1); returns once the UART has taken it.
void serial_putc(PinName tx, uint8_t byte);

}  // namespace hal
