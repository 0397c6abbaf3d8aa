/*
 * Builds a web page that replays a run, by putting the run's data as JSON into a fixed page
 * template. replay_data_json turns the cycle records and the matching camera rows into parallel
 * arrays, adds the track, car and lap figures and makes the text fit to stand inside a script
 * element. write_replay_page puts that text in place of the template's marker and writes the file.
 */
#include "carsim/replay_page.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

namespace carsim {

extern const char* const kReplayPageTemplate;

namespace {

constexpr double kRadToDeg = 57.29577951308232;

// Rounded to `decimals`, so the page stays small and equal runs give equal pages; NaN stays
// NaN (written as null).
double round_to(double v, int decimals) {
    // With 4 decimals, 1.23456 is scaled to 12345.6, rounded to 12346 and returned as 1.2346.
    const double f = std::pow(10.0, decimals);
    return std::isfinite(v) ? std::round(v * f) / f : v;
}

}  // namespace

std::string replay_data_json(const RunConfig& config, const sim::Track& track,
                             const sim::CarDescription& car, const RunResult& result,
                             const std::vector<CameraRow>& rows) {
    using nlohmann::ordered_json;
    const sim::TrackDescription& d = track.description();
    ordered_json centre = ordered_json::array();
    for (const sim::TrackPoint& p : track.centreline(0.02)) {
        centre.push_back({round_to(p.x_m, 4), round_to(p.y_m, 4)});
    }
    double bounds[4];
    track.bounds(&bounds[0], &bounds[1], &bounds[2], &bounds[3]);

    // One array per quantity writes each key once instead of once per cycle. Each pass of the loop
    // pushes exactly one entry to each array, so index i means the same cycle in all of them. They
    // begin as null and become arrays at the first push, so a run without cycles gives null.
    ordered_json t, x, y, h, v, wl, wr, servo, steer, off, on, det_l, det_r, true_l, true_r, err,
        goal, servo_cmd, preset, spl, spr, frame, scans;
    double speed_max = 0.0;
    uint16_t scan_max = 0;
    // rows must hold an entry for each cycle, in the same order; the index is not checked.
    for (size_t i = 0; i < result.cycles.size(); ++i) {
        const CycleRecord& c = result.cycles[i];
        const CameraRow& r = rows[i];
        const sim::WorldSnapshot& w = c.world;
        t.push_back(round_to(w.t_s, 6));
        x.push_back(round_to(w.pose.x_m, 4));
        y.push_back(round_to(w.pose.y_m, 4));
        h.push_back(round_to(w.pose.heading_rad, 4));
        v.push_back(round_to(w.speed_mps, 3));
        wl.push_back(round_to(w.wheel_left_mps, 3));
        wr.push_back(round_to(w.wheel_right_mps, 3));
        servo.push_back(round_to(w.servo_deg, 2));
        steer.push_back(round_to(w.steer_rad * kRadToDeg, 2));
        off.push_back(round_to(w.offset_m, 4));
        on.push_back(w.on_track ? 1 : 0);
        det_l.push_back(r.detected_left);
        det_r.push_back(r.detected_right);
        true_l.push_back(round_to(r.true_left, 2));
        true_r.push_back(round_to(r.true_right, 2));
        err.push_back(r.road_error);
        goal.push_back(round_to(r.goal_angle_deg, 2));
        servo_cmd.push_back(r.servo_centre_deg);
        preset.push_back(r.preset_mm_s);
        spl.push_back(round_to(r.set_point_left_mps, 3));
        spr.push_back(round_to(r.set_point_right_mps, 3));
        if (c.frame) {
            frame.push_back(
                {round_to(c.frame->t_s, 6), c.frame->road_error, c.frame->steering_deg});
        } else {
            // The null holds the place of a cycle without a frame; leaving it out would shift the
            // later frames against the time array.
            frame.push_back(nullptr);
        }
        scans.push_back(c.scan);
        // The set points count as well as the measured wheel speeds, so speed_max covers both. It
        // is rounded up when written: 2.3 becomes 3.
        speed_max = std::max({speed_max, w.wheel_left_mps, w.wheel_right_mps,
                              static_cast<double>(r.set_point_left_mps),
                              static_cast<double>(r.set_point_right_mps)});
        // The result of max_element is dereferenced at once, so a scan must not be empty.
        scan_max = std::max(scan_max, *std::max_element(c.scan.begin(), c.scan.end()));
    }

    std::string title = "carsim replay: " + result.track_name + ", seed " +
                        std::to_string(config.seed) + ", " + to_string(result.end);
    // nlohmann makes a braced list an object when each element is a pair that starts with a
    // string, and an array otherwise, which is why "bounds" comes out as four plain numbers. The
    // departure names ordered_json in both branches because a conditional needs one common type.
    ordered_json j = {
        {"title", title},
        {"track",
         {{"name", result.track_name},
          {"half_width_m", track.half_width_m()},
          {"outer_edge_m", track.outer_edge_m()},
          {"surface_reflectance", d.surface_reflectance},
          {"line_reflectance", d.line_reflectance},
          {"floor_reflectance", d.floor_reflectance},
          {"bounds", {bounds[0], bounds[1], bounds[2], bounds[3]}},
          {"centre", centre}}},
        {"car", {{"length_m", car.wheelbase_m + 0.06}, {"width_m", car.rear_track_m + 0.02}}},
        {"departure", result.left_track ? ordered_json{{"t_s", result.departure.t_s},
                                                       {"x_m", result.departure.pose.x_m},
                                                       {"y_m", result.departure.pose.y_m}}
                                        : ordered_json(nullptr)},
        {"lap_times_s", result.lap_times_s},
        {"speed_max", std::ceil(speed_max)},
        {"scan_max", scan_max},
        {"cycles", {{"t", t},           {"x", x},           {"y", y},
                    {"h", h},           {"v", v},           {"wl", wl},
                    {"wr", wr},         {"servo", servo},   {"steer", steer},
                    {"off", off},       {"on", on},         {"det_l", det_l},
                    {"det_r", det_r},   {"true_l", true_l}, {"true_r", true_r},
                    {"err", err},       {"goal", goal},     {"servo_cmd", servo_cmd},
                    {"preset", preset}, {"spl", spl},       {"spr", spr},
                    {"frame", frame}}},
        {"scans", scans}};
    // nlohmann writes NaN as null, which the page reads as "not in view".
    std::string text = j.dump();
    // Inside a <script> element "</" could end it early: a track name might hold one.
    for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3)) {
        // JSON allows the slash to be escaped, so the page reads back the same name. The
        // replacement is three characters long, and the search goes on right after it.
        text.replace(at, 2, "<\\/");
    }
    return text;
}

void write_replay_page(const std::string& path, const RunConfig& config, const sim::Track& track,
                       const sim::CarDescription& car, const RunResult& result,
                       const std::vector<CameraRow>& rows) {
    std::string page = kReplayPageTemplate;
    const std::string marker = "/*REPLAY_DATA*/";
    // The template has to contain the marker: without it find returns npos and replace throws
    // out_of_range. Only the first occurrence is replaced.
    const size_t at = page.find(marker);
    page.replace(at, marker.size(), replay_data_json(config, track, car, result, rows));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << page;
    // Closing before the test brings out errors from the final flush as well as from the open.
    out.close();
    if (!out) {
        throw InputError("--html: cannot write " + path);
    }
}

}  // namespace carsim
