// Busy waits.
#pragma once

#include "hal.h"

// Waits at least `us` microseconds by busy-waiting; interrupt callbacks keep running.
// A negative time waits nothing.
inline void wait_us(int us) {
    if (us > 0) {
        hal::busy_wait_us(static_cast<uint64_t>(us));
    }
}
