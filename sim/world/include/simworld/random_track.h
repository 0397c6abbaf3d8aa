// Closed tracks made up from a seed: straights, curves with and without clothoid transitions,
// and chicanes, within the limits of a competition track of the car's class (RandomTrackLimits).
// The same seed gives the same track on every machine; the result is an ordinary track
// description (track_to_json() writes it as a track file).
#pragma once

#include <cstdint>

#include "simworld/track.h"

namespace sim {

struct RandomTrackLimits {
    double min_radius_m = 0.8;      // tightest curve, at the centreline (the tight track's)
    double max_radius_m = 2.5;      // widest curve
    double width_m = 0.56;          // surface between the lines (the class's track)
    double min_straight_m = 0.5;    // shortest straight between two curves
    double max_straight_m = 4.0;    // longest straight
    double start_straight_m = 2.0;  // the start line sits on a straight at least this long
    double min_length_m = 14.0;     // whole track
    double max_length_m = 45.0;
    double max_extent_m = 14.0;      // the track fits a hall floor of this many metres square
    double min_crossing_deg = 70.0;  // a crossing only on straights, at least this steep
    double clearance_m = 0.15;       // floor between two branches' lines that do not cross
};

// Draws tracks from `seed` until one meets `limits` (closure by adjusting two straights, no
// branches closer than the clearance except at steep crossings of straights); the track is
// named "random:SEED".
Track random_track(uint64_t seed, const RandomTrackLimits& limits = RandomTrackLimits{});

// The same as a description, as the generator built it.
TrackDescription random_track_description(uint64_t seed,
                                          const RandomTrackLimits& limits = RandomTrackLimits{});

}  // namespace sim
