// How much virtual time the main thread's platform operations take.
//
// Interrupt callbacks take none: their latency on the car (well under a microsecond at
// 180 MHz: 12 cycles entry, 10 exit) is below the clock's resolution.
#pragma once

#include <cstdint>

namespace vboard {

struct Costs {
    // One AnalogIn::read_u16() as the car's ADC driver sets it up (platform/target/k66f/
    // adc_timing.h; a host test holds the two together): 16-bit single-ended with 4-sample
    // hardware averaging at a 7.5 MHz ADC clock (60 MHz bus / 8), long sample with 6 extra ADC
    // clocks: 3 + 4 x (25 + 6) = 127 ADC clocks + 5 bus clocks, 17.0 us. A 128-pixel readout
    // then takes 2.2 ms.
    uint32_t adc_conversion_us = 17;

    // One DigitalOut write from the main thread. A register write takes tens of nanoseconds,
    // below the clock's resolution, so 0 by default; tests and the simulator may set more to
    // stretch the camera's clock phases.
    uint32_t gpio_write_us = 0;
};

// Microseconds one 8N1 byte (start bit, 8 data bits, stop bit) occupies the line at `baud`,
// rounded up to whole microseconds: 87 at 115200 baud (86.8 us), 1042 at 9600 (1041.7 us).
constexpr uint64_t serial_byte_time_us(int baud) {
    return baud > 0 ? (10000000u + static_cast<uint64_t>(baud) - 1u) / static_cast<uint64_t>(baud)
                    : 0u;
}

}  // namespace vboard
