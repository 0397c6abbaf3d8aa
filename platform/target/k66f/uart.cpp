// The serial port on UART0-4: 8N1, transmitter and receiver enabled, the baud rate from the
// module clock with the fine-adjust field, unbuffered writes that wait for room in the
// transmit data register.
#include <cstdint>

#include "driver.h"
#include "mbed/hal.h"
#include "pin_functions.h"
#include "regs.h"
#include "uart_baud.h"

namespace {

using namespace k66f;

// The first UART opened (the car's Bluetooth port) + 1, or 0: where fatal errors are written.
uint32_t g_console = 0;

uint32_t uart_base(uint32_t instance) {
    return instance == 4 ? UART4_BASE : UART0_BASE + 0x1000 * instance;
}

volatile uint8_t& uart(uint32_t instance, uint32_t offset) {
    return reg8(uart_base(instance) + offset);
}

const UartPin& tx_of(PinName tx) {
    const UartPin* entry = uart_pin(tx, UartSignal::kTx);
    if (entry == nullptr) {
        fatal_message(Message().add("serial: ").add(tx).add(" has no UART transmit function"));
    }
    return *entry;
}

void clock_gate(uint32_t instance) {
    if (instance == 4) {
        reg32(SIM_SCGC1) = reg32(SIM_SCGC1) | SIM_SCGC1_UART4;
    } else {
        reg32(SIM_SCGC4) = reg32(SIM_SCGC4) | (SIM_SCGC4_UART0 << instance);
    }
}

bool transmit_ready(uint32_t instance) {
    return (uart(instance, UART_S1) & UART_S1_TDRE) != 0;
}

// The divisor for `baud` on the instance's clock; a rate the UART cannot reach within 3 % stops
// the car. The transmitter and receiver are off while the divisor changes.
void set_baud(uint32_t instance, int baud) {
    const uint32_t clock = uart_on_core_clock(instance) ? kCoreHz : kBusHz;
    const BaudSetting setting = baud_setting(clock, baud > 0 ? static_cast<uint32_t>(baud) : 0u);
    if (!setting.reachable) {
        fatal_message(Message()
                          .add("serial: UART")
                          .add(instance)
                          .add(" cannot run at ")
                          .add(static_cast<uint32_t>(baud > 0 ? baud : 0))
                          .add(" baud within 3 %"));
    }
    const uint8_t enabled = uart(instance, UART_C2) & (UART_C2_TE | UART_C2_RE);
    if ((enabled & UART_C2_TE) != 0) {
        wait_until([instance] { return (uart(instance, UART_S1) & UART_S1_TC) != 0; },
                   "serial: the transmitter did not finish before a baud change (UART_S1.TC)");
    }
    uart(instance, UART_C2) = 0;
    uart(instance, UART_BDH) = static_cast<uint8_t>(setting.sbr >> 8);
    uart(instance, UART_BDL) = static_cast<uint8_t>(setting.sbr & 0xFF);
    uart(instance, UART_C4) =
        static_cast<uint8_t>((uart(instance, UART_C4) & ~UART_C4_BRFA_MASK) | setting.brfa);
    uart(instance, UART_C2) = UART_C2_TE | UART_C2_RE;
}

}  // namespace

namespace k66f {

void console_write_for_fatal(const char* text) {
    if (g_console == 0) {
        return;
    }
    const uint32_t instance = g_console - 1;
    for (; *text != '\0'; ++text) {
        uint32_t polls = 0;
        for (; polls < kWaitPolls && !transmit_ready(instance); ++polls) {
        }
        if (polls == kWaitPolls) {
            return;  // the transmitter is stuck: the LED alone tells
        }
        uart(instance, UART_D) = static_cast<uint8_t>(*text);
    }
}

}  // namespace k66f

namespace hal {

void serial_init(PinName tx, PinName rx, int baud) {
    const UartPin& tx_pin = tx_of(tx);
    if (rx != NC) {
        const UartPin* rx_pin = uart_pin(rx, UartSignal::kRx);
        if (rx_pin == nullptr || rx_pin->instance != tx_pin.instance) {
            fatal_message(Message()
                              .add("serial: ")
                              .add(rx)
                              .add(" is not the receive pin of UART")
                              .add(static_cast<uint32_t>(tx_pin.instance)));
        }
        pin_select_mux(rx, rx_pin->mux);
    }
    clock_gate(tx_pin.instance);
    pin_select_mux(tx, tx_pin.mux);
    uart(tx_pin.instance, UART_C1) = 0;  // 8 data bits, no parity; one stop bit (BDH.SBNS = 0)
    set_baud(tx_pin.instance, baud);
    if (g_console == 0) {
        g_console = tx_pin.instance + 1u;
    }
}

void serial_baud(PinName tx, int baud) {
    set_baud(tx_of(tx).instance, baud);
}

void serial_putc(PinName tx, uint8_t byte) {
    const uint32_t instance = tx_of(tx).instance;
    wait_until([instance] { return transmit_ready(instance); },
               "serial: the transmitter stays busy (UART_S1.TDRE)");
    uart(instance, UART_D) = byte;
}

}  // namespace hal
