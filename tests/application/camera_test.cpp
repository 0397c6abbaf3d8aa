// The line-scan camera on its pins: the start pulse and clock of both passes, the conversions of
// the readout pass, the exposure between the passes, and the exposure limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "Camera.h"
#include "car_bench.h"
#include "mbed.h"
#include "vboard/board.h"

namespace {

using app_test::LineScanSensor;
using app_test::PassTrace;

constexpr rovik::Camera::Config kCamera{app_test::kCameraAout, app_test::kCameraClk,
                                        app_test::kCameraSi, 4000};

// Each pixel of each pass carries its own value.
uint16_t pixel_value(uint32_t pass, uint32_t pixel) {
    return static_cast<uint16_t>(1000u * (pass + 1u) + 3u * pixel);
}

class CameraPins : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CameraPins, TwoPassesPerUpdateAndTheReadoutLandsInTheImage) {
    const uint32_t write_us = GetParam();
    vboard::Board board(vboard::Costs{app_test::kAdcUs, write_us});
    board.record_pin_changes(true);
    LineScanSensor sensor(board, &pixel_value);
    rovik::Camera camera(kCamera);

    EXPECT_EQ(board.level(app_test::kCameraClk), 0);
    EXPECT_EQ(board.level(app_test::kCameraSi), 1) << "the start pulse is up from construction";
    for (uint32_t j = 0; j < rovik::Image::size; ++j) {
        ASSERT_EQ(camera.image()[j], 0) << j;
    }

    for (uint32_t update = 0; update < 2; ++update) {
        const uint64_t start_us = board.now_us();
        camera.update();
        // 260 pin writes per pass, the exposure, 128 conversions.
        EXPECT_EQ(board.now_us() - start_us, 2 * 260 * write_us + 4000 + 128 * app_test::kAdcUs);
        EXPECT_EQ(board.level(app_test::kCameraClk), 0) << "CLK low at return";
        EXPECT_EQ(board.level(app_test::kCameraSi), 0) << "SI low at return";

        const std::vector<PassTrace> passes = app_test::camera_passes(board);
        ASSERT_EQ(passes.size(), 2 * (update + 1)) << "two start pulses per update";
        for (uint32_t p = 2 * update; p < passes.size(); ++p) {
            EXPECT_EQ(passes[p].clk_rising_edges, 129u) << "pass " << p;
            EXPECT_TRUE(passes[p].first_edge_inside_start_pulse) << "pass " << p;
            EXPECT_EQ(passes[p].edges_with_si_high, 1u) << "pass " << p;
        }
        // The exposure: from the end of the clock-only pass to the readout's start pulse, the
        // exposure time and the time of the last pin write.
        const PassTrace& clock_only = passes[2 * update];
        const PassTrace& readout = passes[2 * update + 1];
        EXPECT_EQ(readout.si_rise_us - clock_only.last_clk_fall_us, 4000 + write_us);

        // 128 conversions, all in the readout pass, pixel j into img[j].
        const auto& conversions = sensor.conversions();
        ASSERT_EQ(conversions.size(), 128 * (update + 1));
        for (uint32_t j = 0; j < rovik::Image::size; ++j) {
            const LineScanSensor::Conversion& c = conversions[128 * update + j];
            EXPECT_EQ(c.pass, 2 * update + 1) << j;
            EXPECT_EQ(c.pixel, j) << "no conversion after the 129th edge";
            EXPECT_EQ(camera.image()[j], pixel_value(2 * update + 1, j)) << j;
        }
    }
}

// Pin writes of no time, and writes that stretch every clock phase.
INSTANTIATE_TEST_SUITE_P(WriteCosts, CameraPins, ::testing::Values(0u, 1u, 3u));

struct ExposureCase {
    uint32_t requested_us;
    uint32_t waited_us;
};

void PrintTo(const ExposureCase& c, std::ostream* os) {
    *os << c.requested_us << " us requested";
}

class CameraExposure : public ::testing::TestWithParam<ExposureCase> {};

// The wait between the passes, with pin writes and conversions of no time.
uint64_t exposure_gap(vboard::Board& board, rovik::Camera& camera) {
    camera.update();
    const std::vector<PassTrace> passes = app_test::camera_passes(board);
    const PassTrace& clock_only = passes[passes.size() - 2];
    const PassTrace& readout = passes.back();
    return readout.si_rise_us - clock_only.last_clk_fall_us;
}

TEST_P(CameraExposure, IsBoundedToItsRange) {
    const ExposureCase c = GetParam();
    vboard::Board board(vboard::Costs{0, 0});
    board.record_pin_changes(true);
    LineScanSensor sensor(board, &pixel_value);

    rovik::Camera::Config config = kCamera;
    config.exposition_us = c.requested_us;
    rovik::Camera camera(config);
    EXPECT_EQ(exposure_gap(board, camera), c.waited_us) << "from the record";

    camera.expositionUs(1234);
    EXPECT_EQ(exposure_gap(board, camera), 1234u);
    camera.expositionUs(c.requested_us);
    EXPECT_EQ(exposure_gap(board, camera), c.waited_us) << "set later";
}

INSTANTIATE_TEST_SUITE_P(Limits, CameraExposure,
                         ::testing::Values(ExposureCase{0, 0}, ExposureCase{1, 1},
                                           ExposureCase{4000, 4000}, ExposureCase{150000, 150000},
                                           ExposureCase{150001, 150000},
                                           ExposureCase{4294967295u, 150000}));

TEST(Camera, ImageIsOneObjectChangedOnlyByUpdate) {
    vboard::Board board;
    uint16_t level = 500;
    LineScanSensor sensor(board, [&level](uint32_t, uint32_t) { return level; });
    rovik::Camera camera(kCamera);
    rovik::Image& image = camera.image();
    EXPECT_EQ(&image, &camera.image());

    camera.update();
    EXPECT_EQ(image[0], 500);
    EXPECT_EQ(image[127], 500);
    level = 900;
    board.advance_by(50000);
    EXPECT_EQ(image[64], 500) << "nothing between updates";
    camera.update();
    EXPECT_EQ(&image, &camera.image());
    EXPECT_EQ(image[64], 900);
}

}  // namespace
