// The emulated test board, qemu's mps2-an386 (Cortex-M4 with FPU): clock and deadline
// interrupt on the two CMSDK APB timers, pins as plain memory, the serial port and fatal
// errors on the emulator's console through semihosting. It has no analog inputs.
//
// The test image runs the firmware's portable code on this board; nothing here models the
// car's peripherals.
#include <cstdint>

#include "board.h"
#include "mbed/hal.h"
#include "semihosting.h"

namespace {

inline volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

// CMSDK APB timer: a 32-bit down counter at the 25 MHz peripheral clock that reloads at zero.
constexpr uint32_t kClockTimer = 0x40000000;     // free-running, IRQ 8 at each wrap
constexpr uint32_t kDeadlineTimer = 0x40001000;  // one-shot by stopping it in its IRQ 9
constexpr uint32_t kCtrl = 0x0;
constexpr uint32_t kValue = 0x4;
constexpr uint32_t kReload = 0x8;
constexpr uint32_t kIntStatus = 0xC;  // write 1 to clear
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kIrqEnable = 1u << 3;
constexpr uint32_t kClockIrq = 8;
constexpr uint32_t kDeadlineIrq = 9;
constexpr uint64_t kTicksPerUs = 25;

constexpr uint32_t kNvicIser = 0xE000E100;
constexpr uint32_t kNvicIspr = 0xE000E200;

uint64_t g_wraps = 0;  // completed 2^32-tick rounds of the clock timer

uint64_t ticks() {
    uint32_t value = reg(kClockTimer + kValue);
    uint64_t wraps = g_wraps;
    if ((reg(kClockTimer + kIntStatus) & 1u) != 0) {
        // Wrapped and not yet counted (interrupts masked): count it here.
        value = reg(kClockTimer + kValue);
        wraps += 1;
    }
    return (wraps << 32) + (0xFFFFFFFFu - value);
}

uint8_t g_levels[kPortPinCount] = {};

}  // namespace

namespace hal::board {

void timer_init() {
    reg(kClockTimer + kReload) = 0xFFFFFFFFu;
    reg(kClockTimer + kValue) = 0xFFFFFFFFu;
    reg(kClockTimer + kCtrl) = kEnable | kIrqEnable;
    reg(kNvicIser) = (1u << kClockIrq) | (1u << kDeadlineIrq);
}

uint64_t clock_us() {
    // Masked throughout: the wrap count and the counter must be read as one.
    uint32_t primask;
    __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    const uint64_t us = ticks() / kTicksPerUs;
    __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
    return us;
}

void set_deadline(uint64_t due_us) {
    reg(kDeadlineTimer + kCtrl) = 0;
    reg(kDeadlineTimer + kIntStatus) = 1;
    const uint64_t now = clock_us();
    if (due_us <= now) {
        reg(kNvicIspr) = 1u << kDeadlineIrq;
        return;
    }
    uint64_t delay = (due_us - now) * kTicksPerUs;
    if (delay > 0xFFFFFFFFu) {
        delay = 0xFFFFFFFFu;  // an early interrupt finds nothing due and re-arms
    }
    reg(kDeadlineTimer + kReload) = static_cast<uint32_t>(delay);
    reg(kDeadlineTimer + kValue) = static_cast<uint32_t>(delay);
    reg(kDeadlineTimer + kCtrl) = kEnable | kIrqEnable;
}

void clear_deadline() {
    reg(kDeadlineTimer + kCtrl) = 0;
    reg(kDeadlineTimer + kIntStatus) = 1;
}

void halt(const char* message) {
    semihosting::write("fatal: ");
    semihosting::write(message);
    semihosting::write("\n");
    semihosting::exit(3);
}

}  // namespace hal::board

// ---- interrupt handlers (named in the vector table of target/mps2) --------------------------

extern "C" void TIMER0_IRQHandler() {
    if ((reg(kClockTimer + kIntStatus) & 1u) != 0) {
        reg(kClockTimer + kIntStatus) = 1;
        g_wraps += 1;
    }
}

extern "C" void TIMER1_IRQHandler() {
    reg(kDeadlineTimer + kCtrl) = 0;
    reg(kDeadlineTimer + kIntStatus) = 1;
    hal::dispatch_events();
}

// ---- pins, analog input and the serial port ----------------------------------------------

namespace hal {

namespace {

void check_pin(PinName pin) {
    if (pin >= kPortPinCount) {
        fatal("pin is not a port pin of this board");
    }
}

}  // namespace

void gpio_output_init(PinName pin, int level, const void* owner) {
    (void)owner;
    check_pin(pin);
    g_levels[pin] = level != 0 ? 1 : 0;
}

void gpio_output_release(PinName pin, const void* owner) {
    (void)pin;
    (void)owner;
}

void gpio_write(PinName pin, int level) {
    check_pin(pin);
    g_levels[pin] = level != 0 ? 1 : 0;
}

int gpio_read(PinName pin) {
    check_pin(pin);
    return g_levels[pin];
}

void gpio_input_init(PinName pin, PinMode mode) {
    check_pin(pin);
    g_levels[pin] = mode == PullUp ? 1 : 0;
}

void gpio_mode(PinName pin, PinMode mode) {
    check_pin(pin);
    (void)mode;
}

// Pins here never change by themselves, so an attached interrupt never fires.
void gpio_irq_attach(PinName pin, PinIrq* irq) {
    check_pin(pin);
    (void)irq;
}

void gpio_irq_detach(PinName pin, const PinIrq* irq) {
    check_pin(pin);
    (void)irq;
}

void gpio_irq_edges_changed(PinName pin, const PinIrq* irq) {
    check_pin(pin);
    (void)irq;
}

void analogin_init(PinName pin) {
    (void)pin;
    fatal("analog input: the test board has no ADC");
}

uint16_t analogin_read_u16(PinName pin) {
    (void)pin;
    fatal("analog input: the test board has no ADC");
}

void serial_init(PinName tx, PinName rx, int baud) {
    (void)tx;
    (void)rx;
    (void)baud;
}

void serial_baud(PinName tx, int baud) {
    (void)tx;
    (void)baud;
}

void serial_putc(PinName tx, uint8_t byte) {
    (void)tx;
    semihosting::write_char(static_cast<char>(byte));
}

}  // namespace hal
