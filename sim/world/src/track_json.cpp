// Tracks in JSON: reading with errors that name the problem and where it is, and writing.
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "simworld/track.h"

namespace sim {

namespace {

using nlohmann::json;

// Used in both directions, degrees to radians on reading and back on writing, so a heading
// survives the round trip up to rounding.
constexpr double kPi = 3.14159265358979323846;

const char* type_name(const json& v) {
    return v.type_name();
}

// Reads the optional or required number `key` of `object` into `out`.
bool read_number(const json& object, const char* key, bool required, double* out,
                 const std::string& where, std::string* error) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            *error = where + "missing field \"" + key + "\"";
            return false;
        }
        // An absent optional field leaves *out as it was, so the caller's default stands. An
        // explicit null is not absent: it fails the type test below.
        return true;
    }
    if (!it->is_number()) {
        *error = where + "field \"" + key + "\" must be a number, not " + type_name(*it);
        return false;
    }
    *out = it->get<double>();
    // *out is already overwritten when this fails, so a caller must drop its target on false, as
    // parse_track_json does with its local description.
    if (!std::isfinite(*out)) {
        *error = where + "field \"" + key + "\" must be a finite number";
        return false;
    }
    return true;
}

// Refuses any key outside `allowed`. Without this a misspelt optional field, say "widht_m", would
// look absent and its default would be used silently. The json type keeps keys sorted, so with
// several unknown keys the alphabetically first is reported.
bool check_fields(const json& object, std::initializer_list<const char*> allowed,
                  const std::string& where, std::string* error) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* name : allowed) {
            known = known || it.key() == name;
        }
        if (!known) {
            std::string names;
            for (const char* name : allowed) {
                names += names.empty() ? "" : ", ";
                names += name;
            }
            *error = where + "unknown field \"" + it.key() + "\" (expected: " + names + ")";
            return false;
        }
    }
    return true;
}

// The type is read first because it decides which other fields are allowed and required. Only
// presence, type and finiteness are tested here, so a negative length passes this function.
bool read_segment(const json& v, std::size_t index, TrackSegment* seg, std::string* error) {
    // `index` counts from 0 and the message from 1: the first segment is "segment 1: ".
    const std::string where = "segment " + std::to_string(index + 1) + ": ";
    if (!v.is_object()) {
        *error = where + "must be an object, not " + type_name(v);
        return false;
    }
    auto type = v.find("type");
    if (type == v.end()) {
        *error = where + "missing field \"type\"";
        return false;
    }
    if (!type->is_string()) {
        *error = where + "field \"type\" must be a string, not " + type_name(*type);
        return false;
    }
    const std::string t = type->get<std::string>();
    if (t == "straight") {
        seg->type = SegmentType::kStraight;
        // check_fields runs first, and && stops at the first failure so its message is kept.
        // {"type": "straight", "length": 2} is thus reported as an unknown field "length" with the
        // expected names, not as a missing "length_m".
        return check_fields(v, {"type", "length_m"}, where, error) &&
               read_number(v, "length_m", true, &seg->length_m, where, error);
    }
    if (t == "arc") {
        seg->type = SegmentType::kArc;
        return check_fields(v, {"type", "radius_m", "angle_deg"}, where, error) &&
               read_number(v, "radius_m", true, &seg->radius_m, where, error) &&
               read_number(v, "angle_deg", true, &seg->angle_deg, where, error);
    }
    if (t == "clothoid") {
        seg->type = SegmentType::kClothoid;
        return check_fields(v, {"type", "length_m", "curvature_start_per_m", "curvature_end_per_m"},
                            where, error) &&
               read_number(v, "length_m", true, &seg->length_m, where, error) &&
               read_number(v, "curvature_start_per_m", true, &seg->curvature_start_per_m, where,
                           error) &&
               read_number(v, "curvature_end_per_m", true, &seg->curvature_end_per_m, where, error);
    }
    *error = where + "unknown segment type \"" + t + "\" (expected straight, arc or clothoid)";
    return false;
}

// Fills `d` in place and stops at the first problem, so after false it may be half filled and must
// not be used. Fields missing from the JSON keep the values `d` came with, except the name.
bool read_description(const json& root, const std::string& default_name, TrackDescription* d,
                      std::string* error) {
    if (!root.is_object()) {
        *error = std::string("the track must be a JSON object, not ") + type_name(root);
        return false;
    }
    // These are the keys track_to_json writes. A key added there must be added here too, or
    // written tracks can no longer be read.
    if (!check_fields(root, {"name", "width_m", "line_width_m", "reflectance", "start", "segments"},
                      "", error)) {
        return false;
    }
    d->name = default_name;
    if (auto it = root.find("name"); it != root.end()) {
        if (!it->is_string()) {
            *error = std::string("field \"name\" must be a string, not ") + type_name(*it);
            return false;
        }
        d->name = it->get<std::string>();
    }
    if (!read_number(root, "width_m", false, &d->width_m, "", error) ||
        !read_number(root, "line_width_m", false, &d->line_width_m, "", error)) {
        return false;
    }
    if (auto it = root.find("reflectance"); it != root.end()) {
        const std::string where = "reflectance: ";
        if (!it->is_object()) {
            *error = where + "must be an object, not " + type_name(*it);
            return false;
        }
        if (!check_fields(*it, {"surface", "line", "floor"}, where, error) ||
            !read_number(*it, "surface", false, &d->surface_reflectance, where, error) ||
            !read_number(*it, "line", false, &d->line_reflectance, where, error) ||
            !read_number(*it, "floor", false, &d->floor_reflectance, where, error)) {
            return false;
        }
    }
    if (auto it = root.find("start"); it != root.end()) {
        const std::string where = "start: ";
        if (!it->is_object()) {
            *error = where + "must be an object, not " + type_name(*it);
            return false;
        }
        // Read into a local because the file holds degrees. A start object without heading_deg
        // sets the heading to 0, while a missing start object leaves d->start alone.
        double heading_deg = 0.0;
        if (!check_fields(*it, {"x_m", "y_m", "heading_deg"}, where, error) ||
            !read_number(*it, "x_m", false, &d->start.x_m, where, error) ||
            !read_number(*it, "y_m", false, &d->start.y_m, where, error) ||
            !read_number(*it, "heading_deg", false, &heading_deg, where, error)) {
            return false;
        }
        // 90 degrees becomes about 1.571 rad. The angle is not wrapped: 450 degrees gives about
        // 7.854.
        d->start.heading_rad = heading_deg * kPi / 180.0;
    }
    // The only required field at the top level. An empty array passes here and goes on to
    // make_track.
    auto segments = root.find("segments");
    if (segments == root.end()) {
        *error = "missing field \"segments\"";
        return false;
    }
    if (!segments->is_array()) {
        *error = std::string("field \"segments\" must be an array, not ") + type_name(*segments);
        return false;
    }
    d->segments.clear();
    for (std::size_t i = 0; i < segments->size(); ++i) {
        // A new segment each time round, so fields its type does not set keep their defaults
        // instead of the previous segment's values.
        TrackSegment seg;
        if (!read_segment((*segments)[i], i, &seg, error)) {
            return false;
        }
        d->segments.push_back(seg);
    }
    return true;
}

// Default track name from a path: "tracks/oval.json" gives "oval", "a.b.json" gives "a.b", and an
// empty path or one ending in a slash gives "track". The directory is cut first so that a dot in
// it, as in "v1.2/oval", is not taken for the extension's.
std::string stem_of(const std::string& path) {
    std::string name = path;
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    const auto dot = name.find_last_of('.');
    // A leading dot does not start an extension: ".json" stays whole instead of becoming empty.
    if (dot != std::string::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return name.empty() ? "track" : name;
}

}  // namespace

// `origin` serves twice, as the prefix of error messages and as the source of the default name.
// `error` may be null and is written only on failure.
bool parse_track_json(const std::string& text, const std::string& origin, Track* track,
                      std::string* error) {
    std::string scratch;
    if (error == nullptr) {
        error = &scratch;
    }
    const std::string prefix = origin.empty() ? std::string() : origin + ": ";
    json root;
    // Only the parse is guarded. read_description runs outside, so it has to test a value's type
    // before each get(), which throws on a mismatch.
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // The library's message says where ("parse error at line 3, column 7: ...") and what
        // it expected; only its "[json.exception...]" tag is dropped.
        std::string what = e.what();
        const auto tag = what.find("] ");
        if (tag != std::string::npos) {
            what = what.substr(tag + 2);
        }
        const std::string parse_error = "parse error ";
        if (what.compare(0, parse_error.size(), parse_error) == 0) {
            what = " " + what.substr(parse_error.size());
        } else {
            what = ": " + what;
        }
        *error = prefix + "not valid JSON" + what;
        return false;
    }
    TrackDescription d;
    std::string problem;
    // make_track runs only once the whole description has been read, so a reading error leaves
    // `track` untouched.
    if (!read_description(root, stem_of(origin), &d, &problem) || !make_track(d, track, &problem)) {
        *error = prefix + problem;
        return false;
    }
    return true;
}

bool load_track_file(const std::string& path, Track* track, std::string* error) {
    std::string scratch;
    if (error == nullptr) {
        error = &scratch;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open the track file";
        return false;
    }
    std::ostringstream text;
    // An empty file inserts nothing, which only marks `text` as failed. Its string is then empty
    // and the parser reports the error.
    text << in.rdbuf();
    if (in.bad()) {
        *error = path + ": cannot read the track file";
        return false;
    }
    return parse_track_json(text.str(), path, track, error);
}

std::string track_to_json(const TrackDescription& d) {
    using ordered = nlohmann::ordered_json;
    // The ordered type keeps the keys in the order they are assigned, where plain json would sort
    // them by name.
    ordered root;
    root["name"] = d.name;
    root["width_m"] = d.width_m;
    root["line_width_m"] = d.line_width_m;
    root["reflectance"] = {{"surface", d.surface_reflectance},
                           {"line", d.line_reflectance},
                           {"floor", d.floor_reflectance}};
    root["start"] = {{"x_m", d.start.x_m},
                     {"y_m", d.start.y_m},
                     {"heading_deg", d.start.heading_rad * 180.0 / kPi}};
    // Starts as an array, not null, so a track without segments is written as [], which
    // read_description accepts as an array.
    ordered segments = ordered::array();
    for (const TrackSegment& seg : d.segments) {
        // Each case writes exactly the keys read_segment allows for that type, since an extra one
        // would be refused on reading.
        switch (seg.type) {
            case SegmentType::kStraight:
                segments.push_back({{"type", "straight"}, {"length_m", seg.length_m}});
                break;
            case SegmentType::kArc:
                segments.push_back(
                    {{"type", "arc"}, {"radius_m", seg.radius_m}, {"angle_deg", seg.angle_deg}});
                break;
            case SegmentType::kClothoid:
                segments.push_back({{"type", "clothoid"},
                                    {"length_m", seg.length_m},
                                    {"curvature_start_per_m", seg.curvature_start_per_m},
                                    {"curvature_end_per_m", seg.curvature_end_per_m}});
                break;
        }
    }
    root["segments"] = segments;
    // Indents by two spaces. dump throws if the name is not valid UTF-8, and it writes a
    // non-finite number as null, which read_number refuses.
    return root.dump(2) + "\n";
}

}  // namespace sim
