// The sweep's grid, its cells and shards, the arguments of a cell's run and the results files.
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "carsim/command_line.h"
#include "carsim/config.h"
#include "carsim/limits.h"
#include "carsim/sweep.h"
#include "power_law.h"

namespace carsim::sweep {

namespace {

// merge_results refuses a file whose format or version differs from these, so a change to the
// fields below that old readers cannot handle needs a new version number.
constexpr const char* kFormat = "carsim sweep results";
constexpr int kVersion = 1;

// Keeps empty parts between separators: "a,,b" gives "a", "" and "b". An empty text gives no parts
// at all, which run_arguments relies on for the car as described.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) {
        parts.push_back(part);
    }
    return parts;
}

// The keypad's button for a preset name, 0 for the start-up preset.
int preset_button(const std::string& preset) {
    const std::vector<std::string>& names = preset_names();
    // The number comes from the name and not from the position, because "start" shifts the list:
    // S4 is at index 3 but is button 4. Matching against the list first also means std::stoi sees
    // a known name with digits after its first letter.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == preset) {
            return preset == "start" ? 0 : std::stoi(preset.substr(1));
        }
    }
    throw InputError("unknown preset \"" + preset + "\"");
}

}  // namespace

// This order is the order of the default preset list. The list is built once and lives until the
// program ends, so callers may keep the reference.
const std::vector<std::string>& preset_names() {
    // Slowest first; the start-up preset sits between S4 and S5.
    static const std::vector<std::string> names = {"S1", "S2", "S3", "S4", "start", "S5", "S6"};
    return names;
}

int preset_speed_mm_s(const std::string& preset) {
    using Button = rovik::drive::ButtonHandler::ButtonName;
    // Throws InputError for an unknown preset. The cast below needs the ButtonName values to equal
    // the numbers in the preset names.
    const int button = preset_button(preset);
    // presetPower keeps the power it is given when no key is held: the start-up preset.
    return rovik::drive::presetPower(
        button == 0 ? rovik::drive::ButtonHandler::none : static_cast<Button>(button),
        rovik::drive::START_POWER);
}

std::string preset_label(const std::string& preset) {
    return preset + " (" + std::to_string(preset_speed_mm_s(preset)) + ")";
}

// The empty text is how a grid stores the car without any changed settings.
std::string car_label(const std::string& car) {
    return car.empty() ? "as described" : car;
}

// Splits at commas without trimming, so "S1, S2" yields " S2" with its space, which is no preset
// name. An empty entry before a comma, as in "S1,,S3" or ",S1", throws, and so does an empty text.
// The argument what names the option in the error.
std::vector<std::string> split_list(const std::string& text, const std::string& what) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        if (item.empty()) {
            throw InputError(what + ": \"" + text + "\" has an empty entry");
        }
        items.push_back(item);
    }
    if (items.empty()) {
        throw InputError(what + ": the list is empty");
    }
    return items;
}

// Turns "1-3,9" into 1, 2, 3, 9. The order given is kept and repeats stay in the list.
std::vector<uint64_t> parse_seeds(const std::string& text, const std::string& what) {
    const Limit& seed = limit(Setting::kSeed);
    std::vector<uint64_t> seeds;
    for (const std::string& item : split_list(text, what)) {
        const size_t dash = item.find('-');
        // Without a dash, substr(0, npos) is the whole item, so a single seed becomes a range that
        // starts and ends at the same number.
        const int64_t from = read_whole(seed, item.substr(0, dash), what);
        const int64_t to =
            dash == std::string::npos ? from : read_whole(seed, item.substr(dash + 1), what);
        // The limit holds for one range and not for the whole list: 1-100000 has a difference of
        // 99999 and passes, 1-100001 is refused. A reversed range such as 5-1 fails the first
        // test.
        if (to < from || to - from >= 100000) {
            throw InputError(what + ": \"" + item +
                             "\" is not a seed or a range of seeds (e.g. 1-5)");
        }
        // Counted, not compared against `to`, so a range ending at the largest seed ends.
        for (int64_t n = 0; n <= to - from; ++n) {
            seeds.push_back(static_cast<uint64_t>(from + n));
        }
    }
    return seeds;
}

// A cell's index is its position in this list, with the seed changing fastest and the car slowest.
// With one car, 7 presets and 5 seeds, the second track, third preset and fourth seed give 1*35 +
// 2*5 + 3 = 48. Shards and results files depend on this order, so changing it gives the indices in
// existing files another meaning.
std::vector<Cell> cells(const Grid& grid) {
    std::vector<Cell> all;
    for (const std::string& car : grid.cars) {
        for (const std::string& track : grid.tracks) {
            for (const std::string& preset : grid.presets) {
                for (uint64_t seed : grid.seeds) {
                    all.push_back({all.size(), car, track, preset, seed});
                }
            }
        }
    }
    return all;
}

Shard parse_shard(const std::string& text, const std::string& what) {
    const size_t slash = text.find('/');
    const std::string bad = what + ": \"" + text + "\" is not a shard (expected I/N, 1 <= I <= N)";
    if (slash == std::string::npos) {
        throw InputError(bad);
    }
    int64_t i = 0;
    int64_t n = 0;
    // An error from parse_integer is swapped for the shard message, so a text such as "a/4" is
    // reported with the expected form I/N.
    try {
        i = parse_integer(text.substr(0, slash), what);
        n = parse_integer(text.substr(slash + 1), what);
    } catch (const InputError&) {
        throw InputError(bad);
    }
    // The index counts from 1, so 1/4 to 4/4 pass while 0/4 and 5/4 do not. The upper bound also
    // keeps both numbers within int for the casts below.
    if (n < 1 || n > 100000 || i < 1 || i > n) {
        throw InputError(bad);
    }
    return {static_cast<int>(i), static_cast<int>(n)};
}

// Deals the cells out in turn: shard 2 of 4 takes the indices 1, 5, 9 and so on. For a given count
// each cell falls to exactly one shard, and neighbouring cells, which often differ just in their
// seed, are spread over the shards. The count is a divisor here and must be at least 1. With more
// shards than cells some shards get an empty list.
std::vector<Cell> shard_cells(const std::vector<Cell>& all, Shard shard) {
    std::vector<Cell> mine;
    for (const Cell& c : all) {
        if (c.index % static_cast<size_t>(shard.count) == static_cast<size_t>(shard.index - 1)) {
            mine.push_back(c);
        }
    }
    return mine;
}

// Translates a cell into the command line of one run. std::to_string writes a double with six
// decimals, so a time limit of 120 is passed as "120.000000".
std::vector<std::string> run_arguments(const Grid& grid, const Cell& cell) {
    std::vector<std::string> args = {"--track",       cell.track,
                                     "--seed",        std::to_string(cell.seed),
                                     "--laps",        std::to_string(grid.laps),
                                     "--time-limit",  std::to_string(grid.time_limit_s),
                                     "--no-pictures", "--json"};
    if (grid.camera_noise_lsb > 0.0) {
        args.push_back("--camera-noise");
        args.push_back(std::to_string(grid.camera_noise_lsb));
    }
    if (preset_button(cell.preset) != 0) {
        // Pressed early, before the car has gathered speed at the start-up preset.
        args.push_back("--key");
        args.push_back(cell.preset + "@0.1");
    }
    // A variant holds its settings in one text, but the run gets one --car per setting: "A=1,B=2"
    // becomes --car A=1 --car B=2. The car as described adds nothing.
    for (const std::string& setting : split(cell.car, ',')) {
        if (!setting.empty()) {
            args.push_back("--car");
            args.push_back(setting);
        }
    }
    return args;
}

// Builds a result from the JSON summary of a run. Missing fields fall back to empty or zero, but
// left_track has to be there, because at() throws without it. Exit code 3 alone marks the run as
// failed; the failure text is just carried along.
CellResult result_from_summary(const Cell& cell, const nlohmann::json& summary, int exit_code) {
    CellResult r;
    r.cell = cell;
    r.end = summary.value("end", std::string());
    r.failed = exit_code == 3;
    r.failure = summary.value("failure", std::string());
    r.laps = summary.value("laps", 0);
    r.lap_times_s = summary.value("lap_times_s", std::vector<double>{});
    r.max_offset_m = summary.value("max_offset_m", 0.0);
    const nlohmann::json& left = summary.at("left_track");
    // A value that is not an object, such as null, means the car stayed on the track, and the
    // departure fields keep their defaults.
    if (left.is_object()) {
        r.left_track = true;
        r.departure_t_s = left.value("t_s", 0.0);
        r.departure_progress_m = left.value("progress_m", 0.0);
        r.departure_lap = left.value("lap", 0);
    }
    return r;
}

namespace {

// The keys have to match those that grid_from_json reads.
nlohmann::ordered_json grid_json(const Grid& g) {
    return {{"presets", g.presets},
            {"tracks", g.tracks},
            {"seeds", g.seeds},
            {"cars", g.cars},
            {"laps", g.laps},
            {"time_limit_s", g.time_limit_s},
            {"camera_noise_lsb", g.camera_noise_lsb}};
}

// A value of the grid within its setting's limit.
void check_grid_value(Setting setting, const nlohmann::json& j, const std::string& key) {
    // A missing key or a value that is not a number throws a JSON exception here, while a value
    // out of range is left to check_range. merge_results reports the two differently.
    check_range(limit(setting), j.at(key).get<double>(), j.at(key).dump(), "grid." + key);
}

Grid grid_from_json(const nlohmann::json& j) {
    // The ranges are checked on the values as doubles before laps is narrowed to int, so a huge
    // number is refused and not converted.
    check_grid_value(Setting::kLaps, j, "laps");
    check_grid_value(Setting::kTimeLimit, j, "time_limit_s");
    check_grid_value(Setting::kCameraNoise, j, "camera_noise_lsb");
    for (const nlohmann::json& seed : j.at("seeds")) {
        // Seeds are tested as exact integers first, because the range check below works on a
        // double, which cannot hold every integer above 2^53. A seed of 1.5 fails here, and so
        // does one beyond the largest int64_t, the type parse_seeds reads them in.
        if (!seed.is_number_integer() ||
            (seed.is_number_unsigned() &&
             seed.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
            throw InputError("grid.seeds: " + seed.dump() + " is not a seed");
        }
        check_range(limit(Setting::kSeed), seed.get<double>(), seed.dump(), "grid.seeds");
    }
    Grid g;
    g.presets = j.at("presets").get<std::vector<std::string>>();
    g.tracks = j.at("tracks").get<std::vector<std::string>>();
    g.seeds = j.at("seeds").get<std::vector<uint64_t>>();
    g.cars = j.at("cars").get<std::vector<std::string>>();
    g.laps = j.at("laps").get<int>();
    g.time_limit_s = j.at("time_limit_s").get<double>();
    g.camera_noise_lsb = j.at("camera_noise_lsb").get<double>();
    for (const std::string& p : g.presets) {
        // Called just for its exception on an unknown preset. Tracks and cars are taken as plain
        // text and are not loaded, so shards can be merged on a machine without the track files.
        preset_button(p);
    }
    return g;
}

nlohmann::ordered_json cell_json(const CellResult& r) {
    nlohmann::ordered_json j = {{"index", r.cell.index},
                                {"car", r.cell.car},
                                {"track", r.cell.track},
                                {"preset", r.cell.preset},
                                {"seed", r.cell.seed},
                                {"end", r.end},
                                {"failed", r.failed},
                                {"failure", r.failure},
                                {"laps", r.laps},
                                {"lap_times_s", r.lap_times_s},
                                {"max_offset_m", r.max_offset_m},
                                {"left_track", r.left_track}};
    // The departure object is written for runs that left the track and no others; cell_from_json
    // reads it under the same condition.
    if (r.left_track) {
        j["departure"] = {{"t_s", r.departure_t_s},
                          {"progress_m", r.departure_progress_m},
                          {"lap", r.departure_lap}};
    }
    return j;
}

// Each field is required here, unlike in result_from_summary, so an incomplete file throws and
// does not pass as zeros. Whether the index and names fit the grid is checked later by
// merge_results.
CellResult cell_from_json(const nlohmann::json& j) {
    CellResult r;
    r.cell.index = j.at("index").get<size_t>();
    r.cell.car = j.at("car").get<std::string>();
    r.cell.track = j.at("track").get<std::string>();
    r.cell.preset = j.at("preset").get<std::string>();
    r.cell.seed = j.at("seed").get<uint64_t>();
    r.end = j.at("end").get<std::string>();
    r.failed = j.at("failed").get<bool>();
    r.failure = j.at("failure").get<std::string>();
    r.laps = j.at("laps").get<int>();
    r.lap_times_s = j.at("lap_times_s").get<std::vector<double>>();
    r.max_offset_m = j.at("max_offset_m").get<double>();
    r.left_track = j.at("left_track").get<bool>();
    if (r.left_track) {
        const nlohmann::json& d = j.at("departure");
        r.departure_t_s = d.at("t_s").get<double>();
        r.departure_progress_m = d.at("progress_m").get<double>();
        r.departure_lap = d.at("lap").get<int>();
    }
    return r;
}

}  // namespace

// A shard stores the full grid beside its own cells. merge_results uses that to see that files
// belong together and to number all the cells.
nlohmann::ordered_json results_json(const Grid& grid, Shard shard,
                                    const std::vector<CellResult>& results) {
    nlohmann::ordered_json cells_j = nlohmann::ordered_json::array();
    for (const CellResult& r : results) {
        cells_j.push_back(cell_json(r));
    }
    return {{"format", kFormat},
            {"version", kVersion},
            {"grid", grid_json(grid)},
            {"shard", {{"index", shard.index}, {"count", shard.count}}},
            {"cells", cells_j}};
}

// Joins results files into one list in the order of cells(grid), whatever the order of the paths.
// The first file sets the grid and the shard count, and the others have to agree with it. The
// outcome is all or nothing: a missing, repeated or foreign cell throws InputError. The file of an
// unsharded run can be merged alone too.
Merged merge_results(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        throw InputError("--merge: no results files given");
    }
    Merged merged;
    std::optional<int> count;
    std::set<int> shards_seen;
    std::map<size_t, CellResult> by_index;
    std::string first;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw InputError("--merge: " + path + ": cannot open");
        }
        nlohmann::json j;
        try {
            j = nlohmann::json::parse(in);
        } catch (const nlohmann::json::exception& e) {
            throw InputError("--merge: " + path + ": not valid JSON (" + e.what() + ")");
        }
        Grid grid;
        Shard shard;
        std::vector<CellResult> cells_here;
        try {
            // The object test comes first because value() throws on other JSON types. An
            // InputError thrown in this block passes the handler below untouched, since that one
            // catches JSON exceptions alone.
            if (!j.is_object() || j.value("format", std::string()) != kFormat) {
                throw InputError("--merge: " + path + ": not a carsim sweep results file");
            }
            if (j.at("version").get<int>() != kVersion) {
                throw InputError("--merge: " + path + ": results file version " +
                                 j.at("version").dump() + ", this carsim reads version " +
                                 std::to_string(kVersion));
            }
            // grid_from_json does not know which file it reads, so the path is put in front of its
            // message here.
            try {
                grid = grid_from_json(j.at("grid"));
            } catch (const InputError& e) {
                throw InputError("--merge: " + path + ": " + e.what());
            }
            shard.index = j.at("shard").at("index").get<int>();
            shard.count = j.at("shard").at("count").get<int>();
            for (const nlohmann::json& c : j.at("cells")) {
                cells_here.push_back(cell_from_json(c));
            }
        } catch (const nlohmann::json::exception& e) {
            throw InputError("--merge: " + path + ": malformed results file (" + e.what() + ")");
        }
        // An empty first means no file has been accepted yet; an empty path could not have been
        // opened above.
        if (first.empty()) {
            first = path;
            merged.grid = grid;
            count = shard.count;
        } else if (!(grid == merged.grid)) {
            throw InputError("--merge: " + path + " comes from another grid than " + first);
        } else if (shard.count != *count) {
            throw InputError("--merge: " + path + " is shard " + std::to_string(shard.index) + "/" +
                             std::to_string(shard.count) + " but " + first + " is one of " +
                             std::to_string(*count) + " shards");
        }
        if (!shards_seen.insert(shard.index).second) {
            throw InputError("--merge: " + path + ": shard " + std::to_string(shard.index) + "/" +
                             std::to_string(shard.count) + " is given twice");
        }
        const size_t total = cells(grid).size();
        for (CellResult& r : cells_here) {
            // The bound is needed because the index is later used to look up the grid's cell
            // directly.
            if (r.cell.index >= total) {
                throw InputError("--merge: " + path + ": cell " + std::to_string(r.cell.index) +
                                 " lies outside the grid");
            }
            // The index is copied before r is moved from, for use as the key and in the message.
            // emplace leaves an existing entry alone and reports false, which is how a repeated
            // cell is found.
            const size_t index = r.cell.index;
            if (!by_index.emplace(index, std::move(r)).second) {
                throw InputError("--merge: " + path + ": cell " + std::to_string(index) +
                                 " appears twice");
            }
        }
    }
    const std::vector<Cell> all = cells(merged.grid);
    // Comparing the sizes is enough: the indices are distinct and below the total, so equal counts
    // mean that no index is absent.
    if (by_index.size() != all.size()) {
        std::string missing;
        // With 70 cells and just shards 1 and 3 of 4 given, 35 of 70 cells have no result and the
        // list reads "2/4, 4/4". It stays empty when all shards were given but a file lacks some
        // of its cells.
        for (int i = 1; i <= *count; ++i) {
            if (shards_seen.count(i) == 0) {
                missing += (missing.empty() ? "" : ", ") + std::to_string(i) + "/" +
                           std::to_string(*count);
            }
        }
        throw InputError("--merge: " + std::to_string(all.size() - by_index.size()) + " of " +
                         std::to_string(all.size()) + " cells have no result" +
                         (missing.empty() ? "" : " (missing shards: " + missing + ")"));
    }
    // The map is sorted by index, so the results come out in grid order.
    for (auto& [index, r] : by_index) {
        // A results file names its cells; they must be the grid's cells at those indices.
        const Cell& c = all[index];
        if (c.car != r.cell.car || c.track != r.cell.track || c.preset != r.cell.preset ||
            c.seed != r.cell.seed) {
            throw InputError("--merge: cell " + std::to_string(index) +
                             " does not match the grid (track " + r.cell.track + ", preset " +
                             r.cell.preset + ", seed " + std::to_string(r.cell.seed) + ")");
        }
        merged.results.push_back(std::move(r));
    }
    return merged;
}

}  // namespace carsim::sweep
