// The replay viewer: one self-contained HTML page with the run's data and our own drawing code,
// for stepping through a run in any browser, offline.
#pragma once

#include <string>
#include <vector>

#include "carsim/camera_view.h"
#include "carsim/config.h"
#include "carsim/run.h"
#include "simworld/track.h"

namespace carsim {

// The page's data: track, car size, departure and one entry per cycle in column arrays.
std::string replay_data_json(const RunConfig& config, const sim::Track& track,
                             const sim::CarDescription& car, const RunResult& result,
                             const std::vector<CameraRow>& rows);

// Writes the page to `path`; throws InputError if it cannot.
void write_replay_page(const std::string& path, const RunConfig& config, const sim::Track& track,
                       const sim::CarDescription& car, const RunResult& result,
                       const std::vector<CameraRow>& rows);

}  // namespace carsim
