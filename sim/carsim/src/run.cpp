#include "carsim/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "carsim/car_pins.h"
#include "image_run.h"
#include "simworld/car_wiring.h"
#include "vboard/vcd.h"

// The car's firmware: its main(), linked under this name on the virtual board.
int rovik_firmware_main();

namespace carsim {

namespace {

// How much longer than the period a cycle may look on the pins without being an overrun. The
// host build's interrupts take no time and its cycles come exactly 20000 us apart; on the chip
// (measured on the emulated K66F at 180 MHz) the interrupts before the camera's start pulse move
// it by up to about 60 us either way, and the loop's few untimed microseconds add to each cycle.
constexpr uint64_t kCycleJitterUs = 100;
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

vboard::Costs car_costs(uint32_t pin_write_us) {
    // The board's defaults are the car's: a 16-bit conversion with 4-sample averaging takes
    // 17 us; a pin write (tens of nanoseconds) is below the clock's resolution unless the run
    // asks for a cost.
    vboard::Costs costs;
    costs.gpio_write_us = pin_write_us;
    return costs;
}

CycleSummary summarise_cycles(const std::vector<CycleRecord>& cycles) {
    CycleSummary s;
    double offset_sum = 0.0;
    double speed_sum = 0.0;
    for (const CycleRecord& c : cycles) {
        const double offset = std::fabs(c.world.offset_m);
        offset_sum += offset;
        s.max_offset_m = std::max(s.max_offset_m, offset);
        speed_sum += c.world.speed_mps;
        s.top_speed_mps = std::max(s.top_speed_mps, c.world.speed_mps);
    }
    if (!cycles.empty()) {
        const double n = static_cast<double>(cycles.size());
        s.mean_offset_m = offset_sum / n;
        s.mean_speed_mps = speed_sum / n;
    }
    return s;
}

RunEnd run_end(vboard::RunStop stop, bool world_broken, bool left_track, bool laps_done,
               bool duration_asked) {
    if (stop == vboard::RunStop::kFatal || stop == vboard::RunStop::kReturned) {
        return RunEnd::kFatal;
    }
    if (world_broken) {
        return RunEnd::kWorldFailed;
    }
    if (left_track) {
        return RunEnd::kLeftTrack;
    }
    if (laps_done) {
        return RunEnd::kLapsDone;
    }
    return duration_asked ? RunEnd::kDurationDone : RunEnd::kTimeLimit;
}

RunResult run(const RunConfig& config, const sim::Track& track, const sim::CarDescription& car) {
    RunResult result;
    result.track_name = track.name();
    result.track_length_m = track.length_m();
    vboard::Board board(car_costs(config.pin_write_us));

    sim::WorldOptions options;
    options.car = car;
    options.track = track;
    options.seed = config.seed;
    options.noise = config.noise;
    options.keys = config.keys;
    if (!config.image.elf.empty()) {
        options.edge_resolution_ns = 1;  // the emulated chip's edges keep their own times
    } else if (config.pin_write_us > 0) {
        // The main thread's writes take time, so its pulses have widths; the host build's edges
        // fall on exact microseconds.
        options.edge_resolution_ns = 1;
    }
    sim::World world(board, options);

    CycleMonitor monitor(board, {kCameraClk, kCameraSi, kBluetoothTx}, kCyclePeriodUs,
                         64u * board.costs().adc_conversion_us, kCycleJitterUs);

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

    // The car's image on the emulated chip, in the host build's place.
    std::unique_ptr<ImageRun> image;
    if (!config.image.elf.empty()) {
        image = std::make_unique<ImageRun>(board, config.image);
    }

    const uint64_t limit_us = to_us(config.seconds ? *config.seconds : config.time_limit_s);
    result.cycles.reserve(static_cast<std::size_t>(limit_us / kCyclePeriodUs) + 2);
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_s();
    if (image) {
        board.boot(image->chip());
    } else {
        board.boot(&rovik_firmware_main);
    }
    // The board checks the condition after every event, so the run stops at the very event
    // that completes the last lap, or at the cycle start that finds the car off the track.
    const vboard::RunStop stop = board.run_until(stop_now, limit_us);
    const auto wall_end = std::chrono::steady_clock::now();
    result.cpu_s = process_cpu_s() - cpu_start;
    take_frames();
    world.finish_telemetry();
    result.telemetry = world.telemetry_stats();
    result.fault_counts = world.fault_counts();
    result.timing = world.timing();

    result.sim_s = static_cast<double>(board.now_us()) * 1e-6;
    result.wall_s = std::chrono::duration<double>(wall_end - wall_start).count();
    result.realtime_factor = result.wall_s > 0.0 ? result.sim_s / result.wall_s : 0.0;

    result.end = run_end(stop, broken, world.left_track(), laps_done, config.seconds.has_value());
    if (result.end == RunEnd::kFatal) {
        result.failure = stop == vboard::RunStop::kFatal ? board.fatal_message()
                                                         : "the firmware's main returned";
    } else if (result.end == RunEnd::kWorldFailed) {
        result.failure = "the world's state stopped being a number at " +
                         fixed_text(board.now_us() * 1e-6) + " s (check the car description)";
    }

    const sim::WorldSnapshot last = world.snapshot();
    result.laps = last.laps;
    result.left_track = world.left_track();
    if (result.left_track) {
        result.departure = world.departure();
    }

    const CycleSummary summary = summarise_cycles(result.cycles);
    result.max_offset_m = summary.max_offset_m;
    result.mean_offset_m = summary.mean_offset_m;
    result.top_speed_mps = summary.top_speed_mps;
    result.mean_speed_mps = summary.mean_speed_mps;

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

    if (image) {
        result.image = image->figures();
    }
    if (vcd) {
        std::ostringstream text;
        vcd->write(text);
        result.vcd_text = text.str();
    }
    return result;
}

}  // namespace carsim
