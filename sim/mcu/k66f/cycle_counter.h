// Cycles of one clock since power-on, on the chip's picosecond time line.
//
// A clock's frequency changes when the program reconfigures the MCG or SIM_CLKDIV1; the
// counter is re-anchored at that moment, so cycles already counted stay counted and the new
// frequency applies from then on. Models keep their timers as cycle numbers of a counter and
// convert to time only to tell the core when the next thing happens.
#pragma once

#include <cstdint>

#include "mcu/peripheral.h"

namespace k66f {

class CycleCounter {
public:
    static constexpr uint64_t kPicosPerSecond = 1000000000000ull;

    void restart(mcu::Picos now, uint32_t hz) {
        anchor_time_ = now;
        anchor_cycles_ = 0;
        hz_ = hz;
    }
    // From `now` on the clock runs at `hz`.
    void retime(mcu::Picos now, uint32_t hz) {
        anchor_cycles_ = cycles_at(now);
        anchor_time_ = now;
        hz_ = hz;
    }

    uint32_t hz() const { return hz_; }
    // The same anchor and frequency: every conversion gives the same answers.
    bool same_as(const CycleCounter& o) const {
        return anchor_time_ == o.anchor_time_ && anchor_cycles_ == o.anchor_cycles_ && hz_ == o.hz_;
    }

    // Whole cycles completed at `t`.
    uint64_t cycles_at(mcu::Picos t) const {
        if (t <= anchor_time_ || hz_ == 0) {
            return anchor_cycles_;
        }
        const unsigned __int128 elapsed = t - anchor_time_;
        return anchor_cycles_ + static_cast<uint64_t>(elapsed * hz_ / kPicosPerSecond);
    }

    // The first time at which `cycle` cycles are complete (kNever if the clock is stopped).
    mcu::Picos time_of(uint64_t cycle) const {
        if (cycle <= anchor_cycles_) {
            return anchor_time_;
        }
        if (hz_ == 0) {
            return mcu::Peripheral::kNever;
        }
        const unsigned __int128 picos =
            (static_cast<unsigned __int128>(cycle - anchor_cycles_) * kPicosPerSecond + hz_ - 1) /
            hz_;
        if (picos >= mcu::Peripheral::kNever - anchor_time_) {
            return mcu::Peripheral::kNever;  // beyond 200 days
        }
        return anchor_time_ + static_cast<mcu::Picos>(picos);
    }

private:
    mcu::Picos anchor_time_ = 0;
    uint64_t anchor_cycles_ = 0;
    uint32_t hz_ = 0;
};

// Picoseconds of `cycles` periods of a `hz` clock, rounded to the nearest picosecond.
inline mcu::Picos picos_of_cycles(uint64_t cycles, uint32_t hz) {
    const unsigned __int128 p =
        static_cast<unsigned __int128>(cycles) * CycleCounter::kPicosPerSecond + hz / 2;
    return static_cast<mcu::Picos>(p / hz);
}

}  // namespace k66f
