/*
 * Turns signal edges from a simulated camera, servo and serial line into timing measurements and
 * holds each against a limit from a table. A device class hands its table to DeviceChecks, which
 * builds one Check per row, and its edge handlers then pick the check by row index. A Check
 * gathers the worst value, the counts and the first violation, which results() later copies out as
 * report rows. Handlers measure from the stored time of an earlier edge, so events must arrive in
 * time order; a negative stored time means there is nothing to measure from yet.
 */
#include "simworld/timing_checks.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "vboard/board.h"

namespace sim::timing {

namespace {

constexpr const char* kSensorSheet = "line-scan sensor datasheet (TSL1401 class)";
// A limit this coarse is met by any edges the simulator delivers.
constexpr Nanos kAnyResolution = INT64_MAX;

// Gives text such as ">= 50 ns". %g keeps six significant digits, so 200000 prints in full while a
// limit of 1000000 would read 1e+06.
std::string limit_text(const CheckRow& s) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %g %s", s.bound == Bound::kAtLeast ? ">=" : "<=", s.limit,
                  s.unit);
    return text;
}

}  // namespace

void Check::record(Nanos t, double value) {
    ++measurements_;
    // The worst value is the smallest for an at-least limit and the largest for an at-most one.
    // The first measurement is taken whatever it is, because worst_ means nothing before it.
    if (!measured_ || (row_.bound == Bound::kAtLeast ? value < worst_ : value > worst_)) {
        worst_ = value;
    }
    measured_ = true;
    if (violates(value)) {
        if (violations_ == 0) {
            first_time_ = t;
            first_value_ = value;
        }
        ++violations_;
    }
}

DeviceChecks::DeviceChecks(const char* device, const std::vector<CheckRow>& table,
                           Nanos resolution_ns, std::string coarse_why)
    : coarse_why_(std::move(coarse_why)) {
    // Checks keep the order of the rows, which is what lets the handlers index checks_ with the
    // enumerators.
    for (const CheckRow& row : table) {
        checks_.emplace_back(device, row, resolution_ns);
    }
}

// Appends without clearing, so several devices can report into one vector.
void DeviceChecks::results(std::vector<CheckResult>* out) const {
    for (const Check& c : checks_) {
        out->push_back(c.result(coarse_why_));
    }
}

CheckResult Check::result(const std::string& coarse_why) const {
    CheckResult r;
    r.device = device_;
    r.check = row_.check;
    r.limit = limit_text(row_);
    r.source = row_.source;
    // An unjudged check carries its limit and the reason but no figures, so it cannot pass for one
    // that was measured and met.
    if (!judged_) {
        r.checked = false;
        r.not_checked = coarse_why;
        return r;
    }
    r.measured = measured_;
    r.worst = worst_;
    r.measurements = measurements_;
    r.violations = violations_;
    if (violations_ != 0) {
        r.first_time_ns = first_time_;
        r.first_pin = row_.pin;
        r.first_value = first_value_;
    }
    return r;
}

// Indices into the camera's table.
enum CameraCheck {
    kClockHigh,
    kClockLow,
    kClockPeriod,
    kReadoutClockPeriod,
    kSiSetup,
    kSiHold,
    kSiHighEdges,
    kClocksBetweenStarts,
    kSampleDelay,
};

const std::vector<CheckRow>& CameraTiming::table() {
    // Built on the first call and shared afterwards. The rows must stay in CameraCheck order: one
    // inserted without its enumerator would send later measurements to the wrong limits.
    static const std::vector<CheckRow> kTable = {
        {"clock high", "CLK", Bound::kAtLeast, 50, "ns", kSensorSheet, 50},
        {"clock low", "CLK", Bound::kAtLeast, 50, "ns", kSensorSheet, 50},
        {"clock period (at most 8 MHz)", "CLK", Bound::kAtLeast, 125, "ns", kSensorSheet, 125},
        {"clock period in a readout (at least 5 kHz)", "CLK", Bound::kAtMost, 200000, "ns",
         kSensorSheet, 100000},
        {"SI set-up before the rising clock edge", "SI", Bound::kAtLeast, 20, "ns", kSensorSheet,
         20},
        {"SI hold after the rising clock edge", "SI", Bound::kAtLeast, 0, "ns", kSensorSheet, 20},
        {"rising clock edges that see SI high", "SI", Bound::kAtMost, 1, "edges", kSensorSheet,
         kAnyResolution},
        {"clocks between start pulses", "CLK", Bound::kAtLeast, 129, "clocks", kSensorSheet,
         kAnyResolution},
        {"analog output sampled after the edge that presents it", "AOUT", Bound::kAtLeast, 120,
         "ns", kSensorSheet, 120},
    };
    return kTable;
}

CameraTiming::CameraTiming(Nanos resolution_ns, std::string coarse_why)
    : DeviceChecks("camera", table(), resolution_ns, std::move(coarse_why)),
      judges_clock_high_(checks_[kClockHigh].judged()) {}

bool CameraTiming::judges_samples() const {
    return checks_[kSampleDelay].judged();
}

void CameraTiming::clock_high_time(Nanos t) {
    // Measures from the latest rising edge, so rise() must already have run for this pulse.
    checks_[kClockHigh].measure(t, static_cast<double>(t - last_rise_));
}

void CameraTiming::rise(Nanos t) {
    if (last_fall_ >= 0) {
        checks_[kClockLow].measure(t, static_cast<double>(t - last_fall_));
    }
    if (last_rise_ >= 0) {
        const auto period = static_cast<double>(t - last_rise_);
        checks_[kClockPeriod].measure(t, period);
        // In a readout: from the start pulse's edge to the one that presents the last pixel
        // (a start pulse's edge begins the next readout, however long the pause before it).
        if (clocks_since_start_ >= 0 && clocks_since_start_ < 128 && !si_high_) {
            // The count is read before this edge raises it, so 0 to 127 covers the 128 periods
            // after a start edge.
            checks_[kReadoutClockPeriod].measure(t, period);
        }
    }
    // Replaced only after the period above has used the previous edge.
    last_rise_ = t;
    if (clocks_since_start_ >= 0) {
        // Counted before the SI test so that the next start edge includes itself: a start sets 0,
        // and a start on the 129th edge after it measures 129, just within the limit.
        ++clocks_since_start_;
    }
    if (!si_high_) {
        si_high_edges_ = 0;
        return;
    }
    // A start pulse: SI sampled high on this edge.
    checks_[kSiSetup].measure(t, static_cast<double>(t - si_changed_));
    // Grows while SI stays high from edge to edge; a second such edge gives 2 against a limit of
    // 1.
    ++si_high_edges_;
    checks_[kSiHighEdges].measure(t, si_high_edges_);
    if (clocks_since_start_ >= 0) {
        checks_[kClocksBetweenStarts].measure(t, static_cast<double>(clocks_since_start_));
    }
    clocks_since_start_ = 0;
    si_sampled_at_ = t;
}

void CameraTiming::si(Nanos t, bool high) {
    if (high == si_high_) {
        return;
    }
    si_high_ = high;
    si_changed_ = t;
    // Hold runs from the last rising edge that saw SI high. Clearing the time uses it up, so a
    // pulse that falls before any clock edge sees it gives no hold measurement.
    if (!high && si_sampled_at_ >= 0) {
        checks_[kSiHold].measure(t, static_cast<double>(t - si_sampled_at_));
        si_sampled_at_ = -1;
    }
    if (!high) {
        si_high_edges_ = 0;
    }
}

void CameraTiming::sampled(Nanos t) {
    // Pixels are presented by the rising edges after the start pulse's, up to the 128th.
    if (clocks_since_start_ >= 1 && clocks_since_start_ <= 128 && last_rise_ >= 0) {
        checks_[kSampleDelay].measure(t, static_cast<double>(t - last_rise_));
    }
}

// Same order as the rows of ServoTiming::table().
enum ServoCheck { kShortestPulse, kLongestPulse, kShortestFrame, kLongestFrame };

namespace {
constexpr const char* kServoNote =
    "hobby position servo: 1000-2000 us pulses at 50 Hz; frames of 15-25 ms taken as 50 Hz";
}  // namespace

const std::vector<CheckRow>& ServoTiming::table() {
    static const std::vector<CheckRow> kTable = {
        {"pulse width, shortest", "SERVO", Bound::kAtLeast, 1000, "us", kServoNote, 100000},
        {"pulse width, longest", "SERVO", Bound::kAtMost, 2000, "us", kServoNote, 100000},
        {"frame period, shortest", "SERVO", Bound::kAtLeast, 15000, "us", kServoNote, 1000000},
        {"frame period, longest", "SERVO", Bound::kAtMost, 25000, "us", kServoNote, 1000000},
    };
    return kTable;
}

ServoTiming::ServoTiming(Nanos resolution_ns, std::string coarse_why)
    : DeviceChecks("servo", table(), resolution_ns, std::move(coarse_why)) {}

void ServoTiming::edge(Nanos t, bool high) {
    if (high == high_) {
        return;
    }
    high_ = high;
    if (high) {
        if (last_rise_ >= 0) {
            const double period_us = static_cast<double>(t - last_rise_) / 1000.0;
            // One period goes to both checks, so the report shows the shortest and the longest
            // frame seen.
            checks_[kShortestFrame].measure(t, period_us);
            checks_[kLongestFrame].measure(t, period_us);
        }
        last_rise_ = t;
    } else if (last_rise_ >= 0) {
        // A fall before the first rise has no start and is skipped. A rise at 0 and a fall at
        // 1500000 ns give 1500 us.
        const double width_us = static_cast<double>(t - last_rise_) / 1000.0;
        checks_[kShortestPulse].measure(t, width_us);
        checks_[kLongestPulse].measure(t, width_us);
    }
}

namespace {
// The module's bit time to the picosecond, the resolution of the board's serial record: a UART
// at exactly 115200 baud measures 0 off it.
constexpr double kNominalBitNs = static_cast<double>(vboard::serial_bit_ps(115200)) / 1000.0;
}  // namespace

const std::vector<CheckRow>& SerialTiming::table() {
    static const std::vector<CheckRow> kTable = {
        {"bit time off 115200 baud", "BT_TX", Bound::kAtMost, 2.0, "%",
         "Bluetooth module at 115200 baud 8N1; a receiver sampling mid-bit tolerates about 2 % "
         "over a 10-bit frame",
         kAnyResolution},
    };
    return kTable;
}

SerialTiming::SerialTiming(Nanos resolution_ns, std::string coarse_why)
    : DeviceChecks("bluetooth", table(), resolution_ns, std::move(coarse_why)) {}

void SerialTiming::byte(Nanos t, double bit_time_ns) {
    // Slow and fast bits count alike. With a nominal bit of about 8680.6 ns, one of 8900 ns is
    // about 2.5 % off, over the 2 % limit.
    checks_[0].measure(t, 100.0 * std::fabs(bit_time_ns - kNominalBitNs) / kNominalBitNs);
}

// Counts broken limits, not faulty pulses: a 40 ns clock low within a 90 ns period adds two where
// both checks are judged.
uint64_t violations(const std::vector<CheckResult>& results) {
    uint64_t n = 0;
    for (const CheckResult& r : results) {
        n += r.violations;
    }
    return n;
}

}  // namespace sim::timing
