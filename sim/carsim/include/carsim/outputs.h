// The files a run writes into its output folder when asked.
#pragma once

#include <string>
#include <vector>

#include "carsim/config.h"
#include "carsim/run.h"
#include "simworld/car_description.h"
#include "simworld/track.h"

namespace carsim {

// Every file the run's configuration asks for, in this order: the UART log of the car's image,
// the VCD, cycles.csv and bt_tx.bin, the track picture and time plots, scans.csv, the camera
// picture and the replay page. Returns the paths of the files the summary lists (all but the
// UART log); throws InputError if one cannot be written.
std::vector<std::string> write_outputs(const RunConfig& config, const sim::Track& track,
                                       const sim::CarDescription& car, const RunResult& result);

// Creates the folders the outputs go into, before time is spent on the run.
void prepare_outputs(const RunConfig& config);

// Creates the folder (and its parents) if needed; throws InputError if it cannot.
void make_folder(const std::string& dir, const std::string& what);
// Creates the folder `file` goes into, if it names one; throws InputError if it cannot.
void make_parent_folder(const std::string& file, const std::string& what);

// One row per control cycle: time, true pose, speeds, servo and steering angle, distance from
// the centreline, lap progress, and the telemetry frame the car sent in that cycle, if any.
// Every value has a fixed number of decimals, so equal runs give equal bytes.
std::string cycles_csv(const RunResult& result);

// Each writer returns the paths it wrote; throws InputError if a file cannot be written.
std::vector<std::string> write_csv(const std::string& dir, const RunResult& result);
// The track with the driven path coloured by speed: track.svg and track.png.
std::vector<std::string> write_track_picture(const std::string& dir, const sim::Track& track,
                                             const RunResult& result);
// Road error, distance from the centreline, steering and wheel speeds over time:
// plots.svg and plots.png.
std::vector<std::string> write_time_plots(const std::string& dir, const RunResult& result);
// One line per UART of the car's image: "UART0 PTB17: text", control characters as \n, \r,
// \t, \xHH.
void write_uart_log(const std::string& path, const ImageFigures& figures);

}  // namespace carsim
