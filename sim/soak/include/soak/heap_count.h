// Counts the heap allocations the firmware's own code makes (carsoak replaces the global
// operator new with one that asks the virtual board whose code is running).
#pragma once

#include <cstddef>

#include "soak/drive_checks.h"

namespace soak {

// Starts recording the firmware's allocations (forgetting earlier ones); stops with `false`.
void record_firmware_allocations(bool on);
// The allocations recorded, in order (at most kMaxRecorded; `dropped()` counts the rest).
const FirmwareAllocation* recorded_allocations();
std::size_t recorded_count();
std::size_t dropped_allocations();

}  // namespace soak
