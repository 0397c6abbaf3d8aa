// The line-scan camera on its pins: start pulses, integration from the 18th clock, the readout
// of the previous period, pixel order, saturation, noise; and its optics on a track.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mbed.h"
#include "pin_driver.h"
#include "simworld/camera_sensor.h"
#include "simworld/servo.h"
#include "simworld/track.h"
#include "vboard/board.h"

namespace {

constexpr double kDark = 600.0;
const sim::CameraSensor::Pins kPins{PTA27, PTA26, PTB3};

// Pixel j receives 1 + j / 8 counts per microsecond.
void ramp(uint64_t, uint64_t, float* light) {
    for (int j = 0; j < 128; ++j) {
        light[j] = 1.0f + static_cast<float>(j) / 8.0f;
    }
}

uint16_t expected(int pixel, double integration_us) {
    return static_cast<uint16_t>(std::lround(kDark + (1.0 + pixel / 8.0) * integration_us));
}

TEST(CameraSensor, ReadoutShowsTheExposureBeforeIt) {
    vboard::Board board;
    sim::CameraSensor camera(board, kPins, ramp, kDark, 0.0, 1);
    simtest::CameraDriver driver;
    for (uint32_t exposure : {3000u, 2000u, 1000u}) {
        driver.update(exposure);
        EXPECT_EQ(camera.integration_us(), exposure);
        for (int j = 0; j < 128; ++j) {
            ASSERT_EQ(driver.image[j], expected(j, exposure)) << "pixel " << j;
        }
    }
}

TEST(CameraSensor, IntegrationStartsAtThe18thClockAfterTheStartPulse) {
    // With pin writes taking 1 us each, the clocks of the clock-only pass are spread out and the
    // integration period is measurably shorter than the time between the start pulses.
    vboard::Costs costs;
    costs.gpio_write_us = 1;
    vboard::Board board(costs);
    board.record_pin_changes(true);
    sim::CameraSensor camera(board, kPins, ramp, kDark, 0.0, 1);
    simtest::CameraDriver driver;
    driver.update(3000);

    std::vector<uint64_t> rising;
    for (const vboard::PinChange& c : board.pin_changes(PTA26)) {
        if (c.level == 1) {
            rising.push_back(c.time_us);
        }
    }
    ASSERT_EQ(rising.size(), 2u * 129u);
    const uint64_t integration_start = rising[18];  // the start pulse's edge is rising[0]
    const uint64_t readout_start = rising[129];
    const uint64_t integration = readout_start - integration_start;
    EXPECT_LT(integration, readout_start - rising[0]);
    EXPECT_EQ(camera.integration_us(), integration);
    for (int j = 0; j < 128; ++j) {
        ASSERT_EQ(driver.image[j], expected(j, static_cast<double>(integration))) << j;
    }
}

TEST(CameraSensor, PixelJIsOnTheOutputAfterRisingEdgeJPlus1) {
    vboard::Board board;
    sim::CameraSensor camera(board, kPins, ramp, kDark, 0.0, 1);
    simtest::CameraDriver d;
    EXPECT_EQ(d.aout.read_u16(), 0) << "no start pulse yet: the output is off";
    d.pass(false);
    wait_us(1000);
    d.si = 1;
    d.clk = 1;  // edge 1: the start pulse
    d.si = 0;
    EXPECT_EQ(d.aout.read_u16(), expected(0, 1000));
    for (int edge = 2; edge <= 129; ++edge) {
        d.clk = 0;
        d.clk = 1;
        if (edge <= 128) {
            ASSERT_EQ(d.aout.read_u16(), expected(edge - 1, 1000)) << "after edge " << edge;
        }
    }
    EXPECT_EQ(d.aout.read_u16(), 0) << "after the 129th edge the output is off";
}

TEST(CameraSensor, TooFewClocksMeanNoIntegration) {
    vboard::Board board;
    sim::CameraSensor camera(board, kPins, ramp, kDark, 0.0, 1);
    simtest::CameraDriver d;
    d.si = 1;
    d.clk = 1;
    d.si = 0;
    for (int i = 0; i < 10; ++i) {  // 11 edges: the integrators are still held in reset
        d.clk = 0;
        d.clk = 1;
    }
    d.clk = 0;
    wait_us(3000);
    d.pass(true);
    EXPECT_EQ(camera.integration_us(), 0u);
    EXPECT_EQ(d.image[5], static_cast<uint16_t>(kDark));
}

TEST(CameraSensor, SaturatesAtFullScale) {
    vboard::Board board;
    sim::CameraSensor camera(board, kPins, ramp, kDark, 0.0, 1);
    simtest::CameraDriver d;
    d.update(100000);
    for (int j = 0; j < 128; ++j) {
        ASSERT_EQ(d.image[j], 65535);
    }
}

TEST(CameraSensor, ReportsEachReadoutPassOnceWithItsStartPulse) {
    vboard::Board board;
    board.record_pin_changes(true);
    sim::CameraSensor camera(board, kPins, ramp, kDark, 0.0, 1);
    std::vector<uint64_t> reports;
    camera.on_readout([&](uint64_t t) { reports.push_back(t); });
    simtest::CameraDriver d;
    wait_us(123);
    d.update(4000);
    wait_us(20000);
    d.update(4000);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], 123u + 4000u);
    EXPECT_EQ(reports[1], 123u + 4000u + 128u * 17u + 20000u + 4000u);
    EXPECT_EQ(camera.start_pulses(), 4u);
}

std::vector<uint16_t> noisy_frame(uint64_t seed, int frames) {
    vboard::Board board;
    sim::CameraSensor camera(board, kPins, ramp, kDark, 500.0, seed);
    simtest::CameraDriver d;
    std::vector<uint16_t> all;
    for (int f = 0; f < frames; ++f) {
        d.update(1000);
        all.insert(all.end(), d.image, d.image + 128);
    }
    return all;
}

TEST(CameraSensor, NoiseIsGaussianAndFollowsTheSeed) {
    const std::vector<uint16_t> a = noisy_frame(7, 40);
    EXPECT_EQ(a, noisy_frame(7, 40));
    EXPECT_NE(a, noisy_frame(8, 40));
    double sum = 0.0;
    double sum2 = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double e = a[i] - static_cast<double>(expected(static_cast<int>(i % 128), 1000));
        sum += e;
        sum2 += e * e;
    }
    const double n = static_cast<double>(a.size());
    EXPECT_NEAR(sum / n, 0.0, 30.0);
    EXPECT_NEAR(std::sqrt(sum2 / n), 500.0, 25.0);
}

// ---- optics ---------------------------------------------------------------------------------

// A straight track along +x through the origin (closed far away by a long oval).
sim::Track long_oval() {
    sim::TrackDescription d;
    d.start.x_m = -10.0;
    d.segments = {{sim::SegmentType::kStraight, 20.0, 0, 0, 0, 0},
                  {sim::SegmentType::kArc, 0, 3.0, 180.0, 0, 0},
                  {sim::SegmentType::kStraight, 20.0, 0, 0, 0, 0},
                  {sim::SegmentType::kArc, 0, 3.0, 180.0, 0, 0}};
    sim::Track track;
    std::string error;
    EXPECT_TRUE(sim::make_track(d, &track, &error)) << error;
    return track;
}

// The readout of a 4000 us exposure with the car's centre of mass at (0, y) heading +x.
std::vector<double> image_at(const sim::Track& track, double y) {
    const sim::CarDescription car;
    const sim::CameraOptics optics(car);
    float light[128];
    optics.render(track, sim::Pose{0.0, y, 0.0}, 1.0, light);
    std::vector<double> image;
    for (float l : light) {
        image.push_back(car.camera_dark_counts + l * 4000.0);
    }
    return image;
}

// Middle of the two dark lines: halfway between the first and the last pixel darker than 5000
// counts (the lines read about 4000 or less; the floor, even at the edges of the view, 6500 or
// more).
double line_midpoint(const std::vector<double>& image) {
    double first = -1.0;
    double last = -1.0;
    for (int j = 0; j < 128; ++j) {
        if (image[static_cast<std::size_t>(j)] < 5000.0) {
            if (first < 0.0) {
                first = j;
            }
            last = j;
        }
    }
    return (first + last) / 2.0;
}

TEST(CameraOptics, SeesBothLinesWithTheBrightSurfaceBetween) {
    const sim::CarDescription car;
    const sim::CameraOptics optics(car);
    EXPECT_NEAR(optics.edge_y_m().front(), 0.45, 0.01);  // pixel 0 looks left
    EXPECT_NEAR(optics.edge_y_m().back(), -0.45, 0.01);
    EXPECT_NEAR(optics.view_x_m(), car.camera_ahead_of_cg_m + car.camera_look_ahead_m, 1e-12);

    const std::vector<double> image = image_at(long_oval(), 0.0);
    EXPECT_GT(image[63], 40000.0);  // bright surface in the middle
    EXPECT_LT(image[63], 50000.0);
    int dark = 0;
    for (double v : image) {
        dark += v < 6000.0 ? 1 : 0;
    }
    EXPECT_GE(dark, 4);  // two lines of 25 mm at 7 mm per pixel
    EXPECT_LE(dark, 10);
    for (int j = 0; j < 64; ++j) {
        EXPECT_NEAR(image[static_cast<std::size_t>(j)], image[static_cast<std::size_t>(127 - j)],
                    1.0);
    }
    EXPECT_NEAR(line_midpoint(image), 63.5, 0.5);
}

// The steering loop closes the right way: with the car left of the centreline the track's centre
// shows at high pixel indices; the car's control loop answers that with a servo pulse below
// 1500 us, and the linkage turns such a pulse into a right turn, toward the centre.
TEST(CameraOptics, TrackCentreRightOfTheCarShowsAtHighPixelsAndShortPulsesSteerRight) {
    const sim::Track track = long_oval();
    EXPECT_GT(line_midpoint(image_at(track, 0.1)), 63.5 + 5.0);
    EXPECT_LT(line_midpoint(image_at(track, -0.1)), 63.5 - 5.0);

    vboard::Board board;
    sim::CarDescription car;
    sim::ServoModel servo(board, PTB18, car);
    DigitalOut pin(PTB18);
    pin = 1;
    wait_us(1400);
    pin = 0;
    servo.step(1.0);
    EXPECT_LT(servo.steer_rad(), 0.0);  // right
}

}  // namespace
