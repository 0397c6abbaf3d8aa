// The car's board, FRDM-K66F (Kinetis K66F): clock, deadline interrupt, digital pins and pin
// interrupts on the MCU's registers; analog input and the serial port halt.
//
// This backend exists so that the whole firmware links into an image of the car's memory
// layout, whose footprint and stack the build measures. It does not set up the clock
// generator: the core and the bus run at the reset clock, 20.97152 MHz (FLL engaged internal,
// FEI). The ADC and UART drivers are not written yet: analogin_*() and serial_*() halt through
// hal::fatal(), so the image halts at the serial port's construction in main().
#include <cstdint>

#include "board.h"
#include "mbed/hal.h"

namespace {

// ---- registers --------------------------------------------------------------------------

inline volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

constexpr uint32_t kSimScgc5 = 0x40048038;  // port clock gates, bits 9 (A) to 13 (E)
constexpr uint32_t kSimScgc6 = 0x4004803C;  // bit 23: periodic interrupt timer
constexpr uint32_t kPitBase = 0x40037000;
constexpr uint32_t kPitMcr = kPitBase + 0x000;
constexpr uint32_t kPitLtmr64h = kPitBase + 0x0E0;  // lifetime timer, channels 1:0 chained
constexpr uint32_t kPitLtmr64l = kPitBase + 0x0E4;
constexpr uint32_t pit_ldval(uint32_t ch) {
    return kPitBase + 0x100 + 0x10 * ch;
}
constexpr uint32_t pit_tctrl(uint32_t ch) {
    return kPitBase + 0x108 + 0x10 * ch;
}
constexpr uint32_t pit_tflg(uint32_t ch) {
    return kPitBase + 0x10C + 0x10 * ch;
}
constexpr uint32_t kPitTen = 1u << 0;
constexpr uint32_t kPitTie = 1u << 1;
constexpr uint32_t kPitChn = 1u << 2;
constexpr uint32_t kDeadlineChannel = 2;

constexpr uint32_t kNvicIser = 0xE000E100;
constexpr uint32_t kNvicIspr = 0xE000E200;
constexpr uint32_t kPit2Irq = 50;
constexpr uint32_t kPortAIrq = 59;  // ports A to E: 59 to 63

inline void nvic_enable(uint32_t irq) {
    reg(kNvicIser + 4 * (irq / 32)) = 1u << (irq % 32);
}
inline void nvic_pend(uint32_t irq) {
    reg(kNvicIspr + 4 * (irq / 32)) = 1u << (irq % 32);
}

constexpr uint32_t port_pcr(uint32_t port, uint32_t pin) {
    return 0x40049000 + 0x1000 * port + 4 * pin;
}
constexpr uint32_t kPortIsfr = 0xA0;  // interrupt status flags, offset from the port's base
constexpr uint32_t gpio_base(uint32_t port) {
    return 0x400FF000 + 0x40 * port;
}
constexpr uint32_t kGpioPsor = 0x04;
constexpr uint32_t kGpioPcor = 0x08;
constexpr uint32_t kGpioPdir = 0x10;
constexpr uint32_t kGpioPddr = 0x14;
constexpr uint32_t kPcrMuxGpio = 1u << 8;
constexpr uint32_t kPcrPe = 1u << 1;  // pull enable
constexpr uint32_t kPcrPs = 1u << 0;  // pull select: 1 up
constexpr uint32_t kPcrIsf = 1u << 24;
constexpr uint32_t pcr_irqc(uint32_t mode) {
    return mode << 16;
}  // 11: both edges

// ---- time: bus clock ticks to microseconds ----------------------------------------------

// 20971520 Hz = 2^21 * 10 Hz: one tick is 15625 / 327680 us.
constexpr uint64_t kTickUsNum = 15625;
constexpr uint64_t kTickUsDen = 327680;

uint64_t ticks() {
    // The lifetime timer counts down; reading the high word latches the low word.
    const uint32_t high = reg(kPitLtmr64h);
    const uint32_t low = reg(kPitLtmr64l);
    return ~((static_cast<uint64_t>(high) << 32) | low);
}

// ---- pins -------------------------------------------------------------------------------

hal::PinIrq* g_pin_irqs[kPortPinCount] = {};

void check_pin(PinName pin) {
    if (pin >= kPortPinCount) {
        hal::fatal("pin is not a port pin of this board");
    }
}

void pin_mux_gpio(PinName pin, uint32_t pull_bits) {
    const uint32_t port = pin / 32;
    reg(kSimScgc5) = reg(kSimScgc5) | (1u << (9 + port));
    volatile uint32_t& pcr = reg(port_pcr(port, pin % 32));
    pcr = (pcr & ~(0x7u << 8 | kPcrPe | kPcrPs)) | kPcrMuxGpio | pull_bits;
}

uint32_t pull_bits(PinMode mode) {
    switch (mode) {
        case PullUp:
            return kPcrPe | kPcrPs;
        case PullDown:
            return kPcrPe;
        default:
            return 0;
    }
}

// The enabled edges of a PinIrq change without the backend being told (InterruptIn::rise and
// fall set its flags), so an attached pin interrupts on both edges and port_irq() filters.
void set_pin_irq_mode(PinName pin, bool attached) {
    volatile uint32_t& pcr = reg(port_pcr(pin / 32, pin % 32));
    pcr = (pcr & ~(0xFu << 16 | kPcrIsf)) | pcr_irqc(attached ? 11 : 0);
}

// The edge's direction is the pin's level when the handler reads it.
void port_irq(uint32_t port) {
    const uint32_t base = 0x40049000 + 0x1000 * port;
    const uint32_t flags = reg(base + kPortIsfr);
    reg(base + kPortIsfr) = flags;
    const uint32_t levels = reg(gpio_base(port) + kGpioPdir);
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((flags & (1u << bit)) == 0) {
            continue;
        }
        hal::PinIrq* irq = g_pin_irqs[port * 32 + bit];
        if (irq != nullptr && irq->handler != nullptr) {
            const bool rising = (levels & (1u << bit)) != 0;
            if ((rising && irq->rise_enabled) || (!rising && irq->fall_enabled)) {
                irq->handler(irq->owner, rising);
            }
        }
    }
}

}  // namespace

namespace hal::board {

void timer_init() {
    reg(kSimScgc6) = reg(kSimScgc6) | (1u << 23);
    reg(kPitMcr) = 0;
    reg(pit_ldval(0)) = 0xFFFFFFFFu;
    reg(pit_ldval(1)) = 0xFFFFFFFFu;
    reg(pit_tctrl(1)) = kPitChn | kPitTen;
    reg(pit_tctrl(0)) = kPitTen;
    nvic_enable(kPit2Irq);
}

uint64_t clock_us() {
    return ticks() * kTickUsNum / kTickUsDen;
}

void set_deadline(uint64_t due_us) {
    reg(pit_tctrl(kDeadlineChannel)) = 0;
    reg(pit_tflg(kDeadlineChannel)) = 1;
    const uint64_t now = clock_us();
    if (due_us <= now) {
        nvic_pend(kPit2Irq);
        return;
    }
    // At most one counter's range ahead; an early interrupt finds nothing due and re-arms.
    uint64_t delay = (due_us - now) * kTickUsDen / kTickUsNum + 1;
    if (delay > 0xFFFFFFFFu) {
        delay = 0xFFFFFFFFu;
    }
    reg(pit_ldval(kDeadlineChannel)) = static_cast<uint32_t>(delay - 1);
    reg(pit_tctrl(kDeadlineChannel)) = kPitTie | kPitTen;
}

void clear_deadline() {
    reg(pit_tctrl(kDeadlineChannel)) = 0;
    reg(pit_tflg(kDeadlineChannel)) = 1;
}

// The message of the fatal error that halted the board, where a debugger finds it.
extern "C" {
__attribute__((used)) const char* volatile rovik_fatal_message = nullptr;
}

void halt(const char* message) {
    rovik_fatal_message = message;
    for (;;) {
        __asm volatile("wfi");
    }
}

}  // namespace hal::board

// ---- interrupt handlers (named in the vector table of target/k66f) --------------------------

extern "C" void PIT2_IRQHandler() {
    reg(pit_tctrl(kDeadlineChannel)) = 0;
    reg(pit_tflg(kDeadlineChannel)) = 1;
    hal::dispatch_events();
}

extern "C" void PORTA_IRQHandler() {
    port_irq(0);
}
extern "C" void PORTB_IRQHandler() {
    port_irq(1);
}
extern "C" void PORTC_IRQHandler() {
    port_irq(2);
}
extern "C" void PORTD_IRQHandler() {
    port_irq(3);
}
extern "C" void PORTE_IRQHandler() {
    port_irq(4);
}

// ---- the platform's pin, analog and serial functions -------------------------------------

namespace hal {

void gpio_output_init(PinName pin, int level, const void* owner) {
    (void)owner;
    check_pin(pin);
    pin_mux_gpio(pin, 0);
    gpio_write(pin, level);
    reg(gpio_base(pin / 32) + kGpioPddr) = reg(gpio_base(pin / 32) + kGpioPddr) | 1u << (pin % 32);
}

void gpio_output_release(PinName pin, const void* owner) {
    (void)pin;
    (void)owner;
}

void gpio_write(PinName pin, int level) {
    reg(gpio_base(pin / 32) + (level != 0 ? kGpioPsor : kGpioPcor)) = 1u << (pin % 32);
}

int gpio_read(PinName pin) {
    return (reg(gpio_base(pin / 32) + kGpioPdir) >> (pin % 32)) & 1u;
}

void gpio_input_init(PinName pin, PinMode mode) {
    check_pin(pin);
    pin_mux_gpio(pin, pull_bits(mode));
    reg(gpio_base(pin / 32) + kGpioPddr) =
        reg(gpio_base(pin / 32) + kGpioPddr) & ~(1u << (pin % 32));
}

void gpio_mode(PinName pin, PinMode mode) {
    check_pin(pin);
    volatile uint32_t& pcr = reg(port_pcr(pin / 32, pin % 32));
    pcr = (pcr & ~(kPcrPe | kPcrPs | kPcrIsf)) | pull_bits(mode);
}

void gpio_irq_attach(PinName pin, PinIrq* irq) {
    check_pin(pin);
    critical_enter();
    g_pin_irqs[pin] = irq;
    set_pin_irq_mode(pin, true);
    nvic_enable(kPortAIrq + pin / 32);
    critical_exit();
}

void gpio_irq_detach(PinName pin, const PinIrq* irq) {
    check_pin(pin);
    critical_enter();
    if (g_pin_irqs[pin] == irq) {
        g_pin_irqs[pin] = nullptr;
        set_pin_irq_mode(pin, false);
    }
    critical_exit();
}

void analogin_init(PinName pin) {
    (void)pin;
    fatal("analog input: no ADC driver in this backend");
}

uint16_t analogin_read_u16(PinName pin) {
    (void)pin;
    fatal("analog input: no ADC driver in this backend");
}

void serial_init(PinName tx, PinName rx, int baud) {
    (void)tx;
    (void)rx;
    (void)baud;
    fatal("serial port: no UART driver in this backend");
}

void serial_baud(PinName tx, int baud) {
    (void)tx;
    (void)baud;
    fatal("serial port: no UART driver in this backend");
}

void serial_putc(PinName tx, uint8_t byte) {
    (void)tx;
    (void)byte;
    fatal("serial port: no UART driver in this backend");
}

}  // namespace hal
