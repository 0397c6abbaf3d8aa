// Sweeps: the same car driven over a grid of speed presets x tracks x seeds x car variants, one
// independent carsim run per cell, summed up per preset and track.
//
// The grid is enumerated in a fixed order (car, track, preset, seed; the last changes fastest),
// so a cell's index names it on every machine. A shard i/n takes the cells whose index is
// i - 1 modulo n; the shards' results files merge back into the grid's full result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace carsim::sweep {

struct Grid {
    std::vector<std::string> presets;  // "S1".."S6", or "start" for the start-up preset
    std::vector<std::string> tracks;   // built-in track names or track files
    std::vector<uint64_t> seeds;
    std::vector<std::string> cars;  // car variants: "NAME=VALUE,NAME=VALUE"; "" as described
    int laps = 3;
    double time_limit_s = 120.0;
    // Camera pixel noise (ADC counts): what the seeds vary. Without noise every seed drives the
    // same run.
    double camera_noise_lsb = 0.0;

    bool operator==(const Grid& o) const {
        return presets == o.presets && tracks == o.tracks && seeds == o.seeds && cars == o.cars &&
               laps == o.laps && time_limit_s == o.time_limit_s &&
               camera_noise_lsb == o.camera_noise_lsb;
    }
};

// Every preset name a grid may hold, slowest first.
const std::vector<std::string>& preset_names();
// The preset's speed in mm/s, as the firmware sets it (the start-up preset for "start").
int preset_speed_mm_s(const std::string& preset);
// "S3 (1800)" for tables and pictures.
std::string preset_label(const std::string& preset);
// "as described" for the car as described, else the variant's own text.
std::string car_label(const std::string& car);

struct Cell {
    size_t index = 0;
    std::string car;
    std::string track;
    std::string preset;
    uint64_t seed = 0;
};

std::vector<Cell> cells(const Grid& grid);

// "S1,S3,start": the entries of a comma-separated list; throws InputError naming `what` for an
// empty list or an empty entry.
std::vector<std::string> split_list(const std::string& text, const std::string& what);
// "1-5", "1,4,9" or "1-3,10": every seed within the seed's limit (limits.h), at most 100000 in
// one range; throws InputError naming `what` for anything else.
std::vector<uint64_t> parse_seeds(const std::string& text, const std::string& what);

struct Shard {
    int index = 1;  // 1..count
    int count = 1;
};
// "2/5" (throws InputError naming `what` for anything else).
Shard parse_shard(const std::string& text, const std::string& what);
std::vector<Cell> shard_cells(const std::vector<Cell>& all, Shard shard);

// The carsim arguments that run one cell (without the program name): the preset's key press,
// the track, seed, laps, limit and car overrides, no pictures, the summary as JSON.
std::vector<std::string> run_arguments(const Grid& grid, const Cell& cell);

// What one cell's run gave.
struct CellResult {
    Cell cell;
    bool failed = false;  // the run could not be done (a fatal firmware error, a broken world)
    std::string failure;  // why
    std::string end;      // how the run ended ("laps done", "left the track", ...)
    int laps = 0;
    std::vector<double> lap_times_s;
    bool left_track = false;
    double departure_t_s = 0.0;  // valid if left_track
    double departure_progress_m = 0.0;
    int departure_lap = 0;
    double max_offset_m = 0.0;
};

// A cell's result from carsim's JSON summary and exit status (3: the run failed).
CellResult result_from_summary(const Cell& cell, const nlohmann::json& summary, int exit_code);

// Results files: the grid, the shard and each cell's result; no wall-clock value, so equal
// sweeps give equal files.
nlohmann::ordered_json results_json(const Grid& grid, Shard shard,
                                    const std::vector<CellResult>& results);
// Joins results files into the grid's full result, sorted by cell index. Throws InputError when
// a file cannot be read or is not a results file, when its grid holds a value outside the
// settings' limits (limits.h), when the files come from different grids or
// shard counts, when a cell appears twice, or when cells are missing (the message says which
// shards are absent).
struct Merged {
    Grid grid;
    std::vector<CellResult> results;
};
Merged merge_results(const std::vector<std::string>& paths);

// One line of the summary: a preset on a track with one car variant, over all seeds.
struct Summary {
    std::string car;
    std::string track;
    std::string preset;
    int runs = 0;
    int finished = 0;  // runs that completed their laps
    int departures = 0;
    int failures = 0;
    std::optional<double> best_lap_s;    // over every lap of every seed
    std::optional<double> median_lap_s;  // likewise
    double largest_offset_m = 0.0;
    // Every run finished its laps, on the track.
    bool clean() const { return runs > 0 && finished == runs && departures == 0 && failures == 0; }
};

// Summaries in grid order (car, track, preset).
std::vector<Summary> summarise(const Grid& grid, const std::vector<CellResult>& results);

// Per track (and car variant): the clean preset with the lowest median lap time, if any.
struct Fastest {
    std::string car;
    std::string track;
    std::optional<std::string> preset;
    double median_lap_s = 0.0;
};
std::vector<Fastest> fastest_clean(const Grid& grid, const std::vector<Summary>& summaries);

std::string table_text(const Grid& grid, const std::vector<Summary>& summaries,
                       const std::vector<Fastest>& fastest);
std::string table_csv(const std::vector<Summary>& summaries);
nlohmann::ordered_json table_json(const Grid& grid, const std::vector<Summary>& summaries,
                                  const std::vector<Fastest>& fastest);

// heatmap.svg and heatmap.png in `dir`: presets down, tracks across, median lap time as colour
// (relative to the fastest preset on that track), departures marked. Returns the paths.
std::vector<std::string> write_heatmap(const std::string& dir, const Grid& grid,
                                       const std::vector<Summary>& summaries,
                                       const std::vector<Fastest>& fastest);

}  // namespace carsim::sweep
