// The random track generator.
//
// A draw: 4 to 8 curves whose turns add up to one full turn to the left (each a multiple of 15
// degrees, -150 to 180), on radii between the limits, half of them entered and left through
// clothoids; between two curves a straight or, now and then, a chicane (a left-right or
// right-left pair of arcs). The loop is closed by lengthening or shortening two straights of
// different directions (a 2 x 2 linear system); a draw whose straights cannot close it within
// their limits, or whose branches come too near each other, is discarded and the next one drawn
// from the same seed's sequence.
#include "simworld/random_track.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "simworld/noise.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kClothoidPieceM = 0.1;  // as the track draws them

const auto straight = &straight_segment;
const auto arc = &arc_segment;
const auto clothoid = &clothoid_segment;

struct Cursor {
    double x = 0.0;
    double y = 0.0;
    double h = 0.0;

    void move(double length, double curvature) {
        if (curvature == 0.0) {
            x += length * std::cos(h);
            y += length * std::sin(h);
            return;
        }
        const double h1 = h + length * curvature;
        x += (std::sin(h1) - std::sin(h)) / curvature;
        y -= (std::cos(h1) - std::cos(h)) / curvature;
        h = h1;
    }

    void follow(const TrackSegment& s) {
        switch (s.type) {
            case SegmentType::kStraight:
                move(s.length_m, 0.0);
                break;
            case SegmentType::kArc: {
                const double angle = s.angle_deg * kPi / 180.0;
                move(s.radius_m * std::fabs(angle), (angle > 0.0 ? 1.0 : -1.0) / s.radius_m);
                break;
            }
            case SegmentType::kClothoid: {
                const int n =
                    static_cast<int>(std::max(4.0, std::ceil(s.length_m / kClothoidPieceM)));
                for (int k = 0; k < n; ++k) {
                    const double f = (k + 0.5) / n;
                    move(s.length_m / n, s.curvature_start_per_m +
                                             f * (s.curvature_end_per_m - s.curvature_start_per_m));
                }
                break;
            }
        }
    }
};

double uniform(Random& r, double lo, double hi) {
    return lo + (hi - lo) * r.uniform();
}

int integer(Random& r, int lo, int hi) {
    return lo + static_cast<int>(r.next() % static_cast<uint64_t>(hi - lo + 1));
}

void add_curve(std::vector<TrackSegment>& out, Random& r, const RandomTrackLimits& l,
               double turn_deg) {
    const double radius = uniform(r, l.min_radius_m, l.max_radius_m);
    const double sign = turn_deg > 0.0 ? 1.0 : -1.0;
    const double transition = r.uniform() < 0.5 ? uniform(r, 0.3, 0.6) : 0.0;
    const double clothoid_turn_deg = 0.5 * transition / radius * 180.0 / kPi;
    if (transition > 0.0 && std::fabs(turn_deg) > 2.0 * clothoid_turn_deg + 5.0) {
        const double k = sign / radius;
        out.push_back(clothoid(transition, 0.0, k));
        out.push_back(arc(radius, turn_deg - 2.0 * sign * clothoid_turn_deg));
        out.push_back(clothoid(transition, k, 0.0));
    } else {
        out.push_back(arc(radius, turn_deg));
    }
}

// One draw; false if it does not close within the limits.
bool draw(Random& r, const RandomTrackLimits& l, std::vector<TrackSegment>* out) {
    const int curves = integer(r, 4, 8);
    std::vector<double> turns;
    double sum = 0.0;
    for (int i = 0; i + 1 < curves; ++i) {
        int steps = integer(r, -10, 12);  // 15-degree steps, more left than right
        if (steps == 0) {
            steps = 6;
        }
        turns.push_back(15.0 * steps);
        sum += turns.back();
    }
    const double last = 360.0 - sum;
    if (last < -180.0 || last > 180.0 || std::fabs(last) < 30.0) {
        return false;
    }
    turns.push_back(last);

    std::vector<TrackSegment>& segs = *out;
    segs.clear();
    std::vector<std::size_t> straights;
    straights.push_back(segs.size());
    segs.push_back(straight(uniform(r, l.start_straight_m, l.max_straight_m)));
    for (int i = 0; i < curves; ++i) {
        add_curve(segs, r, l, turns[static_cast<std::size_t>(i)]);
        if (i + 1 < curves && r.uniform() < 0.25) {
            // A chicane: out one way and back, between short straights.
            const double angle = 15.0 * integer(r, 2, 4) * (r.uniform() < 0.5 ? 1.0 : -1.0);
            const double radius = uniform(r, std::max(l.min_radius_m, 1.2), l.max_radius_m);
            segs.push_back(straight(l.min_straight_m));
            segs.push_back(arc(radius, angle));
            segs.push_back(arc(radius, -angle));
        }
        straights.push_back(segs.size());
        segs.push_back(straight(uniform(r, l.min_straight_m, l.max_straight_m)));
    }

    // Where the draw ends, and each straight's direction.
    Cursor c;
    std::vector<double> heading(segs.size());
    for (std::size_t i = 0; i < segs.size(); ++i) {
        heading[i] = c.h;
        c.follow(segs[i]);
    }
    const double ex = -c.x;  // what the straights must add
    const double ey = -c.y;
    // The pair of straights that are most nearly perpendicular closes the gap best.
    double best = 0.0;
    std::size_t bi = 0;
    std::size_t bj = 0;
    for (std::size_t a = 0; a < straights.size(); ++a) {
        for (std::size_t b = a + 1; b < straights.size(); ++b) {
            const double cross = std::sin(heading[straights[b]] - heading[straights[a]]);
            if (std::fabs(cross) > std::fabs(best)) {
                best = cross;
                bi = straights[a];
                bj = straights[b];
            }
        }
    }
    if (std::fabs(best) < 0.5) {
        return false;
    }
    const double ux = std::cos(heading[bi]), uy = std::sin(heading[bi]);
    const double vx = std::cos(heading[bj]), vy = std::sin(heading[bj]);
    const double det = ux * vy - uy * vx;
    const double da = (ex * vy - ey * vx) / det;
    const double db = (ux * ey - uy * ex) / det;
    const double la = segs[bi].length_m + da;
    const double lb = segs[bj].length_m + db;
    const double min_a = bi == 0 ? l.start_straight_m : l.min_straight_m;
    if (la < min_a || lb < l.min_straight_m || la > 2.0 * l.max_straight_m ||
        lb > 2.0 * l.max_straight_m) {
        return false;
    }
    segs[bi].length_m = la;
    segs[bj].length_m = lb;
    return true;
}

bool is_straight_at(const std::vector<double>& straight_from,
                    const std::vector<double>& straight_to, double s) {
    for (std::size_t i = 0; i < straight_from.size(); ++i) {
        if (s >= straight_from[i] && s <= straight_to[i]) {
            return true;
        }
    }
    return false;
}

// Branches keep their distance except where two straights cross steeply.
bool clear_of_itself(const Track& track, const TrackDescription& d, const RandomTrackLimits& l) {
    std::vector<double> from;
    std::vector<double> to;
    double s = 0.0;
    for (const TrackSegment& seg : d.segments) {
        double length = seg.length_m;
        if (seg.type == SegmentType::kArc) {
            length = seg.radius_m * std::fabs(seg.angle_deg) * kPi / 180.0;
        }
        if (seg.type == SegmentType::kStraight) {
            from.push_back(s);
            to.push_back(s + length);
        }
        s += length;
    }
    const double total = track.length_m();
    if (total < l.min_length_m || total > l.max_length_m) {
        return false;
    }
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    track.bounds(&min_x, &min_y, &max_x, &max_y);
    if (max_x - min_x > l.max_extent_m || max_y - min_y > l.max_extent_m) {
        return false;
    }
    const double step = 0.05;
    const std::vector<TrackPoint> pts = track.centreline(step);
    const double near = 2.0 * track.outer_edge_m() + l.clearance_m;
    const auto n = pts.size();
    const double ds = total / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            double apart = static_cast<double>(j - i) * ds;
            apart = std::min(apart, total - apart);
            if (apart < 2.5 * near) {
                continue;  // neighbours along the track
            }
            const double dist = std::hypot(pts[i].x_m - pts[j].x_m, pts[i].y_m - pts[j].y_m);
            if (dist >= near) {
                continue;
            }
            double angle = std::fabs(std::remainder(pts[i].heading_rad - pts[j].heading_rad, kPi));
            angle = angle * 180.0 / kPi;
            const bool crossing = angle >= l.min_crossing_deg &&
                                  is_straight_at(from, to, static_cast<double>(i) * ds) &&
                                  is_straight_at(from, to, static_cast<double>(j) * ds);
            if (!crossing) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

TrackDescription random_track_description(uint64_t seed, const RandomTrackLimits& limits) {
    Random r(seed ^ 0x7A4C0B1D5EEDull);
    for (int attempt = 0; attempt < 100000; ++attempt) {
        TrackDescription d;
        d.name = "random:" + std::to_string(seed);
        d.width_m = limits.width_m;
        if (!draw(r, limits, &d.segments)) {
            continue;
        }
        Track track;
        std::string error;
        if (!make_track(d, &track, &error)) {
            continue;
        }
        if (clear_of_itself(track, d, limits)) {
            return d;
        }
    }
    // Not reached with the limits above (a draw succeeds within a few hundred attempts).
    throw std::runtime_error("random track " + std::to_string(seed) +
                             ": no track within the limits after 100000 draws");
}

Track random_track(uint64_t seed, const RandomTrackLimits& limits) {
    Track track;
    std::string error;
    if (!make_track(random_track_description(seed, limits), &track, &error)) {
        throw std::runtime_error("random track " + std::to_string(seed) + ": " + error);
    }
    return track;
}

}  // namespace sim
