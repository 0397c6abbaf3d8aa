// The platform's hardware functions on the virtual board: each forwards to the current board.
#include <cstdio>
#include <cstdlib>

#include "mbed/hal.h"
#include "static_objects.h"
#include "vboard/board.h"

namespace vboard {

// Built on the first call, so an output constructed during static initialization finds the list
// ready, whatever the order of the source files.
std::vector<StaticOutput>& static_outputs() {
    static std::vector<StaticOutput> outputs;
    return outputs;
}

}  // namespace vboard

namespace hal {

namespace {

// Never returns null: with no current board it prints `operation` and aborts, so callers can use
// the result directly.
vboard::Board& board(const char* operation) {
    vboard::Board* b = vboard::Board::current();
    if (b == nullptr) {
        std::fprintf(stderr, "vboard: %s with no board; create a vboard::Board first\n", operation);
        std::abort();
    }
    return *b;
}

}  // namespace

void fatal(const char* message) {
    vboard::Board* b = vboard::Board::current();
    if (b == nullptr) {
        std::fprintf(stderr, "vboard: fatal: %s\n", message);
        std::abort();
    }
    b->hal_fatal(message);
}

// Reads 0 without a board, where busy_wait_us() aborts.
uint64_t now_us() {
    vboard::Board* b = vboard::Board::current();
    return b != nullptr ? b->now_us() : 0;
}

// Events due during the wait run inside it: 100 us begun at 500 ends at 600, after those due by
// then. Fatal in interrupt context.
void busy_wait_us(uint64_t us) {
    board("wait_us").hal_busy_wait(us);
}

// An armed event is moved, not queued twice, and a past time becomes now: due 300 at time 500 runs
// at 500. A period of 0 means once.
void event_schedule(TimedEvent& event, uint64_t due_us, uint64_t period_us) {
    board("Ticker/Timeout attach").hal_event_schedule(event, due_us, period_us);
}

void event_cancel(TimedEvent& event) {
    // Objects that outlive their board (test fixtures) have nothing left to cancel.
    if (vboard::Board* b = vboard::Board::current()) {
        b->hal_event_cancel(event);
    } else {
        // With no queue to unlink from, clearing the mark and the link is all that disarming
        // takes.
        event.armed = false;
        event.next = nullptr;
    }
}

// Without a board no events are dispatched, so there is nothing to mask.
void critical_enter() {
    if (vboard::Board* b = vboard::Board::current()) {
        b->hal_critical_enter();
    }
}

void critical_exit() {
    if (vboard::Board* b = vboard::Board::current()) {
        b->hal_critical_exit();
    }
}

void gpio_output_init(PinName pin, int level, const void* owner) {
    if (vboard::Board* b = vboard::Board::current()) {
        b->hal_output_init(pin, level, owner);
    } else {
        // No board yet: the pin, level and owner are kept in order of construction.
        vboard::static_outputs().push_back({pin, level, owner});
    }
}

void gpio_output_release(PinName pin, const void* owner) {
    if (vboard::Board* b = vboard::Board::current()) {
        b->hal_output_release(pin, owner);
        return;
    }
    auto& outputs = vboard::static_outputs();
    for (auto it = outputs.begin(); it != outputs.end(); ++it) {
        // Matched by owner, not pin, so another object's entry for the same pin stays. The loop
        // must stop here, as erase() invalidates `it`.
        if (it->owner == owner) {
            outputs.erase(it);
            break;
        }
    }
}

void gpio_write(PinName pin, int level) {
    board("DigitalOut::write").hal_write(pin, level);
}

int gpio_read(PinName pin) {
    return board("pin read").level(pin);
}

void gpio_input_init(PinName pin, PinMode mode) {
    board("DigitalIn").hal_input_init(pin, mode);
}

void gpio_mode(PinName pin, PinMode mode) {
    board("DigitalIn::mode").hal_mode(pin, mode);
}

void gpio_irq_attach(PinName pin, PinIrq* irq) {
    board("InterruptIn").hal_irq_attach(pin, irq);
}

void gpio_irq_detach(PinName pin, const PinIrq* irq) {
    if (vboard::Board* b = vboard::Board::current()) {
        b->hal_irq_detach(pin, irq);
    }
}

// The board reads the enabled edges at every edge.
void gpio_irq_edges_changed(PinName pin, const PinIrq* irq) {
    (void)pin;
    (void)irq;
}

void analogin_init(PinName pin) {
    board("AnalogIn").hal_analog_init(pin);
}

uint16_t analogin_read_u16(PinName pin) {
    return board("AnalogIn::read_u16").hal_analog_read(pin);
}

void serial_init(PinName tx, PinName rx, int baud) {
    board("Serial").hal_serial_init(tx, rx, baud);
}

void serial_baud(PinName tx, int baud) {
    board("Serial::baud").hal_serial_baud(tx, baud);
}

// Takes virtual time: the board records the byte, then lets its duration at the pin's rate pass,
// running due events.
void serial_putc(PinName tx, uint8_t byte) {
    board("Serial::putc").hal_serial_putc(tx, byte);
}

}  // namespace hal
