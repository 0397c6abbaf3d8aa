// What a run prints: the summary for a person, the same as one JSON object, and the check of a
// scenario's expectations.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "carsim/config.h"
#include "carsim/run.h"

namespace carsim {

struct ExpectationCheck {
    std::string name;  // "laps_at_least"
    bool passed = false;
    std::string detail;  // "wanted at least 3, got 2"
};

// Below this much wall time a run's speed is not worth printing: start-up, a cold cache and the
// other processes of the machine swing it several times over. The benchmark
// (bench/sim/carsim_bench) is the reference for the simulator's speed.
constexpr double kMinWallSecondsForSpeed = 1.0;

std::vector<ExpectationCheck> check_expectations(const Expectations& expect,
                                                 const RunResult& result);

void print_summary(std::ostream& out, const RunConfig& config, const RunResult& result,
                   const std::vector<ExpectationCheck>& checks,
                   const std::vector<std::string>& files);

// `value` with `decimals` decimals: "3.142".
std::string fixed(double value, int decimals);

// The summary's timing lines: how many checks ran and their violations (and which were not
// checked, and why), then one line per check that was violated.
std::vector<std::string> timing_lines(const std::vector<sim::timing::CheckResult>& results);

// What the Bluetooth receiver's decoder counted, and what the faults did, in one line.
std::string telemetry_text(const RunResult& result);

nlohmann::json summary_json(const RunConfig& config, const RunResult& result,
                            const std::vector<ExpectationCheck>& checks,
                            const std::vector<std::string>& files);

}  // namespace carsim
