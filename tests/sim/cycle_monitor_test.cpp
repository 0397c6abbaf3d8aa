// Control cycles and overruns read from the camera and TX pins alone.
#include <gtest/gtest.h>

#include <vector>

#include "carsim/cycle_monitor.h"
#include "mbed.h"
#include "vboard/board.h"

namespace {

constexpr uint64_t kPeriodUs = 20000;
constexpr uint32_t kConversionUs = 17;

// A camera and a serial port driven by the test, acting as the car's main thread.
struct FakeCar {
    DigitalOut clk{PTA26};
    DigitalOut si{PTA27};
    Serial port{PTC4, PTC3, nullptr, 115200};

    // One pass: start pulse, then 128 more clock edges; a readout converts a pixel after each.
    void pass(bool readout) {
        si = 1;
        clk = 1;
        si = 0;
        for (int j = 0; j < 128; ++j) {
            if (readout) {
                wait_us(kConversionUs);
            }
            clk = 0;
            clk = 1;
        }
        clk = 0;
    }

    // One control cycle whose work takes `work_us` in all, padded to the period like the
    // firmware's loop, then a telemetry frame if asked.
    void cycle(uint64_t work_us, bool frame) {
        const uint64_t start = vboard::Board::current()->now_us();
        pass(false);
        wait_us(4000);
        pass(true);
        const uint64_t done = vboard::Board::current()->now_us() - start;
        if (work_us > done) {
            wait_us(static_cast<int>(work_us - done));
        }
        const uint64_t spent = vboard::Board::current()->now_us() - start;
        if (spent < kPeriodUs) {
            wait_us(static_cast<int>(kPeriodUs - spent));
        }
        if (frame) {
            for (int i = 0; i < 8; ++i) {
                port.putc(0x80);
            }
        }
    }
};

struct Step {
    uint64_t work_us;
    bool frame;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> overruns;  // per complete cycle
};

class CycleMonitorTest : public testing::TestWithParam<Case> {};

TEST_P(CycleMonitorTest, CountsCyclesLongerThanThePeriodWithoutTheirSerialBytes) {
    const Case& c = GetParam();
    vboard::Board board;
    carsim::CycleMonitor monitor(board, {PTA26, PTA27, PTC4}, kPeriodUs, 64 * kConversionUs);
    FakeCar car;
    car.port.printf("Initialize camera(0)\n");  // before the first cycle: belongs to none
    for (const Step& s : c.steps) {
        car.cycle(s.work_us, s.frame);
    }
    // The next cycle's start completes the last one.
    car.pass(false);
    wait_us(4000);
    car.pass(true);

    ASSERT_EQ(monitor.cycles().size(), c.steps.size());
    int expected = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const carsim::CycleTiming& t = monitor.cycles()[i];
        EXPECT_EQ(t.overrun, c.overruns[i]) << "cycle " << i;
        EXPECT_EQ(t.serial_us, c.steps[i].frame ? 8u * 87u : 0u) << "cycle " << i;
        const uint64_t work = std::max(c.steps[i].work_us, kPeriodUs);
        EXPECT_EQ(t.length_us, work + t.serial_us) << "cycle " << i;
        expected += c.overruns[i] ? 1 : 0;
    }
    EXPECT_EQ(monitor.overruns(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, CycleMonitorTest,
    testing::Values(
        Case{"padded", {{9000, false}, {9000, false}, {15000, false}}, {false, false, false}},
        Case{"frames_lengthen_but_do_not_overrun",
             {{9000, true}, {9000, false}, {19999, true}},
             {false, false, false}},
        Case{"exactly_the_period", {{20000, false}, {20000, true}}, {false, false}},
        Case{"long_work",
             {{9000, false}, {20001, false}, {26000, true}, {9000, false}},
             {false, true, true, false}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CycleMonitor, StartPulseJitterWithinTheAllowanceIsNoOverrun) {
    // A real chip's interrupts move the start pulse: cycles a little longer than the period
    // are not overruns while they stay within the allowance.
    vboard::Board board;
    carsim::CycleMonitor strict(board, {PTA26, PTA27, PTC4}, kPeriodUs, 64 * kConversionUs);
    carsim::CycleMonitor tolerant(board, {PTA26, PTA27, PTC4}, kPeriodUs, 64 * kConversionUs, 100);
    FakeCar car;
    for (const uint64_t work : {20060u, 20100u, 20101u}) {
        car.cycle(work, false);
    }
    car.pass(false);
    wait_us(4000);
    car.pass(true);
    ASSERT_EQ(tolerant.cycles().size(), 3u);
    EXPECT_EQ(strict.overruns(), 3);
    EXPECT_FALSE(tolerant.cycles()[0].overrun);
    EXPECT_FALSE(tolerant.cycles()[1].overrun);
    EXPECT_TRUE(tolerant.cycles()[2].overrun);
    EXPECT_EQ(tolerant.longest_cycle_us(), 20101u);
}

TEST(CycleMonitor, ClockOnlyPassesNeverStartACycle) {
    vboard::Board board;
    carsim::CycleMonitor monitor(board, {PTA26, PTA27, PTC4}, kPeriodUs, 64 * kConversionUs);
    FakeCar car;
    for (int i = 0; i < 5; ++i) {
        car.pass(false);
        wait_us(25000);
    }
    EXPECT_TRUE(monitor.cycles().empty());
    EXPECT_EQ(monitor.overruns(), 0);
}

}  // namespace
