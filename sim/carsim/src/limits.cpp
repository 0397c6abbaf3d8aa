/*
 * Keeps the allowed range of each setting in one table and checks numbers or option text against
 * it. Text is parsed by text_problem and then passes through range_problem and within; an empty
 * string means the value is good. read_value, read_whole and check_range turn a non-empty problem
 * into an InputError that starts with the caller's location. The ranges of car parameters are
 * worked out separately, from their default values.
 */
#include "carsim/limits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "carsim/config.h"
#include "vboard/board.h"

namespace carsim {

namespace {

// An infinite maximum makes range_text leave out the upper end, so the seed reads "0 or more".
constexpr double kNoMax = std::numeric_limits<double>::infinity();
// Ten hours: longer than any run, short enough that microseconds stay exact in every type.
constexpr double kLongS = 36000.0;

// The table. Times are in seconds, noise in ADC counts (16-bit), the light as a scale.
const std::vector<Limit> kLimits = {
    {Setting::kLaps, "laps", 1, 1000, false, true},
    {Setting::kSeconds, "seconds", 0, kLongS, true},
    {Setting::kTimeLimit, "time limit", 0, kLongS, true},
    {Setting::kSeed, "seed", 0, kNoMax, false, true},
    {Setting::kCameraNoise, "camera noise", 0, 65535},
    {Setting::kLighting, "lighting", 0, 100, true},
    {Setting::kButton, "keypad button", 1, 6, false, true},
    {Setting::kKeyTime, "key press time", 0, kLongS},
    {Setting::kKeyHold, "key hold time", 0, kLongS, true},
    {Setting::kEncoderFailTime, "encoder failure time", 0, kLongS},
    {Setting::kCyclesPerInstruction, "cycles per instruction", 1, 16, false, true},
    {Setting::kPinWriteUs, "pin write time", 0, 100, false, true, "0: writes take no time"},
    {Setting::kJobs, "jobs", 0, 1024, false, true, "0 for every core"},
    {Setting::kLapsAtLeast, "laps at least", 0, 1000, false, true},
    {Setting::kLapTimeBelow, "lap time below", 0, kLongS, true},
    {Setting::kLapTimeAbove, "lap time above", 0, kLongS},
    {Setting::kFramesAtLeast, "frames at least", 0, 100000000, false, true},
    {Setting::kResyncsAtLeast, "resyncs at least", 0, 100000000, false, true},
    {Setting::kTimingViolations, "timing violations", 0, 1e12, false, true},
};

// The car parameters whose physics bounds them more tightly than the factor of 10.
struct ParameterBound {
    const char* name;
    double min;
    double max;
};

// These narrow the range derived from the default in car_parameter_range and never widen it.
const ParameterBound kCarBounds[] = {
    {"gear_efficiency", 0.0, 1.0},
    {"servo_center_deg", 0.0, 180.0},
    {"steering_max_deg", 0.0, 89.0},
};

// Whole limits avoid %g because it would print 100000000 as 1e+08.
std::string number_text(const Limit& limit, double value) {
    char buf[32];
    if (limit.whole) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
    } else {
        std::snprintf(buf, sizeof buf, "%g", value);
    }
    return buf;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

// Accepts a decimal integer that fills the whole text, sign allowed. On failure *value is left
// untouched.
bool parse_whole(const std::string& text, int64_t* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    // strtoll skips leading white space by itself, hence the separate test; the end test rejects
    // trailing characters, as in "12x".
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ||
        end != begin + text.size() || errno == ERANGE) {
        return false;
    }
    *value = v;
    return true;
}

const std::vector<Limit>& limits() {
    return kLimits;
}

// The reference points into the static table, so a validator may keep it after this call. A
// setting missing from the table throws.
const Limit& limit(Setting setting) {
    for (const Limit& l : kLimits) {
        if (l.setting == setting) {
            return l;
        }
    }
    throw std::logic_error("carsim: a setting without a limit");
}

// Gives, for example, "1 to 1000" for laps, "above 0, up to 36000" for seconds and "0 to 1024; 0
// for every core" for jobs.
std::string range_text(const Limit& limit) {
    std::string text;
    if (std::isinf(limit.max)) {
        text = (limit.above_min ? "above " : "") + number_text(limit, limit.min) +
               (limit.above_min ? "" : " or more");
    } else if (limit.above_min) {
        text =
            "above " + number_text(limit, limit.min) + ", up to " + number_text(limit, limit.max);
    } else {
        text = number_text(limit, limit.min) + " to " + number_text(limit, limit.max);
    }
    if (limit.note[0] != '\0') {
        text += "; " + std::string(limit.note);
    }
    return text;
}

bool within(const Limit& limit, double value) {
    // NaN fails either comparison, so it is out of range for every limit.
    const bool low_ok = limit.above_min ? value > limit.min : value >= limit.min;
    return low_ok && value <= limit.max && (!limit.whole || std::floor(value) == value);
}

std::string range_problem(const Limit& limit, double value, const std::string& written) {
    if (within(limit, value)) {
        return "";
    }
    return written + " is out of range (" + range_text(limit) + ")";
}

// Returns the problem, or an empty string when the text is good. An out-of-range number is still
// stored in *value, so callers must look at the result first.
std::string text_problem(const Limit& limit, const std::string& text, double* value) {
    if (limit.whole) {
        int64_t n = 0;
        if (!parse_whole(text, &n)) {
            return quoted(text) + " is not a whole number";
        }
        *value = static_cast<double>(n);
    } else if (!vboard::parse_number(text, value)) {
        return quoted(text) + " is not a number";
    }
    return range_problem(limit, *value, text);
}

void check_range(const Limit& limit, double value, const std::string& written,
                 const std::string& where) {
    const std::string problem = range_problem(limit, value, written);
    if (!problem.empty()) {
        throw InputError(where + ": " + problem);
    }
}

double read_value(const Limit& limit, const std::string& text, const std::string& where) {
    double value = 0.0;
    const std::string problem = text_problem(limit, text, &value);
    if (!problem.empty()) {
        throw InputError(where + ": " + problem);
    }
    return value;
}

// Needs a limit marked whole: otherwise text such as "1.5" could pass the check and then fail the
// second parse, giving 0.
int64_t read_whole(const Limit& limit, const std::string& text, const std::string& where) {
    read_value(limit, text, where);
    int64_t n = 0;
    // Parsed again because the checked value went through a double, which cannot hold every
    // integer above 2^53: 9007199254740993 would come back as 9007199254740992.
    parse_whole(text, &n);
    return n;
}

// Allows a factor of 10 either side of the default: 0.5 gives 0.05 to 5. A default of zero has no
// scale to work from and gets 0 to 1e6.
std::pair<double, double> car_parameter_range(const std::string& name, double default_value) {
    double lo = 0.0;
    double hi = 1e6;
    if (default_value > 0.0) {
        lo = default_value / 10.0;
        hi = default_value * 10.0;
    } else if (default_value < 0.0) {
        // For a negative default the ends swap to keep lo below hi: -2 gives -20 to -0.2.
        lo = default_value * 10.0;
        hi = default_value / 10.0;
    }
    for (const ParameterBound& b : kCarBounds) {
        if (name == b.name) {
            // Keeps the tighter of the two ranges: a steering_max_deg default of 30 gives 3 to
            // 300, cut here to 3 to 89.
            lo = std::max(lo, b.min);
            hi = std::min(hi, b.max);
        }
    }
    return {lo, hi};
}

}  // namespace carsim
