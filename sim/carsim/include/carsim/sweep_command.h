// `carsim sweep`: the sweep's command line, its run and its outputs.
#pragma once

#include <iosfwd>

namespace carsim::sweep {

// argv[0] is "sweep". Prints the table (or JSON) on `out`; returns the exit status. Throws
// InputError for bad options, tracks, car variants or results files.
int sweep_command(int argc, const char* const* argv, std::ostream& out);

}  // namespace carsim::sweep
