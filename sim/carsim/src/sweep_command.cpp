/*
 * Turns the sweep's arguments into a grid of cells, then either drives those cells as separate
 * runs of this same program or joins results files that earlier runs wrote. Both ways end with a
 * grid and a list of cell results, which are summed up into a CSV table, a JSON table and a heat
 * map. A sharded run stops once its results file is written, since its cells are part of a table.
 * Bad input leaves as an InputError, and the grid is checked before any run starts.
 */
#include "carsim/sweep_command.h"

#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "carsim/command_line.h"
#include "carsim/config.h"
#include "carsim/limits.h"
#include "carsim/outputs.h"
#include "carsim/run.h"
#include "carsim/sweep.h"
#include "carsim/sweep_runner.h"
#include "limit_check.h"
#include "simworld/track.h"

namespace carsim::sweep {

namespace {

// The stream is closed before it is tested, so a failed open, a failed write and a failed flush of
// the last buffered bytes all end in the same error. An existing file is replaced.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    f.close();
    if (!f) {
        throw InputError("--out: cannot write " + path);
    }
}

// Every track loads and every car variant is valid, before any run starts.
void check_grid(const Grid& grid) {
    for (const std::string& preset : grid.presets) {
        const auto& names = preset_names();
        // The match is exact, so "s1" is refused where "S1" passes.
        if (std::find(names.begin(), names.end(), preset) == names.end()) {
            throw InputError("--presets: unknown preset \"" + preset +
                             "\" (S1, S2, S3, S4, S5, S6 or start)");
        }
    }
    for (const std::string& track : grid.tracks) {
        RunConfig c;
        c.track = track;
        // Called for its checks alone; the resolved track is dropped, and a run gets the track by
        // name in its own arguments.
        resolve_track(c);
    }
    for (const std::string& car : grid.cars) {
        RunConfig c;
        // An empty text stands for the car as described. It has to skip split_list, which throws
        // on an empty list.
        if (!car.empty()) {
            for (const std::string& s : split_list(car, "--car")) {
                const auto [name, value] = parse_car_setting(s, "--car");
                c.car.push_back({name, value, "--car " + name});
            }
        }
        resolve_car(c);
    }
}

}  // namespace

// Options are read as text and range-checked while parsing, then turned into numbers below. With
// help or --merge the function returns early and leaves command.grid unfilled, so a caller must
// look at help and merging before it uses the grid.
SweepCommandLine parse_sweep_command_line(int argc, const char* const* argv, std::ostream& out) {
    CLI::App app{
        "carsim sweep: drives the car over a grid of speed presets x tracks x seeds x car "
        "variants, one carsim run per cell on every core, and sums the runs up per preset and "
        "track (table on standard output; sweep.csv, sweep.json, heatmap.png/.svg and "
        "results.json in the output folder).\n"
        "Exit codes: 0 done, 2 bad input.",
        "carsim sweep"};
    app.get_formatter()->column_width(30);
    SweepCommandLine command;
    // The defaults are texts too, so they pass through the same split and conversion code as
    // values from the command line.
    std::string presets = "S1,S2,S3,S4,start,S5,S6";
    std::string tracks;
    std::string seeds = "1-5";
    std::vector<std::string> cars;
    std::string laps = "3";
    std::string time_limit = "120";
    std::string noise = "0";
    std::string jobs = "0";
    std::string shard_text;
    app.add_option("--presets", presets, "presets, slowest first (default: all)")
        ->type_name("S1,..,start");
    app.add_option("--tracks", tracks, "built-in track names or track files (default: built-ins)")
        ->type_name("LIST");
    app.add_option("--seeds", seeds, "seeds: 1-5, 1,4,9 (default 1-5)")->type_name("LIST");
    app.add_option("--car", cars,
                   "a car variant besides the car as described: NAME=VALUE[,NAME=VALUE]")
        ->type_name("VARIANT");
    app.add_option("--laps", laps, "laps per run (default 3)")
        ->type_name("N")
        ->check(in_range(Setting::kLaps));
    app.add_option("--time-limit", time_limit, "simulated time limit per run (default 120)")
        ->type_name("S")
        ->check(in_range(Setting::kTimeLimit));
    app.add_option("--camera-noise", noise,
                   "camera pixel noise in ADC counts, which the seeds vary (default 0: every "
                   "seed drives the same run)")
        ->type_name("LSB")
        ->check(in_range(Setting::kCameraNoise));
    app.add_option("--jobs", jobs, "runs at once (default: every core)")
        ->type_name("N")
        ->check(in_range(Setting::kJobs));
    auto* o_shard =
        app.add_option("--shard", shard_text, "run only slice I of N and write its results file")
            ->type_name("I/N");
    app.add_option("--results", command.results_path,
                   "results file (default: OUT/results.json, OUT/results-I-of-N.json for a shard)")
        ->type_name("FILE");
    // The exclusion makes --merge together with --shard a parse error, which becomes an InputError
    // below.
    auto* o_merge =
        app.add_option("--merge", command.merge, "join shards' results files into the table")
            ->type_name("FILES...")
            ->excludes(o_shard);
    app.add_option("--out", command.out_dir, "output folder (default out/sweep)")->type_name("DIR");
    app.add_flag("--json", command.json, "print the table as JSON");
    app.add_flag("--quiet,-q", command.quiet, "no progress bar");
    try {
        // CallForHelp derives from ParseError, so its handler has to come first; otherwise --help
        // would be reported as bad input.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        command.help = true;
        return command;
    } catch (const CLI::ParseError& e) {
        throw InputError(std::string("sweep: ") + e.what());
    }
    if (command.out_dir.empty()) {
        throw InputError("--out: the folder name is empty");
    }
    // Merging takes its grid from the results files, so the grid options are not converted or
    // checked against tracks and cars here.
    if (o_merge->count() > 0) {
        command.merging = true;
        return command;
    }
    Grid& grid = command.grid;
    grid.presets = split_list(presets, "--presets");
    grid.tracks = tracks.empty() ? sim::builtin_track_names() : split_list(tracks, "--tracks");
    grid.seeds = parse_seeds(seeds, "--seeds");
    // The car as described comes first, ahead of the variants. With --car A=1,B=2 --car C=3 the
    // grid has three cars: "", "A=1,B=2" and "C=3".
    grid.cars.push_back("");
    for (const std::string& c : cars) {
        grid.cars.push_back(c);
    }
    grid.laps = static_cast<int>(read_whole(limit(Setting::kLaps), laps, "--laps"));
    grid.time_limit_s = read_value(limit(Setting::kTimeLimit), time_limit, "--time-limit");
    grid.camera_noise_lsb = read_value(limit(Setting::kCameraNoise), noise, "--camera-noise");
    command.jobs = static_cast<int>(read_whole(limit(Setting::kJobs), jobs, "--jobs"));
    // The whole grid is checked even for a shard, so a bad track or car stops each shard and not
    // just the one that would have driven it.
    check_grid(grid);
    command.sharded = o_shard->count() > 0;
    if (command.sharded) {
        command.shard = parse_shard(shard_text, "--shard");
    }
    return command;
}

// Returns 0 on each path that returns, also when some runs failed or left the track; errors leave
// as exceptions.
int sweep_command(int argc, const char* const* argv, std::ostream& out) {
    SweepCommandLine command = parse_sweep_command_line(argc, argv, out);
    if (command.help) {
        return 0;
    }
    const std::string& out_dir = command.out_dir;
    Grid grid;
    std::vector<CellResult> results;
    if (command.merging) {
        Merged merged = merge_results(command.merge);
        grid = merged.grid;
        results = std::move(merged.results);
    } else {
        grid = command.grid;
        const Shard shard = command.shard;
        // The folders are made before the runs, so a path that cannot be made costs no driving
        // time.
        make_folder(out_dir, "--out");
        std::string results_path = command.results_path;
        if (results_path.empty()) {
            // Shard 2 of 4 writes results-2-of-4.json, so shards that share an output folder do
            // not overwrite each other.
            results_path =
                out_dir + (command.sharded ? "/results-" + std::to_string(shard.index) + "-of-" +
                                                 std::to_string(shard.count) + ".json"
                                           : "/results.json");
        }
        make_parent_folder(results_path, "--results");
        RunnerOptions options;
        std::error_code ec;
        // The link leads to the running program itself, so the cells are driven by the same build
        // whatever the working folder or PATH. On failure the path is empty and ec tells why.
        options.carsim_path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec) {
            throw InputError(
                "sweep: cannot find the carsim program (/proc/self/exe: " + ec.message() + ")");
        }
        options.jobs = command.jobs;
        // Without a terminal on standard error there is no bar, which keeps it out of log files.
        options.progress = !command.quiet && isatty(STDERR_FILENO);
        const auto start = std::chrono::steady_clock::now();
        // Cells are numbered over the full grid before the shard's slice is taken. merge_results
        // needs these grid-wide indices to put the shards together.
        results = run_cells(grid, shard_cells(cells(grid), shard), options);
        const double wall_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Written before the tables and the picture, so the results are on disk even if a later
        // step throws, and --merge can rebuild the table from them.
        write_text(results_path, results_json(grid, shard, results).dump(1) + "\n");
        // The runs' processor time shows what the machine gave them: on a shared machine the
        // wall time says little about the sweep itself.
        rusage children{};
        // This counts children that have ended and been waited for, so it is read after run_cells.
        // User 12 s + 500000 us and system 1 s + 700000 us give 13 + 1.2 = 14.2 s.
        getrusage(RUSAGE_CHILDREN, &children);
        const double cpu_s =
            static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
            static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) * 1e-6;
        std::fprintf(stderr,
                     "carsim sweep: %zu runs in %.1f s of wall time (%.1f s of processor time in "
                     "the runs); results in %s\n",
                     results.size(), wall_s, cpu_s, results_path.c_str());
        if (command.sharded) {
            // A shard's table would be a part of one; --merge makes the whole.
            return 0;
        }
    }

    const std::vector<Summary> summaries = summarise(grid, results);
    const std::vector<Fastest> fastest = fastest_clean(grid, summaries);
    // The merging path has not made the folder yet.
    make_folder(out_dir, "--out");
    write_text(out_dir + "/sweep.csv", table_csv(summaries));
    write_text(out_dir + "/sweep.json", table_json(grid, summaries, fastest).dump(2) + "\n");
    const std::vector<std::string> pictures = write_heatmap(out_dir, grid, summaries, fastest);
    // With --json the output holds the JSON alone, without the list of files, so another program
    // can parse it.
    if (command.json) {
        out << table_json(grid, summaries, fastest).dump(2) << "\n";
    } else {
        out << table_text(grid, summaries, fastest);
        out << "\nfiles: " << out_dir << "/sweep.csv, " << out_dir << "/sweep.json";
        for (const std::string& p : pictures) {
            out << ", " << p;
        }
        out << "\n";
    }
    return 0;
}

}  // namespace carsim::sweep
