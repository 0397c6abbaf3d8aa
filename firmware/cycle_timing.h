// Timing of the control cycle: each cycle is padded to its period by a busy wait; a cycle whose
// work takes the whole period or more is not shortened, waits nothing and counts an overrun.
#pragma once

#include <cstdint>

#include "mbed.h"

namespace rovik {
namespace cycle {

// Control cycle, microseconds.
constexpr uint16_t PERIOD_US = 20000;

// Pads a cycle of `periodUs` after `workUs` of measured work: waits the rest when the work took
// at most periodUs - 1 (19999 us work waits 1 us), otherwise waits nothing and adds 1 to
// `overflowCounter`, modulo 65536.
inline void fillCycle(int workUs, uint16_t periodUs, uint16_t& overflowCounter) {
    if (workUs <= periodUs - 1) {
        wait_us(periodUs - workUs);
    } else {
        overflowCounter = static_cast<uint16_t>(overflowCounter + 1u);
    }
}

}  // namespace cycle
}  // namespace rovik
