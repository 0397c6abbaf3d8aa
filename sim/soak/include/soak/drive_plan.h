// One drive of the soak, drawn from a seed: a track (random or built in), a preset key, the
// world's seed, a length and up to two faults with parameters drawn within their ranges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carsim/config.h"

namespace soak {

struct DrivePlan {
    uint64_t index = 0;
    carsim::RunConfig config;  // everything carsim needs for the drive

    // The same drive as a carsim command line, to reproduce it by hand.
    std::string command() const;
};

// The drive `index` of the soak seeded with `seed`: the same pair gives the same drive.
DrivePlan plan_drive(uint64_t seed, uint64_t index);

}  // namespace soak
