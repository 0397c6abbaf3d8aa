// Cycles of one clock since power-on, on the chip's picosecond time line.
//
// A clock's frequency changes when the program reconfigures the MCG or SIM_CLKDIV1; the
// counter is re-anchored at that moment, so cycles already counted stay counted and the new
// frequency applies from then on. Models keep their timers as cycle numbers of a counter and
// convert to time only to tell the core when the next thing happens.
#pragma once

#include <cstdint>
#include <numeric>

#include "mcu/peripheral.h"

namespace k66f {

class CycleCounter {
public:
    static constexpr uint64_t kPicosPerSecond = 1000000000000ull;

    void restart(mcu::Picos now, uint32_t hz) {
        anchor_time_ = now;
        anchor_cycles_ = 0;
        set_rate(hz);
    }
    // From `now` on the clock runs at `hz`.
    void retime(mcu::Picos now, uint32_t hz) {
        anchor_cycles_ = cycles_at(now);
        anchor_time_ = now;
        set_rate(hz);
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
        const uint64_t elapsed = t - anchor_time_;
        if (elapsed <= max_elapsed_) {
            return anchor_cycles_ + elapsed * num_ / den_;  // the same quotient, in 64 bits
        }
        return anchor_cycles_ +
               static_cast<uint64_t>(static_cast<unsigned __int128>(elapsed) * num_ / den_);
    }

    // The first time at which `cycle` cycles are complete (kNever if the clock is stopped).
    mcu::Picos time_of(uint64_t cycle) const {
        if (cycle <= anchor_cycles_) {
            return anchor_time_;
        }
        if (hz_ == 0) {
            return mcu::Peripheral::kNever;
        }
        const uint64_t d = cycle - anchor_cycles_;
        const unsigned __int128 picos =
            d <= max_cycles_ ? (d * den_ + num_ - 1) / num_
                             : (static_cast<unsigned __int128>(d) * den_ + num_ - 1) / num_;
        if (picos >= mcu::Peripheral::kNever - anchor_time_) {
            return mcu::Peripheral::kNever;  // beyond 200 days
        }
        return anchor_time_ + static_cast<mcu::Picos>(picos);
    }

private:
    // Picoseconds per cycle as the reduced fraction den_ / num_ (60 MHz: 50000 / 3), so that
    // the conversions give the exact quotients of the full ones with 64-bit arithmetic as long
    // as the products fit (max_elapsed_, max_cycles_).
    void set_rate(uint32_t hz) {
        hz_ = hz;
        if (hz == 0) {
            return;
        }
        const uint64_t g = std::gcd(uint64_t{hz}, kPicosPerSecond);
        num_ = hz / g;
        den_ = kPicosPerSecond / g;
        max_elapsed_ = UINT64_MAX / num_;
        max_cycles_ = (UINT64_MAX - num_) / den_;
    }

    mcu::Picos anchor_time_ = 0;
    uint64_t anchor_cycles_ = 0;
    uint32_t hz_ = 0;
    uint64_t num_ = 1, den_ = 1, max_elapsed_ = 0, max_cycles_ = 0;
};

// Picoseconds of `cycles` periods of a `hz` clock, rounded to the nearest picosecond.
inline mcu::Picos picos_of_cycles(uint64_t cycles, uint32_t hz) {
    const unsigned __int128 p =
        static_cast<unsigned __int128>(cycles) * CycleCounter::kPicosPerSecond + hz / 2;
    return static_cast<mcu::Picos>(p / hz);
}

}  // namespace k66f
