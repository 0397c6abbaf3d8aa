/*
 * Turns a list of fault descriptions into changes to what a row of ground points on the track
 * reflects and how brightly it is lit. The constructor sorts the faults by kind into lists of
 * gaps, crossings, glares and shadows plus one optional lighting gradient. Later, apply() places
 * each stretch between neighbouring points along and across the track, then runs through those
 * lists. Reflectance faults adjust the means the caller passes in, while lighting faults go to a
 * separate output. The track's length, widths and reflectances are copied at construction, so
 * apply() needs only a projection and the points.
 */
#include "simworld/scene_faults.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Share of the interval between a and b (in either order) that lies within [lo, hi].
double covered(double a, double b, double lo, double hi) {
    const double from = std::min(a, b);
    const double to = std::max(a, b);
    // An interval of almost no width would divide by nearly zero below, so it counts as a point:
    // wholly in or wholly out.
    if (to - from < 1e-12) {
        return from >= lo && from <= hi ? 1.0 : 0.0;
    }
    // For a = 0.19, b = 0.23 and the range 0.20 to 0.22 the overlap is 0.02 of 0.04, a share of
    // 0.5. Disjoint ranges give a negative overlap and so 0.
    const double overlap = std::min(to, hi) - std::max(from, lo);
    return overlap > 0.0 ? overlap / (to - from) : 0.0;
}

}  // namespace

SceneFaults::SceneFaults(const Track& track, const std::vector<Fault>& faults)
    : length_m_(track.length_m()),
      half_width_m_(track.half_width_m()),
      line_width_m_(track.outer_edge_m() - track.half_width_m()),
      surface_(track.description().surface_reflectance),
      line_(track.description().line_reflectance) {
    for (const Fault& f : faults) {
        if (f.kind == "border_gap") {
            // A count that rounds to 0 or less still makes one gap.
            const int count = std::max(1, static_cast<int>(std::lround(f.get("count"))));
            for (int i = 0; i < count; ++i) {
                gaps_.push_back({f.get("side") == 0.0, f.get("at_m") + i * f.get("spacing_m"),
                                 f.get("length_m")});
            }
        } else if (f.kind == "border_missing") {
            gaps_.push_back({f.get("side") == 0.0, f.get("at_m"), f.get("length_m")});
        } else if (f.kind == "crossing") {
            const TrackPoint p = track.point_at(f.get("at_m"));
            // The crossing piece's direction is our heading at that place turned by the fault's
            // angle, kept as a unit vector so that dot and cross products give metres.
            const double a = p.heading_rad + f.get("angle_deg") * kPi / 180.0;
            Crossing c{p.x_m, p.y_m, std::cos(a), std::sin(a), 0.0, {}};
            // Its piece reaches across our surface and lines, and as far again beyond.
            c.reach_m = 2.0 * track.outer_edge_m() /
                        std::max(0.1, std::sin(f.get("angle_deg") * kPi / 180.0));
            // Distance from the axis to the middle of a border line, so the crossing piece has the
            // same width as our track.
            const double half = track.half_width_m() + 0.5 * line_width_m_;
            if (f.get("lines") >= 2.0) {
                c.line_offsets_m = {-half, half};
            } else {
                c.line_offsets_m = {0.0};
            }
            crossings_.push_back(c);
        } else if (f.kind == "glare") {
            glares_.push_back({f.get("at_m"), f.get("length_m"), f.get("offset_m"),
                               f.get("width_m"), f.get("strength")});
        } else if (f.kind == "shadow") {
            shadows_.push_back({f.get("at_m"), f.get("length_m"), f.get("light")});
        } else if (f.kind == "lighting_gradient") {
            gradient_ = true;
            gradient_values_ = {f.get("start"), f.get("end")};
        }
    }
}

// Tests the half-open stretch from from_m on, across the lap seam too: on a 10 m track with from_m
// 9.5 and length_m 1, s = 0.2 gives -9.3, wrapped to 0.7, which is inside.
bool SceneFaults::within(double s, double from_m, double length_m) const {
    double d = std::fmod(s - from_m, length_m_);
    if (d < 0.0) {
        d += length_m_;
    }
    return d < length_m;
}

// Works on the points - 1 stretches between neighbours: means must already hold the plain track's
// values and is changed in place, light is overwritten. The view must be the projection of the
// middle point, as the other points are placed relative to it.
void SceneFaults::apply(const TrackProjection& view, const double* xs, const double* ys, int points,
                        double* means, double* light) const {
    const int mid = points / 2;
    const double tx = std::cos(view.heading_rad);
    const double ty = std::sin(view.heading_rad);
    // Each ground point's place on the track: along (s) and across (offset, left positive).
    double s[256];
    double offset[256];
    const int n = std::min(points, 256);
    for (int k = 0; k < n; ++k) {
        const double dx = xs[k] - xs[mid];
        const double dy = ys[k] - ys[mid];
        // The track is taken as straight across the row: the step from the middle point is split
        // into parts along and to the left of the heading.
        s[k] = view.s_m + dx * tx + dy * ty;
        offset[k] = view.offset_m - dx * ty + dy * tx;
    }
    const double lo_left = half_width_m_;
    const double hi_left = half_width_m_ + line_width_m_;
    for (int j = 0; j + 1 < n; ++j) {
        const double sj = 0.5 * (s[j] + s[j + 1]);
        double m = means[j];
        double l = 1.0;
        for (const Gap& g : gaps_) {
            if (!within(sj, g.from_m, g.length_m)) {
                continue;
            }
            const double share = g.left ? covered(offset[j], offset[j + 1], lo_left, hi_left)
                                        : covered(offset[j], offset[j + 1], -hi_left, -lo_left);
            m += share * (surface_ - line_);
        }
        for (const Crossing& c : crossings_) {
            const double ax = xs[j] - c.x_m;
            const double ay = ys[j] - c.y_m;
            const double bx = xs[j + 1] - c.x_m;
            const double by = ys[j + 1] - c.y_m;
            const double along = 0.5 * ((ax + bx) * c.dx + (ay + by) * c.dy);
            if (std::fabs(along) > c.reach_m) {
                continue;
            }
            // Distances across the crossing piece's axis.
            const double da = -ax * c.dy + ay * c.dx;
            const double db = -bx * c.dy + by * c.dx;
            double share = 0.0;
            for (double o : c.line_offsets_m) {
                share += covered(da, db, o - 0.5 * line_width_m_, o + 0.5 * line_width_m_);
            }
            // The line bands can together claim more than the whole stretch, and a share above 1
            // would make the blend below overshoot.
            share = std::min(share, 1.0);
            // The crossing's line hides what lies beneath, so this blends over the result of the
            // gaps, and glare is added on top afterwards.
            m = m * (1.0 - share) + line_ * share;
        }
        for (const Glare& g : glares_) {
            if (within(sj, g.from_m, g.length_m)) {
                m += g.strength * covered(offset[j], offset[j + 1], g.offset_m - 0.5 * g.width_m,
                                          g.offset_m + 0.5 * g.width_m);
            }
        }
        for (const Shadow& sh : shadows_) {
            if (within(sj, sh.from_m, sh.length_m)) {
                l *= sh.light;
            }
        }
        if (gradient_) {
            // fmod keeps the sign of sj, and a row near the start can reach back to a negative s;
            // adding 1 puts it at the end of the lap.
            double f = std::fmod(sj, length_m_) / length_m_;
            if (f < 0.0) {
                f += 1.0;
            }
            l *= gradient_values_.start + (gradient_values_.end - gradient_values_.start) * f;
        }
        means[j] = m;
        light[j] = l;
    }
}

}  // namespace sim
