// Scenario files: a run's world, duration and expected outcome in one JSON object.
//
//   {
//     "name": "tight track at preset S3",          optional text
//     "description": "...",                         optional text
//     "track": "tight",                             built-in name, or a track file relative to
//                                                   the scenario file's folder
//     "laps": 2,            or  "seconds": 20,      exactly one of the two
//     "time_limit_s": 60,                           optional, limits a laps run
//     "seed": 7,                                    optional
//     "keys": ["S3@0.2", {"button": "S6", "at_s": 1.0, "hold_s": 0.2}],   optional
//     "car": {"mass_kg": 1.3},                      optional car description overrides
//     "noise": {"camera_noise_lsb": 800, "lighting": 0.8},                optional
//     "faults": {"encoder_left_fail_s": 3.0, "encoder_right_fail_s": 5.0}, optional
//     "expect": {                                   at least one check
//       "laps_at_least": 2, "stays_on_track": true, "lap_time_below_s": 9.5,
//       "no_overruns": true, "frames_at_least": 50
//     }
//   }
//
// Unknown keys, wrong types, values out of range and missing fields are errors that name the
// file and the key path ("expect.laps_at_least").
#pragma once

#include <string>

#include "carsim/config.h"

namespace carsim {

// Reads the file at `path` into `config`. Throws InputError.
void load_scenario(const std::string& path, RunConfig* config);

// The same from text; `source` names it in messages and `base_dir` is where a relative track
// file is looked for.
void parse_scenario(const std::string& text, const std::string& source, const std::string& base_dir,
                    RunConfig* config);

}  // namespace carsim
