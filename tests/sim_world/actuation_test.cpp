// The servo, the motors and the encoders on their pins, each against its physics.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mbed.h"
#include "pin_driver.h"
#include "simworld/encoder.h"
#include "simworld/motor.h"
#include "simworld/servo.h"
#include "simworld/vehicle.h"
#include "vboard/board.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- servo -----------------------------------------------------------------------------------

void pulse(DigitalOut& pin, int width_us) {
    pin = 1;
    wait_us(width_us);
    pin = 0;
    wait_us(20000 - width_us);
}

struct PulseCase {
    int width_us;
    double commanded_deg;
};

class ServoPulses : public ::testing::TestWithParam<PulseCase> {};

TEST_P(ServoPulses, PulseWidthSetsTheCommandedAngle) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::ServoModel servo(board, PTB18, car);
    DigitalOut pin(PTB18);
    pulse(pin, 1300);  // a valid command first: 54 degrees
    pulse(pin, GetParam().width_us);
    EXPECT_NEAR(servo.commanded_deg(), GetParam().commanded_deg, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Table, ServoPulses,
                         ::testing::Values(PulseCase{1000, 0.0}, PulseCase{1500, 90.0},
                                           PulseCase{2000, 180.0}, PulseCase{1511, 91.98},
                                           PulseCase{1555, 99.9}, PulseCase{900, 0.0},
                                           PulseCase{2300, 180.0},
                                           // not servo pulses: the last command stands
                                           PulseCase{400, 54.0}, PulseCase{2600, 54.0}));

TEST(Servo, SlewsAtItsSpeedWithoutOvershoot) {
    vboard::Board board;
    const sim::CarDescription car;  // 600 degrees per second
    sim::ServoModel servo(board, PTB18, car);
    DigitalOut pin(PTB18);
    pulse(pin, 1833);  // 150 degrees
    EXPECT_DOUBLE_EQ(servo.angle_deg(), 90.0);
    servo.step(0.05);
    EXPECT_NEAR(servo.angle_deg(), 120.0, 1e-9);
    servo.step(0.05);
    EXPECT_NEAR(servo.angle_deg(), servo.commanded_deg(), 1e-12);  // 149.94: reached
    servo.step(0.05);
    EXPECT_NEAR(servo.angle_deg(), servo.commanded_deg(), 1e-12);
}

TEST(Servo, LinkageCentreRatioAndStops) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::ServoModel servo(board, PTB18, car);
    const double deg = kPi / 180.0;
    EXPECT_NEAR(servo.steer_for(car.servo_center_deg), 0.0, 1e-12);
    EXPECT_NEAR(servo.steer_for(car.servo_center_deg + 10.0), 10.0 * car.steering_ratio * deg,
                1e-12);  // more servo angle steers left
    EXPECT_NEAR(servo.steer_for(car.servo_center_deg - 10.0), -10.0 * car.steering_ratio * deg,
                1e-12);
    EXPECT_NEAR(servo.steer_for(180.0), car.steering_max_deg * deg, 1e-12);
    EXPECT_NEAR(servo.steer_for(0.0), -car.steering_max_deg * deg, 1e-12);
}

// ---- motor -----------------------------------------------------------------------------------

TEST(Motor, MeasuresEachBridgeStateFromThePins) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::MotorModel motor(board, PTC2, PTC5, car);
    {
        simtest::PwmPin in0(PTC2, 500, 275);  // pulses from t = 500 on
        board.advance_to(500);
        motor.measure(board.now_us());
        board.advance_to(1500);
        const sim::BridgeDuty d = motor.measure(board.now_us());
        EXPECT_NEAR(d.forward, 0.55, 1e-12);
        EXPECT_EQ(d.reverse, 0.0);
        EXPECT_EQ(d.brake, 0.0);
    }
    DigitalOut in0(PTC2);                 // back to low
    simtest::PwmPin in1(PTC5, 500, 100);  // pulses from t = 2000 on
    board.advance_to(2000);
    motor.measure(board.now_us());
    board.advance_to(3000);
    const sim::BridgeDuty d = motor.measure(board.now_us());
    EXPECT_NEAR(d.reverse, 0.2, 1e-12);
    EXPECT_EQ(d.forward, 0.0);
    in0 = 1;
    board.advance_to(5000);
    const sim::BridgeDuty both = motor.measure(board.now_us());
    EXPECT_NEAR(both.brake, 0.2, 1e-12);
    EXPECT_NEAR(both.forward, 0.8, 1e-12);
}

TEST(Motor, ForceFollowsDutyBackEmfAndDirection) {
    vboard::Board board;
    const sim::CarDescription car;
    const sim::MotorModel motor(board, PTC2, PTC5, car);
    const sim::BridgeDuty coast;
    sim::BridgeDuty forward;
    forward.forward = 0.5;
    sim::BridgeDuty reverse;
    reverse.reverse = 0.5;
    sim::BridgeDuty brake;
    brake.brake = 1.0;
    EXPECT_EQ(motor.wheel_force_n(coast, 0.0), 0.0);
    EXPECT_EQ(motor.wheel_force_n(coast, 3.0), 0.0);  // an open bridge: no current, no drag
    EXPECT_GT(motor.wheel_force_n(forward, 0.0), motor.wheel_force_n(forward, 2.0));
    EXPECT_GT(motor.wheel_force_n(forward, 2.0), 0.0);
    EXPECT_NEAR(motor.wheel_force_n(reverse, 0.0), -motor.wheel_force_n(forward, 0.0), 1e-12);
    // Reversing against the motion: the back-EMF adds to the battery, and the gears' losses
    // add to the braking force.
    EXPECT_LT(motor.wheel_force_n(reverse, 2.0), motor.wheel_force_n(reverse, 0.0));
    EXPECT_LT(motor.wheel_force_n(brake, 2.0), 0.0);
    // Stall current: the battery across the winding.
    sim::BridgeDuty full;
    full.forward = 1.0;
    EXPECT_NEAR(motor.current_a(full, 0.0), car.battery_v / car.motor_resistance_ohm, 1e-12);
}

// The car on a straight from a stand-still, both motors' input 0 pulsing `width_us` of every
// 500 us as the car's software PWM does, the world's physics step each millisecond.
struct StraightRun {
    double speed_after_1s = 0.0;
    double speed_after_20s = 0.0;
};

StraightRun drive_straight(uint32_t width_us) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::MotorModel left(board, PTC2, PTC5, car);
    sim::MotorModel right(board, PTC8, PTC12, car);
    sim::Vehicle vehicle(car, sim::Pose{});
    simtest::PwmPin left_in0(PTC2, 500, width_us);
    simtest::PwmPin right_in0(PTC8, 500, width_us);
    vboard::Event step(board, [&] {
        const uint64_t now = board.now_us();
        vehicle.step(0.001, 0.0, left.wheel_force_n(left.measure(now), vehicle.wheel_left_mps()),
                     right.wheel_force_n(right.measure(now), vehicle.wheel_right_mps()));
    });
    step.every(1000, 1000);
    StraightRun run;
    board.advance_to(1000000);
    run.speed_after_1s = vehicle.state().vx_mps;
    board.advance_to(20000000);
    run.speed_after_20s = vehicle.state().vx_mps;
    return run;
}

TEST(Motor, AboutHalfDutyHoldsFourMetresPerSecond) {
    const StraightRun half = drive_straight(250);  // 50 %
    const StraightRun more = drive_straight(300);  // 60 %
    EXPECT_GT(half.speed_after_20s, 3.6);
    EXPECT_LT(more.speed_after_20s, 4.6);
    EXPECT_GT(more.speed_after_20s, half.speed_after_20s);
    // Brisk from a stand-still: more than 1.5 m/s after the first second.
    EXPECT_GT(drive_straight(350).speed_after_1s, 1.5);
}

// ---- encoder ---------------------------------------------------------------------------------

TEST(Encoder, EdgesPerRevolutionAndTheirTimes) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::EncoderModel encoder(board, PTA9, car);
    board.record_pin_changes(true);
    InterruptIn irq(PTA9);
    int counted = 0;
    irq.rise([&counted] { ++counted; });
    // One revolution in one second, in 1 ms steps.
    const double step_m = car.wheel_circumference_m / 1000.0;
    for (int i = 0; i < 1000; ++i) {
        encoder.advance(board.now_us(), board.now_us() + 1000, step_m);
        board.advance_by(1000);
    }
    EXPECT_EQ(encoder.rising_edges(), 866u);  // 866.6667 periods
    EXPECT_EQ(counted, 866);
    EXPECT_EQ(encoder.falling_edges(), 867u);  // the pin starts high
    EXPECT_NEAR(encoder.position(), 866.6667, 1e-6);

    // Rising edge k at k / 866.6667 s, falling edges halfway, each on the first whole
    // microsecond at or after the exact time.
    int rising = 0;
    int falling = 0;
    for (const vboard::PinChange& c : board.pin_changes(PTA9)) {
        const double exact =
            (c.level == 1 ? ++rising : (falling++ + 0.5)) / 866.6667 * 1e6;  // microseconds
        ASSERT_GE(static_cast<double>(c.time_us), exact - 1e-3) << rising << " " << falling;
        ASSERT_LT(static_cast<double>(c.time_us), exact + 1.0) << rising << " " << falling;
    }
}

TEST(Encoder, BackwardsAlsoMakesEdgesAndAFailedEncoderStops) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::EncoderModel encoder(board, PTA9, car);
    const double period_m = car.wheel_circumference_m / car.encoder_edges_per_rev;
    encoder.advance(0, 1000, -10.2 * period_m);
    board.advance_to(1000);
    EXPECT_EQ(encoder.rising_edges(), 10u);
    EXPECT_EQ(encoder.falling_edges(), 11u);
    encoder.fail_at(1500);
    encoder.advance(1000, 2000, 20.0 * period_m);  // 10 periods before the failure
    board.advance_to(2000);
    EXPECT_EQ(encoder.rising_edges(), 20u);
    const int stuck = board.level(PTA9);
    // A stand-still or the failed encoder: no more edges.
    encoder.advance(2000, 3000, 5.0 * period_m);
    board.advance_to(3000);
    EXPECT_EQ(encoder.rising_edges(), 20u);
    EXPECT_EQ(board.level(PTA9), stuck);
}

// ---- vehicle ---------------------------------------------------------------------------------

TEST(Vehicle, SlowCarFollowsItsSteeringGeometry) {
    const sim::CarDescription car;
    sim::Vehicle vehicle(car, sim::Pose{});
    const double steer = 0.2;
    const double radius = car.wheelbase_m / std::tan(steer);
    // Push just enough to keep rolling at about 0.2 m/s, below the dynamic model's speed.
    for (int ms = 0; ms < 20000 && vehicle.state().vx_mps < 0.2; ++ms) {
        vehicle.step(0.001, steer, 0.5, 0.5);
    }
    const double v = vehicle.state().vx_mps;
    ASSERT_LT(v, car.kinematic_below_mps);
    vehicle.step(0.001, steer, 0.0, 0.0);
    const sim::VehicleState& s = vehicle.state();
    EXPECT_NEAR(s.yaw_rate_radps, s.vx_mps / radius, 1e-9);
    EXPECT_FALSE(s.sliding);
    EXPECT_NEAR(vehicle.wheel_right_mps() - vehicle.wheel_left_mps(),
                s.yaw_rate_radps * car.rear_track_m, 1e-12);
}

// Cornering at `speed` with the steering held at `steer` (the drive holding the speed gently).
struct Cornering {
    double lateral_accel = 0.0;      // at the end
    double max_lateral_accel = 0.0;  // at any time
    double yaw_rate = 0.0;
    bool slid = false;
};

Cornering corner(double speed, double steer, double seconds) {
    const sim::CarDescription car;
    sim::Vehicle vehicle(car, sim::Pose{});
    while (vehicle.state().vx_mps < speed) {
        vehicle.step(0.001, 0.0, 2.0, 2.0);
    }
    Cornering c;
    for (int ms = 0; ms < seconds * 1000.0; ++ms) {
        const double push = std::clamp(0.5 + 5.0 * (speed - vehicle.state().vx_mps), 0.0, 1.0);
        vehicle.step(0.001, steer, push, push);
        c.max_lateral_accel =
            std::max(c.max_lateral_accel, std::fabs(vehicle.state().lateral_accel_mps2));
        c.slid = c.slid || vehicle.state().sliding;
    }
    c.lateral_accel = vehicle.state().lateral_accel_mps2;
    c.yaw_rate = vehicle.state().yaw_rate_radps;
    return c;
}

TEST(Vehicle, GripLimitsTheLateralAcceleration) {
    const sim::CarDescription car;
    const double limit = car.tyre_mu * 9.81;
    // Gentle: the car turns on the steering geometry's radius.
    const Cornering gentle = corner(2.0, 0.02, 3.0);
    EXPECT_NEAR(gentle.lateral_accel, 2.0 * 2.0 * std::tan(0.02) / car.wheelbase_m, 0.15);
    EXPECT_FALSE(gentle.slid);
    // Far too fast for the turn (the geometry asks for 25 m/s^2): the tyres saturate, never
    // beyond mu g, and the car slides.
    const Cornering fast = corner(4.0, 0.3, 0.3);
    EXPECT_TRUE(fast.slid);
    EXPECT_LT(fast.max_lateral_accel, limit * 1.01);
    EXPECT_GT(fast.max_lateral_accel, limit * 0.8);
}

TEST(Vehicle, ResistanceStopsACoastingCarWithoutReversingIt) {
    const sim::CarDescription car;
    sim::Vehicle vehicle(car, sim::Pose{});
    for (int ms = 0; ms < 2000; ++ms) {
        vehicle.step(0.001, 0.0, 2.0, 2.0);
    }
    const double moving = vehicle.state().vx_mps;
    ASSERT_GT(moving, 1.0);
    vehicle.step(0.001, 0.0, 0.0, 0.0);
    const double decel = (moving - vehicle.state().vx_mps) / 0.001;
    EXPECT_GT(decel, 0.3);  // gears, tyres and air
    EXPECT_LT(decel, 2.0);
    for (int ms = 0; ms < 20000; ++ms) {
        vehicle.step(0.001, 0.0, 0.0, 0.0);
    }
    EXPECT_EQ(vehicle.state().vx_mps, 0.0);
    const double x = vehicle.state().pose.x_m;
    vehicle.step(0.001, 0.0, 0.1, 0.1);  // less than rolling resistance: it stays
    EXPECT_EQ(vehicle.state().pose.x_m, x);
}

}  // namespace
