// `carsim sweep`: the sweep's command line, its run and its outputs.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "carsim/sweep.h"

namespace carsim::sweep {

// What `carsim sweep` is asked to do.
struct SweepCommandLine {
    bool help = false;     // the help text has been printed; nothing else to do
    Grid grid;             // checked: every preset known, every track loads, every car valid
    bool merging = false;  // join results files instead of running the grid
    std::vector<std::string> merge;  // the results files
    bool sharded = false;
    Shard shard;
    std::string results_path;  // "": the default in the output folder
    std::string out_dir = "out/sweep";
    int jobs = 0;  // 0: every core
    bool json = false;
    bool quiet = false;
};

// Reads the options (argv[0] is "sweep"); the help text goes to `out`. Throws InputError for
// bad options, an unknown preset, a track that does not load or a car variant out of range.
SweepCommandLine parse_sweep_command_line(int argc, const char* const* argv, std::ostream& out);

// argv[0] is "sweep". Prints the table (or JSON) on `out`; returns the exit status. Throws
// InputError for bad options, tracks, car variants or results files.
int sweep_command(int argc, const char* const* argv, std::ostream& out);

}  // namespace carsim::sweep
