// What the soak checks after a drive, on made-up drive results, and the drives it plans.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "soak/drive_checks.h"
#include "soak/drive_plan.h"

namespace {

// A clean drive: 10 control cycles from 0.1 s, 3 frames and the start-up text on the line.
struct Fixture {
    soak::DrivePlan plan;
    carsim::RunResult result;
    std::vector<soak::FirmwareAllocation> allocations = {{100, 112}, {100, 112}};

    Fixture() {
        plan.config.seconds = 1.0;
        result.end = carsim::RunEnd::kDurationDone;
        for (int i = 0; i < 10; ++i) {
            carsim::CycleRecord c;
            c.world.t_s = 0.1 + 0.02 * i;
            result.cycles.push_back(c);
        }
        result.tx_bytes.assign(21 + 24, 0);
        result.frames = 3;
        result.telemetry.bytes = 45;
        result.telemetry.frames = 3;
        result.telemetry.text_bytes = 21;
        result.fault_counts.bt_line_bytes = 45;
    }
    std::vector<std::string> problems() const {
        return soak::check_drive(plan, result, allocations);
    }
    void add_fault(const std::string& text) {
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::parse_fault(text, &f, &error)) << error;
        plan.config.noise.faults.push_back(f);
    }
};

bool mentions(const std::vector<std::string>& problems, const std::string& text) {
    for (const std::string& p : problems) {
        if (p.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(DriveChecks, ACleanDrivePasses) {
    EXPECT_EQ(Fixture().problems(), std::vector<std::string>{});
    Fixture left;
    left.result.end = carsim::RunEnd::kLeftTrack;
    EXPECT_EQ(left.problems(), std::vector<std::string>{});
}

TEST(DriveChecks, AFatalEndOrABrokenWorldFails) {
    Fixture f;
    f.result.end = carsim::RunEnd::kFatal;
    f.result.failure = "two owners of output pin PTC2";
    EXPECT_TRUE(mentions(f.problems(), "firmware fatal error\": two owners of output pin PTC2"));
    f.result.end = carsim::RunEnd::kWorldFailed;
    EXPECT_TRUE(mentions(f.problems(), "world failed"));
}

TEST(DriveChecks, HeapUseAfterStartUpFailsUnlessAResetStartedTheFirmwareAgain) {
    Fixture f;
    // Start-up lasts until the second camera readout, the first control cycle (0.12 s).
    f.allocations.push_back({119999, 64});
    EXPECT_EQ(f.problems(), std::vector<std::string>{});
    f.allocations.push_back({120000, 64});
    EXPECT_TRUE(mentions(f.problems(), "allocated 64 bytes on the heap at 120000 us"));
    // After a reset at 0.15 s the firmware starts up again until its own first cycle (0.18 s).
    Fixture reset;
    reset.add_fault("mcu_reset:at_s=0.15");
    reset.allocations.push_back({150000, 2016});
    reset.allocations.push_back({179999, 64});
    EXPECT_EQ(reset.problems(), std::vector<std::string>{});
    reset.allocations.push_back({180000, 8});
    EXPECT_TRUE(mentions(reset.problems(), "at 180000 us, after its start-up"));
    // A counter that saw nothing at all is broken.
    Fixture none;
    none.allocations.clear();
    EXPECT_TRUE(mentions(none.problems(), "the counter does not count"));
}

TEST(DriveChecks, EveryTelemetryByteMustBeAccountedFor) {
    Fixture lost;
    lost.result.fault_counts.bt_line_bytes = 46;  // one byte neither decoded nor lost
    lost.result.tx_bytes.push_back(0);
    EXPECT_TRUE(mentions(lost.problems(), "46 bytes sent, 0 lost and 45 decoded"));
    Fixture split;
    split.result.telemetry.skipped_bytes = 1;  // more bytes counted than were pushed
    EXPECT_TRUE(mentions(split.problems(), "do not add up"));
    Fixture frames;
    frames.result.frames = 2;
    EXPECT_TRUE(mentions(frames.problems(), "the receiver kept 2"));
    // On a clean line the decoder must never lose the frames.
    Fixture noisy;
    noisy.result.telemetry.bytes = 53;
    noisy.result.telemetry.skipped_bytes = 8;
    noisy.result.telemetry.resyncs = 1;
    noisy.result.fault_counts.bt_line_bytes = 53;
    noisy.result.tx_bytes.assign(53, 0);
    EXPECT_TRUE(mentions(noisy.problems(), "telemetry on a clean line"));
    noisy.add_fault("bt_loss:rate=0.01");
    EXPECT_EQ(noisy.problems(), std::vector<std::string>{});
}

TEST(DriveChecks, OverrunsNeedAResetToExplainThem) {
    Fixture f;
    f.result.overruns = 1;
    EXPECT_TRUE(mentions(f.problems(), "1 overrun cycles without a fault"));
    f.add_fault("mcu_reset:at_s=0.5");
    EXPECT_EQ(f.problems(), std::vector<std::string>{});
}

TEST(DrivePlan, TheSeedAndIndexDecideTheDriveAndItsCommandReproducesIt) {
    const soak::DrivePlan a = soak::plan_drive(3, 17);
    EXPECT_EQ(a.command(), soak::plan_drive(3, 17).command());
    EXPECT_NE(a.command(), soak::plan_drive(3, 18).command());
    EXPECT_NE(a.command(), soak::plan_drive(4, 17).command());
    // Over many drives: random and built-in tracks, keys, and every kind of fault.
    int random_tracks = 0;
    int keys = 0;
    std::set<std::string> kinds;
    for (uint64_t i = 0; i < 400; ++i) {
        const soak::DrivePlan p = soak::plan_drive(1, i);
        random_tracks += p.config.track.rfind("random:", 0) == 0 ? 1 : 0;
        keys += p.config.keys.empty() ? 0 : 1;
        ASSERT_TRUE(p.config.seconds.has_value());
        EXPECT_GE(*p.config.seconds, 3.0);
        EXPECT_LE(*p.config.seconds, 8.0);
        for (const sim::Fault& f : p.config.noise.faults) {
            kinds.insert(f.kind);
        }
    }
    EXPECT_GT(random_tracks, 250);
    EXPECT_LT(random_tracks, 400);
    EXPECT_GT(keys, 250);
    EXPECT_EQ(kinds.size(), sim::fault_kinds().size());
}

}  // namespace
