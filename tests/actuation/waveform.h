// Pulses and steady pulse widths read back from the virtual board's record of pin changes.
#pragma once

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "mbed.h"
#include "vboard/board.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace actuation_test {

// End of a pulse that has not ended yet.
constexpr uint64_t kOpen = std::numeric_limits<uint64_t>::max();

struct Pulse {
    uint64_t start_us;
    uint64_t end_us;
    bool operator==(const Pulse& o) const { return start_us == o.start_us && end_us == o.end_us; }
};

inline std::ostream& operator<<(std::ostream& os, const Pulse& p) {
    os << "[" << p.start_us << ", ";
    if (p.end_us == kOpen) {
        return os << "open)";
    }
    return os << p.end_us << ")";
}

// Every stretch of `pin` at `active` level since recording began.
inline std::vector<Pulse> pulses(const vboard::Board& board, PinName pin, int active) {
    std::vector<Pulse> out;
    for (const vboard::PinChange& c : board.pin_changes(pin)) {
        if (c.level == active) {
            out.push_back(Pulse{c.time_us, kOpen});
        } else if (!out.empty() && out.back().end_us == kOpen) {
            out.back().end_us = c.time_us;
        }
    }
    return out;
}

// Width of the active-high pulse that starts at `start_us` (0: none starts there).
inline uint64_t pulse_width_at(const vboard::Board& board, PinName pin, uint64_t start_us) {
    for (const Pulse& p : pulses(board, pin, 1)) {
        if (p.start_us == start_us) {
            return p.end_us == kOpen ? kOpen : p.end_us - start_us;
        }
    }
    return 0;
}

// The high time per period of an active-high output over [from_us, to_us): the width when
// every period in the window has one pulse of that width, `period_us` when the pin stays high,
// 0 when it stays low, -1 for anything else. Time must have run on past the last pulse's end.
inline int64_t steady_width(const vboard::Board& board, PinName pin, uint64_t from_us,
                            uint64_t to_us, uint64_t period_us) {
    std::vector<Pulse> starting;
    for (const Pulse& p : pulses(board, pin, 1)) {
        const bool ends_inside = p.end_us != kOpen && p.end_us >= from_us && p.end_us < to_us;
        if (p.start_us < from_us) {
            if (p.end_us == kOpen || p.end_us >= to_us) {
                return static_cast<int64_t>(period_us);  // high across the whole window
            }
            if (ends_inside) {
                continue;  // the tail of a pulse from before the window
            }
        } else if (p.start_us < to_us) {
            starting.push_back(p);
        }
    }
    if (starting.empty()) {
        return 0;
    }
    if (starting.back().end_us == kOpen || starting.size() < (to_us - from_us) / period_us - 1) {
        return -1;
    }
    const uint64_t width = starting[0].end_us - starting[0].start_us;
    for (std::size_t i = 0; i < starting.size(); ++i) {
        if (starting[i].end_us - starting[i].start_us != width) {
            return -1;
        }
        if (i > 0 && starting[i].start_us - starting[i - 1].start_us != period_us) {
            return -1;
        }
    }
    return static_cast<int64_t>(width);
}

// Drives `count` pulses on an input pin: rising at first_us + k * period_us, falling half a
// period later.
inline void drive_pulses(vboard::Board& board, PinName pin, uint64_t first_us, uint64_t period_us,
                         int count) {
    for (int k = 0; k < count; ++k) {
        const uint64_t rise = first_us + static_cast<uint64_t>(k) * period_us;
        board.schedule_input(pin, 1, rise);
        board.schedule_input(pin, 0, rise + period_us / 2);
    }
}

// Runs `make` with leak detection off: a motor's two outputs are never freed, by design.
template <typename Make>
auto without_leak_check(Make make) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler disabler;
#endif
    return make();
}

}  // namespace actuation_test
