// The ranges of carsim's settings, declared once. The command line (as CLI11 checks), scenario
// files, the sweep's options and its results files all read their values against this table, so
// a value is accepted or refused the same way wherever it is given, with the same message:
// "<where>: <value> is out of range (<range>)".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace carsim {

enum class Setting {
    kLaps,                  // --laps, "laps", sweep --laps
    kSeconds,               // --seconds, "seconds"
    kTimeLimit,             // --time-limit, "time_limit_s", sweep --time-limit
    kSeed,                  // --seed, "seed", sweep --seeds
    kCameraNoise,           // --camera-noise, "noise.camera_noise_lsb", sweep --camera-noise
    kLighting,              // --lighting, "noise.lighting"
    kButton,                // the keypad's buttons S1..S6 (--key, "keys")
    kKeyTime,               // when a key is pressed: --key S3@T, "keys"
    kKeyHold,               // how long it is held: "keys[i].hold_s"
    kEncoderFailTime,       // --fail-encoder left@T, "faults.encoder_left_fail_s"
    kCyclesPerInstruction,  // --cycles-per-instruction (the emulated chip)
    kPinWriteUs,            // --pin-write-us (the host build)
    kJobs,                  // sweep --jobs
    kLapsAtLeast,           // "expect.laps_at_least"
    kLapTimeBelow,          // "expect.lap_time_below_s"
    kLapTimeAbove,          // "expect.lap_time_above_s"
    kFramesAtLeast,         // "expect.frames_at_least"
    kResyncsAtLeast,        // "expect.resyncs_at_least"
    kTimingViolations,      // "expect.timing_violations"
};

struct Limit {
    Setting setting;
    const char* name;  // what the value is, for the table's readers
    double min;
    double max;              // infinity: no upper bound
    bool above_min = false;  // the minimum itself is refused
    bool whole = false;      // whole numbers only
    const char* note = "";   // said after the range, e.g. what 0 means
};

// A decimal whole number that is the whole of `text` (no white space, within int64_t) to
// `*value`; false for anything else.
bool parse_whole(const std::string& text, int64_t* value);

// Every setting's limit.
const std::vector<Limit>& limits();
const Limit& limit(Setting setting);

// "1 to 1000", "above 0, up to 36000", "0 or more"; the note follows after "; ".
std::string range_text(const Limit& limit);
bool within(const Limit& limit, double value);

// The problem with a value, as written by the user (`written`), or "" when it is within range:
// "0 is out of range (1 to 1000)".
std::string range_problem(const Limit& limit, double value, const std::string& written);
// Reads `text` as the limit's kind of number and checks its range. Returns "" and sets `value`,
// or returns the problem: "\"three\" is not a whole number", "0 is out of range (1 to 1000)".
std::string text_problem(const Limit& limit, const std::string& text, double* value);
// Throws InputError "<where>: <problem>" for a value out of range.
void check_range(const Limit& limit, double value, const std::string& written,
                 const std::string& where);
// Reads and checks `text` (throws InputError "<where>: <problem>"); read_whole for the limits
// of whole numbers, which keeps every digit of a 64-bit value.
double read_value(const Limit& limit, const std::string& text, const std::string& where);
int64_t read_whole(const Limit& limit, const std::string& text, const std::string& where);

// The values a car description override may take: within a factor of 10 of the default either
// way (from 0 up to 1e6 for a parameter whose default is 0), narrowed for the parameters whose
// physics has bounds of its own (an efficiency is at most 1, a steering angle below 90 degrees).
std::pair<double, double> car_parameter_range(const std::string& name, double default_value);

}  // namespace carsim
