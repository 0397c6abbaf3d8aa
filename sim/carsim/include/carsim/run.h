// One simulated run: the board, the world around it and the car's firmware, driven until the
// laps or the time are done, the car leaves the track, or the time limit stops it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carsim/config.h"
#include "carsim/cycle_monitor.h"
#include "simworld/world.h"

namespace carsim {

// The firmware's control period: it pads every cycle to 20 ms.
inline constexpr uint64_t kCyclePeriodUs = 20000;

// The virtual board's operation costs for the car (see the README's simulator section), with
// `pin_write_us` for each pin write of the main thread (--pin-write-us).
vboard::Costs car_costs(uint32_t pin_write_us = 0);

// The track and the car (resolve.cpp).

// The track `config` names: a built-in track, else a track file (relative to the scenario's
// folder if it came from one). Throws InputError for an unknown name or a bad file.
sim::Track resolve_track(const RunConfig& config);

// The default car description with the overrides of `config` applied. Throws InputError for an
// unknown parameter name or a value outside the parameter's range (limits.h).
sim::CarDescription resolve_car(const RunConfig& config);

// The world at one control cycle's start, the telemetry frame the car sent at its end and the
// camera scan the firmware read in it.
struct CycleRecord {
    sim::WorldSnapshot world;
    std::optional<sim::ReceivedFrame> frame;
    std::array<uint16_t, 128> scan{};
};

enum class RunEnd {
    kLapsDone,      // the laps asked for are complete
    kDurationDone,  // the time asked for has passed
    kLeftTrack,     // the car left the track
    kTimeLimit,     // the laps were not done within the time limit
    kFatal,         // the firmware stopped with a fatal error
    kWorldFailed,   // the world's state stopped being a number
};

const char* to_string(RunEnd end);

// What the emulated chip did, when the car's image ran instead of the host build.
struct ImageFigures {
    uint64_t core_hz = 0;  // core clock at the end
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    uint64_t exceptions = 0;
    double skipped_s = 0.0;  // time jumped over while idle
    double chip_s = 0.0;     // the chip's own time when the run ended
    uint32_t resets = 0;     // watchdog and software resets
    uint64_t slices = 0;     // times the emulated CPU was started
    uint64_t probes = 0;     // jumps tried in loops that wait for a time
    // Measured on the image (0 when its symbols are not there): the control cycle's work as
    // the firmware measures it (the period less the padding it waits), the main thread's
    // painted stack, and the software PWM's rising edges on the motor pins against their
    // period (the largest deviation of an interval from the median interval).
    std::vector<uint32_t> work_us;
    uint32_t main_stack_bytes = 0;
    double pwm_period_us = 0.0;
    double pwm_jitter_us = 0.0;
    struct Uart {
        int uart;
        std::string tx;  // pin name
        std::string bytes;
    };
    std::vector<Uart> uarts;
    // The faults the core took, handled or not, as the machine describes them (kind, status
    // bits, address, PC with its function, time), and how many there were in all.
    std::vector<std::string> faults;
    uint64_t fault_count = 0;
};

struct RunResult {
    RunEnd end = RunEnd::kDurationDone;
    std::string failure;  // why the run failed (kFatal, kWorldFailed)

    std::string track_name;
    double track_length_m = 0.0;

    double sim_s = 0.0;            // simulated time
    double wall_s = 0.0;           // wall-clock time of the simulation (without writing outputs)
    double realtime_factor = 0.0;  // simulated seconds per wall second
    double cpu_s = 0.0;            // processor time of the process during the simulation

    int laps = 0;
    std::vector<double> lap_times_s;
    bool left_track = false;
    sim::WorldSnapshot departure;  // valid if left_track

    double max_offset_m = 0.0;   // largest distance from the centreline, over the cycles
    double mean_offset_m = 0.0;  // mean distance from the centreline, over the cycles
    double top_speed_mps = 0.0;
    double mean_speed_mps = 0.0;

    std::vector<CycleTiming> cycle_timings;
    int overruns = 0;
    uint64_t longest_cycle_us = 0;

    int frames = 0;
    std::string startup_text;
    std::vector<CycleRecord> cycles;
    std::vector<uint8_t> tx_bytes;  // every byte on the Bluetooth TX line, start-up text included
    std::optional<ImageFigures> image;  // set when the car's image ran on the emulated chip

    telemetry::Stats telemetry;  // the receiver's decoder at the end of the run
    sim::FaultCounts fault_counts;
    std::vector<sim::timing::CheckResult> timing;  // the devices' datasheet timing checks

    // The VCD of the pins, when `config` asks for one, as it ends when the run stops;
    // write_outputs writes it to its file.
    std::optional<std::string> vcd_text;
};

// What the cycles' records say about the drive: the distance from the centreline and the
// speed, largest and mean over the cycles (all 0 without cycles).
struct CycleSummary {
    double max_offset_m = 0.0;
    double mean_offset_m = 0.0;
    double top_speed_mps = 0.0;
    double mean_speed_mps = 0.0;
};
CycleSummary summarise_cycles(const std::vector<CycleRecord>& cycles);

// How the run ended, from what stopped it, in this order: a fatal error or a firmware that
// returned, a broken world, a departure, the laps done, else the duration or the time limit.
RunEnd run_end(vboard::RunStop stop, bool world_broken, bool left_track, bool laps_done,
               bool duration_asked);

// Runs the firmware in the world. Writes no files: the VCD comes back in the result for
// write_outputs (outputs.h). Throws InputError when the car's image cannot be set up.
RunResult run(const RunConfig& config, const sim::Track& track, const sim::CarDescription& car);

}  // namespace carsim
