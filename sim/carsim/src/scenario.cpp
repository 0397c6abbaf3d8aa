/*
 * Turns the JSON text of a scenario into a RunConfig, refusing bad input with an InputError that
 * starts with the source name and, for a bad value, gives its key path. load_scenario reads the
 * text and hands it, with the file's folder, to parse_scenario, which checks the top-level keys
 * before it touches the config and then fills it section by section. A Reader wraps one JSON
 * object and does the typed, range-checked reads; it refers into the parsed document, which must
 * outlive it. Sections such as the seed or the car that are left out keep the config's values,
 * while a given list of keys, car settings or faults replaces the earlier one.
 */
#include "carsim/scenario.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "carsim/command_line.h"
#include "carsim/limits.h"

namespace carsim {

namespace {

using nlohmann::json;

// Completes messages of the form "expected ..., got ...". Scalars are quoted with dump(), so text
// keeps its quotation marks and the text "5" can be told from the whole number 5.
std::string type_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "the text " + v.dump();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "the whole number " + v.dump();
        case json::value_t::number_float:
            return "the number " + v.dump();
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "a value of another kind";
    }
}

// Reads one JSON object, remembering the key path for messages and refusing unknown keys.
class Reader {
public:
    Reader(std::string source, const json& value, std::string path)
        : source_(std::move(source)), value_(value), path_(std::move(path)) {}

    [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
        throw InputError(source_ + ": " + key_path(key) + ": " + problem);
    }

    // An empty key stands for the object itself. With path_ "keys[2]", the key "at_s" gives
    // "keys[2].at_s" and the empty key gives "keys[2]".
    std::string key_path(const std::string& key) const {
        if (key.empty()) {
            return path_.empty() ? "top level" : path_;
        }
        return path_.empty() ? key : path_ + "." + key;
    }

    // Every key of the object must be one of `known`.
    void only(const std::set<std::string>& known) const {
        // The JSON library keeps an object's keys sorted, so with several unknown keys the
        // alphabetically first is reported, not the first in the file.
        for (auto it = value_.begin(); it != value_.end(); ++it) {
            if (known.count(it.key()) == 0) {
                std::string list;
                for (const std::string& k : known) {
                    list += list.empty() ? "" : ", ";
                    list += k;
                }
                fail(it.key(), "unknown key (known keys here: " + list + ")");
            }
        }
    }

    bool has(const std::string& key) const { return value_.contains(key); }
    // Throws the JSON library's own exception for a missing key, not an InputError, so callers
    // test has() or call require() first. The typed reads below go through here and share that
    // condition.
    const json& at(const std::string& key) const { return value_.at(key); }

    void require(const std::string& key, const std::string& what) const {
        if (!has(key)) {
            fail(key, "missing (" + what + ")");
        }
    }

    std::string text(const std::string& key) const {
        const json& v = at(key);
        if (!v.is_string()) {
            fail(key, "expected text, got " + type_of(v));
        }
        return v.get<std::string>();
    }

    bool boolean(const std::string& key) const {
        const json& v = at(key);
        if (!v.is_boolean()) {
            fail(key, "expected true or false, got " + type_of(v));
        }
        return v.get<bool>();
    }

    // Any number; its range is checked where it is used.
    double number(const std::string& key) const {
        const json& v = at(key);
        if (!v.is_number()) {
            fail(key, "expected a number, got " + type_of(v));
        }
        return v.get<double>();
    }

    // A number within the setting's limit (limits.h).
    double number(const std::string& key, Setting setting) const {
        const double x = number(key);
        check(key, setting, x);
        return x;
    }

    // A whole number within the setting's limit (limits.h).
    int64_t integer(const std::string& key, Setting setting) const {
        const json& v = at(key);
        // A number written with a fraction or exponent, such as 3.0, is stored as a float and
        // refused here, even if its value is whole.
        if (!v.is_number_integer()) {
            fail(key, "expected a whole number, got " + type_of(v));
        }
        // Values that fit only in uint64_t are caught before the conversion to int64_t, which
        // would turn 9223372036854775808 into a negative number.
        if (v.is_number_unsigned() &&
            v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            fail(key, v.dump() + " is too large for a whole number");
        }
        const int64_t x = v.get<int64_t>();
        check(key, setting, static_cast<double>(x));
        return x;
    }

    Reader object(const std::string& key) const {
        const json& v = at(key);
        if (!v.is_object()) {
            fail(key, "expected an object, got " + type_of(v));
        }
        // The child carries the joined path, so a failure deeper down still names the full route
        // from the top level.
        return Reader(source_, v, key_path(key));
    }

    // Passes the value as JSON text along with x, so that range_problem has the number in the
    // document's form to work with. An empty answer means that the value is within its limit.
    void check(const std::string& key, Setting setting, double x) const {
        const std::string problem = range_problem(limit(setting), x, at(key).dump());
        if (!problem.empty()) {
            fail(key, problem);
        }
    }

    const json& value() const { return value_; }
    const std::string& source() const { return source_; }
    const std::string& path() const { return path_; }

private:
    std::string source_;
    // A reference, not a copy: a Reader made from a temporary value would be left dangling. Here
    // the value belongs to the document held in parse_scenario.
    const json& value_;
    std::string path_;
};

// Keeps the final slash, since resolve_track only puts the folder in front of the track name:
// "runs/a.json" gives "runs/", and a bare "a.json" gives an empty string, which adds no prefix.
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void read_keys(const Reader& top, RunConfig* c) {
    const json& keys = top.at("keys");
    if (!keys.is_array()) {
        top.fail("keys", "expected an array of key presses, got " + type_of(keys));
    }
    c->keys.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string path = "keys[" + std::to_string(i) + "]";
        const json& k = keys[i];
        if (k.is_string()) {
            try {
                c->keys.push_back(parse_key(k.get<std::string>(), path));
            } catch (const InputError& e) {
                // parse_key is given only the element's path, so the scenario's name is put in
                // front here to match the other messages.
                throw InputError(top.source() + ": " + e.what());
            }
            continue;
        }
        if (!k.is_object()) {
            top.fail(path, "expected \"S3@0.5\" or {\"button\": \"S3\", \"at_s\": 0.5}, got " +
                               type_of(k));
        }
        // The path is used as the full one, without top.key_path(), which works because the
        // top-level Reader's own path is empty.
        const Reader r(top.source(), k, path);
        r.only({"button", "at_s", "hold_s"});
        r.require("button", "the button, \"S1\" to \"S6\"");
        r.require("at_s", "when the button is pressed, in seconds");
        sim::KeyPress key;
        const std::string button = r.text("button");
        int64_t number = 0;
        // The length test comes first and leaves exactly one character for parse_whole: "S3"
        // passes on "3", while "S" and "S10" stop before the parse.
        if (button.size() != 2 || button[0] != 'S' || !parse_whole(button.substr(1), &number) ||
            !within(limit(Setting::kButton), static_cast<double>(number))) {
            r.fail("button", "\"" + button + "\" is not a button (\"S1\" to \"S6\")");
        }
        key.button = static_cast<int>(number);
        key.at_s = r.number("at_s", Setting::kKeyTime);
        // Without hold_s the press keeps the default hold time of sim::KeyPress.
        if (r.has("hold_s")) {
            key.hold_s = r.number("hold_s", Setting::kKeyHold);
        }
        c->keys.push_back(key);
    }
}

// The faults of faults.h: each kind's key holds an object of its parameters (or an array of
// such objects, for several faults of the kind), e.g. "glare": {"at_m": 5, "strength": 3}.
void read_faults(const Reader& faults, RunConfig* c) {
    // Faults are gathered in the order of sim::fault_kinds(), then in array order within a kind,
    // whatever order the file gives the kinds in.
    c->noise.faults.clear();
    for (const sim::FaultKind& kind : sim::fault_kinds()) {
        if (!faults.has(kind.name)) {
            continue;
        }
        const json& v = faults.at(kind.name);
        // Brings both forms to one list, so the loop below need not tell them apart: a lone object
        // is listed as "glare", array elements as "glare[0]", "glare[1]" and so on. The pointers
        // refer into the parsed document, and an empty array adds no fault.
        std::vector<std::pair<std::string, const json*>> items;
        if (v.is_array()) {
            for (size_t i = 0; i < v.size(); ++i) {
                items.emplace_back(std::string(kind.name) + "[" + std::to_string(i) + "]", &v[i]);
            }
        } else {
            items.emplace_back(kind.name, &v);
        }
        for (const auto& [path, item] : items) {
            const std::string where = faults.key_path(path);
            if (!item->is_object()) {
                throw InputError(faults.source() + ": " + where +
                                 ": expected an object of the fault's parameters, got " +
                                 type_of(*item));
            }
            sim::Fault fault;
            std::string error;
            // Starts from the kind's defaults, so parameters that the object leaves out keep them.
            sim::default_fault(kind.name, &fault, &error);
            for (auto it = item->begin(); it != item->end(); ++it) {
                std::string text;
                if (it.value().is_string()) {
                    text = it.value().get<std::string>();
                } else if (it.value().is_number()) {
                    // set_fault_parameter takes text, so a number is turned back into its JSON
                    // form. Numbers and words then go through the same call, which also decides
                    // whether the parameter's name and value are acceptable.
                    text = it.value().dump();
                } else {
                    throw InputError(faults.source() + ": " + where + "." + it.key() +
                                     ": expected a number or a word, got " + type_of(it.value()));
                }
                if (!sim::set_fault_parameter(&fault, it.key(), text, &error)) {
                    throw InputError(faults.source() + ": " + faults.path() + "." + error);
                }
            }
            c->noise.faults.push_back(fault);
        }
    }
}

// Expectations are set only for the keys present. The integer reads check the limit before the
// value is narrowed to int, so the limits of those settings must stay within int's range.
void read_expectations(const Reader& top, RunConfig* c) {
    const Reader r = top.object("expect");
    r.only({"laps_at_least", "stays_on_track", "lap_time_below_s", "no_overruns", "frames_at_least",
            "lap_time_above_s", "resyncs_at_least", "timing_violations"});
    Expectations& e = c->expect;
    if (r.has("laps_at_least")) {
        e.laps_at_least = static_cast<int>(r.integer("laps_at_least", Setting::kLapsAtLeast));
    }
    if (r.has("stays_on_track")) {
        e.stays_on_track = r.boolean("stays_on_track");
    }
    if (r.has("lap_time_below_s")) {
        e.lap_time_below_s = r.number("lap_time_below_s", Setting::kLapTimeBelow);
    }
    if (r.has("no_overruns")) {
        e.no_overruns = r.boolean("no_overruns");
    }
    if (r.has("frames_at_least")) {
        e.frames_at_least = static_cast<int>(r.integer("frames_at_least", Setting::kFramesAtLeast));
    }
    if (r.has("lap_time_above_s")) {
        e.lap_time_above_s = r.number("lap_time_above_s", Setting::kLapTimeAbove);
    }
    if (r.has("resyncs_at_least")) {
        e.resyncs_at_least =
            static_cast<int>(r.integer("resyncs_at_least", Setting::kResyncsAtLeast));
    }
    if (r.has("timing_violations")) {
        e.timing_violations = r.integer("timing_violations", Setting::kTimingViolations);
    }
    // The empty key makes the message name "expect" itself, as no single key is to blame.
    if (!e.any()) {
        r.fail("",
               "no expectation (give at least one of laps_at_least, stays_on_track, "
               "lap_time_below_s, no_overruns, frames_at_least, lap_time_above_s, "
               "resyncs_at_least, timing_violations)");
    }
}

}  // namespace

// Checks the structure first and writes to *c only afterwards, so a document with an unknown or
// missing top-level key leaves the config as it was. A bad value found later throws with the
// earlier fields already stored.
void parse_scenario(const std::string& text, const std::string& source, const std::string& base_dir,
                    RunConfig* c) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without the tag.
        std::string message = e.what();
        const size_t tag_end = message.find("] ");
        // Both conditions must hold, so a message in another form is passed on whole. The 2 skips
        // the bracket and the space after it.
        if (message.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos) {
            message = message.substr(tag_end + 2);
        }
        throw InputError(source + ": not valid JSON: " + message);
    }
    if (!doc.is_object()) {
        throw InputError(source + ": expected a JSON object at the top level, got " + type_of(doc));
    }
    const Reader top(source, doc, "");
    // Comes before the tests for missing keys, so that a misspelt "lap" is reported as an unknown
    // key and not as a missing "laps".
    top.only({"name", "description", "track", "laps", "seconds", "time_limit_s", "seed", "keys",
              "car", "noise", "faults", "expect"});

    top.require("track", "a built-in track name or a track file");
    if (!top.has("laps") && !top.has("seconds")) {
        top.fail("laps", "missing (give \"laps\" or \"seconds\")");
    }
    if (top.has("laps") && top.has("seconds")) {
        top.fail("seconds", "give either \"laps\" or \"seconds\", not both");
    }
    top.require("expect", "the expected outcome");

    // Also tells resolve_track and resolve_car to name the scenario in their messages instead of
    // the command-line option.
    c->scenario_path = source;
    c->scenario_name = top.has("name") ? top.text("name") : source;
    if (top.has("description")) {
        (void)top.text("description");
    }
    c->track = top.text("track");
    if (c->track.empty()) {
        top.fail("track", "empty track name");
    }
    c->track_base_dir = base_dir;
    if (top.has("laps")) {
        c->laps = static_cast<int>(top.integer("laps", Setting::kLaps));
        // run() lets a set duration override the lap count, so a duration already in the config
        // has to be cleared for "laps" to take effect.
        c->seconds.reset();
    } else {
        c->seconds = top.number("seconds", Setting::kSeconds);
    }
    if (top.has("time_limit_s")) {
        c->time_limit_s = top.number("time_limit_s", Setting::kTimeLimit);
    }
    if (top.has("seed")) {
        // The value comes through int64_t, so the largest seed a scenario can give is
        // 9223372036854775807, half the range of the field.
        c->seed = static_cast<uint64_t>(top.integer("seed", Setting::kSeed));
    }
    if (top.has("keys")) {
        read_keys(top, c);
    }
    if (top.has("car")) {
        const Reader car = top.object("car");
        c->car.clear();
        for (auto it = car.value().begin(); it != car.value().end(); ++it) {
            // Only the type is checked here; resolve_car later checks the name and the range,
            // which depends on the parameter's default. The third field keeps the origin for those
            // messages, such as "runs/a.json: car.wheelbase_m".
            c->car.push_back(
                {it.key(), car.number(it.key()), source + ": " + car.key_path(it.key())});
        }
    }
    if (top.has("noise")) {
        const Reader r = top.object("noise");
        r.only({"camera_noise_lsb", "lighting"});
        if (r.has("camera_noise_lsb")) {
            c->noise.camera_noise_lsb = r.number("camera_noise_lsb", Setting::kCameraNoise);
        }
        if (r.has("lighting")) {
            c->noise.lighting = r.number("lighting", Setting::kLighting);
        }
    }
    if (top.has("faults")) {
        const Reader r = top.object("faults");
        // The two encoder failures are plain times with fields of their own in c->noise, not
        // entries in the fault list, so they are added to the known names by hand.
        std::set<std::string> known = {"encoder_left_fail_s", "encoder_right_fail_s"};
        for (const sim::FaultKind& k : sim::fault_kinds()) {
            known.insert(k.name);
        }
        r.only(known);
        read_faults(r, c);
        if (r.has("encoder_left_fail_s")) {
            c->noise.encoder_left_fail_s =
                r.number("encoder_left_fail_s", Setting::kEncoderFailTime);
        }
        if (r.has("encoder_right_fail_s")) {
            c->noise.encoder_right_fail_s =
                r.number("encoder_right_fail_s", Setting::kEncoderFailTime);
        }
    }
    read_expectations(top, c);
}

void load_scenario(const std::string& path, RunConfig* config) {
    std::error_code ec;
    // Tested before opening, because on Linux an input stream can open a folder and only fails
    // when it is read.
    if (std::filesystem::is_directory(path, ec)) {
        throw InputError(path + ": is a folder, not a scenario file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(path + ": cannot open the scenario file");
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw InputError(path + ": cannot read the scenario file");
    }
    // The scenario's own folder becomes the base for a relative track file, so a scenario and its
    // track can be moved together. An empty file arrives as empty text and is refused as invalid
    // JSON.
    parse_scenario(text.str(), path, folder_of(path), config);
}

}  // namespace carsim
