/*
 * Turns the arguments of a `carsim` call into a checked run configuration, and offers the small
 * text parsers this needs. Option values are first collected as plain text; once the whole line
 * has been parsed, a scenario file is loaded if one is named, and only then are the options that
 * were given laid over it, so that order decides which setting wins. Rules that span several
 * options are checked last, on the merged result. Bad input found by the parsing library or by the
 * helpers here leaves as an InputError whose message names the option. Nothing is run here:
 * requests such as describing the car or writing a track are only recorded for the caller.
 */
#include "carsim/command_line.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>

#include "carsim/car_pins.h"
#include "carsim/limits.h"
#include "carsim/scenario.h"
#include "limit_check.h"
#include "mcu/debug_command_line.h"

namespace carsim {

namespace {

// "camera_clk, camera_si, ...": the aliases the wiring table defines, for the help text.
std::string pin_aliases() {
    // Built from the wiring table each time, so an alias added there shows up in the help without
    // a change here.
    std::string list;
    for (const CarPin& p : car_pins()) {
        list += list.empty() ? "" : ", ";
        list += p.alias;
    }
    return list;
}

// For messages only: quotes inside `s` are not escaped, so the result cannot be parsed back.
std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

// Turns the board parser's true/false answer into an InputError that starts with `what`. Callers
// extend `what` to point at the part that failed: a bad start of a window is reported as
// `--vcd-window (from): "abc" is not a number`.
double parse_number(const std::string& text, const std::string& what) {
    double value = 0.0;
    if (!vboard::parse_number(text, &value)) {
        throw InputError(what + ": " + quoted(text) + " is not a number");
    }
    return value;
}

// A file name given to `option`; an empty one is refused.
const std::string& file_name(const std::string& text, const std::string& option) {
    // The result refers to the caller's own string and is no copy, so `text` must outlive its use;
    // the callers below pass a local string and store or use the result at once.
    if (text.empty()) {
        throw InputError(option + ": the file name is empty");
    }
    return text;
}

// The counterpart of parse_number for integers. `value` is used only after parse_whole has
// succeeded, so the starting 0 never stands in for bad text.
int64_t parse_integer(const std::string& text, const std::string& what) {
    int64_t value = 0;
    if (!parse_whole(text, &value)) {
        throw InputError(what + ": " + quoted(text) + " is not a whole number");
    }
    return value;
}

sim::KeyPress parse_key(const std::string& text, const std::string& what) {
    const size_t at = text.find('@');
    const std::string button = text.substr(0, at);
    int64_t number = 0;
    // The tests depend on their order: the length of two must hold before the characters are
    // looked at, and the digit must parse before its range is checked. The length also keeps the
    // number to a single digit, so "S10@1" is refused here whatever the button limit says. Both
    // cases of the letter are accepted.
    if (at == std::string::npos || button.size() != 2 || (button[0] != 'S' && button[0] != 's') ||
        !parse_whole(button.substr(1), &number) ||
        !within(limit(Setting::kButton), static_cast<double>(number))) {
        throw InputError(what + ": " + quoted(text) +
                         " is not a key press (expected S1..S6@SECONDS, e.g. S3@0.5)");
    }
    sim::KeyPress key;
    key.button = static_cast<int>(number);
    // The time has its own limit, and its error names the whole key press as well as the option,
    // which tells the entries apart when --key is repeated.
    key.at_s = read_value(limit(Setting::kKeyTime), text.substr(at + 1),
                          what + " " + quoted(text) + ": time");
    return key;
}

// Sets only the side that is named and leaves the other as it was. Calls therefore add up:
// "left@4" followed by "right@6" sets both times, while a second "left@..." replaces the first.
void parse_encoder_fault(const std::string& text, const std::string& what,
                         sim::NoiseAndFaults* noise) {
    const size_t at = text.find('@');
    const std::string side = text.substr(0, at);
    if (at == std::string::npos || (side != "left" && side != "right")) {
        throw InputError(what + ": " + quoted(text) +
                         " is not an encoder fault (expected left@SECONDS or right@SECONDS)");
    }
    const double t = read_value(limit(Setting::kEncoderFailTime), text.substr(at + 1),
                                what + " " + quoted(text) + ": time");
    (side == "left" ? noise->encoder_left_fail_s : noise->encoder_right_fail_s) = t;
}

// Either end may be left out: ":1.5" means 0 to 1.5, "1.0:" means from 1.0 without an end, and ":"
// alone covers the whole run. The outputs are written only after every check has passed, so a
// refused window leaves the caller's values alone.
void parse_window(const std::string& text, const std::string& what, double* from_s, double* to_s) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw InputError(what + ": " + quoted(text) +
                         " is not a time window (expected FROM:TO in seconds, e.g. 1.0:1.5)");
    }
    const std::string from = text.substr(0, colon);
    const std::string to = text.substr(colon + 1);
    const double f = from.empty() ? 0.0 : parse_number(from, what + " (from)");
    const double t =
        to.empty() ? std::numeric_limits<double>::infinity() : parse_number(to, what + " (to)");
    // Written as !(t > f) and not as t <= f, because a comparison with NaN is false: this form
    // also refuses a NaN at either end. An empty window such as "2:2" is refused too.
    if (f < 0.0 || !(t > f)) {
        throw InputError(what + ": " + quoted(text) +
                         ": the window must start at 0 or later and end after it starts");
    }
    *from_s = f;
    *to_s = t;
}

namespace {

// Uses the list parser, so a single pin is spelled exactly as in --vcd-pins, and then insists on
// one entry: "PTA4,PTA5" parses as a list but fails here. The list parser's message does not know
// the option, so its error is caught and thrown again with `what` in front.
PinName parse_pin_name(const std::string& text, const std::string& what) {
    std::vector<vboard::VcdSignal> pins;
    try {
        pins = parse_pin_list(text);
    } catch (const InputError& e) {
        throw InputError(what + ": " + e.what());
    }
    if (pins.size() != 1) {
        throw InputError(what + ": " + quoted(text) + " is not one pin");
    }
    return pins[0].pin;
}

// Only the sign is checked, with no upper limit; a time of 0 is allowed.
double parse_time(const std::string& text, const std::string& what) {
    const double t = parse_number(text, what);
    if (t < 0.0) {
        throw InputError(what + ": the time must not be negative");
    }
    return t;
}

}  // namespace

ScheduledInput parse_pin_input(const std::string& text, const std::string& what) {
    const size_t eq = text.find('=');
    const size_t at = text.find('@');
    // `at < eq` has to be tested before the level is cut out: the positions are unsigned, so with
    // the '@' first, at - eq - 1 would wrap round to a huge length. The level must be exactly "0"
    // or "1", which is what makes the single-character conversion below valid.
    if (eq == std::string::npos || at == std::string::npos || at < eq ||
        (text.substr(eq + 1, at - eq - 1) != "0" && text.substr(eq + 1, at - eq - 1) != "1")) {
        throw InputError(what + ": " + quoted(text) +
                         " is not a pin input (expected PIN=0|1@SECONDS, e.g. PTA4=0@1.5)");
    }
    ScheduledInput input;
    input.pin = parse_pin_name(text.substr(0, eq), what);
    input.level = text[eq + 1] - '0';
    input.at_s = parse_time(text.substr(at + 1), what + " " + quoted(text) + ": time");
    return input;
}

ScheduledInput parse_serial_input(const std::string& text, const std::string& what) {
    const size_t at = text.find('@');
    const size_t colon = text.find(':', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || colon == std::string::npos) {
        throw InputError(what + ": " + quoted(text) +
                         " is not a serial input (expected RXPIN@SECONDS:TEXT, e.g. "
                         "PTB16@0.5:go\\n)");
    }
    ScheduledInput input;
    input.serial = true;
    input.pin = parse_pin_name(text.substr(0, at), what);
    input.at_s =
        parse_time(text.substr(at + 1, colon - at - 1), what + " " + quoted(text) + ": time");
    const std::string raw = text.substr(colon + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
        // Ordinary characters are copied as they are, and so is a backslash at the very end, which
        // has nothing after it to escape.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            input.text += raw[i];
            continue;
        }
        // Steps onto the character after the backslash; the loop's own increment then moves past
        // it.
        const char e = raw[++i];
        if (e == 'n') {
            input.text += '\n';
        } else if (e == 'r') {
            input.text += '\r';
        } else if (e == 't') {
            input.text += '\t';
        } else if (e == 'x' && i + 2 < raw.size() + 0 &&
                   std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            // Here `i` is on the 'x' and both digits are known to be hexadecimal, so the
            // conversion cannot throw: "\x41" appends the one byte 0x41, 'A'. Skipping two leaves
            // `i` on the last digit for the loop to step over. An 'x' without two such digits ends
            // up in the unknown escape error.
            input.text += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (e == '\\') {
            input.text += '\\';
        } else {
            throw InputError(what + ": " + quoted(text) + ": unknown escape \\" + e +
                             " (\\n, \\r, \\t, \\xHH, \\\\)");
        }
    }
    // Checked after the escapes are resolved. "\x00" counts as one character to send, because the
    // string keeps its length apart from its content.
    if (input.text.empty()) {
        throw InputError(what + ": " + quoted(text) + ": no characters to send");
    }
    return input;
}

// Checks the form only: there must be a name before the first '=' and a number after it. Whether
// the car has such a parameter, and whether the value is in its range, is decided when the car is
// resolved (resolve_car).
std::pair<std::string, double> parse_car_setting(const std::string& text, const std::string& what) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        throw InputError(what + ": " + quoted(text) +
                         " is not a car setting (expected NAME=VALUE, e.g. mass_kg=1.3)");
    }
    const std::string name = text.substr(0, eq);
    return {name, parse_number(text.substr(eq + 1), what + " " + name)};
}

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out) {
    CLI::App app{
        "carsim: drives the car's unchanged firmware round a simulated track at pin level and "
        "reports how it went.\n"
        "Exit codes: 0 done (and every expectation of a scenario met), 1 an expectation failed, "
        "2 bad input, 3 the run failed (a fatal error in the firmware, or a world whose state "
        "stopped being a number).\n"
        "Sweeps over presets, tracks and seeds: carsim sweep --help.",
        "carsim"};
    app.get_formatter()->column_width(34);

    // Numbers are bound as text too and converted after parsing by the same helpers that check the
    // limits. A setting is copied into the configuration only if its option's count() says it was
    // given; testing the value instead could not tell an absent option from one given with its
    // default.
    std::string track, laps, seconds, time_limit, seed, noise, lighting, out_dir, vcd, vcd_pins,
        vcd_window, scenario;
    std::vector<std::string> keys, faults, car, fault_specs, pin_inputs, serial_inputs;
    std::string fault_table, write_track, firmware, uart_log, cpi, pin_write;
    bool no_idle_skip = false;
    bool run_after_fatal = false;
    bool csv = false, json = false, describe = false, pictures = true;

    auto* o_track =
        app.add_option("--track", track, "built-in track name or track file (default: default)")
            ->type_name("NAME|FILE");
    auto* o_laps = app.add_option("--laps", laps, "laps to drive (default 3)")
                       ->type_name("N")
                       ->check(in_range(Setting::kLaps));
    // The exclusion covers the command line alone; a scenario's own choice between laps and
    // seconds is dealt with when the options are merged.
    auto* o_seconds = app.add_option("--seconds", seconds, "drive this long instead of laps")
                          ->type_name("S")
                          ->check(in_range(Setting::kSeconds))
                          ->excludes(o_laps);
    auto* o_limit =
        app.add_option("--time-limit", time_limit, "stop a laps run after this long (default 120)")
            ->type_name("S")
            ->check(in_range(Setting::kTimeLimit));
    // take_all keeps every use of a repeated option, in the order given.
    auto* o_keys = app.add_option("--key", keys, "press a keypad button, e.g. S3@0.5")
                       ->type_name("S1..S6@T")
                       ->take_all();
    auto* o_seed = app.add_option("--seed", seed, "seed of the world's noise (default 1)")
                       ->type_name("N")
                       ->check(in_range(Setting::kSeed));
    auto* o_noise = app.add_option("--camera-noise", noise,
                                   "camera pixel noise, standard deviation in ADC counts")
                        ->type_name("LSB")
                        ->check(in_range(Setting::kCameraNoise));
    auto* o_lighting =
        app.add_option("--lighting", lighting, "scale of the light on the track (default 1)")
            ->type_name("X")
            ->check(in_range(Setting::kLighting));
    auto* o_faults =
        app.add_option("--fail-encoder", faults, "stop an encoder's signal at time T, e.g. left@4")
            ->type_name("left@T|right@T")
            ->take_all();
    auto* o_fault =
        app.add_option("--fault", fault_specs,
                       "inject a fault, e.g. glare:at_m=5 or mcu_reset:at_s=3 (repeatable; "
                       "the kinds and their parameters are listed below)")
            ->type_name("KIND[:NAME=VALUE,...]")
            ->take_all();
    app.add_option("--fault-table", fault_table,
                   "run every scenario of a fault campaign folder (e.g. sim/faults) with and "
                   "without its faults and print the table of outcomes (Markdown)")
        ->type_name("DIR");
    app.add_option("--write-track", write_track,
                   "write the track (built-in, file or random:SEED) as a track file and stop")
        ->type_name("FILE");
    app.footer(
        "Tracks: built-in names, a track file, or random:SEED for a generated closed "
        "track within a competition track's limits (the same seed gives the same "
        "track).\n\nFaults (--fault KIND:NAME=VALUE,...; in a scenario file "
        "\"faults\": {\"KIND\": {\"NAME\": VALUE}}):\n" +
        sim::fault_help());
    auto* o_car = app.add_option("--car", car,
                                 "override a car description value (within a factor of 10 of "
                                 "its default)")
                      ->type_name("NAME=VALUE")
                      ->take_all();
    auto* o_out =
        app.add_option("--out", out_dir, "output folder (default out/sim)")->type_name("DIR");
    auto* o_csv = app.add_flag("--csv", csv,
                               "write cycles.csv (one row per control cycle) and bt_tx.bin (the "
                               "serial bytes)");
    // The '!' makes --no-pictures store false in the same variable. Either spelling raises the
    // option's count, which is how an explicit choice is told from the default.
    auto* o_pictures = app.add_flag("--pictures,!--no-pictures", pictures,
                                    "write the track picture and the time plots (default: on)");
    auto* o_vcd = app.add_option("--vcd", vcd, "write a VCD of the car's pins")->type_name("FILE");
    auto* o_vcd_pins = app.add_option("--vcd-pins", vcd_pins,
                                      "pins for the VCD: aliases (" + pin_aliases() +
                                          ") or names like PTC2 (default: all the car's pins)")
                           ->type_name("LIST");
    auto* o_vcd_window =
        app.add_option("--vcd-window", vcd_window, "time window of the VCD in seconds")
            ->type_name("FROM:TO");
    auto* o_scenario =
        app.add_option("--scenario", scenario, "run a scenario file and check its expectations")
            ->type_name("FILE");
    auto* o_json = app.add_flag("--json", json, "print the summary as one JSON object");
    bool camera = false, scans = false;
    std::string html;
    app.add_flag("--camera", camera,
                 "write camera.svg and camera.png: the scans over time with the borders found "
                 "and the true ones");
    app.add_flag("--scans", scans, "write scans.csv: the 128 values of every cycle's scan");
    auto* o_html = app.add_option("--html", html,
                                  "write a replay viewer of the run: one HTML page, no network")
                       ->type_name("FILE");
    auto* o_firmware =
        app.add_option("--firmware", firmware,
                       "run this image of the car (ELF) on the emulated K66F instead of the "
                       "host build")
            ->type_name("PATH.elf");
    auto* o_uart_log =
        app.add_option("--uart-log", uart_log,
                       "with --firmware: write every UART's characters, one line per UART with "
                       "its pin")
            ->type_name("FILE");
    auto* o_inputs =
        app.add_option("--input", pin_inputs,
                       "with --firmware: drive an input pin at a time, e.g. PTA4=0@1.5")
            ->type_name("PIN=0|1@T")
            ->take_all();
    auto* o_serial_inputs =
        app.add_option("--serial-input", serial_inputs,
                       "with --firmware: send characters to the UART whose RX is PIN, e.g. "
                       "PTB16@0.5:go\\n")
            ->type_name("PIN@T:TEXT")
            ->take_all();
    std::vector<std::string> jumpers;
    std::vector<std::string> analog;
    auto* o_jumpers = app.add_option("--jumper", jumpers,
                                     "with --firmware: join two chip pins on the board, e.g. "
                                     "PTD2=PTD3")
                          ->type_name("PIN=PIN")
                          ->take_all();
    auto* o_analog = app.add_option("--analog", analog,
                                    "with --firmware: put a voltage (0..3.3 V) on an analog pin "
                                    "no world part drives, from a time on, e.g. PTB2=1.65@0.5")
                         ->type_name("PIN=VOLTS[@T]")
                         ->take_all();
    auto* o_cpi = app.add_option("--cycles-per-instruction", cpi,
                                 "with --firmware: core cycles per instruction (default 1)")
                      ->type_name("N")
                      ->check(in_range(Setting::kCyclesPerInstruction));
    auto* o_pin_write =
        app.add_option("--pin-write-us", pin_write,
                       "the host build: each pin write of the firmware's main thread takes N us "
                       "(default 0); from 1 on, the world judges the timing checks finer than a "
                       "microsecond too")
            ->type_name("N")
            ->check(in_range(Setting::kPinWriteUs));
    auto* o_no_skip = app.add_flag("--no-idle-skip", no_idle_skip,
                                   "with --firmware: emulate idle loops instead of jumping to "
                                   "the next event");
    // Adds its own options to `app`, so it must be constructed before the parse below, and it has
    // to live on until resolve() and given() are asked afterwards.
    const mcu::DebugCommandLine debug(app, "with --firmware: ");
    auto* o_after_fatal =
        app.add_flag("--run-after-fatal", run_after_fatal,
                     "with --firmware: keep running after the platform's fatal error message "
                     "(the car then blinks SOS) instead of ending the run with it");
    app.add_flag("--describe-car", describe,
                 "print the car description (every parameter with its value) and stop");

    // CallForHelp derives from ParseError, so it must be caught first; otherwise --help would be
    // reported as bad input. On help the function returns at once with a default configuration,
    // before a scenario file is opened.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        CommandLine result;
        result.help = true;
        return result;
    } catch (const CLI::ParseError& e) {
        throw InputError(e.what());
    }

    CommandLine result;
    // These three are handed on without being acted on; an empty path means that the option was
    // not used.
    result.describe_car = describe;
    result.fault_table_dir = fault_table;
    result.write_track_path = write_track;
    RunConfig& c = result.config;
    // Has to come before all the merging below, since the scenario fills the same configuration
    // and would otherwise overwrite the options.
    if (o_scenario->count() > 0) {
        load_scenario(file_name(scenario, "--scenario"), &c);
    }
    // Options given on the command line win over the scenario's settings.
    if (o_track->count() > 0) {
        c.track = track;
        // A track from the command line must not be looked for in the scenario's folder, so the
        // base folder that came with the scenario's track is dropped along with it.
        c.track_base_dir.clear();
    }
    if (o_laps->count() > 0) {
        c.laps = static_cast<int>(read_whole(limit(Setting::kLaps), laps, "--laps"));
        // A scenario may have asked for a duration. With "seconds": 20 in the file and --laps 5
        // here, the duration is cleared so that the laps are what the run aims for.
        c.seconds.reset();
    }
    if (o_seconds->count() > 0) {
        c.seconds = read_value(limit(Setting::kSeconds), seconds, "--seconds");
    }
    if (o_limit->count() > 0) {
        c.time_limit_s = read_value(limit(Setting::kTimeLimit), time_limit, "--time-limit");
    }
    if (o_keys->count() > 0) {
        // The given presses replace the scenario's whole list; they are not added to it.
        c.keys.clear();
        for (const std::string& k : keys) {
            c.keys.push_back(parse_key(k, "--key"));
        }
    }
    if (o_seed->count() > 0) {
        c.seed = static_cast<uint64_t>(read_whole(limit(Setting::kSeed), seed, "--seed"));
    }
    if (o_noise->count() > 0) {
        c.noise.camera_noise_lsb =
            read_value(limit(Setting::kCameraNoise), noise, "--camera-noise");
    }
    if (o_lighting->count() > 0) {
        c.noise.lighting = read_value(limit(Setting::kLighting), lighting, "--lighting");
    }
    // Unlike --key, this does not clear anything first: with only "left@4" given, a scenario's
    // failure time for the right encoder stays in force.
    if (o_faults->count() > 0) {
        for (const std::string& f : faults) {
            parse_encoder_fault(f, "--fail-encoder", &c.noise);
        }
    }
    if (o_fault->count() > 0) {
        // Faults given here replace the scenario's faults of the same kind.
        std::vector<sim::Fault> given;
        for (const std::string& text : fault_specs) {
            sim::Fault f;
            std::string error;
            if (!sim::parse_fault(text, &f, &error)) {
                throw InputError("--fault: " + error);
            }
            given.push_back(f);
        }
        // Replacement goes by kind, not by entry. If the scenario has two glare faults and an
        // mcu_reset and the command line gives one glare, both of the scenario's glares go, the
        // mcu_reset stays, and the new glare follows it. Several faults of one kind given here are
        // all kept, since they are compared only with the scenario's.
        std::vector<sim::Fault> kept;
        for (const sim::Fault& f : c.noise.faults) {
            bool replaced = false;
            for (const sim::Fault& g : given) {
                replaced = replaced || g.kind == f.kind;
            }
            if (!replaced) {
                kept.push_back(f);
            }
        }
        kept.insert(kept.end(), given.begin(), given.end());
        c.noise.faults = kept;
    }
    if (o_car->count() > 0) {
        for (const std::string& s : car) {
            const auto [name, value] = parse_car_setting(s, "--car");
            // Appended after the scenario's overrides, not in place of them. The third value
            // records where the setting came from, for example "--car mass_kg".
            c.car.push_back({name, value, "--car " + name});
        }
    }
    if (o_out->count() > 0) {
        if (out_dir.empty()) {
            throw InputError("--out: the folder name is empty");
        }
        c.out_dir = out_dir;
    }
    if (o_csv->count() > 0) {
        c.csv = true;
    }
    if (o_pictures->count() > 0) {
        // The value is copied, not just set to true, because the option may have been given as
        // --no-pictures.
        c.pictures = pictures;
    }
    if (o_vcd->count() > 0) {
        c.vcd_path = file_name(vcd, "--vcd");
    }
    if (o_vcd_pins->count() > 0) {
        try {
            c.vcd_pins = parse_pin_list(vcd_pins);
        } catch (const InputError& e) {
            throw InputError(std::string("--vcd-pins: ") + e.what());
        }
    }
    if (o_vcd_window->count() > 0) {
        parse_window(vcd_window, "--vcd-window", &c.vcd_from_s, &c.vcd_to_s);
    }
    // Tested on the merged path, after --vcd has been stored, so the order of the options on the
    // command line does not matter.
    if ((o_vcd_pins->count() > 0 || o_vcd_window->count() > 0) && c.vcd_path.empty()) {
        throw InputError("--vcd-pins and --vcd-window need --vcd FILE");
    }
    if (o_json->count() > 0) {
        c.json = true;
    }
    // These flags can only switch an output on; leaving one out never cancels what the
    // configuration already asks for.
    c.camera_picture = c.camera_picture || camera;
    c.scans_csv = c.scans_csv || scans;
    if (o_html->count() > 0) {
        c.html_path = file_name(html, "--html");
    }
    if (o_firmware->count() > 0) {
        c.image.elf = file_name(firmware, "--firmware");
    }
    if (o_uart_log->count() > 0) {
        c.image.uart_log = file_name(uart_log, "--uart-log");
    }
    // Pin and serial inputs share one list, with all the pin inputs first. The list is therefore
    // not sorted by time: a pin input at 5 s stands before a serial input at 1 s.
    for (const std::string& text : pin_inputs) {
        c.image.inputs.push_back(parse_pin_input(text, "--input"));
    }
    for (const std::string& text : serial_inputs) {
        c.image.inputs.push_back(parse_serial_input(text, "--serial-input"));
    }
    // The wiring parsers have their own exception type; it is converted so that callers need to
    // handle only InputError for bad input.
    try {
        for (const std::string& text : jumpers) {
            c.image.wiring.jumpers.push_back(mcu::parse_jumper(text));
        }
        for (const std::string& text : analog) {
            c.image.wiring.analog.push_back(mcu::parse_analog_level(text));
        }
    } catch (const mcu::WiringError& e) {
        throw InputError(e.what());
    }
    if (o_cpi->count() > 0) {
        // The narrowing to 32 bits relies on the setting's limit, which read_whole is given,
        // staying within that range; the same holds for --pin-write-us below.
        c.image.cycles_per_instruction = static_cast<uint32_t>(
            read_whole(limit(Setting::kCyclesPerInstruction), cpi, "--cycles-per-instruction"));
    }
    if (o_pin_write->count() > 0) {
        c.pin_write_us = static_cast<uint32_t>(
            read_whole(limit(Setting::kPinWriteUs), pin_write, "--pin-write-us"));
    }
    if (o_no_skip->count() > 0) {
        c.image.skip_idle = false;
    }
    if (o_after_fatal->count() > 0) {
        c.image.end_at_fatal = false;
    }
    {
        // Runs whether or not a debug option was given, and before the --firmware test, so a
        // malformed debug option is reported ahead of a missing image.
        std::string error;
        if (!debug.resolve(&c.image.debugger, &c.image.io_trace, &error)) {
            throw InputError(error);
        }
    }
    // These options act on the emulated chip, so without an image they are refused instead of
    // being silently ignored. The test asks whether an option was given, not what it says:
    // --cycles-per-instruction 1 is refused too, although 1 is the default.
    if (c.image.elf.empty() &&
        (o_uart_log->count() > 0 || o_inputs->count() > 0 || o_serial_inputs->count() > 0 ||
         o_jumpers->count() > 0 || o_analog->count() > 0 || o_cpi->count() > 0 ||
         o_no_skip->count() > 0 || o_after_fatal->count() > 0 || debug.given())) {
        throw InputError(
            "--uart-log, --input, --serial-input, --jumper, --analog, --cycles-per-instruction, "
            "--no-idle-skip, --run-after-fatal, --gdb and --trace-io need --firmware PATH.elf");
    }
    // The opposite case: the cost per pin write belongs to the host build. Giving it together with
    // an image is an error even when the value is 0.
    if (!c.image.elf.empty() && o_pin_write->count() > 0) {
        throw InputError(
            "--pin-write-us is for the host build: the emulated chip's writes take the time of "
            "their instructions");
    }
    return result;
}

}  // namespace carsim
