// Track geometry: building the centreline's pieces and the ground grid, and the queries the
// world asks many times per simulated second (reflectance, projection).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "simworld/track.h"
#include "track_geometry.h"

namespace sim {

namespace detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// Pieces are short enough for the grid to list few per cell, and arcs stay below a half turn
// so the sector test works with two cross products.
constexpr double kMaxArcPieceRad = kPi / 6.0;
constexpr double kMaxArcPieceM = 0.5;
constexpr double kClothoidPieceM = 0.1;
constexpr std::size_t kMaxPieces = 60000;  // grid cells index pieces with 16 bits

// The closing point must meet the start within these.
constexpr double kCloseDistanceM = 0.02;
constexpr double kCloseHeadingRad = kPi / 180.0;

// Plain sqrt: std::hypot's care for overflow costs several times more, and track coordinates
// are metres.
double distance(double dx, double dy) {
    return std::sqrt(dx * dx + dy * dy);
}

// Brings an angle into the range from -pi up to but not including pi: 3.5 becomes about -2.78.
// fmod keeps the sign of its input, hence the added turn for negative values.
double wrap_angle(double a) {
    a = std::fmod(a + kPi, kTwoPi);
    if (a < 0.0) {
        a += kTwoPi;
    }
    return a - kPi;
}

// Builds a straight or an arc from its start pose, and stores the end point and direction vectors
// so that distance queries need no sine or cosine. Positive curvature turns left.
Piece make_piece(double s0, double x, double y, double h, double length, double curvature) {
    Piece p;
    p.s0 = s0;
    p.length = length;
    p.x0 = x;
    p.y0 = y;
    p.h0 = h;
    // Below this the radius would exceed a million kilometres, and the centre-based formulas would
    // lose their precision, so the piece is treated as straight.
    if (std::fabs(curvature) < 1e-9) {
        p.arc = false;
        p.dx = std::cos(h);
        p.dy = std::sin(h);
        p.x1 = x + length * p.dx;
        p.y1 = y + length * p.dy;
        return p;
    }
    p.arc = true;
    p.curvature = curvature;
    p.sign = curvature > 0.0 ? 1.0 : -1.0;
    p.radius = 1.0 / std::fabs(curvature);
    // The centre lies one radius to the left of the start for a left turn and to the right for a
    // right turn.
    p.cx = x - p.sign * p.radius * std::sin(h);
    p.cy = y + p.sign * p.radius * std::cos(h);
    // Unit vectors from the centre to the piece's start and, below, to its end. They bound the
    // sector that distance_to tests.
    p.r0x = p.sign * std::sin(h);
    p.r0y = -p.sign * std::cos(h);
    const double h1 = h + curvature * length;
    p.r1x = p.sign * std::sin(h1);
    p.r1y = -p.sign * std::cos(h1);
    p.x1 = p.cx + p.radius * p.r1x;
    p.y1 = p.cy + p.radius * p.r1y;
    return p;
}

// Not wrapped: headings add up along the track, and make_track wraps the total when it checks the
// closure.
double end_heading(const Piece& p) {
    return p.arc ? p.h0 + p.curvature * p.length : p.h0;
}

std::string format_number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

}  // namespace

// Gives the nearest point of one piece: its distance, its place t along the piece, and the signed
// offset, left positive. inside is set only when that point is not a clamped end. For an arc, t is
// worked out inside the sector only if with_t asks for it.
PieceDistance TrackGeometry::distance_to(const Piece& p, double x, double y, bool with_t) const {
    PieceDistance d;
    if (!p.arc) {
        const double vx = x - p.x0;
        const double vy = y - p.y0;
        const double t = vx * p.dx + vy * p.dy;
        // The cross product with the unit direction is the distance to the endless line through
        // the piece, so off the ends it can be smaller than the distance itself.
        d.offset = p.dx * vy - p.dy * vx;
        if (t < 0.0) {
            d.t = 0.0;
            d.distance = std::sqrt(vx * vx + vy * vy);
        } else if (t > p.length) {
            d.t = p.length;
            d.distance = distance(x - p.x1, y - p.y1);
        } else {
            d.t = t;
            d.distance = std::fabs(d.offset);
            d.inside = true;
        }
        return d;
    }
    const double ux = x - p.cx;
    const double uy = y - p.cy;
    const double rho = std::sqrt(ux * ux + uy * uy);
    // In a left turn the centre is on the left, so a point nearer to it than the radius has a
    // positive offset; the sign flips this for right turns.
    d.offset = p.sign * (p.radius - rho);
    // Both products are at least 0 when the point's direction from the centre lies between the
    // start and end vectors. This holds only for arcs below a half turn, which the piece limits
    // ensure.
    const double after_start = p.sign * (p.r0x * uy - p.r0y * ux);
    const double before_end = p.sign * (ux * p.r1y - uy * p.r1x);
    if (after_start >= 0.0 && before_end >= 0.0) {
        d.inside = true;
        d.distance = std::fabs(p.radius - rho);
        // atan2 is the costly part, so searches that only compare distances leave it out and t is
        // found once for the winner.
        if (with_t) {
            // The angle swept since the start times the radius: 0.5 rad into a 2 m arc is t = 1 m.
            // Rounding at the ends can push it slightly out of range, hence the clamp.
            d.t = p.radius * std::atan2(after_start, p.r0x * ux + p.r0y * uy);
            d.t = std::clamp(d.t, 0.0, p.length);
        }
        return d;
    }
    const double d0 = distance(x - p.x0, y - p.y0);
    const double d1 = distance(x - p.x1, y - p.y1);
    // Outside the sector the nearest point of the arc is one of its two ends; a tie goes to the
    // start.
    if (d0 <= d1) {
        d.distance = d0;
        d.t = 0.0;
    } else {
        d.distance = d1;
        d.t = p.length;
    }
    return d;
}

// Signed offset from the piece extended past its ends, as an endless line or a full circle.
// mean_reflectance uses it to measure both ends of a stretch against the same piece.
double TrackGeometry::offset_from(const Piece& p, double x, double y) {
    if (!p.arc) {
        return p.dx * (y - p.y0) - p.dy * (x - p.x0);
    }
    return p.sign * (p.radius - distance(x - p.cx, y - p.cy));
}

int TrackGeometry::cell_of(double x, double y) const {
    const double fx = (x - grid_x0) * inv_cell;
    const double fy = (y - grid_y0) * inv_cell;
    // Written as a negated test so that a NaN coordinate also gives -1; it must come before the
    // casts, which are undefined for values that don't fit an int.
    if (!(fx >= 0.0 && fy >= 0.0 && fx < cols && fy < rows)) {
        return -1;
    }
    return static_cast<int>(fy) * cols + static_cast<int>(fx);
}

// A point exactly on the inner edge counts as line and one exactly on the outer edge as floor, so
// the three bands neither overlap nor leave a hole.
double TrackGeometry::reflectance_at_distance(double distance) const {
    if (distance < half_width) {
        return description.surface_reflectance;
    }
    if (distance < outer_edge) {
        return description.line_reflectance;
    }
    return description.floor_reflectance;
}

namespace {

// Lists every piece in every cell that holds a point within `reach` of it.
void build_grid(TrackGeometry& g) {
    // The extra 2 cm keeps rounding from dropping a piece that lies right at the outer edge.
    const double reach = g.outer_edge + 0.02;
    g.inv_cell = 1.0 / g.cell;
    // One spare cell on each side, matched by the + 2 in the counts below, keeps the discs around
    // border points within the grid.
    g.grid_x0 = g.min_x - g.cell;
    g.grid_y0 = g.min_y - g.cell;
    g.cols = static_cast<int>(std::ceil((g.max_x - g.min_x) / g.cell)) + 2;
    g.rows = static_cast<int>(std::ceil((g.max_y - g.min_y) / g.cell)) + 2;
    const std::size_t cells = static_cast<std::size_t>(g.cols) * static_cast<std::size_t>(g.rows);
    std::vector<std::vector<uint16_t>> lists(cells);
    const double step = 0.05;
    // A piece is walked in steps of at most 5 cm, so a point on it is at most half a step from a
    // sample. Widening the disc by that half step means no cell within reach is missed between
    // samples.
    const double radius = reach + step / 2.0;
    for (std::size_t index = 0; index < g.pieces.size(); ++index) {
        const Piece& p = g.pieces[index];
        const int samples = static_cast<int>(std::ceil(p.length / step));
        for (int k = 0; k <= samples; ++k) {
            const double t = p.length * k / samples;
            double x = 0.0;
            double y = 0.0;
            double heading = 0.0;
            p.point_at(t, &x, &y, &heading);
            const int i0 = std::max(0, static_cast<int>((x - radius - g.grid_x0) / g.cell));
            const int i1 =
                std::min(g.cols - 1, static_cast<int>((x + radius - g.grid_x0) / g.cell));
            const int j0 = std::max(0, static_cast<int>((y - radius - g.grid_y0) / g.cell));
            const int j1 =
                std::min(g.rows - 1, static_cast<int>((y + radius - g.grid_y0) / g.cell));
            for (int j = j0; j <= j1; ++j) {
                for (int i = i0; i <= i1; ++i) {
                    const double cx0 = g.grid_x0 + i * g.cell;
                    const double cy0 = g.grid_y0 + j * g.cell;
                    // The clamp finds the cell's point nearest to the sample, so nx and ny are 0
                    // when the sample is inside the cell. This drops corner cells that the square
                    // range takes in but the disc does not touch.
                    const double nx = std::clamp(x, cx0, cx0 + g.cell) - x;
                    const double ny = std::clamp(y, cy0, cy0 + g.cell) - y;
                    if (nx * nx + ny * ny > radius * radius) {
                        continue;
                    }
                    auto& list = lists[static_cast<std::size_t>(j * g.cols + i)];
                    // Pieces are handled in rising order, so a repeat from the same piece can only
                    // be the last entry.
                    if (list.empty() || list.back() != index) {
                        list.push_back(static_cast<uint16_t>(index));
                    }
                }
            }
        }
    }
    // The lists are packed end to end in cell_pieces: cell c owns the entries from cell_start[c]
    // up to cell_start[c + 1]. The one extra entry gives the last cell its end.
    g.cell_start.assign(cells + 1, 0);
    g.cell_crossing.assign(cells, 0);
    g.cell_pieces.clear();
    const std::size_t n = g.pieces.size();
    for (std::size_t c = 0; c < cells; ++c) {
        auto& list = lists[c];
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        g.cell_start[c] = static_cast<uint32_t>(g.cell_pieces.size());
        g.cell_pieces.insert(g.cell_pieces.end(), list.begin(), list.end());
        // One stretch of the centreline: at most one gap in the cyclic order of indices.
        int gaps = 0;
        // With 100 pieces, the list 0, 1, 99 has one gap (1 to 99), as 99 runs on to 0, so it is a
        // single stretch over the lap seam. The list 10, 11, 50, 51 has two gaps, so separate
        // parts of the track meet in this cell.
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::size_t next = list[(k + 1) % list.size()];
            if ((list[k] + 1) % n != next) {
                ++gaps;
            }
        }
        g.cell_crossing[c] = list.size() > 1 && gaps > 1 ? 1 : 0;
    }
    g.cell_start[cells] = static_cast<uint32_t>(g.cell_pieces.size());
}

bool check_number(double v, const std::string& where, const char* what, std::string* error) {
    if (!std::isfinite(v)) {
        *error = where + what + " must be a finite number";
        return false;
    }
    return true;
}

}  // namespace

}  // namespace detail

using detail::Piece;
using detail::TrackGeometry;

namespace {
// Far beyond any real track; they keep the ground grid small.
constexpr double kMaxWidthM = 5.0;
constexpr double kMaxLineWidthM = 1.0;
}  // namespace

// Checks the description, chains its segments into pieces, checks that they close into a loop,
// then builds the ground grid. On failure it returns false with a reason in error, which may be
// null, and leaves the track as it was.
bool make_track(const TrackDescription& d, Track* track, std::string* error) {
    std::string scratch;
    if (error == nullptr) {
        error = &scratch;
    }
    // The finite checks come first because a NaN would slip through the range comparisons below,
    // each of which is false for it.
    if (!detail::check_number(d.width_m, "", "width_m", error) ||
        !detail::check_number(d.line_width_m, "", "line_width_m", error) ||
        !detail::check_number(d.start.x_m, "start: ", "x_m", error) ||
        !detail::check_number(d.start.y_m, "start: ", "y_m", error) ||
        !detail::check_number(d.start.heading_rad, "start: ", "heading", error)) {
        return false;
    }
    if (d.width_m <= 0.0 || d.width_m > kMaxWidthM) {
        *error = "width_m must be above 0 and at most " + detail::format_number(kMaxWidthM) + " m";
        return false;
    }
    if (d.line_width_m <= 0.0 || d.line_width_m > kMaxLineWidthM) {
        *error = "line_width_m must be above 0 and at most " +
                 detail::format_number(kMaxLineWidthM) + " m";
        return false;
    }
    const struct {
        const char* name;
        double value;
    } reflectances[] = {{"surface", d.surface_reflectance},
                        {"line", d.line_reflectance},
                        {"floor", d.floor_reflectance}};
    for (const auto& r : reflectances) {
        // The negated form rejects NaN too, so these values need no separate finite check.
        if (!(r.value >= 0.0 && r.value <= 1.0)) {
            *error = std::string("reflectance: ") + r.name + " must be between 0 and 1";
            return false;
        }
    }
    if (d.segments.empty()) {
        *error = "the track has no segments";
        return false;
    }

    auto g = std::make_shared<TrackGeometry>();
    g->description = d;
    g->half_width = d.width_m / 2.0;
    g->outer_edge = g->half_width + d.line_width_m;
    // A tighter bend would put its centre inside the track's own outer edge, and the inner border
    // would fold over itself. Arcs get the same limit through their radius.
    const double max_curvature = 1.0 / g->outer_edge;

    double x = d.start.x_m;
    double y = d.start.y_m;
    double h = d.start.heading_rad;
    double s = 0.0;
    // Appends one piece at the current pose and moves the pose to its end, so each piece starts
    // where the last one stopped and s0 rises along the vector. point_at's binary search relies on
    // that order.
    auto add = [&](double length, double curvature) {
        g->pieces.push_back(detail::make_piece(s, x, y, h, length, curvature));
        const Piece& p = g->pieces.back();
        x = p.x1;
        y = p.y1;
        h = detail::end_heading(p);
        s += length;
    };

    // Checks that `count` more pieces fit (before any is made: a huge segment must not run
    // away with memory or time).
    auto pieces_for = [&](double count, const std::string& where, int* n) {
        // Compared as doubles, because a huge segment can give a count that doesn't fit an int;
        // the cast below is reached only once the count is known to be small.
        if (count + static_cast<double>(g->pieces.size()) >
            static_cast<double>(detail::kMaxPieces)) {
            *error = where + "the track is too long to draw (more than " +
                     std::to_string(detail::kMaxPieces) + " pieces)";
            return false;
        }
        if (n != nullptr) {
            *n = static_cast<int>(count);
        }
        return true;
    };

    for (std::size_t i = 0; i < d.segments.size(); ++i) {
        const TrackSegment& seg = d.segments[i];
        const std::string where = "segment " + std::to_string(i + 1) + ": ";
        if (!detail::check_number(seg.length_m, where, "length_m", error) ||
            !detail::check_number(seg.radius_m, where, "radius_m", error) ||
            !detail::check_number(seg.angle_deg, where, "angle_deg", error) ||
            !detail::check_number(seg.curvature_start_per_m, where, "curvature_start_per_m",
                                  error) ||
            !detail::check_number(seg.curvature_end_per_m, where, "curvature_end_per_m", error)) {
            return false;
        }
        switch (seg.type) {
            case SegmentType::kStraight: {
                if (seg.length_m <= 0.0) {
                    *error = where + "length must be positive";
                    return false;
                }
                add(seg.length_m, 0.0);
                break;
            }
            case SegmentType::kArc: {
                if (seg.radius_m <= 0.0) {
                    *error = where + "radius must be positive";
                    return false;
                }
                // Equality is allowed: the inner edge line then shrinks to the arc's centre.
                if (seg.radius_m < g->outer_edge) {
                    *error = where + "radius " + detail::format_number(seg.radius_m) +
                             " m is below the track's half width with its line (" +
                             detail::format_number(g->outer_edge) + " m)";
                    return false;
                }
                if (seg.angle_deg == 0.0) {
                    *error = where + "angle must not be 0";
                    return false;
                }
                if (std::fabs(seg.angle_deg) > 360.0) {
                    *error = where + "angle must be at most 360 degrees either way";
                    return false;
                }
                const double angle = seg.angle_deg * detail::kPi / 180.0;
                const double length = seg.radius_m * std::fabs(angle);
                int n = 0;
                // Takes the stricter of the two limits. For 45 degrees at a radius of 2 m, the
                // angle asks for 2 pieces and the 1.57 m length for 4, so 4 are made.
                if (!pieces_for(
                        std::max({1.0, std::ceil(std::fabs(angle) / detail::kMaxArcPieceRad),
                                  std::ceil(length / detail::kMaxArcPieceM)}),
                        where, &n)) {
                    return false;
                }
                // The sign of the angle picks the side: positive turns left. Length stays positive
                // either way.
                const double curvature = (angle > 0.0 ? 1.0 : -1.0) / seg.radius_m;
                for (int k = 0; k < n; ++k) {
                    add(length / n, curvature);
                }
                break;
            }
            case SegmentType::kClothoid: {
                if (seg.length_m <= 0.0) {
                    *error = where + "length must be positive";
                    return false;
                }
                if (std::fabs(seg.curvature_start_per_m) > max_curvature ||
                    std::fabs(seg.curvature_end_per_m) > max_curvature) {
                    *error = where + "curvature above " + detail::format_number(max_curvature) +
                             " per m (a radius below the track's half width with its line)";
                    return false;
                }
                // A chain of short arcs whose curvature follows the clothoid's linear law (each
                // takes the curvature at its middle, so the heading change is exact).
                int n = 0;
                // Even a very short clothoid gets 4 pieces, so its change of curvature is still
                // followed in steps.
                if (!pieces_for(std::max(4.0, std::ceil(seg.length_m / detail::kClothoidPieceM)),
                                where, &n)) {
                    return false;
                }
                for (int k = 0; k < n; ++k) {
                    // The middle of piece k as a fraction of the segment: for curvature 0 to 2
                    // over 0.4 m in 4 pieces the values are 0.25, 0.75, 1.25 and 1.75. The heading
                    // turns by 0.4 rad, the same as at the mean curvature of 1.
                    const double f = (k + 0.5) / n;
                    const double curvature =
                        seg.curvature_start_per_m +
                        f * (seg.curvature_end_per_m - seg.curvature_start_per_m);
                    add(seg.length_m / n, curvature);
                }
                break;
            }
        }
        // Straights add their piece without asking first, so the total is checked again after each
        // segment.
        if (!pieces_for(0.0, where, nullptr)) {
            return false;
        }
    }

    const double gap = std::hypot(x - d.start.x_m, y - d.start.y_m);
    // A plain loop turns by a full circle, which wraps to about 0; without the wrap it would count
    // as 360 degrees off.
    const double turn = detail::wrap_angle(h - d.start.heading_rad);
    if (gap > detail::kCloseDistanceM || std::fabs(turn) > detail::kCloseHeadingRad) {
        *error = "the track does not close: it ends " + detail::format_number(gap) +
                 " m from its start, heading " + detail::format_number(turn * 180.0 / detail::kPi) +
                 " degrees off (at most " + detail::format_number(detail::kCloseDistanceM) +
                 " m and " + detail::format_number(detail::kCloseHeadingRad * 180.0 / detail::kPi) +
                 " degree allowed)";
        return false;
    }
    // The length is the sum along the pieces; the small closing gap allowed above is not part of
    // it.
    g->length = s;

    // Bounds: every piece's ends and, for arcs, a few points between.
    g->min_x = g->max_x = d.start.x_m;
    g->min_y = g->max_y = d.start.y_m;
    for (const Piece& p : g->pieces) {
        for (int k = 0; k <= 4; ++k) {
            const double t = p.length * k / 4.0;
            double px = 0.0;
            double py = 0.0;
            double heading = 0.0;
            p.point_at(t, &px, &py, &heading);
            g->min_x = std::min(g->min_x, px);
            g->max_x = std::max(g->max_x, px);
            g->min_y = std::min(g->min_y, py);
            g->max_y = std::max(g->max_y, py);
        }
    }
    // Up to here the box holds only the centreline, so it is widened to take in the surface and
    // the border lines.
    g->min_x -= g->outer_edge;
    g->min_y -= g->outer_edge;
    g->max_x += g->outer_edge;
    g->max_y += g->outer_edge;
    // Estimated in doubles before build_grid allocates a list per cell, so an oversized track
    // fails with a message instead of using up memory.
    const double cells = (g->max_x - g->min_x) * (g->max_y - g->min_y) / (g->cell * g->cell);
    if (cells > 1.0e6) {
        *error = "the track covers too large an area (" +
                 detail::format_number(g->max_x - g->min_x) + " x " +
                 detail::format_number(g->max_y - g->min_y) + " m)";
        return false;
    }
    detail::build_grid(*g);

    // Handed over only when complete, so a Track never sees half-built geometry.
    track->geometry_ = std::move(g);
    return true;
}

// The accessors below use geometry_ without a null check, so a default track has to receive its
// geometry here.
Track::Track() {
    builtin_track("default", this);
}

const TrackDescription& Track::description() const {
    return geometry_->description;
}

const std::string& Track::name() const {
    return geometry_->description.name;
}

double Track::length_m() const {
    return geometry_->length;
}

double Track::half_width_m() const {
    return geometry_->half_width;
}

double Track::outer_edge_m() const {
    return geometry_->outer_edge;
}

// Takes s beyond one lap or below zero: on a 10 m track -1 and 19 both mean 9 m.
TrackPoint Track::point_at(double s_m) const {
    const TrackGeometry& g = *geometry_;
    double s = std::fmod(s_m, g.length);
    if (s < 0.0) {
        s += g.length;
    }
    // Finds the first piece that starts after s; the one before it holds s. With starts at 0, 0.5
    // and 1.0, s = 0.7 finds 1.0, steps back to 0.5 and gives t = 0.2.
    auto it = std::upper_bound(g.pieces.begin(), g.pieces.end(), s,
                               [](double v, const Piece& p) { return v < p.s0; });
    const Piece& p = it == g.pieces.begin() ? g.pieces.front() : *(it - 1);
    const double t = std::clamp(s - p.s0, 0.0, p.length);
    TrackPoint point;
    double heading = 0.0;
    p.point_at(t, &point.x_m, &point.y_m, &heading);
    point.heading_rad = detail::wrap_angle(heading);
    return point;
}

// Looks only at the pieces listed for the point's cell, which is enough because the grid lists
// those within the outer edge. The smallest distance decides, so where the track crosses itself
// the surface of one branch covers the line of the other.
double Track::reflectance(double x_m, double y_m) const {
    const TrackGeometry& g = *geometry_;
    const int c = g.cell_of(x_m, y_m);
    if (c < 0) {
        return g.description.floor_reflectance;
    }
    // Stays infinite for a cell with no pieces, which then reads as floor.
    double best = std::numeric_limits<double>::infinity();
    for (uint32_t k = g.cell_start[c]; k < g.cell_start[c + 1]; ++k) {
        best = std::min(best, g.distance_to(g.pieces[g.cell_pieces[k]], x_m, y_m).distance);
    }
    return g.reflectance_at_distance(best);
}

// Gives the mean reflectance of each stretch between neighbouring points, so it writes points - 1
// values. It walks the row once and carries the last point's piece and offset along, which saves a
// search of the cell at most points. Neighbouring points must be close together, since normally
// only the adjacent pieces are tried.
void Track::mean_reflectance(const double* xs, const double* ys, int points, double* means) const {
    const TrackGeometry& g = *geometry_;
    const double floor = g.description.floor_reflectance;
    // Bands of the signed offset across one piece: floor, line, surface, line, floor.
    const double edges[4] = {-g.outer_edge, -g.half_width, g.half_width, g.outer_edge};
    const double values[5] = {floor, g.description.line_reflectance,
                              g.description.surface_reflectance, g.description.line_reflectance,
                              floor};
    const int n = static_cast<int>(g.pieces.size());

    int prev_piece = -1;
    double prev_offset = 0.0;
    bool prev_crossing = false;
    for (int k = 0; k < points; ++k) {
        const double x = xs[k];
        const double y = ys[k];
        // The piece this point belongs to (if any is near), its signed offset from it, and
        // whether the track crosses itself here. Along one stretch of the track a point a pixel
        // from the previous one belongs to the same piece or a neighbour.
        int piece = -1;
        double offset = 0.0;
        bool crossing = false;
        const int c = g.cell_of(x, y);
        // An empty cell leaves piece at -1: the point is beyond the outer edge, and the next point
        // that has a piece near starts with a full search.
        if (c >= 0 && g.cell_start[c] != g.cell_start[c + 1]) {
            crossing = g.cell_crossing[c] != 0;
            double best = std::numeric_limits<double>::infinity();
            auto consider = [&](int index) {
                const detail::PieceDistance d =
                    g.distance_to(g.pieces[static_cast<std::size_t>(index)], x, y);
                if (d.distance < best) {
                    best = d.distance;
                    piece = index;
                    offset = d.offset;
                }
                return d.inside;
            };
            if (prev_piece >= 0 && !crossing && !prev_crossing) {
                // If the nearest point lies within the previous piece, its neighbours are not
                // tried. Otherwise the next and the previous one are, with the index wrapping
                // between the last piece and piece 0.
                if (!consider(prev_piece)) {
                    consider(prev_piece + 1 < n ? prev_piece + 1 : 0);
                    consider(prev_piece > 0 ? prev_piece - 1 : n - 1);
                }
            } else {
                // With no piece to follow, or near a crossing where the nearest branch can change
                // suddenly, every piece in the cell is compared.
                for (uint32_t i = g.cell_start[c]; i < g.cell_start[c + 1]; ++i) {
                    consider(g.cell_pieces[i]);
                }
            }
        }
        if (k > 0) {
            double mean = floor;
            if (crossing || prev_crossing) {
                // Where branches meet, average a few point samples of the full rule.
                constexpr int kSamples = 4;
                mean = 0.0;
                // The samples sit at 0.125, 0.375, 0.625 and 0.875 of the stretch, the middles of
                // four equal parts.
                for (int j = 0; j < kSamples; ++j) {
                    const double f = (j + 0.5) / kSamples;
                    mean += reflectance(xs[k - 1] + f * (x - xs[k - 1]),
                                        ys[k - 1] + f * (y - ys[k - 1]));
                }
                mean /= kSamples;
            } else if (piece >= 0 || prev_piece >= 0) {
                // One branch: the offset runs linearly across the stretch; integrate the bands.
                double a = prev_offset;
                double b = offset;
                // This point has no piece of its own, so its offset is taken from the previous
                // point's piece, which puts both ends on one scale.
                if (piece < 0) {
                    b = TrackGeometry::offset_from(g.pieces[static_cast<std::size_t>(prev_piece)],
                                                   x, y);
                } else if (prev_piece != piece) {
                    // The previous offset was measured from another piece, so it is measured again
                    // from this one; mixing the two would bend the straight run that the integral
                    // assumes.
                    a = TrackGeometry::offset_from(g.pieces[static_cast<std::size_t>(piece)],
                                                   xs[k - 1], ys[k - 1]);
                }
                if (a > b) {
                    // The mean is the same in either direction, and the loop below needs a rising
                    // interval.
                    std::swap(a, b);
                }
                // A stretch running along the track has almost no spread in offset, and the
                // division by b - a would fail; its whole length lies at one offset instead.
                if (b - a < 1e-12) {
                    mean = g.reflectance_at_distance(std::fabs(a));
                } else {
                    double sum = 0.0;
                    double lo = a;
                    for (int band = 0; band < 5 && lo < b; ++band) {
                        const double hi = band < 4 ? std::min(b, edges[band]) : b;
                        if (hi > lo) {
                            sum += (hi - lo) * values[band];
                            lo = hi;
                        }
                    }
                    mean = sum / (b - a);
                }
            }
            means[k - 1] = mean;
        }
        prev_piece = piece;
        prev_offset = offset;
        prev_crossing = crossing;
    }
}

// Finds the nearest place on the whole track: its piece, s, signed offset and heading. Use
// project_near when the place is roughly known, as this can jump to the other branch at a
// crossing.
TrackProjection Track::project(double x_m, double y_m) const {
    const TrackGeometry& g = *geometry_;
    double best = std::numeric_limits<double>::infinity();
    std::size_t best_piece = 0;
    detail::PieceDistance best_d;
    auto consider = [&](std::size_t index) {
        const detail::PieceDistance d = g.distance_to(g.pieces[index], x_m, y_m);
        if (d.distance < best) {
            best = d.distance;
            best_piece = index;
            best_d = d;
        }
    };
    const int c = g.cell_of(x_m, y_m);
    if (c >= 0) {
        for (uint32_t k = g.cell_start[c]; k < g.cell_start[c + 1]; ++k) {
            consider(g.cell_pieces[k]);
        }
    }
    // The grid lists every piece within the outer edge (and a little) of a cell; farther away
    // the nearest piece may be outside the cell's list.
    if (!(best < g.outer_edge)) {
        // Also covers points outside the grid, where best is still infinite. It visits every
        // piece, so far-off points cost much more than those on the track.
        for (std::size_t i = 0; i < g.pieces.size(); ++i) {
            consider(i);
        }
    }
    const Piece& p = g.pieces[best_piece];
    // The search left t out for arcs, so the winner is measured once more with it.
    best_d = g.distance_to(p, x_m, y_m, true);
    TrackProjection r;
    r.piece = static_cast<int>(best_piece);
    // The end of the last piece is the start of the lap, so s equal to the length becomes 0.
    r.s_m = std::fmod(p.s0 + best_d.t, g.length);
    r.offset_m = best_d.offset;
    r.heading_rad = detail::wrap_angle(p.arc ? p.h0 + p.curvature * best_d.t : p.h0);
    // The offset is measured from the extended piece, so it falls short of the distance only when
    // the nearest point is a clamped end; the margin absorbs rounding.
    if (best_d.distance > std::fabs(best_d.offset) + 1e-9) {
        // Beyond a piece's end (only at a kink where the track closes): the distance is the
        // true offset, with the side of the piece's line.
        r.offset_m = best_d.offset < 0.0 ? -best_d.distance : best_d.distance;
    }
    return r;
}

// Searches only along the track around piece_hint, up to about reach_m each way. This keeps a
// moving point on its own branch where another one crosses: a hint of piece 10 won't jump to piece
// 50 unless the reach extends that far.
TrackProjection Track::project_near(double x_m, double y_m, int piece_hint, double reach_m) const {
    const TrackGeometry& g = *geometry_;
    const int n = static_cast<int>(g.pieces.size());
    // A hint outside the piece range, such as -1 before any place is known, falls back to the full
    // search.
    if (piece_hint < 0 || piece_hint >= n) {
        return project(x_m, y_m);
    }
    double best = std::numeric_limits<double>::infinity();
    int best_piece = piece_hint;
    detail::PieceDistance best_d;
    auto consider = [&](int index) {
        const detail::PieceDistance d =
            g.distance_to(g.pieces[static_cast<std::size_t>(index)], x_m, y_m);
        if (d.distance < best) {
            best = d.distance;
            best_piece = index;
            best_d = d;
        }
    };
    consider(piece_hint);
    double walked = 0.0;
    // The length is added after the piece is tried, so at least one neighbour on each side is
    // tried even with a reach of 0. The bound on k ends the walk after one lap on short tracks.
    for (int k = 1; k < n && walked <= reach_m; ++k) {
        const int i = (piece_hint + k) % n;
        consider(i);
        walked += g.pieces[static_cast<std::size_t>(i)].length;
    }
    walked = 0.0;
    for (int k = 1; k < n && walked <= reach_m; ++k) {
        // The remainder of a negative number is negative in C++, so n is added before the second
        // one: hint 3, k = 5 and n = 10 give -2 and then 8.
        const int i = ((piece_hint - k) % n + n) % n;
        consider(i);
        walked += g.pieces[static_cast<std::size_t>(i)].length;
    }
    const Piece& p = g.pieces[static_cast<std::size_t>(best_piece)];
    // Finishes as project() does, with t for the winner and the same rule past a piece's end, so
    // both report a place in the same way.
    best_d = g.distance_to(p, x_m, y_m, true);
    TrackProjection r;
    r.piece = best_piece;
    r.s_m = std::fmod(p.s0 + best_d.t, g.length);
    r.offset_m = best_d.offset;
    r.heading_rad = detail::wrap_angle(p.arc ? p.h0 + p.curvature * best_d.t : p.h0);
    if (best_d.distance > std::fabs(best_d.offset) + 1e-9) {
        r.offset_m = best_d.offset < 0.0 ? -best_d.distance : best_d.distance;
    }
    return r;
}

// Samples the loop at even spacing, with the step shrunk to fit: 10 m at a step of 0.3 gives 34
// points about 0.294 m apart.
std::vector<TrackPoint> Track::centreline(double step_m) const {
    const double length = geometry_->length;
    // A zero, negative or NaN step falls back to 2 cm.
    const double step = step_m > 0.0 ? step_m : 0.02;
    // Three points are the fewest that still enclose an area, however large the step.
    const auto n = static_cast<std::size_t>(std::max(3.0, std::ceil(length / step)));
    std::vector<TrackPoint> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // i / n stays below 1, so the start is not repeated at the end and whoever draws the loop
        // has to close it.
        points.push_back(point_at(length * static_cast<double>(i) / static_cast<double>(n)));
    }
    return points;
}

void Track::bounds(double* min_x, double* min_y, double* max_x, double* max_y) const {
    *min_x = geometry_->min_x;
    *min_y = geometry_->min_y;
    *max_x = geometry_->max_x;
    *max_y = geometry_->max_y;
}

}  // namespace sim
