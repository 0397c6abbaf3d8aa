// The motor driver on the bridge pins: which input pulses for a power and how wide, the
// restart of input 0's period at every command, and a change of direction.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "Motor.h"
#include "mbed.h"
#include "vboard/board.h"
#include "waveform.h"

namespace {

using actuation_test::Pulse;
using actuation_test::pulses;
using actuation_test::steady_width;
using actuation_test::without_leak_check;

constexpr PinName kIn0 = PTC8;
constexpr PinName kIn1 = PTC9;

rovik::Motor make_motor() {
    return without_leak_check([] { return rovik::Motor(rovik::Motor::Config{kIn0, kIn1}); });
}

TEST(Motor, StartsWithBothInputsLowAndQuiet) {
    vboard::Board board;
    board.record_pin_changes(true);
    rovik::Motor motor = make_motor();
    EXPECT_TRUE(board.is_output(kIn0));
    EXPECT_TRUE(board.is_output(kIn1));
    board.advance_to(100000);
    EXPECT_TRUE(board.pin_changes(kIn0).empty());
    EXPECT_TRUE(board.pin_changes(kIn1).empty());
    EXPECT_FALSE(motor.inverse);
    EXPECT_EQ(motor.maxPower(), 1000);
}

struct PowerCase {
    int32_t power;
    bool inverse;
    int64_t in0_us;  // high time per 500 us period; 500 = continuously high
    int64_t in1_us;
};

class MotorPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(MotorPower, DrivesTheRightInputWithHalfThePowerInMicroseconds) {
    const PowerCase& c = GetParam();
    vboard::Board board;
    board.record_pin_changes(true);
    rovik::Motor motor = make_motor();
    motor.inverse = c.inverse;
    board.advance_to(100);
    motor.power(c.power);
    board.advance_to(5000);
    EXPECT_EQ(steady_width(board, kIn0, 1000, 4000, 500), c.in0_us);
    EXPECT_EQ(steady_width(board, kIn1, 1000, 4000, 500), c.in1_us);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MotorPower,
    ::testing::Values(PowerCase{2000, false, 500, 0}, PowerCase{1000, false, 500, 0},
                      PowerCase{200, false, 100, 0}, PowerCase{999, false, 499, 0},
                      PowerCase{1, false, 0, 0}, PowerCase{0, false, 0, 0},
                      PowerCase{-1, false, 0, 0}, PowerCase{-3, false, 0, 1},
                      PowerCase{-999, false, 0, 499}, PowerCase{-2000, false, 0, 500},
                      PowerCase{400, true, 0, 200}, PowerCase{-400, true, 200, 0}));

TEST(Motor, EveryCommandRestartsInput0Period) {
    vboard::Board board;
    board.record_pin_changes(true);
    rovik::Motor motor = make_motor();
    // Roughly every 20 ms, as a control loop calls it.
    const uint64_t calls[] = {130, 20250, 40075, 60410};
    for (uint64_t t : calls) {
        board.advance_to(t);
        motor.power(200);
    }
    board.advance_to(62100);  // the pulse that starts at 61910 has ended

    const std::vector<uint64_t> starts = board.change_times(kIn0, 1);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 630u);
    std::vector<std::pair<uint64_t, uint64_t>> stretched;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (starts[i] - starts[i - 1] != 500) {
            stretched.emplace_back(starts[i - 1], starts[i]);
        }
    }
    // Each later call stretches the period it falls in to end 500 us after the call.
    EXPECT_EQ(stretched, (std::vector<std::pair<uint64_t, uint64_t>>{
                             {20130, 20750}, {39750, 40575}, {60075, 60910}}));
    for (const Pulse& p : pulses(board, kIn0, 1)) {
        EXPECT_EQ(p.end_us - p.start_us, 100u) << p;
    }
    EXPECT_TRUE(board.pin_changes(kIn1).empty());
}

TEST(Motor, Input1PeriodRunsOnUndisturbed) {
    vboard::Board board;
    board.record_pin_changes(true);
    rovik::Motor motor = make_motor();
    for (uint64_t t : {130u, 20250u, 40075u, 60410u}) {
        board.advance_to(t);
        motor.power(-200);
    }
    board.advance_to(61999);
    const std::vector<uint64_t> starts = board.change_times(kIn1, 1);
    ASSERT_EQ(starts.size(), 123u);  // 500, 1000, ... 61500
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i], 500u * (i + 1));
    }
    EXPECT_TRUE(board.pin_changes(kIn0).empty());
}

TEST(Motor, PositiveToNegativeSwitchesInputsAtTheirPeriodStarts) {
    vboard::Board board;
    board.record_pin_changes(true);
    rovik::Motor motor = make_motor();
    board.advance_to(1230);
    motor.power(200);
    board.advance_to(3250);  // in0 is in the pulse that began at 3230
    motor.power(-200);
    board.advance_to(4200);
    // in0 finishes its pulse, then its restarted period at 3750 has none.
    EXPECT_EQ(pulses(board, kIn0, 1),
              (std::vector<Pulse>{{1730, 1830}, {2230, 2330}, {2730, 2830}, {3230, 3330}}));
    // in1 starts at its own next period start.
    EXPECT_EQ(pulses(board, kIn1, 1), (std::vector<Pulse>{{3500, 3600}, {4000, 4100}}));
}

}  // namespace
