// The run's pure parts: what the cycles' records sum up to, and how the run ended.
#include <gtest/gtest.h>

#include <vector>

#include "carsim/run.h"

namespace {

using carsim::CycleRecord;
using carsim::RunEnd;
using vboard::RunStop;

CycleRecord cycle(double offset_m, double speed_mps) {
    CycleRecord c;
    c.world.offset_m = offset_m;
    c.world.speed_mps = speed_mps;
    return c;
}

TEST(CycleSummary, DistancesCountOnEitherSideOfTheCentrelineAndSpeedsAsDriven) {
    // Left of the centreline is positive, right negative: the largest distance is the right one.
    const carsim::CycleSummary s =
        carsim::summarise_cycles({cycle(0.02, 1.0), cycle(-0.05, 3.0), cycle(0.01, 2.0)});
    EXPECT_DOUBLE_EQ(s.max_offset_m, 0.05);
    EXPECT_DOUBLE_EQ(s.mean_offset_m, (0.02 + 0.05 + 0.01) / 3.0);
    EXPECT_DOUBLE_EQ(s.top_speed_mps, 3.0);
    EXPECT_DOUBLE_EQ(s.mean_speed_mps, 2.0);
}

TEST(CycleSummary, NoCyclesGiveZeros) {
    const carsim::CycleSummary s = carsim::summarise_cycles({});
    EXPECT_EQ(s.max_offset_m, 0.0);
    EXPECT_EQ(s.mean_offset_m, 0.0);
    EXPECT_EQ(s.top_speed_mps, 0.0);
    EXPECT_EQ(s.mean_speed_mps, 0.0);
}

struct EndCase {
    const char* name;
    RunStop stop;
    bool broken, left, laps_done, duration;
    RunEnd end;
};

class RunEnds : public testing::TestWithParam<EndCase> {};

TEST_P(RunEnds, FromWhatStoppedTheRunInOrderOfPrecedence) {
    const EndCase& c = GetParam();
    EXPECT_EQ(carsim::run_end(c.stop, c.broken, c.left, c.laps_done, c.duration), c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Run, RunEnds,
    testing::Values(
        // A fatal error outranks everything the world saw before it.
        EndCase{"fatal", RunStop::kFatal, true, true, true, true, RunEnd::kFatal},
        EndCase{"main_returned", RunStop::kReturned, false, false, false, false, RunEnd::kFatal},
        EndCase{"broken_world", RunStop::kCondition, true, true, true, false, RunEnd::kWorldFailed},
        // The car left the track on the cycle it also completed the last lap: a departure.
        EndCase{"left_track", RunStop::kCondition, false, true, true, false, RunEnd::kLeftTrack},
        EndCase{"laps_done", RunStop::kCondition, false, false, true, false, RunEnd::kLapsDone},
        EndCase{"duration", RunStop::kDeadline, false, false, false, true, RunEnd::kDurationDone},
        EndCase{"time_limit", RunStop::kDeadline, false, false, false, false, RunEnd::kTimeLimit}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
