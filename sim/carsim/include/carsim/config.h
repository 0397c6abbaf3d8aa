// What one carsim run is asked to do: the world it builds, how long it runs, what it writes and
// what it expects. Filled from the command line and, if one is named, a scenario file.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mcu/board_wiring.h"
#include "mcu/debug_options.h"
#include "mcu/io_trace.h"
#include "simworld/world.h"
#include "vboard/vcd.h"

namespace carsim {

// Bad input (an option, a track file, a scenario file). The message names what is wrong and
// where; the command prints it and exits with code 2.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The outcome a scenario asks for; each check is off unless set.
struct Expectations {
    std::optional<int> laps_at_least;          // completed laps
    std::optional<bool> stays_on_track;        // true: never leaves; false: must leave
    std::optional<double> lap_time_below_s;    // every completed lap faster than this
    std::optional<bool> no_overruns;           // no cycle longer than its period
    std::optional<int> frames_at_least;        // telemetry frames received
    std::optional<double> lap_time_above_s;    // every completed lap slower than this
    std::optional<int> resyncs_at_least;       // times the telemetry decoder found frames again
    std::optional<int64_t> timing_violations;  // datasheet timing violations, all checks

    bool any() const {
        return laps_at_least || stays_on_track || lap_time_below_s || no_overruns ||
               frames_at_least || lap_time_above_s || resyncs_at_least || timing_violations;
    }
};

// One car description value set by the scenario or the command line.
struct CarSetting {
    std::string name;  // parameter name, e.g. "mass_kg"
    double value = 0.0;
    std::string where;  // where it was given, for messages: "--car" or "file.json: car.mass_kg"
};

// An input given to an emulated image at a time: a pin level, or characters on a serial line.
struct ScheduledInput {
    PinName pin = NC;
    double at_s = 0.0;
    int level = 0;     // for a pin
    std::string text;  // for a serial line: the characters, one after another
    bool serial = false;
};

// Running the car's image on the emulated K66F instead of the host build.
struct ImageConfig {
    std::string elf;                      // "": the host build runs
    uint32_t cycles_per_instruction = 1;  // core cycles each instruction takes
    bool skip_idle = true;                // jump over WFI and unchanged polling
    bool end_at_fatal = true;             // end the run at the platform's fatal error message
    std::string uart_log;                 // "": none; else one line per UART with its pin
    std::vector<ScheduledInput> inputs;
    mcu::BoardWiring wiring;  // jumpers and analog voltages for programs that are not the car
    std::optional<mcu::DebugOptions> debugger;    // a debug server for the run (--gdb)
    std::optional<mcu::IoTraceOptions> io_trace;  // the register accesses (--trace-io)
};

struct RunConfig {
    // The world.
    std::string track = "default";  // a built-in track's name or a track file
    std::string track_base_dir;     // where a relative track file is looked for ("": here)
    std::vector<CarSetting> car;    // car description overrides, applied in order
    std::vector<sim::KeyPress> keys;
    uint64_t seed = 1;
    sim::NoiseAndFaults noise;

    // How long: `laps` laps, or `seconds` of simulated time if that is set; never longer than
    // `time_limit_s`, so a car that stops cannot hold the run for ever.
    int laps = 3;
    std::optional<double> seconds;
    double time_limit_s = 120.0;

    // Outputs.
    std::string out_dir = "out/sim";
    bool csv = false;
    bool pictures = true;
    std::string vcd_path;                     // "": no VCD
    std::vector<vboard::VcdSignal> vcd_pins;  // empty: every pin of the car
    double vcd_from_s = 0.0;
    double vcd_to_s = std::numeric_limits<double>::infinity();
    bool json = false;
    bool camera_picture = false;  // camera.svg and camera.png: the scans as a waterfall
    bool scans_csv = false;       // scans.csv: every scan's 128 values
    std::string html_path;        // "": no replay viewer page

    // The firmware: the host build, or the car's image on the emulated chip.
    ImageConfig image;
    // The host build: virtual microseconds a pin write of the firmware's main thread takes (0:
    // none, the car's writes being far below a microsecond).
    uint32_t pin_write_us = 0;

    // The scenario this run comes from, if any.
    std::string scenario_path;
    std::string scenario_name;
    Expectations expect;
};

}  // namespace carsim
