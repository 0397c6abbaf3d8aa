// ADC16: conversion time by the manual's formula, sampling moments, averaging, resolution,
// COCO and its interrupt, the input multiplexer, continuous mode and calibration.
#include <cmath>

#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kAdc0 = 0x4003B000;
constexpr uint32_t kAdc1 = 0x400BB000;
constexpr uint32_t kSc1a = 0x00, kCfg1 = 0x08, kCfg2 = 0x0C, kRa = 0x10, kSc2 = 0x20, kSc3 = 0x24;
constexpr uint32_t kPg = 0x2C;
constexpr uint32_t kCoco = 0x80, kAien = 0x40;
constexpr uint32_t kCal = 0x80, kCalf = 0x40, kAdco = 0x08, kAvge = 0x04;

class AdcTest : public ChipTest {
protected:
    void SetUp() override { open_gates(); }
    uint32_t adc0(uint32_t reg) { return read(kAdc0 + reg); }
    void adc0(uint32_t reg, uint32_t v) { write(kAdc0 + reg, v); }
    Picos bus(double n) const { return static_cast<Picos>(std::llround(n * 1e12 / kResetClockHz)); }
};

struct TimingCase {
    const char* what;
    uint32_t cfg1, cfg2, sc3;
    double adck_hz;
    double adck_cycles;  // SFC adder's 3 plus averages * (base + long sample + high speed)
    double bus_cycles;   // SFC adder's 5
    double extra_us;     // asynchronous clock start-up
};

class AdcTimingTest : public AdcTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(AdcTimingTest, ConversionCompletesAfterTheFormulasTime) {
    const TimingCase& c = GetParam();
    host.analog[PTB2] = [](Picos) { return uint16_t{0x8000}; };
    adc0(kCfg1, c.cfg1);
    adc0(kCfg2, c.cfg2);
    adc0(kSc3, c.sc3);
    host.time = 7 * kUs;
    adc0(kSc1a, 12);                       // ADC0_SE12 = PTB2
    EXPECT_EQ(adc0(kSc2) & 0x80u, 0x80u);  // ADACT
    const double seconds =
        c.adck_cycles / c.adck_hz + c.bus_cycles / kResetClockHz + c.extra_us * 1e-6;
    const Picos end = 7 * kUs + static_cast<Picos>(std::llround(seconds * 1e12));
    run_to(end - 3);
    EXPECT_EQ(adc0(kSc1a) & kCoco, 0u);
    run_to(end + 3);
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco);
    EXPECT_EQ(adc0(kSc2) & 0x80u, 0u);
}

constexpr double kBus = kResetClockHz;
INSTANTIATE_TEST_SUITE_P(
    Configurations, AdcTimingTest,
    ::testing::Values(
        // 16-bit single-ended on the bus clock, 4 samples averaged.
        TimingCase{"bus_16bit_avg4", 0x0C, 0x00, kAvge, kBus, 3 + 4 * 25, 5, 0},
        // The same with ADIV /8, the car's set-up.
        TimingCase{"bus8_16bit_avg4", 0x6C, 0x00, kAvge, kBus / 8, 3 + 4 * 25, 5, 0},
        // 12-bit on bus/2, long sample (+20) and high speed (+2), no averaging.
        TimingCase{"altclk2_12bit_long_hsc", 0x15, 0x04, 0x00, kBus / 2, 3 + 20 + 20 + 2, 5, 0},
        // 8-bit, 32 samples.
        TimingCase{"bus_8bit_avg32", 0x00, 0x00, kAvge | 3, kBus, 3 + 32 * 17, 5, 0},
        // 10-bit, long sample of 2 extra clocks (ADLSTS 3), 8 samples.
        TimingCase{"bus_10bit_lsts3_avg8", 0x18, 0x03, kAvge | 1, kBus, 3 + 8 * (20 + 2), 5, 0},
        // The asynchronous clock (5.2 MHz typical) not kept on: 5 us and 5 ADCK to start it.
        TimingCase{"adack_16bit", 0x0F, 0x00, 0x00, 5.2e6, 5 + 25, 5, 5},
        TimingCase{"adack_on_16bit", 0x0F, 0x08, 0x00, 5.2e6, 3 + 25, 5, 0}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.what; });

TEST_F(AdcTest, AveragesSamplesTakenAtEachSamplingMoment) {
    // A ramp in time, so each sample shows when it was taken.
    host.analog[PTB2] = [](Picos t) { return static_cast<uint16_t>(1000 + t / kUs * 100); };
    adc0(kCfg1, 0x6C);  // 16-bit, bus / 8
    adc0(kSc3, kAvge);  // 4 samples
    adc0(kSc1a, kAien | 12);
    run_for(100 * kUs);
    ASSERT_EQ(host.samples.size(), 4u);
    // The first sample closes 4 ADC clocks into the first conversion, after the SFC adder;
    // the others follow one conversion (25 ADC clocks) apart.
    const double adck = 8.0;  // bus clocks
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(host.samples[i].first, PTB2);
        const double at = 3 * adck + 5 + 4 * adck + static_cast<double>(i) * 25 * adck;
        EXPECT_NEAR(static_cast<double>(host.samples[i].second), static_cast<double>(bus(at)), 4.0);
    }
    uint32_t sum = 0;
    for (const auto& s : host.samples) {
        sum += 1000 + static_cast<uint32_t>(s.second / kUs * 100);
    }
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco);
    EXPECT_TRUE(host.irq_on(39));
    EXPECT_EQ(adc0(kRa), (sum + 2) / 4);
    // Reading the result cleared COCO and the interrupt line.
    EXPECT_EQ(adc0(kSc1a) & kCoco, 0u);
    EXPECT_FALSE(host.irq_on(39));
}

struct ResolutionCase {
    uint32_t mode;
    uint32_t expected;
};
class AdcResolutionTest : public AdcTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(AdcResolutionTest, ResultHasTheModesWidth) {
    host.analog[PTB3] = [](Picos) { return uint16_t{0xABCD}; };
    adc0(kCfg1, GetParam().mode << 2);
    adc0(kSc1a, 13);  // ADC0_SE13 = PTB3
    run_for(50 * kUs);
    EXPECT_EQ(adc0(kRa), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, AdcResolutionTest,
                         ::testing::Values(ResolutionCase{0, 0xAB}, ResolutionCase{1, 0xABC},
                                           ResolutionCase{2, 0xABCD >> 6},
                                           ResolutionCase{3, 0xABCD}));

TEST_F(AdcTest, MuxselPicksTheBInputsAndInternalChannelsNeedNoPin) {
    host.analog[PTC2] = [](Picos) { return uint16_t{4321}; };
    host.analog[PTC8] = [](Picos) { return uint16_t{1234}; };
    adc0(kCfg1, 0x0C);
    adc0(kCfg2, 0x10);  // MUXSEL b
    adc0(kSc1a, 4);     // ADC0_SE4b = PTC2
    run_for(50 * kUs);
    EXPECT_EQ(adc0(kRa), 4321u);

    write(kAdc1 + kCfg1, 0x0C);
    write(kAdc1 + kCfg2, 0x10);
    write(kAdc1 + kSc1a, kAien | 4);  // ADC1_SE4b = PTC8
    run_for(50 * kUs);
    EXPECT_TRUE(host.irq_on(73));
    EXPECT_EQ(read(kAdc1 + kRa), 1234u);

    host.samples.clear();
    adc0(kSc1a, 29);  // VREFH
    run_for(50 * kUs);
    EXPECT_EQ(adc0(kRa), 0xFFFFu);
    adc0(kCfg2, 0x00);
    adc0(kSc1a, 4);  // ADC0_SE4a is not bonded out on this package
    run_for(50 * kUs);
    EXPECT_EQ(adc0(kRa), 0u);
    EXPECT_TRUE(host.samples.empty());
}

TEST_F(AdcTest, WritingSc1aAbortsAndChannel31StopsTheModule) {
    host.analog[PTB2] = [](Picos) { return uint16_t{500}; };
    adc0(kCfg1, 0x6C);
    adc0(kSc1a, 12);
    run_for(2 * kUs);
    adc0(kSc1a, 0x1F);
    EXPECT_EQ(at(kAdc0)->next_event(), mcu::Peripheral::kNever);
    run_for(100 * kUs);
    EXPECT_EQ(adc0(kSc1a) & kCoco, 0u);
}

TEST_F(AdcTest, ContinuousModeConvertsBackToBackWithoutTheSfcAdder) {
    host.analog[PTB2] = [](Picos) { return uint16_t{100}; };
    adc0(kCfg1, 0x0C);
    adc0(kSc3, kAdco);
    adc0(kSc1a, 12);
    const Picos first = bus(3 + 5 + 25);
    run_to(first);
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco);
    EXPECT_EQ(adc0(kRa), 100u);
    // The next conversion starts at once: its sample phase ends 4 clocks in.
    EXPECT_NEAR(static_cast<double>(at(kAdc0)->next_event() - first), static_cast<double>(bus(4)),
                3.0);
    run_to(first + bus(25) + 3);
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco);
}

TEST_F(AdcTest, CompareFunctionKeepsOnlyMatchingResults) {
    uint16_t level = 100;
    host.analog[PTB2] = [&level](Picos) { return level; };
    adc0(kCfg1, 0x0C);
    write(kAdc0 + 0x18, 1000);  // CV1
    adc0(kSc2, 0x30);           // ACFE, ACFGT: result >= CV1
    adc0(kSc1a, 12);
    run_for(50 * kUs);
    EXPECT_EQ(adc0(kSc1a) & kCoco, 0u);
    level = 2000;
    adc0(kSc1a, 12);
    run_for(50 * kUs);
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco);
    EXPECT_EQ(adc0(kRa), 2000u);
}

TEST_F(AdcTest, CalibrationEndsWithCocoAndGainsOfOne) {
    adc0(kCfg1, 0x6C);
    adc0(kSc3, kCal | kAvge | 3);
    EXPECT_EQ(adc0(kSc3) & kCal, kCal);
    EXPECT_NE(at(kAdc0)->next_event(), mcu::Peripheral::kNever);
    run_for(100 * kMs);
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco);
    EXPECT_EQ(adc0(kSc3) & (kCal | kCalf), 0u);
    // The plus-side gain as a program computes it: sum CLP0..CLP4 and CLPS, halve, set MSB.
    uint32_t sum = 0;
    for (uint32_t reg : {0x4Cu, 0x48u, 0x44u, 0x40u, 0x3Cu, 0x38u}) {
        sum += adc0(reg);
    }
    EXPECT_EQ((sum / 2) | 0x8000u, 0x8200u);
    EXPECT_EQ(adc0(kPg), 0x8200u);
}

TEST_F(AdcTest, CalibrationFailsWithTheHardwareTriggerOrWhenInterrupted) {
    adc0(kSc2, 0x40);  // ADTRG
    adc0(kSc3, kCal);
    EXPECT_EQ(adc0(kSc3) & (kCal | kCalf), kCalf);
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco);
    adc0(kSc3, kCalf);  // write 1 to clear
    EXPECT_EQ(adc0(kSc3) & kCalf, 0u);

    adc0(kSc2, 0x00);
    adc0(kSc3, kCal);
    run_for(1 * kUs);
    adc0(kCfg1, 0x0C);  // any write during calibration aborts it
    EXPECT_EQ(adc0(kSc3) & (kCal | kCalf), kCalf);
    EXPECT_EQ(at(kAdc0)->next_event(), mcu::Peripheral::kNever);
}

}  // namespace
}  // namespace k66f_test
