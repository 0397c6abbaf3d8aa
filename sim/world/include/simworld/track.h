// The track: a closed centreline of straights, arcs and clothoids, a bright surface between two
// dark border lines, and the floor beyond.
//
// Geometry: the centreline starts at `start` and is followed segment by segment; a clothoid's
// curvature changes linearly along its length (it is drawn as a chain of short arcs). The
// surface reaches `width_m / 2` to each side of the centreline; a border line of `line_width_m`
// lies outside each edge of the surface; beyond the outer edge of a line is the floor.
// Where the track crosses itself (a figure-eight) the surface of either branch wins over the
// other branch's lines: the lines are interrupted across the crossing, as on a real track.
//
// Tracks are built in (builtin_track) or read from JSON files (load_track_file):
//
//   {
//     "name": "oval",                      optional, default: the file name
//     "width_m": 0.56,                     optional: surface width between the lines
//     "line_width_m": 0.025,               optional
//     "reflectance": {"surface": 0.8, "line": 0.07, "floor": 0.25},   optional
//     "start": {"x_m": 0, "y_m": 0, "heading_deg": 0},                 optional
//     "segments": [
//       {"type": "straight", "length_m": 3.0},
//       {"type": "arc", "radius_m": 1.5, "angle_deg": 180},           angle: left positive
//       {"type": "clothoid", "length_m": 0.6,
//        "curvature_start_per_m": 0, "curvature_end_per_m": 0.8}      left positive
//     ]
//   }
//
// The segments must bring the centreline back to its start (position within 0.02 m, heading
// within 1 degree, modulo full turns).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class SegmentType { kStraight, kArc, kClothoid };

// One segment of the centreline as a track is described.
struct TrackSegment {
    SegmentType type = SegmentType::kStraight;
    double length_m = 0.0;               // straight and clothoid
    double radius_m = 0.0;               // arc
    double angle_deg = 0.0;              // arc: turn, left positive
    double curvature_start_per_m = 0.0;  // clothoid: signed curvature (left positive) at its
    double curvature_end_per_m = 0.0;    // start and at its end
};

struct TrackPoint {
    double x_m = 0.0;
    double y_m = 0.0;
    double heading_rad = 0.0;  // direction of travel, 0 along +x, counter-clockwise positive
};

// Segments for tracks made in code.
TrackSegment straight_segment(double length_m);
TrackSegment arc_segment(double radius_m, double angle_deg);
TrackSegment clothoid_segment(double length_m, double from_per_m, double to_per_m);

// A track as it is described; make_track() checks it and builds its geometry.
struct TrackDescription {
    std::string name = "track";
    double width_m = 0.56;              // surface between the inner edges of the lines
    double line_width_m = 0.025;        // each border line (black tape or paint)
    double surface_reflectance = 0.80;  // white matte board
    double line_reflectance = 0.07;     // black matte tape
    double floor_reflectance = 0.25;    // grey hall floor
    TrackPoint start;
    std::vector<TrackSegment> segments;
};

// Where a ground point lies relative to the centreline.
struct TrackProjection {
    double s_m = 0.0;          // arc length of the nearest centreline point, 0 <= s < length
    double offset_m = 0.0;     // signed distance from the centreline, left positive
    double heading_rad = 0.0;  // centreline heading at s
    int piece = -1;            // internal piece of the centreline; a hint for project_near()
};

namespace detail {
struct TrackGeometry;
}

class Track {
public:
    // The built-in "default" track.
    Track();

    const TrackDescription& description() const;
    const std::string& name() const;
    double length_m() const;
    double half_width_m() const;  // centreline to the inner edge of a line
    double outer_edge_m() const;  // centreline to the outer edge of a line

    // The centreline point at arc length s (taken modulo the length).
    TrackPoint point_at(double s_m) const;

    // Reflectance of the ground at (x, y): the surface's, a line's or the floor's.
    double reflectance(double x_m, double y_m) const;
    // The mean reflectance along each stretch of a polyline of `points` ground points:
    // means[k] covers the straight stretch from point k to point k + 1 (points - 1 results).
    // For the camera's pixels: each stretch is one pixel's view of the ground.
    void mean_reflectance(const double* xs, const double* ys, int points, double* means) const;

    // The nearest centreline point over the whole track.
    TrackProjection project(double x_m, double y_m) const;
    // The nearest centreline point among the pieces around `piece_hint` (within `reach_m` of
    // arc length either way); follows a car along its own branch where the track crosses
    // itself. Falls back to project() for a hint of -1.
    TrackProjection project_near(double x_m, double y_m, int piece_hint,
                                 double reach_m = 0.5) const;

    // The centreline sampled about every `step_m` (first point at s = 0, not repeated at the
    // end), for pictures.
    std::vector<TrackPoint> centreline(double step_m = 0.02) const;
    // Bounding box of the track including its lines.
    void bounds(double* min_x, double* min_y, double* max_x, double* max_y) const;

private:
    friend bool make_track(const TrackDescription& description, Track* track, std::string* error);
    std::shared_ptr<const detail::TrackGeometry> geometry_;
};

// Checks a description and builds its track. On failure returns false and sets `error`
// ("segment 3: radius must be positive", "the track does not close: ...").
bool make_track(const TrackDescription& description, Track* track, std::string* error);

// Reads a track from JSON text; `origin` names the text in errors ("tracks/x.json: segment 3:
// radius must be positive").
bool parse_track_json(const std::string& text, const std::string& origin, Track* track,
                      std::string* error);
// Reads a track from a JSON file.
bool load_track_file(const std::string& path, Track* track, std::string* error);
// The description as JSON text that parse_track_json() reads back.
std::string track_to_json(const TrackDescription& description);

// "default", "tight", "chicane", "figure8".
std::vector<std::string> builtin_track_names();
bool builtin_track(const std::string& name, Track* track);

}  // namespace sim
