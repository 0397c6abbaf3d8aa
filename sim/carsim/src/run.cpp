#include "carsim/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "carsim/car_pins.h"
#include "simworld/car_wiring.h"
#include "simworld/random_track.h"
#include "vboard/vcd.h"

// The car's firmware: its main(), linked under this name on the virtual board.
int rovik_firmware_main();

namespace carsim {

namespace {

// The firmware's control period and the car's pins the run watches.
constexpr uint64_t kCyclePeriodUs = 20000;
using sim::wiring::kBluetoothTx;
using sim::wiring::kCameraClk;
using sim::wiring::kCameraSi;

uint64_t to_us(double s) {
    if (!(s > 0.0)) {
        return 0;
    }
    const double us = std::round(s * 1e6);
    return us >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(us);
}

// A number as a person writes it: 0.25, 1000, 1e-06.
std::string fixed_text(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

// Processor time used by this process so far, in seconds.
double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string builtin_list() {
    std::string list;
    for (const std::string& name : sim::builtin_track_names()) {
        list += list.empty() ? "" : ", ";
        list += name;
    }
    return list;
}

}  // namespace

const char* to_string(RunEnd end) {
    switch (end) {
        case RunEnd::kLapsDone:
            return "laps done";
        case RunEnd::kDurationDone:
            return "duration done";
        case RunEnd::kLeftTrack:
            return "left the track";
        case RunEnd::kTimeLimit:
            return "time limit";
        case RunEnd::kFatal:
            return "firmware fatal error";
        case RunEnd::kWorldFailed:
            return "world failed";
    }
    return "?";
}

vboard::Costs car_costs() {
    // The board's defaults are the car's: a 16-bit conversion with 4-sample averaging takes
    // 17 us; a pin write (tens of nanoseconds) is below the clock's resolution.
    return vboard::Costs{};
}

sim::Track resolve_track(const RunConfig& config) {
    sim::Track track;
    if (sim::builtin_track(config.track, &track)) {
        return track;
    }
    if (config.track.rfind("random:", 0) == 0) {
        const std::string where =
            config.scenario_path.empty() ? "--track" : config.scenario_path + ": track";
        const std::string seed_text = config.track.substr(7);
        bool digits = !seed_text.empty() && seed_text.size() <= 19;
        for (char ch : seed_text) {
            digits = digits && ch >= '0' && ch <= '9';
        }
        if (!digits) {
            throw InputError(where + ": \"" + config.track +
                             "\": the seed of a random track must be a whole number from 0 (e.g. "
                             "random:7)");
        }
        return sim::random_track(std::stoull(seed_text));
    }
    std::string path = config.track;
    if (!config.track_base_dir.empty() && !path.empty() && path[0] != '/') {
        path = config.track_base_dir + path;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        const std::string where =
            config.scenario_path.empty() ? "--track" : config.scenario_path + ": track";
        throw InputError(where + ": \"" + config.track + "\" is neither a built-in track (" +
                         builtin_list() + ") nor an existing track file" +
                         (path != config.track ? " (looked for " + path + ")" : ""));
    }
    if (std::filesystem::is_directory(path, ec)) {
        throw InputError(path + ": is a folder, not a track file");
    }
    std::string error;
    if (!sim::load_track_file(path, &track, &error)) {
        throw InputError(error);
    }
    return track;
}

namespace {

// The values an override may give a car parameter: within a factor of 10 of the default either
// way (from 0 up to 1e6 for a parameter whose default is 0), and within the bounds below. The
// models are tuned for a car of this class; far outside it their numbers stop meaning anything.
struct ParameterBound {
    const char* name;
    double min;
    double max;
};

const ParameterBound kBounds[] = {
    {"gear_efficiency", 0.0, 1.0},
    {"servo_center_deg", 0.0, 180.0},
    {"steering_max_deg", 0.0, 89.0},
};

void check_setting(const CarSetting& setting, double default_value) {
    double lo = 0.0;
    double hi = 1e6;
    if (default_value > 0.0) {
        lo = default_value / 10.0;
        hi = default_value * 10.0;
    } else if (default_value < 0.0) {
        lo = default_value * 10.0;
        hi = default_value / 10.0;
    }
    for (const ParameterBound& b : kBounds) {
        if (setting.name == b.name) {
            lo = std::max(lo, b.min);
            hi = std::min(hi, b.max);
        }
    }
    const double v = setting.value;
    if (!(v >= lo && v <= hi)) {
        throw InputError(setting.where + ": " + fixed_text(v) + " is out of range for \"" +
                         setting.name + "\" (" + fixed_text(lo) + " to " + fixed_text(hi) +
                         "; the default is " + fixed_text(default_value) + ")");
    }
}

}  // namespace

sim::CarDescription resolve_car(const RunConfig& config) {
    const sim::CarDescription defaults;
    sim::CarDescription car;
    for (const CarSetting& setting : config.car) {
        double default_value = 0.0;
        std::string names;
        sim::for_each_parameter(defaults, [&](const auto& name, const double& value, const auto&) {
            const std::string n(name);
            names += names.empty() ? "" : ", ";
            names += n;
            if (n == setting.name) {
                default_value = value;
            }
        });
        bool found = false;
        sim::for_each_parameter(car, [&](const auto& name, double& value, const auto&) {
            if (setting.name == name) {
                check_setting(setting, default_value);
                value = setting.value;
                found = true;
            }
        });
        if (!found) {
            throw InputError(setting.where + ": unknown car parameter \"" + setting.name +
                             "\" (carsim --describe-car lists them: " + names + ")");
        }
    }
    if (!config.car.empty()) {
        auto fail = [&config](const std::string& problem) {
            throw InputError(
                (config.scenario_path.empty() ? "--car" : config.scenario_path + ": car") + ": " +
                problem);
        };
        if (!(car.cg_to_front_m < car.wheelbase_m)) {
            fail("the centre of mass (cg_to_front_m " + fixed_text(car.cg_to_front_m) +
                 ") must lie between the axles (wheelbase_m " + fixed_text(car.wheelbase_m) + ")");
        }
        if (!(car.servo_pulse_min_us < car.servo_pulse_max_us)) {
            fail("servo_pulse_min_us must be below servo_pulse_max_us");
        }
    }
    return car;
}

RunResult run(const RunConfig& config, const sim::Track& track, const sim::CarDescription& car) {
    RunResult result;
    result.track_name = track.name();
    result.track_length_m = track.length_m();
    vboard::Board board(car_costs());

    sim::WorldOptions options;
    options.car = car;
    options.track = track;
    options.seed = config.seed;
    options.noise = config.noise;
    options.keys = config.keys;
    sim::World world(board, options);

    CycleMonitor monitor(board, {kCameraClk, kCameraSi, kBluetoothTx}, kCyclePeriodUs,
                         64u * board.costs().adc_conversion_us);

    std::optional<vboard::VcdRecorder> vcd;
    if (!config.vcd_path.empty()) {
        std::vector<vboard::VcdSignal> pins =
            config.vcd_pins.empty() ? parse_pin_list("") : config.vcd_pins;
        const uint64_t to_us_value = std::isfinite(config.vcd_to_s)
                                         ? to_us(config.vcd_to_s)
                                         : std::numeric_limits<uint64_t>::max();
        vcd.emplace(board, std::move(pins), to_us(config.vcd_from_s), to_us_value);
    }

    // One record per control cycle; a frame belongs to the cycle in which it arrives.
    size_t frames_seen = 0;
    auto take_frames = [&] {
        const std::vector<sim::ReceivedFrame>& frames = world.frames();
        for (; frames_seen < frames.size(); ++frames_seen) {
            if (!result.cycles.empty()) {
                result.cycles.back().frame = frames[frames_seen];
            }
        }
    };
    // A world whose state is no longer a number (a car description that the models cannot
    // handle) ends the run rather than fill the outputs with it.
    bool broken = false;
    bool stop_now = false;  // the run is over: checked by the board after every event
    world.on_cycle([&](const sim::WorldSnapshot& s) {
        take_frames();
        if (!std::isfinite(s.pose.x_m) || !std::isfinite(s.pose.y_m) ||
            !std::isfinite(s.pose.heading_rad) || !std::isfinite(s.speed_mps) ||
            !std::isfinite(s.offset_m)) {
            broken = true;
            stop_now = true;
            return;
        }
        result.cycles.push_back({s, std::nullopt, world.scan()});
        // The world keeps where and when the car left the track; the run ends at the next
        // cycle start (asking the world after every event would cost a tenth of the run).
        stop_now = stop_now || !s.on_track;
    });
    bool laps_done = false;
    world.on_lap([&](int lap, double lap_time_s) {
        result.lap_times_s.push_back(lap_time_s);
        if (!config.seconds && lap >= config.laps) {
            laps_done = true;
            stop_now = true;
        }
    });

    const uint64_t limit_us = to_us(config.seconds ? *config.seconds : config.time_limit_s);
    result.cycles.reserve(static_cast<std::size_t>(limit_us / kCyclePeriodUs) + 2);
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_s();
    board.boot(&rovik_firmware_main);
    // The board checks the condition after every event, so the run stops at the very event
    // that completes the last lap, or at the cycle start that finds the car off the track.
    const vboard::RunStop stop = board.run_until([&stop_now] { return stop_now; }, limit_us);
    const auto wall_end = std::chrono::steady_clock::now();
    result.cpu_s = process_cpu_s() - cpu_start;
    take_frames();
    world.finish_telemetry();
    result.telemetry = world.telemetry_stats();
    result.fault_counts = world.fault_counts();

    result.sim_s = static_cast<double>(board.now_us()) * 1e-6;
    result.wall_s = std::chrono::duration<double>(wall_end - wall_start).count();
    result.realtime_factor = result.wall_s > 0.0 ? result.sim_s / result.wall_s : 0.0;

    if (stop == vboard::RunStop::kFatal || stop == vboard::RunStop::kReturned) {
        result.end = RunEnd::kFatal;
        result.failure = stop == vboard::RunStop::kFatal ? board.fatal_message()
                                                         : "the firmware's main returned";
    } else if (broken) {
        result.end = RunEnd::kWorldFailed;
        result.failure = "the world's state stopped being a number at " +
                         fixed_text(board.now_us() * 1e-6) + " s (check the car description)";
    } else if (world.left_track()) {
        result.end = RunEnd::kLeftTrack;
    } else if (laps_done) {
        result.end = RunEnd::kLapsDone;
    } else {
        result.end = config.seconds ? RunEnd::kDurationDone : RunEnd::kTimeLimit;
    }

    const sim::WorldSnapshot last = world.snapshot();
    result.laps = last.laps;
    result.left_track = world.left_track();
    if (result.left_track) {
        result.departure = world.departure();
    }

    double offset_sum = 0.0;
    double speed_sum = 0.0;
    for (const CycleRecord& c : result.cycles) {
        const double offset = std::fabs(c.world.offset_m);
        offset_sum += offset;
        result.max_offset_m = std::max(result.max_offset_m, offset);
        speed_sum += c.world.speed_mps;
        result.top_speed_mps = std::max(result.top_speed_mps, c.world.speed_mps);
    }
    if (!result.cycles.empty()) {
        const double n = static_cast<double>(result.cycles.size());
        result.mean_offset_m = offset_sum / n;
        result.mean_speed_mps = speed_sum / n;
    }

    result.cycle_timings = monitor.cycles();
    result.overruns = monitor.overruns();
    result.longest_cycle_us = monitor.longest_cycle_us();
    result.frames = static_cast<int>(world.frames().size());
    result.startup_text = world.startup_text();
    for (const vboard::SerialByte& b : board.serial_bytes()) {
        if (b.tx == kBluetoothTx) {
            result.tx_bytes.push_back(b.value);
        }
    }

    if (vcd) {
        std::string error;
        if (!vcd->write_file(config.vcd_path, &error)) {
            throw InputError("--vcd: " + error);
        }
    }
    return result;
}

}  // namespace carsim
