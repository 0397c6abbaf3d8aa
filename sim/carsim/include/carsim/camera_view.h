// What the camera saw over a run: each control cycle's scan, the borders the firmware's own
// detector finds in it, and where the border lines truly were.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "carsim/run.h"
#include "simworld/car_description.h"
#include "simworld/track.h"

namespace carsim {

struct CameraRow {
    double t_s = 0.0;
    const std::array<uint16_t, 128>* scan = nullptr;  // the run's record of it
    // The firmware's detector on this scan, in its own indices (entry i of the difference image
    // is the step between pixels i - 1 and i): left 0 and right 128 mean "not found".
    int detected_left = 0;
    int detected_right = 128;
    int road_error = 0;  // the detector's error as the application asks for it
    // The centres of the border lines where the view line crosses them, in the same units as
    // the detector's indices (0 = the left end of pixel 0, 128 = the right end of pixel 127);
    // NaN when the line is not in view.
    double true_left = 0.0;
    double true_right = 0.0;

    // The application's control step on this cycle's detection, replayed with the firmware's
    // own controller and drive law (filled by replay_control).
    float goal_angle_deg = 0.0f;  // the steering PID's output
    int servo_centre_deg = 0;     // the servo's commanded angle from its centre
    int preset_mm_s = 0;          // the speed preset in force
    float set_point_left_mps = 0.0f;
    float set_point_right_mps = 0.0f;
};

// One row per control cycle of `result`. The detector is run as the application runs it: set up
// on the first (start-up) scan, then following the borders from cycle to cycle.
std::vector<CameraRow> camera_rows(const RunResult& result, const sim::Track& track,
                                   const sim::CarDescription& car);

// Fills the control fields of `rows` as the application computes them each cycle: the PID on
// the detector's error, the servo's window, the preset from the keys held at the cycle's start,
// the wheel set-points. Matches the telemetry frames' steering angle exactly (the tests check).
void replay_control(std::vector<CameraRow>& rows, const std::vector<sim::KeyPress>& keys);

// camera.svg and camera.png: the scans as a grey waterfall, one row per cycle and time going
// down, with the detected and the true borders and the departure marked.
std::vector<std::string> write_camera_picture(const std::string& dir, const RunResult& result,
                                              const std::vector<CameraRow>& rows);

// scans.csv: `t_s` and the 128 values `p0`..`p127` of each cycle's scan.
std::vector<std::string> write_scans_csv(const std::string& dir, const RunResult& result);

}  // namespace carsim
