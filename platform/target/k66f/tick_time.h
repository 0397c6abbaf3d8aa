// Exact conversion between timer ticks at a whole-hertz clock and microseconds.
//
// The lifetime timer counts bus clock ticks; the platform's clock is in microseconds. The
// ratio is reduced once (60 MHz: 60 ticks per microsecond exactly; the 20.97152 MHz reset
// clock: 65536 ticks per 3125 microseconds) and each conversion splits the count into whole
// periods of the ratio and a remainder, so it neither overflows nor drifts however long the car
// runs: microseconds(ticks) is floor(ticks x 10^6 / clock) for every 64-bit tick count.
#pragma once

#include <cstdint>

namespace k66f {

constexpr uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

class TickTime {
public:
    constexpr explicit TickTime(uint32_t clock_hz)
        : ticks_per_period_(clock_hz / gcd(clock_hz, 1000000u)),
          us_per_period_(1000000u / gcd(clock_hz, 1000000u)) {}

    // floor(ticks x 10^6 / clock): the microsecond a tick count lies in.
    constexpr uint64_t us_from_ticks(uint64_t ticks) const {
        return ticks / ticks_per_period_ * us_per_period_ +
               ticks % ticks_per_period_ * us_per_period_ / ticks_per_period_;
    }

    // ceil(us x clock / 10^6): the fewest ticks that span `us` microseconds, so that an
    // interrupt after that many ticks never comes before the microsecond it waits for.
    constexpr uint64_t ticks_from_us_ceil(uint64_t us) const {
        return us / us_per_period_ * ticks_per_period_ +
               (us % us_per_period_ * ticks_per_period_ + us_per_period_ - 1) / us_per_period_;
    }

    constexpr uint64_t ticks_per_period() const { return ticks_per_period_; }
    constexpr uint64_t us_per_period() const { return us_per_period_; }

private:
    uint64_t ticks_per_period_;
    uint64_t us_per_period_;
};

// The microsecond clock of a tick count that only grows (the lifetime timer), without a 64-bit
// division in the common case: the count is taken from an anchor a whole number of periods
// behind it, so that the ticks since the anchor fit 32 bits and the Cortex-M4's UDIV does the
// work (a 64-bit division is a library call of a few hundred cycles, and the clock is read
// in every busy wait round and every timer interrupt). The anchor moves up when the ticks since
// it no longer fit: once every 71 seconds at 60 MHz. Exactly us_from_ticks() for every count.
// Clocks whose ratio does not fit the 32-bit arithmetic (below 1 MHz, or a ratio that hardly
// reduces) take us_from_ticks() every time.
//
// The ratio is the caller's, the same at every call: a constant one (the car's bus clock) folds
// into the code.
class TickClock {
public:
    static constexpr bool narrow(const TickTime& time) {
        return time.us_per_period() <= time.ticks_per_period() &&
               time.ticks_per_period() <= 0xFFFFFFFFu / time.us_per_period();
    }

    // The microseconds at `ticks`, which is at least the count of the previous call. The 64-bit
    // divisions are out of line: inlined, their registers would be saved and restored on every
    // call, for a path taken once a minute.
    uint64_t us(const TickTime& time, uint64_t ticks) {
        if (!narrow(time)) [[unlikely]] {
            return wide_us(time, ticks);
        }
        if (ticks - anchor_ticks_ > 0xFFFFFFFFu) [[unlikely]] {
            move_anchor(time, ticks);
        }
        const auto since = static_cast<uint32_t>(ticks - anchor_ticks_);
        const auto per = static_cast<uint32_t>(time.ticks_per_period());
        const auto us = static_cast<uint32_t>(time.us_per_period());
        return anchor_us_ + since / per * us + since % per * us / per;
    }

private:
    [[gnu::noinline]] static uint64_t wide_us(const TickTime& time, uint64_t ticks) {
        return time.us_from_ticks(ticks);
    }
    [[gnu::noinline]] void move_anchor(const TickTime& time, uint64_t ticks) {
        const uint64_t periods = (ticks - anchor_ticks_) / time.ticks_per_period();
        anchor_ticks_ += periods * time.ticks_per_period();
        anchor_us_ += periods * time.us_per_period();
    }

    uint64_t anchor_ticks_ = 0;  // a whole number of periods
    uint64_t anchor_us_ = 0;
};

// PIT_LDVAL for a countdown of `ticks` ticks (the period is LDVAL + 1), clamped to the
// 32-bit counter; 0 ticks still needs one.
constexpr uint32_t pit_ldval_for(uint64_t ticks) {
    return ticks == 0               ? 0u
           : ticks > 0x100000000ull ? 0xFFFFFFFFu
                                    : static_cast<uint32_t>(ticks - 1);
}

}  // namespace k66f
