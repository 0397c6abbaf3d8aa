// The camera's view over a run: the firmware's detector replayed on the recorded scans, the
// true border lines, the control replay, and the files written from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "carsim/camera_view.h"
#include "carsim/replay_page.h"
#include "carsim/run.h"

namespace {

using namespace carsim;

// One run shared by the tests: the tight track at the fastest preset, which the car leaves.
struct TightRun {
    RunConfig config;
    sim::Track track;
    sim::CarDescription car;
    RunResult result;
    std::vector<CameraRow> rows;
    TightRun() {
        config.track = "tight";
        config.laps = 2;
        config.keys = {{6, 0.1, 0.1}};
        track = resolve_track(config);
        car = resolve_car(config);
        result = run(config, track, car);
        rows = camera_rows(result, track, car);
        replay_control(rows, config.keys);
    }
};

const TightRun& tight() {
    static const TightRun run;
    return run;
}

TEST(CameraView, OneRowPerCycleWithItsOwnScan) {
    const TightRun& r = tight();
    ASSERT_TRUE(r.result.left_track);
    ASSERT_EQ(r.rows.size(), r.result.cycles.size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
        EXPECT_EQ(r.rows[i].scan, &r.result.cycles[i].scan);
    }
    // A scan holds the bright surface and the dark lines: not flat.
    const auto& scan = r.result.cycles[5].scan;
    EXPECT_GT(*std::max_element(scan.begin(), scan.end()),
              3 * *std::min_element(scan.begin(), scan.end()));
}

TEST(CameraView, DetectedBordersFollowTheTrueLinesWhileTheCarIsOnTheStraight) {
    const TightRun& r = tight();
    int compared = 0;
    for (const CameraRow& row : r.rows) {
        if (row.t_s > 1.0) {
            break;
        }
        ASSERT_TRUE(std::isfinite(row.true_left) && std::isfinite(row.true_right)) << row.t_s;
        // A line is a step down and a step up: the detector takes one of its two edges.
        EXPECT_NEAR(row.detected_left, row.true_left, 3.0) << row.t_s;
        EXPECT_NEAR(row.detected_right, row.true_right, 3.0) << row.t_s;
        EXPECT_LT(row.true_left, 64.0);
        EXPECT_GT(row.true_right, 64.0);
        ++compared;
    }
    EXPECT_GT(compared, 40);
}

TEST(CameraView, TheDepartureFollowsALostBorder) {
    const TightRun& r = tight();
    // Before the car leaves, the detector has lost a border: one side at its reset value.
    bool lost = false;
    for (const CameraRow& row : r.rows) {
        if (row.t_s > r.result.departure.t_s - 1.0 && row.t_s <= r.result.departure.t_s) {
            lost = lost || row.detected_left == 0 || row.detected_right == 128;
        }
    }
    EXPECT_TRUE(lost);
}

TEST(CameraView, ReplayedSteeringEqualsEveryTelemetryFrame) {
    const TightRun& r = tight();
    int frames = 0;
    for (size_t i = 1; i < r.rows.size(); ++i) {
        const auto& frame = r.result.cycles[i].frame;
        if (!frame) {
            continue;
        }
        // The frame carries the PID's output as a whole number of degrees, and the detector's
        // error at 100 percent; the replay keeps the application's 92 percent.
        EXPECT_EQ(static_cast<int32_t>(r.rows[i].goal_angle_deg), frame->steering_deg)
            << "cycle " << i;
        EXPECT_NEAR(r.rows[i].road_error, frame->road_error * 0.92, 1.0) << "cycle " << i;
        ++frames;
    }
    EXPECT_GE(frames, 10);
    // The preset key S6 is in force after 0.1 s: 3600 mm/s, and up to half again on a straight.
    const CameraRow& late = r.rows.back();
    EXPECT_EQ(late.preset_mm_s, 3600);
    EXPECT_EQ(r.rows[2].preset_mm_s, 2800);
    EXPECT_NEAR(late.set_point_left_mps + late.set_point_right_mps, 2 * 3.6 * 1.5, 2 * 3.6 * 0.5);
}

TEST(CameraView, FilesAreWrittenAndTheScansReadBack) {
    const TightRun& r = tight();
    const std::string dir = ::testing::TempDir() + "/camera_view_test";
    std::filesystem::create_directories(dir);
    const std::vector<std::string> pictures = write_camera_picture(dir, r.result, r.rows);
    ASSERT_EQ(pictures.size(), 2u);
    for (const std::string& p : pictures) {
        EXPECT_GT(std::filesystem::file_size(p), 1000u) << p;
    }
    std::ifstream svg(dir + "/camera.svg");
    const std::string svg_text((std::istreambuf_iterator<char>(svg)), {});
    EXPECT_THAT(svg_text, ::testing::HasSubstr("<svg"));

    write_scans_csv(dir, r.result);
    std::ifstream csv(dir + "/scans.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line.substr(0, 12), "t_s,p0,p1,p2");
    size_t rows = 0;
    while (std::getline(csv, line)) {
        std::istringstream in(line);
        std::string field;
        std::vector<std::string> fields;
        while (std::getline(in, field, ',')) {
            fields.push_back(field);
        }
        ASSERT_EQ(fields.size(), 129u);
        EXPECT_EQ(std::stoi(fields[1 + 40]), r.result.cycles[rows].scan[40]);
        ++rows;
    }
    EXPECT_EQ(rows, r.result.cycles.size());
}

TEST(ReplayPage, DataHoldsEveryCycleAndCannotEndItsScriptEarly) {
    TightRun r = tight();
    r.result.track_name = "oval</script><b>";
    const std::string json = replay_data_json(r.config, r.track, r.car, r.result, r.rows);
    EXPECT_EQ(json.find("</"), std::string::npos);
    const nlohmann::json j = nlohmann::json::parse(json);
    EXPECT_EQ(j.at("track").at("name"), "oval</script><b>");
    EXPECT_EQ(j.at("cycles").at("t").size(), r.rows.size());
    EXPECT_EQ(j.at("scans").size(), r.rows.size());
    EXPECT_TRUE(j.at("departure").is_object());
}

}  // namespace
