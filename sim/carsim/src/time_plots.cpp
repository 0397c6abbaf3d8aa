// Time plots of a run: what the car saw and did, cycle by cycle.
#include <cmath>

#include "carsim/outputs.h"
#include "plot/plot.h"

namespace carsim {

// Collects the series in one pass over the cycles, then writes the same figure as SVG and as PNG
// and returns the paths in that order. The file names bring their own slash, so dir needs none at
// its end.
std::vector<std::string> write_time_plots(const std::string& dir, const RunResult& result) {
    constexpr double kRadToDeg = 57.29577951308232;
    // The two telemetry series get points only in cycles that carry a frame and are drawn as
    // steps; the others get a point in every cycle and are drawn as lines.
    plot::Series road_error{"road error", {}, plot::Style::kSteps};
    plot::Series offset{"offset", {}, plot::Style::kLine};
    plot::Series requested{"PID output", {}, plot::Style::kSteps};
    plot::Series wheels{"front wheels", {}, plot::Style::kLine};
    plot::Series left{"left wheel", {}, plot::Style::kLine};
    plot::Series right{"right wheel", {}, plot::Style::kLine};
    plot::Series car{"car", {}, plot::Style::kLine};
    for (const CycleRecord& c : result.cycles) {
        const sim::WorldSnapshot& w = c.world;
        offset.points.push_back({w.t_s, w.offset_m * 1000.0});
        wheels.points.push_back({w.t_s, w.steer_rad * kRadToDeg});
        left.points.push_back({w.t_s, w.wheel_left_mps});
        right.points.push_back({w.t_s, w.wheel_right_mps});
        car.points.push_back({w.t_s, w.speed_mps});
        // Frame values are placed at the frame's own time, not at the cycle's. Series may differ
        // in length, since each point carries its time.
        if (c.frame) {
            road_error.points.push_back({c.frame->t_s, static_cast<double>(c.frame->road_error)});
            requested.points.push_back({c.frame->t_s, static_cast<double>(c.frame->steering_deg)});
        }
    }

    plot::Figure figure;
    figure.title = "carsim: " + std::to_string(result.laps) + " laps, " +
                   std::to_string(result.frames) + " telemetry frames";
    figure.panels.push_back(
        {"Road error the car saw (telemetry)", "error [px]", {road_error}, {}, {}});
    figure.panels.push_back(
        {"Distance from the centreline (left positive)", "offset [mm]", {offset}, {}, {}});
    figure.panels.push_back(
        {"Steering: angle the PID asked for (from the servo centre) and "
         "front-wheel angle (left positive)",
         "angle [deg]",
         {requested, wheels},
         {},
         {}});
    figure.panels.push_back({"Wheel speeds", "speed [m/s]", {left, right, car}, {}, {}});

    std::vector<std::string> paths;
    for (const char* name : {"/plots.svg", "/plots.png"}) {
        const std::string path = dir + name;
        // A plotting error becomes an InputError that names the option the directory came from. If
        // the PNG fails, the SVG has already been written.
        try {
            plot::write(figure, path);
        } catch (const plot::Error& e) {
            throw InputError(std::string("--out: ") + e.what());
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace carsim
