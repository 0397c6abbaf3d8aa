// The built form of a track: the centreline as a chain of short pieces (straights and arcs of at
// most 30 degrees), and a grid over the ground listing the pieces near each cell.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "simworld/track.h"

namespace sim::detail {

struct Piece {
    bool arc = false;
    double s0 = 0.0;                      // arc length at the start
    double length = 0.0;                  // > 0
    double x0 = 0.0, y0 = 0.0, h0 = 0.0;  // start point and heading
    double x1 = 0.0, y1 = 0.0;            // end point
    double dx = 1.0, dy = 0.0;            // straight: unit direction
    double curvature = 0.0;               // arc: signed, left positive
    double cx = 0.0, cy = 0.0;            // arc: centre
    double radius = 0.0;                  // arc: 1 / |curvature|
    double sign = 1.0;                    // arc: +1 turning left, -1 right
    double r0x = 0.0, r0y = 0.0;          // arc: unit radial vectors (centre to start, to end)
    double r1x = 0.0, r1y = 0.0;

    // The centreline point `t` metres from the piece's start, with its heading (unwrapped).
    void point_at(double t, double* x, double* y, double* heading) const {
        if (arc) {
            const double h = h0 + curvature * t;
            *x = cx + radius * sign * std::sin(h);
            *y = cy - radius * sign * std::cos(h);
            *heading = h;
        } else {
            *x = x0 + t * dx;
            *y = y0 + t * dy;
            *heading = h0;
        }
    }
};

// Where a ground point is relative to one piece.
struct PieceDistance {
    double distance = 0.0;  // to the nearest point of the piece (its ends included)
    double offset = 0.0;    // signed distance from the piece's line or circle, left positive
    double t = 0.0;         // arc length from the piece's start of the nearest point
    bool inside = false;    // the nearest point lies between the piece's ends
};

struct TrackGeometry {
    TrackDescription description;
    std::vector<Piece> pieces;
    double length = 0.0;
    double half_width = 0.0;
    double outer_edge = 0.0;
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;  // lines included

    // The grid: cell (i, j) covers [min_x + i c, +c) x [min_y + j c, +c); its pieces are
    // cell_pieces[cell_start[k] .. cell_start[k + 1]). A cell is "crossing" when its pieces
    // belong to more than one stretch of the centreline (the track crosses itself there).
    double cell = 0.25;
    double inv_cell = 4.0;
    double grid_x0 = 0.0, grid_y0 = 0.0;
    int cols = 0, rows = 0;
    std::vector<uint32_t> cell_start;
    std::vector<uint16_t> cell_pieces;
    std::vector<uint8_t> cell_crossing;

    // The arc length `t` only when asked for (it costs an atan2 on arcs).
    PieceDistance distance_to(const Piece& p, double x, double y, bool with_t = false) const;
    // Signed offset of (x, y) from the piece's line or circle (not clamped to its ends).
    static double offset_from(const Piece& p, double x, double y);
    // Index of the cell containing (x, y), or -1 outside the grid.
    int cell_of(double x, double y) const;
    double reflectance_at_distance(double distance) const;
};

}  // namespace sim::detail
