// The built-in tracks.
//
// Most are a half that turns 180 degrees, driven twice: the second half is the first turned
// half a revolution, so the track closes exactly whatever the half's shape.
#include <cmath>
#include <string>
#include <vector>

#include "simworld/track.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Short names for the segments of the tracks below.
const auto straight = &straight_segment;
const auto arc = &arc_segment;
const auto clothoid = &clothoid_segment;

// A curve of `turn_deg` (left positive) on `radius_m`, entered and left through clothoids of
// `transition_m`; the arc between them turns what the clothoids leave.
void add_curve(std::vector<TrackSegment>& out, double radius_m, double turn_deg,
               double transition_m) {
    const double sign = turn_deg > 0.0 ? 1.0 : -1.0;
    const double k = sign / radius_m;
    const double clothoid_turn_deg = 0.5 * transition_m / radius_m * 180.0 / kPi;
    out.push_back(clothoid(transition_m, 0.0, k));
    out.push_back(arc(radius_m, turn_deg - 2.0 * sign * clothoid_turn_deg));
    out.push_back(clothoid(transition_m, k, 0.0));
}

std::vector<TrackSegment> twice(const std::vector<TrackSegment>& half) {
    std::vector<TrackSegment> all = half;
    all.insert(all.end(), half.begin(), half.end());
    return all;
}

// A long straight, a jog to the right and back, and a wide hairpin with transitions; twice.
// About 26 m; the firmware's start-up preset drives it at 2.8 to 4.2 m/s.
TrackDescription default_track() {
    std::vector<TrackSegment> half;
    half.push_back(straight(3.0));
    add_curve(half, 2.5, -25.0, 0.4);
    half.push_back(straight(0.6));
    add_curve(half, 2.5, 25.0, 0.4);
    half.push_back(straight(1.5));
    add_curve(half, 2.0, 180.0, 0.6);
    half.push_back(straight(0.5));
    TrackDescription d;
    d.name = "default";
    d.segments = twice(half);
    return d;
}

// Long straights into 0.8 m hairpins: the car arrives too fast for them at the fast presets.
TrackDescription tight_track() {
    std::vector<TrackSegment> half;
    half.push_back(straight(4.0));
    half.push_back(arc(0.8, 180.0));
    TrackDescription d;
    d.name = "tight";
    d.segments = twice(half);
    return d;
}

// A left-right-left chicane on each straight and wide turns at the ends.
TrackDescription chicane_track() {
    std::vector<TrackSegment> half;
    half.push_back(straight(2.0));
    add_curve(half, 1.8, 30.0, 0.3);
    add_curve(half, 1.8, -60.0, 0.3);
    add_curve(half, 1.8, 30.0, 0.3);
    half.push_back(straight(1.5));
    add_curve(half, 2.0, 180.0, 0.5);
    TrackDescription d;
    d.name = "chicane";
    d.segments = twice(half);
    return d;
}

// Two 270-degree loops joined by straights that cross at right angles in the middle.
TrackDescription figure8_track() {
    const double r = 2.0;
    const double c = r * std::sqrt(2.0);  // loop centres at (-c, 0) and (c, 0)
    TrackDescription d;
    d.name = "figure8";
    // Start halfway round the left loop (its leftmost point), heading down.
    d.start.x_m = -c - r;
    d.start.y_m = 0.0;
    d.start.heading_rad = -kPi / 2.0;
    d.segments = {arc(r, 135.0), straight(2.0 * r), arc(r, -270.0), straight(2.0 * r),
                  arc(r, 135.0)};
    return d;
}

}  // namespace

TrackSegment straight_segment(double length_m) {
    TrackSegment s;
    s.type = SegmentType::kStraight;
    s.length_m = length_m;
    return s;
}

TrackSegment arc_segment(double radius_m, double angle_deg) {
    TrackSegment s;
    s.type = SegmentType::kArc;
    s.radius_m = radius_m;
    s.angle_deg = angle_deg;
    return s;
}

TrackSegment clothoid_segment(double length_m, double from_per_m, double to_per_m) {
    TrackSegment s;
    s.type = SegmentType::kClothoid;
    s.length_m = length_m;
    s.curvature_start_per_m = from_per_m;
    s.curvature_end_per_m = to_per_m;
    return s;
}

std::vector<std::string> builtin_track_names() {
    return {"default", "tight", "chicane", "figure8"};
}

bool builtin_track(const std::string& name, Track* track) {
    TrackDescription d;
    if (name == "default") {
        d = default_track();
    } else if (name == "tight") {
        d = tight_track();
    } else if (name == "chicane") {
        d = chicane_track();
    } else if (name == "figure8") {
        d = figure8_track();
    } else {
        return false;
    }
    std::string error;
    return make_track(d, track, &error);
}

}  // namespace sim
