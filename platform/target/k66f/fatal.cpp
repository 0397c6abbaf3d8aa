// The car's end after a fatal error: the message where a debugger finds it and on the serial
// port if one is open (the Bluetooth link), then the red LED blinks SOS for ever. In normal
// running the red LED is steadily on or off, so the blinking tells a person at the track that
// the firmware stopped.
#include <cstdint>

#include "board.h"
#include "driver.h"
#include "regs.h"

extern "C" {
// The message of the fatal error that halted the board, where a debugger (or an emulator that
// runs this image) finds it.
__attribute__((used)) const char* volatile rovik_fatal_message = nullptr;
}

namespace {

using namespace k66f;

constexpr PinName kRedLed = LED_RED;  // active low
constexpr uint32_t kDotMs = 150;
// S, O, S in dots: three dots, three dashes, three dots.
constexpr uint8_t kSos[] = {1, 1, 1, 3, 3, 3, 1, 1, 1};

// The core clock now: a fatal error can come before, during or after clock_init().
uint32_t core_hz_now() {
    switch (reg8(MCG_S) & MCG_S_CLKST_MASK) {
        case MCG_S_CLKST_PLL:
            return kCoreHz;
        case MCG_S_CLKST_EXTERNAL:
            return kCrystalHz;
        default:
            return kResetCoreHz;
    }
}

// A busy loop of about `ms` milliseconds; each pass takes some 4 core clocks. Only a person's
// eye needs it right, and it needs no timer that the failure might have left unset.
void delay_ms(uint32_t ms) {
    const uint32_t passes = core_hz_now() / 4000u * ms;
    for (uint32_t i = 0; i < passes; ++i) {
        __asm volatile("nop");
    }
}

void red_led(bool on) {
    const uint32_t gpio = gpio_base(kRedLed / 32);
    reg32(gpio + (on ? GPIO_PCOR : GPIO_PSOR)) = 1u << (kRedLed % 32);
}

// One Morse symbol of `units` dots' length, then a dot's gap.
void flash(uint32_t units) {
    red_led(true);
    delay_ms(units * kDotMs);
    red_led(false);
    delay_ms(kDotMs);
}

}  // namespace

namespace k66f {

void fatal_message(const Message& message) {
    hal::fatal(message.text());
}

}  // namespace k66f

namespace hal::board {

void halt(const char* message) {
    rovik_fatal_message = message;
    console_write_for_fatal("\nfatal error: ");
    console_write_for_fatal(message);
    console_write_for_fatal("\n");

    // The LED's pin by its registers: its DigitalOut may not exist or may be mid-write.
    const uint32_t port = kRedLed / 32;
    reg32(SIM_SCGC5) = reg32(SIM_SCGC5) | (SIM_SCGC5_PORTA << port);
    reg32(port_pcr(port, kRedLed % 32)) = 1u << PORT_PCR_MUX_SHIFT;  // GPIO, no pull
    reg32(gpio_base(port) + GPIO_PDDR) = reg32(gpio_base(port) + GPIO_PDDR) | 1u << (kRedLed % 32);
    // SOS, a pause, again.
    for (;;) {
        for (uint8_t units : kSos) {
            flash(units);
        }
        delay_ms(6 * kDotMs);
    }
}

}  // namespace hal::board
