// The world as a whole on the board's pins, with test code in the firmware's place: the start,
// the control-cycle report, leaving the track, and laps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mbed.h"
#include "pin_driver.h"
#include "simworld/world.h"
#include "vboard/board.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(World, StartsStandingOnTheLineOfTheTrack) {
    vboard::Board board;
    sim::WorldOptions options;
    ASSERT_TRUE(sim::builtin_track("figure8", &options.track));
    sim::World world(board, options);
    board.advance_by(100000);
    const sim::WorldSnapshot s = world.snapshot();
    EXPECT_DOUBLE_EQ(s.t_s, 0.1);
    EXPECT_NEAR(s.pose.x_m, options.track.point_at(0.0).x_m, 1e-12);
    EXPECT_NEAR(s.pose.y_m, options.track.point_at(0.0).y_m, 1e-12);
    EXPECT_EQ(s.speed_mps, 0.0);
    EXPECT_NEAR(s.offset_m, 0.0, 1e-9);
    EXPECT_EQ(s.laps, 0);
    EXPECT_TRUE(s.on_track);
    EXPECT_FALSE(world.left_track());
    EXPECT_EQ(world.track().name(), "figure8");
}

TEST(World, ReportsEachControlCycleAtItsReadoutStartPulse) {
    vboard::Board board;
    sim::World world(board, sim::WorldOptions{});
    std::vector<double> cycles;
    world.on_cycle([&](const sim::WorldSnapshot& s) { cycles.push_back(s.t_s); });
    simtest::CameraDriver camera;
    for (int i = 0; i < 3; ++i) {
        camera.update(4000);
        wait_us(20000 - 4000 - 128 * 17);
    }
    ASSERT_EQ(cycles.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(cycles[static_cast<std::size_t>(i)], 0.004 + 0.02 * i, 1e-9);
    }
    // The standing car sees the track: bright in the middle, the two lines, the floor.
    EXPECT_GT(camera.image[64], 40000);
    EXPECT_LT(camera.image[64], 50000);
}

TEST(World, CarRunningStraightOffTheTrackIsCaughtAtTheEdge) {
    vboard::Board board;
    sim::World world(board, sim::WorldOptions{});
    DigitalOut left(PTC2);
    DigitalOut right(PTC8);
    left = 1;  // full power, no steering: straight on at the first bend
    right = 1;
    board.advance_by(6000000);
    ASSERT_TRUE(world.left_track());
    const sim::WorldSnapshot d = world.departure();
    EXPECT_GT(d.t_s, 0.5);
    EXPECT_GT(std::fabs(d.offset_m), world.track().outer_edge_m());
    EXPECT_LT(std::fabs(d.offset_m), world.track().outer_edge_m() + 0.01);
    EXPECT_FALSE(d.on_track);
    EXPECT_FALSE(world.snapshot().on_track);
    EXPECT_GT(d.speed_mps, 1.0);
}

// A driver that knows where the car is: steers toward the centreline from the world's own
// state (a test of the world's plumbing, not of the car's control loop) and runs both motors
// at 45 %.
class GroundTruthDriver {
public:
    explicit GroundTruthDriver(sim::World& world) : world_(world) {
        control_.attach_us(mbed::callback(this, &GroundTruthDriver::control), 20000);
    }

private:
    void control() {
        const sim::WorldSnapshot s = world_.snapshot();
        const double track_heading = world_.track().point_at(s.progress_m).heading_rad;
        double heading_error = s.pose.heading_rad - track_heading;
        heading_error = std::atan2(std::sin(heading_error), std::cos(heading_error));
        const double steer_deg = (-2.0 * s.offset_m - 1.2 * heading_error) * 180.0 / kPi;
        const double servo_deg = world_.car().servo_center_deg + steer_deg / 0.5;
        const double width = 1000.0 + std::clamp(servo_deg, 0.0, 180.0) / 180.0 * 1000.0;
        servo_.set_width(static_cast<uint32_t>(std::lround(width)));
    }

    sim::World& world_;
    Ticker control_;
    simtest::PwmPin servo_{PTB18, 20000, 1500};
    simtest::PwmPin left_{PTC2, 500, 225};
    simtest::PwmPin right_{PTC8, 500, 225};
};

TEST(World, CountsLapsAndTheirTimes) {
    vboard::Board board;
    sim::WorldOptions options;
    ASSERT_TRUE(sim::builtin_track("figure8", &options.track));
    sim::World world(board, options);
    std::vector<double> lap_times;
    world.on_lap([&](int lap, double t) {
        EXPECT_EQ(lap, static_cast<int>(lap_times.size()) + 1);
        lap_times.push_back(t);
    });
    GroundTruthDriver driver(world);
    const double length = options.track.length_m();
    while (lap_times.size() < 2 && board.now_us() < 60000000) {
        board.advance_by(100000);
    }
    ASSERT_EQ(lap_times.size(), 2u);
    EXPECT_FALSE(world.left_track());
    EXPECT_EQ(world.snapshot().laps, 2);
    // The second lap is flying: its mean speed is near the car's speed.
    const double speed = world.snapshot().speed_mps;
    EXPECT_NEAR(length / lap_times[1], speed, 0.3 * speed);
    EXPECT_GT(lap_times[0], lap_times[1]);  // the first one starts from a stand-still
}

}  // namespace
