// The fault campaign's table: every scenario of a folder run as written and again without its
// faults (the clean run), and per fault what the car did: stayed on or left the track, its lap
// times against the clean run's, what its telemetry showed, and whether the scenario's
// expectations held.
#pragma once

#include <iosfwd>
#include <string>

namespace carsim {

// Prints the table (Markdown) to `out`; returns the number of scenarios whose expectations
// failed. Throws InputError for a folder without scenarios or a bad scenario.
int print_fault_table(const std::string& folder, std::ostream& out);

}  // namespace carsim
