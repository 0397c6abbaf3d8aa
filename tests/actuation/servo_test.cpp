// The steering servo measured on its pin: the pulse width every 20 ms for each command, and
// the angle from the centre it reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Servo.h"
#include "mbed.h"
#include "vboard/board.h"
#include "waveform.h"

namespace {

using actuation_test::Pulse;
using actuation_test::pulse_width_at;
using actuation_test::pulses;

constexpr PinName kPin = PTB18;
constexpr uint64_t kPeriodUs = 20000;

struct Command {
    bool center;  // angleCenter(degree, reverse), else angle(degree)
    int degree;
    bool reverse;
    uint64_t width_us;  // of the next pulse
    int center_angle;   // getCenterAngle() afterwards
};

// Gives each command in the middle of a period (the servo's periods start at multiples of
// 20000 us) and checks the pulse that starts at the next period.
void expect_commands(vboard::Board& board, rovik::Servo& servo,
                     const std::vector<Command>& commands) {
    uint64_t period_start = board.now_us() / kPeriodUs * kPeriodUs;
    if (board.now_us() > period_start + kPeriodUs / 2) {
        period_start += kPeriodUs;
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        board.advance_to(period_start + kPeriodUs / 2);
        if (c.center) {
            servo.angleCenter(static_cast<int8_t>(c.degree), c.reverse);
        } else {
            servo.angle(static_cast<uint8_t>(c.degree));
        }
        EXPECT_EQ(servo.getCenterAngle(), c.center_angle) << "command " << i;
        period_start += kPeriodUs;
        board.advance_to(period_start + kPeriodUs / 2 - 1);
        EXPECT_EQ(pulse_width_at(board, kPin, period_start), c.width_us) << "command " << i;
    }
}

TEST(Servo, SteeringServoFromItsBoardRecord) {
    vboard::Board board;
    board.record_pin_changes(true);
    const rovik::Servo::Config config{kPin, 2, 45, 8};
    rovik::Servo servo(config);
    EXPECT_EQ(board.level(kPin), 0);
    EXPECT_EQ(servo.getCenterAngle(), 10);
    board.advance_to(kPeriodUs + 5000);
    EXPECT_EQ(pulse_width_at(board, kPin, kPeriodUs), 1555u) << "default command";
    expect_commands(board, servo,
                    {
                        {true, 0, false, 1511, 2},
                        {true, -90, false, 1261, -43},
                        {true, 90, false, 1761, 47},
                        {true, 10, true, 1455, -8},
                        {true, -100, false, 1761, 47},  // 90 - 100 + 2 wraps to 248
                    });
}

TEST(Servo, PlainServoHoldsTheCentreUntilCommanded) {
    vboard::Board board;
    board.record_pin_changes(true);
    rovik::Servo servo(kPin, 1000, 2000);
    EXPECT_EQ(servo.getCenterAngle(), -90);
    board.advance_to(3 * kPeriodUs + 5000);
    EXPECT_EQ(pulses(board, kPin, 1),
              (std::vector<Pulse>{{20000, 21500}, {40000, 41500}, {60000, 61500}}));
    expect_commands(board, servo,
                    {
                        {false, 0, false, 1000, -90},
                        {false, 90, false, 1500, 0},
                        {false, 180, false, 2000, 90},
                        {false, 255, false, 2000, 90},  // clamped to 180
                    });
}

TEST(Servo, CorrectionAndWindowTakeEffectAtTheNextCommand) {
    vboard::Board board;
    board.record_pin_changes(true);
    rovik::Servo servo(kPin, 1000, 2000);
    board.advance_to(kPeriodUs / 2);
    servo.angleCorrection(-4);
    servo.angleMinMaxCenter(20);  // 66..106 around the corrected centre 86
    board.advance_to(kPeriodUs + 5000);
    EXPECT_EQ(pulse_width_at(board, kPin, kPeriodUs), 1500u);
    EXPECT_EQ(servo.getCenterAngle(), -90);
    expect_commands(board, servo,
                    {
                        {true, 0, false, 1477, -4},    // 86
                        {true, 60, false, 1588, 16},   // 146 clamped to 106
                        {true, 60, true, 1366, -24},   // 26 clamped to 66
                        {false, 100, false, 1533, 6},  // 96
                    });
}

}  // namespace
