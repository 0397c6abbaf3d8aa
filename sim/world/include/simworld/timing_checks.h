// Datasheet timing checks on the edges the car's devices actually receive, in the spirit of an
// HDL simulator's $width, $period, $setup and $hold: each device has one table of checks, each
// check a one-sided limit with the datasheet it comes from. A monitor per device turns the
// device's pin edges (and, for the camera, the instants its analog output is sampled) into
// measurements; a measurement beyond its limit is a violation, counted with the first one's
// time, pin and value.
//
// Times are in nanoseconds. Edges that only carry whole microseconds (the host build, where a
// pin write takes no time) cannot show a limit finer than that: such checks say why they were
// not checked instead of reporting what the rounding made of the edges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::timing {

using Nanos = int64_t;

enum class Bound { kAtLeast, kAtMost };

// One row of a device's table.
struct CheckRow {
    const char* check;  // "clock high"
    const char* pin;    // the pin it is measured on, for the first violation
    Bound bound;
    double limit;        // in `unit`
    const char* unit;    // "ns", "us", "clocks", "%"
    const char* source;  // the datasheet or note the limit comes from
    // The finest edge timing the check needs, in ns: with coarser edges it is not checked.
    Nanos needs_resolution_ns;
};

// What one check found.
struct CheckResult {
    std::string device;
    std::string check;
    std::string limit;  // ">= 50 ns"
    std::string source;
    bool checked = true;
    std::string not_checked;  // why, when not checked
    bool measured = false;    // at least one measurement
    double worst = 0.0;       // the measurement nearest to, or furthest beyond, the limit
    uint64_t measurements = 0;
    uint64_t violations = 0;
    Nanos first_time_ns = 0;  // of the first violation
    std::string first_pin;
    double first_value = 0.0;
};

// One check's running state. A check the edges are too coarse for measures nothing.
class Check {
public:
    Check(const char* device, const CheckRow& row, Nanos resolution_ns)
        : device_(device), row_(row), judged_(resolution_ns <= row.needs_resolution_ns) {}
    bool judged() const { return judged_; }
    void measure(Nanos t, double value) {
        if (judged_) {
            record(t, value);
        }
    }
    // The result; `coarse_why` says why the edges are too coarse for it ("host build").
    CheckResult result(const std::string& coarse_why) const;

private:
    void record(Nanos t, double value);
    bool violates(double value) const {
        return row_.bound == Bound::kAtLeast ? value < row_.limit : value > row_.limit;
    }
    const char* device_;
    CheckRow row_;
    bool judged_;
    bool measured_ = false;
    double worst_ = 0.0;
    uint64_t measurements_ = 0;
    uint64_t violations_ = 0;
    Nanos first_time_ = 0;
    double first_value_ = 0.0;
};

// A device's checks, made from its table for edges timed to `resolution_ns` (and why not finer:
// "host build"), and their results.
class DeviceChecks {
public:
    DeviceChecks(const char* device, const std::vector<CheckRow>& table, Nanos resolution_ns,
                 std::string coarse_why);
    void results(std::vector<CheckResult>* out) const;

protected:
    std::vector<Check> checks_;
    std::string coarse_why_;
};

// The line-scan sensor (TSL1401 class) on its CLK and SI pins and its analog output.
class CameraTiming : public DeviceChecks {
public:
    static const std::vector<CheckRow>& table();
    CameraTiming(Nanos resolution_ns, std::string coarse_why);
    // Whether the analog output's sampling instants are judged (else sampled() is not needed).
    bool judges_samples() const;
    void clock(Nanos t, bool high) { high ? clock_rise(t) : clock_fall(t); }
    // The same for a known edge. A falling one is inline: it is half the camera's edges, and
    // with coarse edges it only notes its time.
    void clock_rise(Nanos t) {
        if (!clock_high_) {
            clock_high_ = true;
            rise(t);
        }
    }
    void clock_fall(Nanos t) {
        if (clock_high_) {
            clock_high_ = false;
            if (judges_clock_high_ && last_rise_ >= 0) {
                clock_high_time(t);
            }
            last_fall_ = t;
        }
    }
    void si(Nanos t, bool high);
    // The analog output was sampled at `t`.
    void sampled(Nanos t);

private:
    void rise(Nanos t);
    void clock_high_time(Nanos t);
    bool judges_clock_high_;
    bool clock_high_ = false;
    bool si_high_ = false;
    Nanos last_rise_ = -1;
    Nanos last_fall_ = -1;
    Nanos si_changed_ = -1;
    Nanos si_sampled_at_ = -1;         // the rising edge that last saw SI high
    int si_high_edges_ = 0;            // consecutive rising edges that saw SI high
    int64_t clocks_since_start_ = -1;  // rising edges since the last start pulse
};

// The steering servo's pulse input.
class ServoTiming : public DeviceChecks {
public:
    static const std::vector<CheckRow>& table();
    ServoTiming(Nanos resolution_ns, std::string coarse_why);
    void edge(Nanos t, bool high);

private:
    bool high_ = false;
    Nanos last_rise_ = -1;
};

// The Bluetooth module's receiver: the bit time of every byte the car sends it.
class SerialTiming : public DeviceChecks {
public:
    static const std::vector<CheckRow>& table();
    SerialTiming(Nanos resolution_ns, std::string coarse_why);
    // A byte whose bits last `bit_time_ns` each.
    void byte(Nanos t, double bit_time_ns);
};

// The total of violations in `results`.
uint64_t violations(const std::vector<CheckResult>& results);

}  // namespace sim::timing
