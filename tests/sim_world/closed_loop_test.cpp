// The car's own firmware in the world: from power-on, with no key pressed, it drives the
// default track and the figure-eight (through its crossing) lap after lap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "simworld/world.h"
#include "vboard/board.h"

// Each test boots the firmware on a fresh board and world, then checks the outcome that the run
// leaves behind. The world's callbacks fill in laps and the largest offset while the board runs,
// so they are registered before boot. A run ends at the lap target, on leaving the track or at the
// time limit.
int ROVIK_FIRMWARE_ENTRY();

namespace {

struct Outcome {
    int laps = 0;
    bool left = false;
    double max_offset_m = 0.0;
    std::size_t frames = 0;
    std::string startup_text;
};

Outcome drive(const std::string& track, int laps, double limit_s) {
    vboard::Board board;
    sim::WorldOptions options;
    EXPECT_TRUE(sim::builtin_track(track, &options.track));
    sim::World world(board, options);
    Outcome out;
    world.on_lap([&](int lap, double) { out.laps = lap; });
    world.on_cycle([&](const sim::WorldSnapshot& s) {
        // The sign is dropped, so -0.12 after 0.10 raises the maximum to 0.12.
        out.max_offset_m = std::max(out.max_offset_m, std::fabs(s.offset_m));
    });
    board.boot(&ROVIK_FIRMWARE_ENTRY);
    // Reaching the limit (30.0 s gives 30000000) raises no failure here; callers see it as missing
    // laps.
    const vboard::RunStop stop =
        board.run_until([&] { return out.laps >= laps || world.left_track(); },
                        static_cast<uint64_t>(limit_s * 1e6));
    EXPECT_NE(stop, vboard::RunStop::kFatal) << board.fatal_message();
    out.left = world.left_track();
    out.frames = world.frames().size();
    out.startup_text = world.startup_text();
    return out;
}

TEST(ClosedLoop, StartupPresetDrivesTheDefaultTrack) {
    const Outcome o = drive("default", 2, 30.0);
    EXPECT_FALSE(o.left);
    EXPECT_EQ(o.laps, 2);
    EXPECT_LT(o.max_offset_m, 0.15);
    EXPECT_EQ(o.startup_text, "Initialize camera(0)");
    EXPECT_GT(o.frames, 50u);  // one every 8 cycles
}

TEST(ClosedLoop, FigureEightThroughItsCrossing) {
    const Outcome o = drive("figure8", 1, 20.0);
    EXPECT_FALSE(o.left);
    // A run cut off by the limit before its first lap leaves 0 here.
    EXPECT_EQ(o.laps, 1);
}

}  // namespace
