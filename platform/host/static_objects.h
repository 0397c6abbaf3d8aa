// Outputs the firmware constructs during static initialisation, before any board exists (the
// car's global `led1`). The board sets them up when it boots the firmware, just as the car's
// start-up code runs the static constructors before main.
#pragma once

#include <vector>

#include "mbed/PinNames.h"

namespace vboard {

struct StaticOutput {
    PinName pin;
    int level;
    const void* owner;
};

std::vector<StaticOutput>& static_outputs();

}  // namespace vboard
