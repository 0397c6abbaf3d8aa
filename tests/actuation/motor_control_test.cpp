// The wheel speed regulator in a loop like the car's: regulate, then let the wheel's pulses come,
// then update the encoder. Its commanded power is read off the bridge pin as the width of the
// first input-0 pulse after each call (power / 2 microseconds).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Encoder.h"
#include "Motor.h"
#include "MotorControl.h"
#include "check.h"
#include "mbed.h"
#include "vboard/board.h"
#include "waveform.h"

namespace {

using actuation_test::drive_pulses;
using actuation_test::pulse_width_at;
using actuation_test::without_leak_check;

constexpr uint64_t kCycleUs = 20000;

// One wheel: motor on two bridge pins, encoder on one input, and its regulator.
struct Wheel {
    Wheel(PinName in0, PinName in1, PinName encoderPin)
        : in0(in0),
          motor(without_leak_check([&] { return rovik::Motor(in0, in1); })),
          encoder(encoderPin),
          control(&motor, &encoder) {}
    PinName in0;
    rovik::Motor motor;
    rovik::Encoder encoder;
    rovik::MotorControl control;
};

// Runs `calls` cycles at `desired` m/s; the wheel gives pulses_per_cycle[k] pulses in cycle k
// (the last entry repeats). Returns the in0 pulse width after each regulate call.
std::vector<uint64_t> run(vboard::Board& board, Wheel& wheel, PinName encoderPin, float desired,
                          int calls, const std::vector<int>& pulses_per_cycle,
                          uint16_t regulate_arg = 20000) {
    std::vector<uint64_t> widths;
    wheel.control.setSpeed(desired);
    for (int k = 0; k < calls; ++k) {
        const uint64_t t = board.now_us() + 100;
        board.advance_to(t);
        wheel.control.regulate(regulate_arg);
        const int n = pulses_per_cycle[std::min<std::size_t>(static_cast<std::size_t>(k),
                                                             pulses_per_cycle.size() - 1)];
        drive_pulses(board, encoderPin, t + 1000, 150, n);
        board.advance_to(t + kCycleUs - 100);
        wheel.encoder.updateSpeed(kCycleUs);
        widths.push_back(pulse_width_at(board, wheel.in0, t + 500));
    }
    return widths;
}

class MotorControlLoop : public ::testing::Test {
protected:
    MotorControlLoop() {
        board.record_pin_changes(true);
        board.set_input(kEnc, 0);
    }
    static constexpr PinName kEnc = PTB10;
    vboard::Board board;
    Wheel wheel{PTC1, PTC2, kEnc};
};

TEST_F(MotorControlLoop, StartsAtRestWithFullScaleFromTheMotor) {
    EXPECT_EQ(wheel.control.motor, &wheel.motor);
    EXPECT_EQ(wheel.control.encoder, &wheel.encoder);
    EXPECT_EQ(wheel.control.motorMaxPower, 1000);
    EXPECT_EQ(wheel.control.desiredSpeed, 0.0f);
    EXPECT_EQ(wheel.control.actualSpeed, 0.0f);
    EXPECT_EQ(wheel.control.errorSum, 0.0f);
}

TEST_F(MotorControlLoop, StandingWheelRampsToTheStandingLimit) {
    // Powers 80, 110, 140, 170, 199, 200, 200: the 199 is single-precision 0.05 + 0.15.
    EXPECT_EQ(run(board, wheel, kEnc, 1.0f, 7, {0}),
              (std::vector<uint64_t>{40, 55, 70, 85, 99, 100, 100}));
    EXPECT_EQ(wheel.control.actualSpeed, 0.0f);
    EXPECT_TRUE(board.pin_changes(PTC2).empty()) << "never reverses";
}

TEST_F(MotorControlLoop, FirstMovingCallAppliesTheWholeIntegral) {
    // Standing for 20 calls, then 9 pulses (0.10592 m/s) measured before the 21st call.
    std::vector<int> pulses(20, 0);
    pulses[19] = 9;
    const std::vector<uint64_t> widths = run(board, wheel, kEnc, 1.0f, 21, pulses);
    EXPECT_EQ(widths[19], 100u);
    EXPECT_EQ(vectors::bits(wheel.control.actualSpeed), 0x3dd8ee32u);
    EXPECT_EQ(wheel.control.errorSum, 0.5f);
    // 0.5 + (1 - 0.10592) * 0.05 = 0.54470: power 544, 272 us.
    EXPECT_EQ(widths[20], 272u);
}

TEST_F(MotorControlLoop, SettlesWithTheIntegralAtItsLimit) {
    // 85 pulses per cycle: 1.00038 m/s against 2.0 m/s set.
    const std::vector<uint64_t> widths = run(board, wheel, kEnc, 2.0f, 40, {85});
    EXPECT_EQ(wheel.control.errorSum, 0.5f);
    EXPECT_EQ(widths[38], 274u);  // 0.5 + 0.99962 * 0.05 = 0.54998: power 549
    EXPECT_EQ(widths[39], 274u);
}

TEST_F(MotorControlLoop, BelowNullSpeedThresholdStaysOffWhileTheIntegralGrows) {
    const std::vector<uint64_t> widths = run(board, wheel, kEnc, 0.04f, 10, {0});
    EXPECT_EQ(widths, std::vector<uint64_t>(10, 0));
    EXPECT_TRUE(board.pin_changes(PTC1).empty());
    EXPECT_TRUE(board.pin_changes(PTC2).empty());
    EXPECT_EQ(vectors::bits(wheel.control.errorSum), 0x3c449ba5u);  // 10 x 0.0012
}

TEST_F(MotorControlLoop, FasterThanSetSpeedTurnsThePowerOff) {
    // 0.2 m/s above a set speed of 1.0: negative output, power 0, integral stays 0.
    // 102 pulses per cycle = 1.20046 m/s. The first call, before any measurement, charges the
    // integral with 0.03; each later call takes 0.006 off until it is 0.
    const std::vector<uint64_t> widths = run(board, wheel, kEnc, 1.0f, 10, {102});
    EXPECT_EQ(widths[0], 40u);
    EXPECT_GT(widths[1], 0u);
    EXPECT_EQ(widths[9], 0u);
    EXPECT_EQ(wheel.control.errorSum, 0.0f);
    EXPECT_TRUE(board.pin_changes(PTC2).empty());
}

TEST(MotorControl, IntervalArgumentHasNoEffect) {
    vboard::Board board;
    board.record_pin_changes(true);
    board.set_input(PTB10, 0);
    board.set_input(PTB11, 0);
    Wheel a(PTC1, PTC2, PTB10);
    Wheel b(PTC3, PTC4, PTB11);
    a.control.setSpeed(1.5f);
    b.control.setSpeed(1.5f);
    const int pulses[] = {0, 0, 40, 80, 120, 120, 120};
    for (int k = 0; k < 7; ++k) {
        const uint64_t t = 100 + static_cast<uint64_t>(k) * kCycleUs;
        board.advance_to(t);
        a.control.regulate(1);
        b.control.regulate(20000);
        drive_pulses(board, PTB10, t + 1000, 150, pulses[k]);
        drive_pulses(board, PTB11, t + 1000, 150, pulses[k]);
        board.advance_to(t + kCycleUs - 100);
        a.encoder.updateSpeed(20000);
        b.encoder.updateSpeed(20000);
        EXPECT_EQ(vectors::bits(a.control.errorSum), vectors::bits(b.control.errorSum));
        EXPECT_EQ(pulse_width_at(board, PTC1, t + 500), pulse_width_at(board, PTC3, t + 500));
    }
    EXPECT_GT(pulse_width_at(board, PTC1, 100 + 6 * kCycleUs + 500), 0u);
}

}  // namespace
