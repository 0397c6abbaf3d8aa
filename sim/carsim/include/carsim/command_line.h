// carsim's command line, and the small value syntaxes it shares with scenario files.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "carsim/config.h"

namespace carsim {

struct CommandLine {
    RunConfig config;
    bool describe_car = false;     // print the car description and stop
    bool help = false;             // the help text has been printed; nothing else to do
    std::string fault_table_dir;   // run the fault campaign in this folder and print its table
    std::string write_track_path;  // write the track as a track file and stop
};

// Reads the options (argv[0] is the program). Reads the scenario file if one is named; options
// given on the command line override the scenario's settings. The help text goes to `out`.
// Throws InputError for an unknown option, a bad value or a bad scenario file.
CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out);

// Value syntaxes; each throws InputError naming `what` (the option or key) and the text.
double parse_number(const std::string& text, const std::string& what);
int64_t parse_integer(const std::string& text, const std::string& what);
// "S3@0.5": button S3 pressed at 0.5 s (held for the default time).
sim::KeyPress parse_key(const std::string& text, const std::string& what);
// "left@4.5" or "right@4.5": that encoder's signal stops at 4.5 s.
void parse_encoder_fault(const std::string& text, const std::string& what,
                         sim::NoiseAndFaults* noise);
// "1.5:2" (seconds); either side may be empty: "2:" to the end, ":1" from the start.
void parse_window(const std::string& text, const std::string& what, double* from_s, double* to_s);
// "PTA4=0@1.5": pin PTA4 driven low at 1.5 s; "PTB16@0.5:text": characters on the serial line
// whose RX is PTB16 from 0.5 s (\n, \r, \t and \xHH escapes).
ScheduledInput parse_pin_input(const std::string& text, const std::string& what);
ScheduledInput parse_serial_input(const std::string& text, const std::string& what);
// "name=value": a car description override.
std::pair<std::string, double> parse_car_setting(const std::string& text, const std::string& what);

}  // namespace carsim
