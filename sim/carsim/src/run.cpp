#include "carsim/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "carsim/car_pins.h"
#include "mcu/emulated_mcu.h"
#include "simworld/car_wiring.h"
#include "simworld/random_track.h"
#include "vboard/vcd.h"

// The car's firmware: its main(), linked under this name on the virtual board.
int rovik_firmware_main();

namespace carsim {

namespace {

// The firmware's control period and the car's pins the run watches.
constexpr uint64_t kCyclePeriodUs = 20000;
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

namespace {

// Characters sent to an image's UART arrive 1.2 ms apart: one character time at 9600 baud with
// a margin, so a receiver at any usual rate takes each before the next.
constexpr uint64_t kSerialInputSpacingUs = 1200;

void schedule_inputs(vboard::Board& board, const std::vector<ScheduledInput>& inputs) {
    for (const ScheduledInput& in : inputs) {
        const uint64_t t = to_us(in.at_s);
        if (!in.serial) {
            board.schedule_input(in.pin, in.level, t);
            continue;
        }
        for (size_t i = 0; i < in.text.size(); ++i) {
            board.schedule_serial_input(in.pin, static_cast<uint8_t>(in.text[i]),
                                        t + i * kSerialInputSpacingUs);
        }
    }
}

// Measurements on the car's image, from its own symbols and the chip's pins.
struct ImageMeasurements {
    std::vector<uint32_t> work_us;
    std::vector<std::vector<mcu::Picos>> rising;  // per motor pin
};

// Hooks the measurements into the image: the padding the main loop waits for (the argument of
// hal::busy_wait_us when main calls it) and the motor pins' rising edges.
void measure(mcu::EmulatedMcu& image, ImageMeasurements& out) {
    static constexpr PinName kMotorPins[] = {sim::wiring::kMotorLeftIn0, sim::wiring::kMotorLeftIn1,
                                             sim::wiring::kMotorRightIn0,
                                             sim::wiring::kMotorRightIn1};
    mcu::Machine& m = image.machine();
    const mcu::ElfImage* elf = m.image();
    if (const auto wait = elf->address_of("hal::busy_wait_us(unsigned long long)")) {
        m.watch_entry(*wait, [&m, elf, &out] {
            const mcu::ElfImage::Symbol* caller = elf->symbol_at(m.cpu().reg(mcu::Reg::kLr) & ~1u);
            const uint64_t us = m.cpu().reg(mcu::Reg::kR0) | uint64_t{m.cpu().reg(mcu::Reg::kR1)}
                                                                 << 32;
            if (caller != nullptr && caller->name == "main" && us <= kCyclePeriodUs) {
                out.work_us.push_back(static_cast<uint32_t>(kCyclePeriodUs - us));
            }
        });
    }
    out.rising.assign(4, {});
    image.on_drive([&out](PinName pin, int level, mcu::Picos t) {
        for (size_t i = 0; i < 4; ++i) {
            if (pin == kMotorPins[i] && level == 1) {
                out.rising[i].push_back(t);
            }
        }
    });
}

void add_measurements(const mcu::EmulatedMcu& image, const ImageMeasurements& in, ImageFigures* f) {
    f->work_us = in.work_us;
    const mcu::ElfImage* elf = image.machine().image();
    const auto bottom = elf->address_of("__main_thread_stack_start__");
    const auto top = elf->address_of("__main_thread_stack_top__");
    if (bottom && top) {
        f->main_stack_bytes = image.machine().painted_high_water(*bottom, *top, 0xDEADBEEFu);
    }
    for (const std::vector<mcu::Picos>& edges : in.rising) {
        if (edges.size() < 10) {
            continue;
        }
        std::vector<double> intervals;
        for (size_t i = 1; i < edges.size(); ++i) {
            intervals.push_back(static_cast<double>(edges[i] - edges[i - 1]) * 1e-6);
        }
        std::vector<double> sorted = intervals;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double median = sorted[sorted.size() / 2];
        // Periods without a rising edge (duty 0 or 100 %) are not intervals of the PWM.
        double worst = 0.0;
        for (double d : intervals) {
            if (d > 0.5 * median && d < 1.5 * median) {
                worst = std::max(worst, std::fabs(d - median));
            }
        }
        f->pwm_period_us = median;
        f->pwm_jitter_us = std::max(f->pwm_jitter_us, worst);
    }
}

ImageFigures image_figures(const mcu::EmulatedMcu& image) {
    const mcu::Machine& m = image.machine();
    ImageFigures f;
    f.core_hz = m.core_hz();
    f.instructions = m.figures().instructions;
    f.cycles = m.figures().cycles;
    f.exceptions = m.figures().exceptions;
    f.skipped_s = static_cast<double>(m.figures().skipped) * 1e-12;
    f.chip_s = static_cast<double>(m.now()) * 1e-12;
    f.resets = m.resets();
    f.slices = m.figures().slices;
    f.probes = m.figures().probes;
    for (const mcu::EmulatedMcu::UartStream& u : image.uarts()) {
        f.uarts.push_back({u.uart, vboard::pin_name(u.tx), u.bytes});
    }
    for (const mcu::FaultRecord& fault : m.faults()) {
        f.faults.push_back(fault.describe(m.image()));
    }
    f.fault_count = m.figures().faults;
    return f;
}

// One line per UART: "UART0 PTB17: text", control characters as \n, \r, \t, \xHH.
void write_uart_log(const std::string& path, const ImageFigures& f) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        throw InputError("--uart-log: cannot open " + path + " for writing");
    }
    for (const ImageFigures::Uart& u : f.uarts) {
        std::string line = "UART" + std::to_string(u.uart) + " " + u.tx + ": ";
        for (const char c : u.bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (c == '\n') {
                line += "\\n";
            } else if (c == '\r') {
                line += "\\r";
            } else if (c == '\t') {
                line += "\\t";
            } else if (c == '\\') {
                line += "\\\\";
            } else if (b < 0x20 || b >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", b);
                line += hex;
            } else {
                line += c;
            }
        }
        line += "\n";
        std::fputs(line.c_str(), out);
    }
    if (std::fclose(out) != 0) {
        throw InputError("--uart-log: cannot write " + path);
    }
}

}  // namespace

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
    std::unique_ptr<mcu::EmulatedMcu> image;
    ImageMeasurements measurements;
    if (!config.image.elf.empty()) {
        mcu::MachineOptions options;
        options.cycles_per_instruction = config.image.cycles_per_instruction;
        options.skip_idle = config.image.skip_idle;
        options.end_at_fatal_message = config.image.end_at_fatal;
        image = std::make_unique<mcu::EmulatedMcu>(board, options);
        std::string error;
        if (!image->load(config.image.elf, &error)) {
            throw InputError("--firmware: " + error);
        }
        if (config.image.io_trace && !image->trace_io(*config.image.io_trace, &error)) {
            throw InputError(error);
        }
        if (config.image.debugger && !image->listen_for_debugger(*config.image.debugger, &error)) {
            throw InputError("--gdb: " + error);
        }
        schedule_inputs(board, config.image.inputs);
        for (const mcu::AnalogLevel& a : config.image.wiring.analog) {
            if (board.has_analog_source(a.pin)) {
                throw InputError("--analog: " + vboard::pin_name(a.pin) +
                                 " is an analog pin the car's world drives (camera or keypad)");
            }
        }
        config.image.wiring.apply(board);
        measure(*image, measurements);
    }

    const uint64_t limit_us = to_us(config.seconds ? *config.seconds : config.time_limit_s);
    result.cycles.reserve(static_cast<std::size_t>(limit_us / kCyclePeriodUs) + 2);
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_s();
    if (image) {
        board.boot(*image);
    } else {
        board.boot(&rovik_firmware_main);
    }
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

    if (image) {
        result.image = image_figures(*image);
        add_measurements(*image, measurements, &*result.image);
        if (!config.image.uart_log.empty()) {
            write_uart_log(config.image.uart_log, *result.image);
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
