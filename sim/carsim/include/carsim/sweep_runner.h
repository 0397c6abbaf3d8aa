// Runs a sweep's cells, each as its own carsim process, on a oneTBB task arena.
//
// Why processes and not threads: the platform API reaches the virtual board through one global
// "current board", and the firmware keeps static objects (its LED output) and runs its main on a
// stack the board owns; two simulations in one process would share all of that. A child process
// per cell keeps every run exactly what `carsim` alone gives, and a crash stays in its cell.
// oneTBB still does the scheduling: the arena's threads each wait for one child at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "carsim/sweep.h"

namespace carsim::sweep {

struct RunnerOptions {
    std::string carsim_path;  // the program each cell runs
    int jobs = 0;             // parallel runs; 0: every core
    bool progress = false;    // draw the progress bar on standard error
};

// Runs every cell of `todo`; returns their results in the order of `todo`. A run that cannot
// be started or whose output is not a summary throws InputError after the others have finished,
// naming the cell and what its run printed on standard error.
std::vector<CellResult> run_cells(const Grid& grid, const std::vector<Cell>& todo,
                                  const RunnerOptions& options);

// The progress bar's line: "[#####.....]  37/140 runs  2 failed  0:12 elapsed  0:20 left".
std::string progress_line(size_t done, size_t total, size_t failed, double elapsed_s, size_t width);

}  // namespace carsim::sweep
