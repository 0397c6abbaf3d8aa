// The sweep's grid, shards, summaries and results files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "carsim/config.h"
#include "carsim/sweep.h"
#include "carsim/sweep_runner.h"

namespace {

using carsim::InputError;
using namespace carsim::sweep;
using ::testing::HasSubstr;

// Three presets, two tracks, three seeds and two cars give 3 x 2 x 3 x 2 = 36 cells. The empty car
// string is the car with no settings changed, and "start" is the preset that needs no key press.
Grid small_grid() {
    Grid g;
    g.presets = {"S3", "start", "S6"};
    g.tracks = {"default", "tight"};
    g.seeds = {1, 2, 3};
    g.cars = {"", "mass_kg=1.3"};
    g.laps = 2;
    return g;
}

TEST(SweepGrid, CellsRunCarTrackPresetSeedWithTheSeedChangingFastest) {
    const std::vector<Cell> all = cells(small_grid());
    // The seed moves on with each index, the preset every 3 cells, the track every 3 x 3 = 9 and
    // the car every 9 x 2 = 18. The indices checked below are the first cells where each of these
    // changes.
    ASSERT_EQ(all.size(), 36u);
    EXPECT_EQ(all[0].preset, "S3");
    EXPECT_EQ(all[1].seed, 2u);
    EXPECT_EQ(all[3].preset, "start");
    EXPECT_EQ(all[9].track, "tight");
    EXPECT_EQ(all[18].car, "mass_kg=1.3");
    // A cell's index is its position in the whole grid. It stays with the cell in a shard, so it
    // can tell afterwards which cells a shard held.
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index, i);
    }
}

TEST(SweepGrid, ShardsSplitEveryCellExactlyOnce) {
    const std::vector<Cell> all = cells(small_grid());
    // The counts cover the whole grid in one shard, even splits, 7 which does not divide 36, one
    // cell per shard, and 100 shards, where at least 64 must be empty.
    for (int n : {1, 2, 3, 7, 36, 100}) {
        // A multiset keeps repeats. A cell given to two shards would raise its size above 36,
        // where a plain set would hide it.
        std::multiset<size_t> seen;
        for (int i = 1; i <= n; ++i) {
            // Shards are numbered from 1, so the last one is n/n.
            const std::vector<Cell> part = shard_cells(all, {i, n});
            // Round robin: shard sizes differ by at most one, so long and short runs spread.
            EXPECT_LE(part.size(), (all.size() + n - 1) / n) << i << "/" << n;
            for (const Cell& c : part) {
                seen.insert(c.index);
            }
        }
        EXPECT_EQ(seen.size(), all.size()) << n;
        // The total alone would still be 36 if one cell came twice and another not at all;
        // counting the distinct indices rules that out.
        EXPECT_EQ(std::set<size_t>(seen.begin(), seen.end()).size(), all.size()) << n;
    }
}

TEST(SweepGrid, ShardTextIsCheckedAndNamed) {
    EXPECT_EQ(parse_shard("2/5", "--shard").index, 2);
    EXPECT_EQ(parse_shard("2/5", "--shard").count, 5);
    // The number must lie in 1 to count, so 0/3, 4/3 and -1/3 fail, and 1/0 has no valid number at
    // all. The others lack the slash, a half or digits.
    for (const char* bad : {"0/3", "4/3", "3", "a/b", "1/0", "/3", "1/", "-1/3"}) {
        try {
            parse_shard(bad, "--shard");
            ADD_FAILURE() << bad << " accepted";
        } catch (const InputError& e) {
            // The message has to name the option handed in as the second argument and quote the
            // text as typed, so that the user can find the wrong argument.
            EXPECT_THAT(e.what(), HasSubstr(std::string("--shard: \"") + bad + "\""));
        }
    }
}

TEST(SweepGrid, RunArgumentsPressThePresetAndSetTheCar) {
    Grid g = small_grid();
    g.camera_noise_lsb = 800;
    const std::vector<Cell> all = cells(g);
    const std::vector<std::string> s3 = run_arguments(g, all[0]);
    EXPECT_THAT(s3, ::testing::IsSupersetOf({"--key", "S3@0.1", "--json", "--no-pictures"}));
    EXPECT_THAT(s3, ::testing::Contains("--camera-noise"));
    // The start-up preset is the one the car has with no key pressed.
    const std::vector<std::string> start = run_arguments(g, all[3]);
    // Index 3 is the first "start" cell, as the preset changes after the three seeds.
    EXPECT_THAT(start, ::testing::Not(::testing::Contains("--key")));
    Cell c = all[0];
    // One car string can hold several settings separated by commas. Each is passed with its own
    // --car, hence the count of 2 below.
    c.car = "mass_kg=1.3,tyre_mu=0.8";
    const std::vector<std::string> car = run_arguments(g, c);
    EXPECT_THAT(car, ::testing::IsSupersetOf({"mass_kg=1.3", "tyre_mu=0.8"}));
    EXPECT_EQ(std::count(car.begin(), car.end(), "--car"), 2);
}

TEST(SweepGrid, PresetsCarryTheFirmwaresSpeeds) {
    EXPECT_EQ(preset_speed_mm_s("S1"), 0);
    EXPECT_EQ(preset_speed_mm_s("S6"), 3600);
    EXPECT_EQ(preset_label("start"), "start (2800)");
    // An unknown preset is an input error and not a speed of 0, which is a real value here: S1 has
    // it.
    EXPECT_THROW(preset_speed_mm_s("S7"), InputError);
}

// Builds a run's result by hand. The lap count is taken from the stored times, so the two cannot
// disagree. A failed run is marked by its flag alone: the end text depends only on whether the car
// left the track.
CellResult result(const Cell& cell, std::vector<double> laps, bool left = false,
                  bool failed = false, double offset = 0.05) {
    CellResult r;
    r.cell = cell;
    r.lap_times_s = std::move(laps);
    // Counts the stored vector, because the parameter has just been moved from.
    r.laps = static_cast<int>(r.lap_times_s.size());
    r.left_track = left;
    r.failed = failed;
    r.max_offset_m = offset;
    r.end = left ? "left the track" : "laps done";
    return r;
}

// One car, one track, two presets, two seeds.
struct Fixture {
    Grid grid;
    std::vector<CellResult> results;
    Fixture() {
        grid.presets = {"S3", "S6"};
        grid.tracks = {"tight"};
        grid.seeds = {1, 2};
        grid.cars = {""};
        grid.laps = 2;
        // With one car and one track the order is S3 seed 1, S3 seed 2, S6 seed 1, S6 seed 2. The
        // last run leaves the track after one lap of 3.9 s.
        const std::vector<Cell> all = cells(grid);
        results = {result(all[0], {6.0, 5.0}), result(all[1], {5.5, 4.0}, false, false, 0.2),
                   result(all[2], {4.0, 3.0}), result(all[3], {3.9}, true, false, 0.31)};
    }
};

TEST(SweepSummary, CountsRunsDeparturesAndLapTimesPerPresetAndTrack) {
    const Fixture f;
    const std::vector<Summary> s = summarise(f.grid, f.results);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].preset, "S3");
    EXPECT_EQ(s[0].runs, 2);
    EXPECT_EQ(s[0].finished, 2);
    EXPECT_EQ(s[0].departures, 0);
    EXPECT_DOUBLE_EQ(*s[0].best_lap_s, 4.0);
    // The laps of both seeds are pooled before the median is taken. With an even number it is the
    // mean of the middle two: (5 + 5.5) / 2 = 5.25.
    EXPECT_DOUBLE_EQ(*s[0].median_lap_s, 5.25);  // 4, 5, 5.5, 6
    EXPECT_DOUBLE_EQ(s[0].largest_offset_m, 0.2);
    EXPECT_TRUE(s[0].clean());
    EXPECT_EQ(s[1].departures, 1);
    EXPECT_EQ(s[1].finished, 1);
    // The lap driven before the departure still counts here, although that run is not among the
    // finished ones.
    EXPECT_DOUBLE_EQ(*s[1].median_lap_s, 3.9);  // 3, 3.9, 4
    EXPECT_FALSE(s[1].clean());
}

TEST(SweepSummary, FastestCleanPresetSkipsDeparturesFailuresAndUnfinishedRuns) {
    Fixture f;
    std::vector<Fastest> best = fastest_clean(f.grid, summarise(f.grid, f.results));
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].preset, "S3");  // S6 is faster but left the track once

    // With its departure replaced by a full run S6 is clean, and its laps of 3 and 4 s beat those
    // of S3.
    f.results[3] = result(f.results[3].cell, {4.0, 3.0});
    best = fastest_clean(f.grid, summarise(f.grid, f.results));
    EXPECT_EQ(best[0].preset, "S6");

    f.results[2] = result(f.results[2].cell, {}, false, true);  // a failed run
    best = fastest_clean(f.grid, summarise(f.grid, f.results));
    EXPECT_EQ(best[0].preset, "S3");

    f.results[0] = result(f.results[0].cell, {7.0});  // one lap of two: unfinished
    best = fastest_clean(f.grid, summarise(f.grid, f.results));
    // A track without a clean preset keeps its entry, with no preset in it, and the table prints
    // "none" for it.
    EXPECT_FALSE(best[0].preset.has_value());
    EXPECT_THAT(table_text(f.grid, summarise(f.grid, f.results), best), HasSubstr("tight: none"));
}

TEST(SweepSummary, CsvQuotesTracksAndCarsThatHoldCommas) {
    Fixture f;
    f.grid.tracks = {"a,b.json"};
    // The results carry their own copy of the track name, so it has to change along with the
    // grid's.
    for (CellResult& r : f.results) {
        r.cell.track = "a,b.json";
    }
    const std::string csv = table_csv(summarise(f.grid, f.results));
    // The empty car is written as a quoted empty field. The row ends with the best lap, the median
    // and the largest offset, the same 4, 5.25 and 0.2 as in the summary test.
    EXPECT_THAT(csv, HasSubstr("\"\",\"a,b.json\",S3,1800,2,2,0,0,4.000,5.250,0.2000\n"));
}

class SweepResultsFiles : public ::testing::Test {
protected:
    std::string dir = ::testing::TempDir() + "/sweep_results_test";
    void SetUp() override { std::filesystem::create_directories(dir); }
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is returned. A file of the same name is replaced.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // The fixture's results split into `n` shard files.
    std::vector<std::string> shards(const Fixture& f, int n, const std::string& stem = "s") {
        std::vector<std::string> paths;
        for (int i = 1; i <= n; ++i) {
            std::vector<CellResult> part;
            for (const CellResult& r : f.results) {
                // Deals the cells out round robin: of the four cells, shard 1/3 gets 0 and 3,
                // shard 2/3 gets 1 and shard 3/3 gets 2.
                if (static_cast<int>(r.cell.index % n) == i - 1) {
                    part.push_back(r);
                }
            }
            paths.push_back(write(stem + std::to_string(i) + ".json",
                                  results_json(f.grid, {i, n}, part).dump()));
        }
        return paths;
    }
    // Turns the refusal into text for the matchers. A merge that goes through gives "merged",
    // which shows up in the failure message; an exception of another type escapes and fails the
    // test.
    std::string merge_error(const std::vector<std::string>& paths) {
        try {
            merge_results(paths);
        } catch (const InputError& e) {
            return e.what();
        }
        return "merged";
    }
};

TEST_F(SweepResultsFiles, ShardsMergeBackIntoTheWholeInAnyOrder) {
    const Fixture f;
    std::vector<std::string> paths = shards(f, 3);
    std::reverse(paths.begin(), paths.end());
    const Merged m = merge_results(paths);
    EXPECT_EQ(m.grid, f.grid);
    ASSERT_EQ(m.results.size(), f.results.size());
    EXPECT_EQ(table_json(m.grid, summarise(m.grid, m.results), {}).dump(),
              table_json(f.grid, summarise(f.grid, f.results), {}).dump());
    // Cell 3 is in shard 1/3, which is read last here, so finding it at position 3 shows that the
    // merge puts the cells back in grid order.
    EXPECT_EQ(m.results[3].lap_times_s, f.results[3].lap_times_s);
    EXPECT_TRUE(m.results[3].left_track);
}

TEST_F(SweepResultsFiles, BadMergesAreRefusedWithTheReason) {
    const Fixture f;
    const std::vector<std::string> three = shards(f, 3);
    EXPECT_THAT(merge_error({three[0], three[2]}), HasSubstr("missing shards: 2/3"));
    EXPECT_THAT(merge_error({three[0], three[0], three[1], three[2]}),
                HasSubstr("shard 1/3 is given twice"));
    // The stem "two" keeps this split from overwriting s1.json and s2.json of the three-way split.
    EXPECT_THAT(merge_error({three[0], shards(f, 2, "two")[1]}),
                HasSubstr("is shard 2/2 but " + three[0] + " is one of 3 shards"));
    // Only the lap count differs. The shard numbers fit together, so it is the comparison of the
    // grids that has to refuse the merge.
    Fixture other;
    other.grid.laps = 3;
    EXPECT_THAT(merge_error({three[0], shards(other, 3, "other")[1]}),
                HasSubstr("comes from another grid"));
    EXPECT_THAT(merge_error({write("broken.json", "{\"format\": ")}), HasSubstr("not valid JSON"));
    EXPECT_THAT(merge_error({write("other.json", "{\"name\": \"oval\"}")}),
                HasSubstr("not a carsim sweep results file"));
    // A single 1/1 file needs no partner, so the edits to its cells are the only reason left to
    // refuse it. Seed 9 is not in the grid; then the seed is removed altogether.
    nlohmann::json j = nlohmann::json::parse(results_json(f.grid, {1, 1}, f.results).dump());
    j["cells"][1]["seed"] = 9;
    EXPECT_THAT(merge_error({write("wrong_cell.json", j.dump())}),
                HasSubstr("cell 1 does not match the grid"));
    j["cells"][1].erase("seed");
    EXPECT_THAT(merge_error({write("no_seed.json", j.dump())}),
                HasSubstr("malformed results file"));
    EXPECT_THAT(merge_error({dir + "/nothing_here.json"}), HasSubstr("cannot open"));
    EXPECT_THAT(merge_error({}), HasSubstr("no results files"));
}

TEST(SweepProgress, LineShowsDoneFailedElapsedAndTimeLeft) {
    // With no run done there is no rate to work out the time left from, so that part is missing.
    // It is missing again once all runs are done, and a failure count of 0 is not shown.
    EXPECT_EQ(progress_line(0, 140, 0, 0.0, 10), "[..........] 0/140 runs  0:00 elapsed");
    // A quarter of 10 places is 2.5, rounded down to 2 marks. 35 runs took 12 s, so the other 105
    // need about 3 x 12 = 36 s.
    EXPECT_EQ(progress_line(35, 140, 2, 12.0, 10),
              "[##........] 35/140 runs  2 failed  0:12 elapsed  about 0:36 left");
    EXPECT_EQ(progress_line(140, 140, 0, 3725.0, 10), "[##########] 140/140 runs  1:02:05 elapsed");
}

}  // namespace
