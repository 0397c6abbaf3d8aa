// Checking a run against a scenario's expectations, and the machine-readable summary.
#include <gtest/gtest.h>

#include "carsim/report.h"

namespace {

using carsim::Expectations;
using carsim::RunResult;

// Builds run results by hand and passes them to the three reporting functions: check_expectations,
// timing_lines and summary_json. The tests share one good run of two laps, 8.4 s and 7.9 s, and
// change only the fields they are about. The timing tests add one measured check and one that was
// not checked, so that both kinds can be followed into the expectation, the text lines and the
// JSON.
RunResult two_laps_on_track() {
    RunResult r;
    r.laps = 2;
    r.lap_times_s = {8.4, 7.9};
    r.frames = 100;
    return r;
}

// True only if no check failed. An empty list would pass without having tested anything, so it is
// reported as a test failure here, though the function still returns true.
bool passed(const Expectations& e, const RunResult& r) {
    const auto checks = carsim::check_expectations(e, r);
    EXPECT_FALSE(checks.empty());
    for (const auto& c : checks) {
        if (!c.passed) {
            return false;
        }
    }
    return true;
}

TEST(Expectations, EachCheckPassesAndFailsAtItsBound) {
    const RunResult r = two_laps_on_track();
    Expectations e;
    e.laps_at_least = 2;
    EXPECT_TRUE(passed(e, r));
    e.laps_at_least = 3;
    EXPECT_FALSE(passed(e, r));

    // Resetting leaves one expectation active at a time; the unmet laps_at_least of 3 would
    // otherwise fail the checks that follow.
    e = {};
    e.lap_time_below_s = 8.5;
    EXPECT_TRUE(passed(e, r));
    // This bound is exclusive: 8.4 is not below 8.4, although the other lap, 7.9 s, is. The "at
    // least" bounds are inclusive, so 100 frames meet 100.
    e.lap_time_below_s = 8.4;
    EXPECT_FALSE(passed(e, r)) << "the slowest lap must be below the bound";
    EXPECT_FALSE(passed(e, RunResult{})) << "no lap at all is not fast enough";

    e = {};
    e.frames_at_least = 100;
    EXPECT_TRUE(passed(e, r));
    e.frames_at_least = 101;
    EXPECT_FALSE(passed(e, r));

    e = {};
    e.no_overruns = true;
    EXPECT_TRUE(passed(e, r));
    RunResult late = r;
    late.overruns = 1;
    EXPECT_FALSE(passed(e, late));
}

TEST(Expectations, LeavingTheTrackCanBeWhatIsExpected) {
    RunResult off = two_laps_on_track();
    off.left_track = true;
    off.departure.t_s = 3.25;
    Expectations stays;
    stays.stays_on_track = true;
    Expectations leaves;
    // False demands a departure; it does not switch the check off. A run that stays on the track
    // therefore fails it.
    leaves.stays_on_track = false;
    EXPECT_TRUE(passed(stays, two_laps_on_track()));
    EXPECT_FALSE(passed(stays, off));
    EXPECT_TRUE(passed(leaves, off));
    EXPECT_FALSE(passed(leaves, two_laps_on_track()));
    const auto checks = carsim::check_expectations(stays, off);
    EXPECT_NE(checks[0].detail.find("3.250 s"), std::string::npos) << checks[0].detail;
}

TEST(SummaryJson, HasTheKeysToolsReadAndSaysWhereTheCarLeft) {
    carsim::RunConfig config;
    RunResult r = two_laps_on_track();
    auto j = carsim::summary_json(config, r, {}, {});
    for (const char* key : {"laps", "lap_times_s", "left_track", "max_offset_m", "mean_offset_m",
                            "overruns", "frames", "realtime_factor"}) {
        EXPECT_TRUE(j.contains(key)) << key;
    }
    // The key holds false for a run that stayed on and an object for one that left, so a reader
    // must look at its type first.
    EXPECT_EQ(j["left_track"], false);
    EXPECT_EQ(j["lap_times_s"].size(), 2u);

    r.left_track = true;
    r.departure.t_s = 4.5;
    r.departure.pose.x_m = 1.25;
    r.departure.pose.y_m = -0.5;
    r.departure.progress_m = 3.0;
    // Laps completed at the departure. The summary gives the lap being driven, so 2 becomes 3.
    r.departure.laps = 2;
    j = carsim::summary_json(config, r, {}, {});
    EXPECT_EQ(j["left_track"]["t_s"], 4.5);
    EXPECT_EQ(j["left_track"]["x_m"], 1.25);
    EXPECT_EQ(j["left_track"]["y_m"], -0.5);
    EXPECT_EQ(j["left_track"]["progress_m"], 3.0);
    EXPECT_EQ(j["left_track"]["lap"], 3);
}

// A run whose servo check saw 3 violations, and whose camera clock check was not checked.
RunResult with_timing() {
    RunResult r = two_laps_on_track();
    sim::timing::CheckResult servo;
    servo.device = "servo";
    servo.check = "pulse width, longest";
    servo.limit = "<= 2000 us";
    servo.measured = true;
    servo.worst = 2100;
    servo.measurements = 40;
    servo.violations = 3;
    servo.first_time_ns = 1500000000;
    servo.first_pin = "SERVO";
    // Different from the worst value, 2100, so that a mix-up of the two would show in the text and
    // the JSON.
    servo.first_value = 2050;
    sim::timing::CheckResult clock;
    clock.device = "camera";
    clock.check = "clock high";
    clock.limit = ">= 50 ns";
    clock.checked = false;
    clock.not_checked = "host build";
    r.timing = {servo, clock};
    return r;
}

TEST(Timing, TheExpectationTheSummaryLinesAndTheJsonSayWhatTheChecksFound) {
    const RunResult r = with_timing();
    Expectations e;
    // The servo's 3 violations are the whole sum; the unchecked clock adds none.
    e.timing_violations = 3;
    EXPECT_TRUE(passed(e, r));
    e.timing_violations = 0;
    EXPECT_FALSE(passed(e, r));
    EXPECT_TRUE(passed(e, two_laps_on_track())) << "no checks: no violations";

    const std::vector<std::string> lines = carsim::timing_lines(r.timing);
    // One line of totals and one for the servo. The unchecked clock appears only in the totals,
    // with its reason.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1 checks, 3 violations; 1 not checked (host build)");
    EXPECT_EQ(lines[1],
              "servo pulse width, longest <= 2000 us: 3 violations, worst 2100.0, first at "
              "1.500000000 s on SERVO");

    const auto j = carsim::summary_json(carsim::RunConfig{}, r, {}, {});
    ASSERT_EQ(j["timing"].size(), 2u);
    for (const auto& check : j["timing"]) {
        for (const char* key : {"device", "check", "limit", "worst", "violations"}) {
            EXPECT_TRUE(check.contains(key)) << key;
        }
    }
    EXPECT_EQ(j["timing"][0]["worst"], 2100.0);
    EXPECT_EQ(j["timing"][0]["first"]["pin"], "SERVO");
    // An unchecked entry keeps the key but holds null, so it cannot be mistaken for a measured
    // value of 0.
    EXPECT_TRUE(j["timing"][1]["worst"].is_null());
    EXPECT_EQ(j["timing"][1]["not_checked"], "host build");
}

}  // namespace
