// The FTM counter's values tick after tick, in closed form, so the model never ticks it.
//
// Up counting runs CNTIN, CNTIN + 1, ..., MOD, then CNTIN again (16-bit arithmetic, so a MOD
// below CNTIN wraps through 0xFFFF). Up-down counting runs CNTIN up to MOD and back down to
// CNTIN. A counter that starts outside its period (a CNT above MOD after MOD was lowered, a
// value below CNTIN) first counts on to MOD (or down to CNTIN), the lead-in, then enters the
// period. Positions in the period: 0 is CNTIN (the reload in up counting, the bottom in
// up-down), `top()` is MOD in up-down counting.
#pragma once

#include <algorithm>
#include <cstdint>

namespace k66f {

struct FtmCount {
    uint16_t value = 0;
    bool down = false;      // counting down (up-down counting, at or after the top)
    bool periodic = false;  // in the period, not the lead-in
    uint32_t pos = 0;       // position in the period, when periodic
};

class FtmWalk {
public:
    static constexpr uint64_t kNoTick = ~uint64_t{0};

    // Tick 0: the counter at `value` (going down when `down`, in up-down counting).
    void start(uint16_t value, bool down, uint16_t cntin, uint16_t mod, bool updown) {
        v0_ = value;
        cntin_ = cntin;
        mod_ = mod;
        updown_ = updown;
        lead_ = 0;
        lead_down_ = false;
        if (!updown) {
            period_ = (static_cast<uint32_t>(mod - cntin) & 0xFFFFu) + 1;
            const uint32_t from_cntin = static_cast<uint32_t>(value - cntin) & 0xFFFFu;
            if (from_cntin < period_) {
                lead_pos_ = from_cntin;
            } else {
                lead_ = static_cast<uint32_t>(mod - value) & 0xFFFFu;
                lead_pos_ = period_ - 1;
            }
            return;
        }
        if (mod <= cntin) {
            period_ = 0;  // nothing to count between: the counter stands at its value
            return;
        }
        top_ = static_cast<uint32_t>(mod - cntin);
        period_ = 2 * top_;
        if (value >= cntin && value <= mod) {
            const uint32_t up = static_cast<uint32_t>(value - cntin);
            lead_pos_ = down ? (period_ - up) % period_ : up;
        } else if (!down) {
            lead_ = static_cast<uint32_t>(mod - value) & 0xFFFFu;
            lead_pos_ = top_;
        } else {
            lead_ = static_cast<uint32_t>(value - cntin) & 0xFFFFu;
            lead_pos_ = 0;
            lead_down_ = true;
        }
    }

    bool updown() const { return updown_; }
    uint16_t cntin() const { return cntin_; }
    uint16_t mod() const { return mod_; }
    // Ticks in a period (0: the counter does not move).
    uint32_t period() const { return period_; }
    uint32_t top() const { return top_; }

    FtmCount at(uint64_t n) const {
        FtmCount c;
        if (period_ == 0) {
            c.value = v0_;
            return c;
        }
        if (n < lead_) {
            const uint16_t step = static_cast<uint16_t>(n);
            c.value = static_cast<uint16_t>(lead_down_ ? v0_ - step : v0_ + step);
            c.down = lead_down_;
            return c;
        }
        c.periodic = true;
        c.pos = static_cast<uint32_t>((lead_pos_ + (n - lead_)) % period_);
        if (!updown_) {
            c.value = static_cast<uint16_t>(cntin_ + c.pos);
        } else {
            c.down = c.pos >= top_;
            c.value =
                static_cast<uint16_t>(c.pos <= top_ ? cntin_ + c.pos : cntin_ + period_ - c.pos);
        }
        return c;
    }

    // The first tick after `from` at which the counter is at period position `pos`.
    uint64_t next_pos(uint64_t from, uint32_t pos) const {
        if (period_ == 0 || pos >= period_) {
            return kNoTick;
        }
        const uint64_t base = std::max(lead_, from + 1);
        const uint32_t at_base = static_cast<uint32_t>((lead_pos_ + (base - lead_)) % period_);
        return base + (pos + period_ - at_base) % period_;
    }

    // The first tick after `from` at which the counter equals `x`.
    uint64_t next_value(uint64_t from, uint16_t x) const {
        if (period_ == 0) {
            return kNoTick;
        }
        uint64_t best = kNoTick;
        if (from + 1 < lead_) {
            const uint64_t k =
                lead_down_ ? static_cast<uint16_t>(v0_ - x) : static_cast<uint16_t>(x - v0_);
            if (k > from && k < lead_) {
                best = k;
            }
        }
        if (!updown_) {
            best = std::min(best, next_pos(from, static_cast<uint16_t>(x - cntin_)));
        } else if (x >= cntin_ && x <= mod_) {
            const uint32_t up = static_cast<uint32_t>(x - cntin_);
            best = std::min(best, next_pos(from, up));
            best = std::min(best, next_pos(from, (period_ - up) % period_));
        }
        return best;
    }

private:
    uint16_t v0_ = 0;
    uint16_t cntin_ = 0;
    uint16_t mod_ = 0;
    bool updown_ = false;
    bool lead_down_ = false;
    uint32_t period_ = 0;
    uint32_t top_ = 0;
    uint64_t lead_ = 0;      // ticks before the counter enters its period
    uint32_t lead_pos_ = 0;  // and its position there
};

}  // namespace k66f
