// The ADC's clock and conversion time, against the limits of the converter and the virtual
// board's cost of a conversion (the firmware's timing on the PC assumes the car's figure).
#include <gtest/gtest.h>

#include <cstdint>

#include "adc_timing.h"
#include "clock_plan.h"
#include "vboard/costs.h"

namespace {

constexpr uint32_t kBus = k66f::kCarClock.bus_hz();

TEST(AdcTiming, CarConversionTakesTheVirtualBoardsCost) {
    const k66f::AdcTiming timing = k66f::adc_conversion_timing(kBus);
    EXPECT_EQ(timing.adck_hz(), 7500000u);
    EXPECT_LE(timing.adck_hz(), k66f::kAdcMaxClockHz);
    // 3 + 4 x (25 + 6) ADC clocks and 5 bus clocks.
    EXPECT_EQ(timing.adck_cycles(), 127u);
    EXPECT_EQ(timing.conversion_ns(), 16933u + 83u);
    EXPECT_EQ((timing.conversion_ns() + 500) / 1000, vboard::Costs{}.adc_conversion_us);
    EXPECT_EQ(timing.avgs(), 0u);  // 4 samples
}

TEST(AdcTiming, CalibrationRunsSlowAndFullyAveraged) {
    const k66f::AdcTiming timing = k66f::adc_calibration_timing(kBus);
    EXPECT_EQ(timing.adck_hz(), 3750000u);
    EXPECT_LE(timing.adck_hz(), k66f::kAdcCalibrationMaxClockHz);
    EXPECT_EQ(timing.avgs(), 3u);  // 32 samples
}

TEST(AdcTiming, LongSampleAddersFollowTheField) {
    const struct {
        bool long_sample;
        uint32_t adlsts, adder;
    } cases[] = {{false, 0, 0}, {false, 2, 0}, {true, 0, 20},
                 {true, 1, 12}, {true, 2, 6},  {true, 3, 2}};
    for (const auto& c : cases) {
        const k66f::AdcTiming timing{kBus, 0, 3, c.long_sample, c.adlsts, 4};
        EXPECT_EQ(timing.long_sample_adder(), c.adder) << c.long_sample << " " << c.adlsts;
    }
    // Short sample at bus / 16 (3.75 MHz): 4 x 25 + 3 clocks, 27.47 us, and 5 bus clocks.
    const k66f::AdcTiming slow{kBus, 1, 3, false, 0, 4};
    EXPECT_EQ(slow.adck_cycles(), 103u);
    EXPECT_EQ(slow.conversion_ns(), 27467u + 83u);
}

}  // namespace
