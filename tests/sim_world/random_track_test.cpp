// Random tracks: seeded, closed, and within a competition track's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "simworld/random_track.h"
#include "simworld/track.h"

namespace {

// Checks the seeded track generator from the outside. One test compares the JSON text of equal and
// different seeds and reads it back through the parser. The other rebuilds each description with
// make_track, then measures its pieces, total turn, length, extent and branch spacing against the
// same limits the generator was given. Tests share no state, so a seed is enough to reproduce a
// failure.
constexpr double kPi = 3.14159265358979323846;

TEST(RandomTrack, TheSeedDecidesTheTrack) {
    const std::string a = sim::track_to_json(sim::random_track_description(11));
    EXPECT_EQ(a, sim::track_to_json(sim::random_track_description(11)));
    EXPECT_NE(a, sim::track_to_json(sim::random_track_description(12)));
    EXPECT_EQ(sim::random_track(11).name(), "random:11");
    // The written file reads back as the same track.
    sim::Track back;
    std::string error;
    ASSERT_TRUE(sim::parse_track_json(a, "random:11", &back, &error)) << error;
    EXPECT_NEAR(back.length_m(), sim::random_track(11).length_m(), 1e-9);
}

// Independent of the generator's own checks: the pieces, the closure (make_track), the length
// and extent, and branches that keep their distance except at steep crossings.
TEST(RandomTrack, ManySeedsStayWithinTheLimits) {
    const sim::RandomTrackLimits limits;
    for (uint64_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const sim::TrackDescription d = sim::random_track_description(seed, limits);
        sim::Track track;
        std::string error;
        ASSERT_TRUE(sim::make_track(d, &track, &error)) << error;
        EXPECT_DOUBLE_EQ(d.width_m, limits.width_m);
        ASSERT_EQ(d.segments.front().type, sim::SegmentType::kStraight);
        EXPECT_GE(d.segments.front().length_m, limits.start_straight_m - 1e-9);
        double turn = 0.0;
        for (const sim::TrackSegment& s : d.segments) {
            switch (s.type) {
                case sim::SegmentType::kStraight:
                    EXPECT_GE(s.length_m, limits.min_straight_m - 1e-9);
                    break;
                case sim::SegmentType::kArc:
                    EXPECT_GE(s.radius_m, limits.min_radius_m);
                    EXPECT_LE(s.radius_m, limits.max_radius_m);
                    turn += s.angle_deg;
                    break;
                case sim::SegmentType::kClothoid:
                    // Clothoid curvature is signed and runs linearly between its ends, so bounding
                    // both ends bounds the whole piece.
                    EXPECT_LE(std::fabs(s.curvature_end_per_m), 1.0 / limits.min_radius_m);
                    EXPECT_LE(std::fabs(s.curvature_start_per_m), 1.0 / limits.min_radius_m);
                    // Mean curvature times length is the heading change in radians: 1 m going from
                    // 0 to 1 per m turns 0.5 rad, about 28.6 degrees.
                    turn += 0.5 * s.length_m * (s.curvature_start_per_m + s.curvature_end_per_m) *
                            180.0 / kPi;
                    break;
            }
        }
        // Left and right bends cancel, so a simple counter-clockwise loop sums to +360; a figure
        // eight would give 0.
        EXPECT_NEAR(turn, 360.0, 1e-6);
        EXPECT_GE(track.length_m(), limits.min_length_m);
        EXPECT_LE(track.length_m(), limits.max_length_m);
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        track.bounds(&x0, &y0, &x1, &y1);
        EXPECT_LE(x1 - x0, limits.max_extent_m);
        EXPECT_LE(y1 - y0, limits.max_extent_m);
        const auto pts = track.centreline(0.1);
        const double near = 2.0 * track.outer_edge_m() + limits.clearance_m;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            for (std::size_t j = i + 1; j < pts.size(); ++j) {
                // The shorter way round the loop: of 200 points, 5 and 195 are 10 steps apart, 1
                // m, not 19 m.
                const double apart = std::min(j - i, pts.size() - (j - i)) * 0.1;
                // Points close along the track are also close in space. A half circle of diameter
                // near is about 1.57 * near long, so its ends are skipped too.
                if (apart < 2.5 * near) {
                    continue;
                }
                const double dist = std::hypot(pts[i].x_m - pts[j].x_m, pts[i].y_m - pts[j].y_m);
                if (dist < near) {
                    // Taking the remainder by pi ignores the direction of travel: headings of 10
                    // and 175 degrees meet at 15. Branches running side by side give about 0 and
                    // fail.
                    const double angle =
                        std::fabs(std::remainder(pts[i].heading_rad - pts[j].heading_rad, kPi));
                    EXPECT_GE(angle * 180.0 / kPi, limits.min_crossing_deg - 1.0)
                        << "branches at s " << i * 0.1 << " and " << j * 0.1 << " m";
                }
            }
        }
    }
}

}  // namespace
