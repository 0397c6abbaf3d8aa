// What a run of the emulated core did, for the run's report and the benchmarks.
#pragma once

#include <cstdint>

#include "mcu/peripheral.h"

namespace mcu {

struct MachineFigures {
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    uint64_t exceptions = 0;  // exception entries
    Picos skipped = 0;        // time jumped over while idle
    uint64_t skips = 0;
    uint64_t slices = 0;  // runs of the CPU between events (a probe's run that goes on as the
                          // next one counts as it)
    uint64_t probes = 0;  // jumps tried in loops that wait for a time
    uint64_t faults = 0;  // faults the core met (each in faults() up to its limit)
};

}  // namespace mcu
