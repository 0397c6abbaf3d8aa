// How the ADC is clocked and how long one conversion takes, as arithmetic the compiler checks
// and a host test compares with the virtual board's cost of a conversion.
//
// A conversion (reference manual, "conversion time"): the start adder, 3 ADC clocks + 5 bus
// clocks, then per averaged sample the base time (25 ADC clocks for 16-bit single-ended) plus
// the long-sample adder (ADC_CFG2.ADLSTS: 20, 12, 6 or 2 extra clocks; 0 without ADLSMP) plus
// the high-speed adder (2 clocks with ADHSC; not used).
#pragma once

#include <cstdint>

namespace k66f {

struct AdcTiming {
    uint32_t bus_hz;
    uint32_t adiclk;    // ADC_CFG1.ADICLK: 0 bus clock, 1 bus clock / 2
    uint32_t adiv;      // ADC_CFG1.ADIV: divide by 1 << adiv
    bool long_sample;   // ADC_CFG1.ADLSMP
    uint32_t adlsts;    // ADC_CFG2.ADLSTS
    uint32_t averaged;  // samples per result: 4 (AVGS 0), 8, 16, 32 (AVGS 3)

    constexpr uint32_t adck_hz() const { return bus_hz / (adiclk == 1 ? 2u : 1u) >> adiv; }
    constexpr uint32_t long_sample_adder() const {
        return !long_sample ? 0u : adlsts == 0 ? 20u : adlsts == 1 ? 12u : adlsts == 2 ? 6u : 2u;
    }
    constexpr uint32_t adck_cycles() const { return 3u + averaged * (25u + long_sample_adder()); }
    // Nanoseconds per conversion, rounded to nearest.
    constexpr uint64_t conversion_ns() const {
        return (static_cast<uint64_t>(adck_cycles()) * 1000000000u + adck_hz() / 2) / adck_hz() +
               (5ull * 1000000000u + bus_hz / 2) / bus_hz;
    }
    constexpr uint32_t avgs() const {
        return averaged == 4 ? 0u : averaged == 8 ? 1u : averaged == 16 ? 2u : 3u;
    }
};

// The car's conversions: bus / 8 = 7.5 MHz (16-bit mode allows up to 12 MHz), long sample with
// 6 extra clocks (the camera's output is not a stiff source), 4 samples averaged: 127 ADC
// clocks + 5 bus clocks, 17.0 us.
constexpr AdcTiming adc_conversion_timing(uint32_t bus_hz) {
    return AdcTiming{bus_hz, 0, 3, true, 2, 4};
}
// Calibration: the manual asks for the most averaging and an ADC clock of at most 4 MHz:
// bus / 2 / 8 = 3.75 MHz at a 60 MHz bus.
constexpr AdcTiming adc_calibration_timing(uint32_t bus_hz) {
    return AdcTiming{bus_hz, 1, 3, true, 2, 32};
}
constexpr uint32_t kAdcMaxClockHz = 12000000u;
constexpr uint32_t kAdcCalibrationMaxClockHz = 4000000u;

}  // namespace k66f
