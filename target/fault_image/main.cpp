// An image that faults on purpose, to show the car's end after a fatal error: it opens the
// Bluetooth link as the car's main does (the first serial port opened, where a fatal message
// goes), turns the red LED off, says what it is about to do, then loads from a reserved slot
// of the peripheral bridge. The bus error is a BusFault, which is not enabled, so it escalates
// to a HardFault; the platform's HardFault_Handler prints "fatal error: hard fault" on the link
// and blinks SOS on the red LED for ever.
#include <cstdint>

#include "Config.h"
#include "mbed.h"

namespace {

// AIPS0 slot 1: no peripheral answers there, a bus error on any access.
constexpr uintptr_t kReservedAddress = 0x40001000u;

}  // namespace

int main() {
    namespace config = rovik::kestro::k66f::config;
    Serial bluetooth(config::BLUETOOTH.TX, config::BLUETOOTH.RX, nullptr, 9600);
    bluetooth.baud(115200);
    // The red LED off (active low), so that the first flash of the SOS starts with an edge.
    DigitalOut red_led(LED_RED, 1);
    bluetooth.printf("fault image: load from 0x%08lx\n",
                     static_cast<unsigned long>(kReservedAddress));
    const uint32_t value = *reinterpret_cast<volatile uint32_t*>(kReservedAddress);
    // Not reached: the load never completes.
    bluetooth.printf("read 0x%08lx\n", static_cast<unsigned long>(value));
    return 0;
}
