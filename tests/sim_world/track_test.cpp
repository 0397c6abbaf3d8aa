// Track geometry, the ground's reflectance, projection onto the centreline, and reading tracks
// from JSON with their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "simworld/track.h"

namespace {

// Checks the track model by building tracks with known geometry and asking for points, reflectance
// and projections whose answers can be worked out by hand. Most geometry tests use a circle of
// radius 2 m, where arc length is twice the angle; the figure eight adds a crossing, where the
// nearest branch is ambiguous. The rest goes through the JSON reader: built-in tracks are written
// and read back, example files are loaded, and a table of bad texts is matched against exact error
// messages. Each test builds its own tracks, so order does not matter.
constexpr double kPi = 3.14159265358979323846;

// A function that returns a value cannot use ASSERT_TRUE, so an unknown name is recorded as a
// failure and the test goes on with a default-constructed track.
sim::Track builtin(const std::string& name) {
    sim::Track track;
    EXPECT_TRUE(sim::builtin_track(name, &track)) << name;
    return track;
}

// A circle of radius 2 m, counter-clockwise, starting at (0, 0) heading +x (centre (0, 2)).
sim::Track circle() {
    // Width, line width, reflectances and start pose keep their defaults, which the expected
    // values in the tests below rely on: surface out to 0.28 m, line out to 0.305 m.
    sim::TrackDescription d;
    // The length field stays 0 because an arc's length follows from radius and angle: 2 m * 2 pi,
    // about 12.57 m.
    d.segments.push_back({sim::SegmentType::kArc, 0.0, 2.0, 360.0, 0.0, 0.0});
    sim::Track track;
    std::string error;
    EXPECT_TRUE(sim::make_track(d, &track, &error)) << error;
    return track;
}

TEST(Track, EveryBuiltinTrackBuildsAndIsNamed) {
    for (const std::string& name : sim::builtin_track_names()) {
        sim::Track track;
        ASSERT_TRUE(sim::builtin_track(name, &track)) << name;
        EXPECT_EQ(track.name(), name);
        EXPECT_GT(track.length_m(), 10.0) << name;
    }
    // An unknown name is refused through the return value, while a track that was never loaded
    // still has a name of its own.
    sim::Track track;
    EXPECT_FALSE(sim::builtin_track("nonesuch", &track));
    EXPECT_EQ(sim::Track().name(), "default");
}

TEST(Track, CircleLengthAndPoints) {
    const sim::Track track = circle();
    EXPECT_NEAR(track.length_m(), 2.0 * kPi * 2.0, 1e-9);
    const sim::TrackPoint quarter = track.point_at(kPi);  // a quarter round: (2, 2), heading up
    EXPECT_NEAR(quarter.x_m, 2.0, 1e-9);
    EXPECT_NEAR(quarter.y_m, 2.0, 1e-9);
    EXPECT_NEAR(quarter.heading_rad, kPi / 2.0, 1e-9);
    // Arc length beyond one lap wraps round: 4 pi + pi lands on the same quarter point as pi.
    const sim::TrackPoint wrapped = track.point_at(track.length_m() + kPi);
    EXPECT_NEAR(wrapped.x_m, 2.0, 1e-9);
}

TEST(Track, ReflectanceAcrossTheTrack) {
    // Across the circle's bottom at x = 0: the centre at y = 0, left (inside) is +y.
    const sim::Track track = circle();
    const sim::TrackDescription& d = track.description();
    // The samples sit on both sides of the borders at 0.28 and 0.305 m but never on them, so
    // rounding cannot decide the band. The last ones are the circle's centre and a point far
    // outside the track.
    struct Case {
        double y;
        double expected;
    } cases[] = {
        {0.0, d.surface_reflectance}, {0.27, d.surface_reflectance}, {-0.27, d.surface_reflectance},
        {0.29, d.line_reflectance},   {-0.29, d.line_reflectance},   {0.30, d.line_reflectance},
        {0.31, d.floor_reflectance},  {-0.31, d.floor_reflectance},  {2.0, d.floor_reflectance},
        {-50.0, d.floor_reflectance},
    };
    for (const Case& c : cases) {
        // Exact equality holds because a single point takes the value of one band, with no
        // blending at the borders.
        EXPECT_EQ(track.reflectance(0.0, c.y), c.expected) << "y = " << c.y;
    }
}

TEST(Track, MeanReflectanceIntegratesTheBands) {
    const sim::Track track = circle();
    const sim::TrackDescription& d = track.description();
    // Stretches across the bottom of the circle (radial there), 10 mm each.
    const double xs[] = {0.0, 0.0, 0.0, 0.0, 0.0};
    // Five points bound four stretches, hence four means. The second runs from 0.275 to 0.285 m
    // and the fourth from 0.30 to 0.31 m, so the borders at 0.28 and 0.305 m cut them in half and
    // each mean is the average of two bands.
    const double ys[] = {0.27, 0.28 - 0.005, 0.28 + 0.005, 0.30, 0.31};
    double means[4];
    track.mean_reflectance(xs, ys, 5, means);
    EXPECT_NEAR(means[0], d.surface_reflectance, 1e-9);
    EXPECT_NEAR(means[1], (d.surface_reflectance + d.line_reflectance) / 2.0, 1e-6);
    EXPECT_NEAR(means[2], d.line_reflectance, 1e-9);
    EXPECT_NEAR(means[3], (d.line_reflectance + d.floor_reflectance) / 2.0, 1e-6);
}

TEST(Track, ProjectionGivesArcLengthAndSignedOffset) {
    const sim::Track track = circle();
    // Inside the circle is to the left of the direction of travel.
    const sim::TrackProjection inside = track.project(2.0 - 0.1, 2.0);
    // The point (1.9, 2) lies 0.1 m inside the quarter point (2, 2), so its arc length is pi and
    // its offset is positive, to the left.
    EXPECT_NEAR(inside.s_m, kPi, 1e-9);
    EXPECT_NEAR(inside.offset_m, 0.1, 1e-9);
    const sim::TrackProjection outside = track.project(0.0, -0.2);
    EXPECT_NEAR(outside.offset_m, -0.2, 1e-9);
    // The foot of this point is the start, where arc length may come back as just above 0 or just
    // below a full lap. Adding 1 m before the modulo brings both to 1.
    EXPECT_NEAR(std::fmod(outside.s_m + 1.0, track.length_m()), 1.0, 1e-9);
    // Far away (beyond the grid's lists) the projection is still the nearest point.
    const sim::TrackProjection far = track.project(0.0, -10.0);
    EXPECT_NEAR(far.offset_m, -10.0, 1e-9);
}

TEST(Track, FigureEightCrossingIsBrightAndTrackedAlongItsBranch) {
    const sim::Track track = builtin("figure8");
    const double surface = track.description().surface_reflectance;
    // The crossing is at the origin; the branches run at +-45 degrees. Where a branch's border
    // line would cross the other branch, the surface of the other branch shows.
    EXPECT_EQ(track.reflectance(0.0, 0.0), surface);
    // 10 mm beyond the half width, inside the border line.
    const double h = track.half_width_m() + 0.01;  // on a border line of one branch
    // With both signs and y mirrored this gives four points, each h from one branch's centreline
    // and on the centreline of the other. Surface must win over line there, or the crossing would
    // show dark bars.
    for (int sign : {-1, 1}) {
        const double x = sign * h * std::cos(kPi / 4.0);
        const double y = -sign * h * std::sin(kPi / 4.0);
        EXPECT_EQ(track.reflectance(x, y), surface) << x << ", " << y;
        EXPECT_EQ(track.reflectance(x, -y), surface) << x << ", " << -y;
    }
    // Away from the crossing the same branch's line is dark.
    const double d = 1.0;  // along the +45 degree branch, then out to its line
    // The point is 1 m from the other branch's centreline, so that branch's surface no longer
    // covers the line.
    EXPECT_EQ(track.reflectance(d * std::cos(kPi / 4.0) - h * std::sin(kPi / 4.0),
                                d * std::sin(kPi / 4.0) + h * std::cos(kPi / 4.0)),
              track.description().line_reflectance);

    // A car driving through the crossing stays on its branch: follow the whole lap in steps.
    sim::TrackProjection p = track.project(track.point_at(0.0).x_m, track.point_at(0.0).y_m);
    for (double s = 0.01; s < track.length_m(); s += 0.01) {
        const sim::TrackPoint point = track.point_at(s);
        // The piece found in one step is the hint for the next. At the crossing both branches are
        // equally near, so position alone could not tell which one the car is on.
        p = track.project_near(point.x_m, point.y_m, p.piece);
        // Stops at the first jump, since the wrong piece would be carried into the following
        // steps.
        ASSERT_NEAR(p.s_m, s, 1e-6) << "jumped branches at s = " << s;
    }
}

TEST(Track, JsonRoundTrip) {
    for (const std::string& name : sim::builtin_track_names()) {
        const sim::Track track = builtin(name);
        sim::Track back;
        std::string error;
        ASSERT_TRUE(
            sim::parse_track_json(sim::track_to_json(track.description()), name, &back, &error))
            << error;
        EXPECT_EQ(back.name(), name);
        // The length stands in for the geometry; the tolerance leaves room for rounding.
        EXPECT_NEAR(back.length_m(), track.length_m(), 1e-9);
    }
}

TEST(Track, LoadsTheExampleFiles) {
    for (const char* file : {"oval.json", "hairpins.json", "s_bends.json"}) {
        // SIM_TRACKS_DIR has to be defined by the build as a string literal naming the directory
        // of the example tracks.
        const std::string path = std::string(SIM_TRACKS_DIR) + "/" + file;
        sim::Track track;
        std::string error;
        EXPECT_TRUE(sim::load_track_file(path, &track, &error)) << error;
    }
}

TEST(Track, MissingFileIsNamed) {
    sim::Track track;
    std::string error;
    EXPECT_FALSE(sim::load_track_file("/nonexistent/x.json", &track, &error));
    EXPECT_EQ(error, "/nonexistent/x.json: cannot open the track file");
}

// One row of the error table: a track text that must be refused and the whole message expected for
// it.
struct BadTrack {
    const char* text;
    const char* error;
};

// Holds no state; it only ties the table's row type to the parameterised test below.
class TrackJsonErrors : public ::testing::TestWithParam<BadTrack> {};

TEST_P(TrackJsonErrors, NameTheProblemAndWhere) {
    sim::Track track;
    std::string error;
    EXPECT_FALSE(sim::parse_track_json(GetParam().text, "tracks/x.json", &track, &error));
    // The full message is compared, so rewording one in the reader means changing its row here.
    // Rows for malformed JSON also contain the JSON parser's own wording.
    EXPECT_EQ(error, GetParam().error);
}

// The tail of an oval: a half circle, a 3 m straight and a second half circle, then the brackets
// that end the list and the object. It is joined to the literal before it, which must open the
// object and give the first straight. Only a 3 m straight closes the loop; 4 m ends 1 m off.
#define OVAL_REST                                                                   \
    "{\"type\":\"arc\",\"radius_m\":1.5,\"angle_deg\":180},{\"type\":\"straight\"," \
    "\"length_m\":3},{\"type\":\"arc\",\"radius_m\":1.5,\"angle_deg\":180}]}"

// Segments are numbered from 1 in the messages. Several rows pair an empty segment list with
// another mistake and expect the other one, so fields must be checked before the list is found
// empty. The curvature limit is the inverse of the half width with its line: 1 / 0.305 = 3.28 per
// m. A radius of 1e12 is a valid number and fails on the piece count, while 1e999 does not fit a
// double and fails in the parser.
INSTANTIATE_TEST_SUITE_P(
    Table, TrackJsonErrors,
    ::testing::Values(
        BadTrack{"{\"segments\": [",
                 "tracks/x.json: not valid JSON at line 1, column 15: syntax error while parsing "
                 "value - unexpected end of input; expected '[', '{', or a literal"},
        BadTrack{"[1, 2]", "tracks/x.json: the track must be a JSON object, not array"},
        BadTrack{"{}", "tracks/x.json: missing field \"segments\""},
        BadTrack{"{\"segments\": {}}",
                 "tracks/x.json: field \"segments\" must be an array, not object"},
        BadTrack{"{\"segments\": []}", "tracks/x.json: the track has no segments"},
        BadTrack{"{\"segments\": [], \"colour\": 1}",
                 "tracks/x.json: unknown field \"colour\" (expected: name, width_m, "
                 "line_width_m, reflectance, start, segments)"},
        BadTrack{"{\"segments\": [{\"type\": \"spiral\"}]}",
                 "tracks/x.json: segment 1: unknown segment type \"spiral\" (expected straight, "
                 "arc or clothoid)"},
        BadTrack{"{\"segments\": [{\"length_m\": 3}]}",
                 "tracks/x.json: segment 1: missing field \"type\""},
        BadTrack{"{\"segments\": [3]}", "tracks/x.json: segment 1: must be an object, not number"},
        BadTrack{"{\"segments\": [{\"type\": \"straight\"}]}",
                 "tracks/x.json: segment 1: missing field \"length_m\""},
        BadTrack{"{\"segments\": [{\"type\": \"straight\", \"length_m\": \"3\"}]}",
                 "tracks/x.json: segment 1: field \"length_m\" must be a number, not string"},
        BadTrack{"{\"segments\": [{\"type\": \"straight\", \"length_m\": 3, \"radius_m\": 1}]}",
                 "tracks/x.json: segment 1: unknown field \"radius_m\" (expected: type, length_m)"},
        BadTrack{"{\"segments\": [{\"type\": \"straight\", \"length_m\": -3}]}",
                 "tracks/x.json: segment 1: length must be positive"},
        BadTrack{"{\"segments\": [{\"type\":\"straight\",\"length_m\":3},"
                 "{\"type\":\"arc\",\"radius_m\":-1.5,\"angle_deg\":180}]}",
                 "tracks/x.json: segment 2: radius must be positive"},
        BadTrack{"{\"segments\": [{\"type\":\"straight\",\"length_m\":3},"
                 "{\"type\":\"arc\",\"radius_m\":0,\"angle_deg\":180}]}",
                 "tracks/x.json: segment 2: radius must be positive"},
        BadTrack{"{\"segments\": [{\"type\":\"arc\",\"radius_m\":0.2,\"angle_deg\":360}]}",
                 "tracks/x.json: segment 1: radius 0.2 m is below the track's half width with "
                 "its line (0.305 m)"},
        BadTrack{"{\"segments\": [{\"type\":\"arc\",\"radius_m\":2,\"angle_deg\":0}]}",
                 "tracks/x.json: segment 1: angle must not be 0"},
        BadTrack{"{\"segments\": [{\"type\":\"clothoid\",\"length_m\":1,"
                 "\"curvature_start_per_m\":0}]}",
                 "tracks/x.json: segment 1: missing field \"curvature_end_per_m\""},
        BadTrack{"{\"segments\": [{\"type\":\"clothoid\",\"length_m\":1,"
                 "\"curvature_start_per_m\":0,\"curvature_end_per_m\":5}]}",
                 "tracks/x.json: segment 1: curvature above 3.28 per m (a radius below the "
                 "track's half width with its line)"},
        BadTrack{"{\"segments\": [{\"type\":\"straight\",\"length_m\":4}," OVAL_REST,
                 "tracks/x.json: the track does not close: it ends 1 m from its start, heading "
                 "0 degrees off (at most 0.02 m and 1 degree allowed)"},
        BadTrack{"{\"width_m\": 0, \"segments\": [{\"type\":\"straight\",\"length_m\":3}]}",
                 "tracks/x.json: width_m must be above 0 and at most 5 m"},
        BadTrack{"{\"line_width_m\": 2, \"segments\": []}",
                 "tracks/x.json: line_width_m must be above 0 and at most 1 m"},
        BadTrack{"{\"segments\": [{\"type\":\"arc\",\"radius_m\":1e12,\"angle_deg\":360}]}",
                 "tracks/x.json: segment 1: the track is too long to draw (more than 60000 "
                 "pieces)"},
        BadTrack{"{\"segments\": [{\"type\":\"straight\",\"length_m\":1e999}]}",
                 "tracks/x.json: not valid JSON: number overflow parsing '1e999'"},
        BadTrack{"{\"reflectance\": {\"line\": 1.5}, \"segments\": []}",
                 "tracks/x.json: reflectance: line must be between 0 and 1"},
        BadTrack{"{\"start\": {\"heading_deg\": true}, \"segments\": []}",
                 "tracks/x.json: start: field \"heading_deg\" must be a number, not boolean"},
        BadTrack{"{\"name\": 7, \"segments\": []}",
                 "tracks/x.json: field \"name\" must be a string, not number"}));

// The counterpart of the row that does not close: the same tail with a 3 m first straight. Two
// straights and two half circles of 1.5 m radius make 6 + 3 pi, about 15.42 m.
TEST(Track, ClosingOvalFromJsonIsAccepted) {
    sim::Track track;
    std::string error;
    ASSERT_TRUE(sim::parse_track_json(
        "{\"name\":\"o\",\"segments\": [{\"type\":\"straight\",\"length_m\":3}," OVAL_REST,
        "o.json", &track, &error))
        << error;
    EXPECT_NEAR(track.length_m(), 6.0 + 2.0 * kPi * 1.5, 1e-9);
}

}  // namespace
