#include "simworld/encoder.h"

#include <algorithm>
#include <cmath>

namespace sim {

EncoderModel::EncoderModel(vboard::Board& board, PinName pin, const CarDescription& car)
    : board_(board),
      pin_(pin),
      periods_per_m_(car.encoder_edges_per_rev / car.wheel_circumference_m),
      event_(board, [this] { fire(); }) {
    // Position 0 is the start of a high half-period.
    level_ = 1;
    board_.set_input(pin_, level_);
}

void EncoderModel::advance(uint64_t t0_us, uint64_t t1_us, double distance_m) {
    event_.cancel();
    // A boundary whose time rounded past the previous stretch is crossed in this one: the next
    // boundary follows from the half-period the pin shows, not from the position.
    start_position_ = position_;
    t0_us_ = t0_us;
    t1_us_ = t1_us;
    const double periods = distance_m * periods_per_m_;
    rate_ = t1_us > t0_us ? periods / static_cast<double>(t1_us - t0_us) : 0.0;
    us_per_period_ = rate_ != 0.0 ? 1.0 / rate_ : 0.0;
    position_ = start_position_ + periods;  // where the wheel is at t1
    if (rate_ == 0.0) {
        return;
    }
    schedule_next();
}

void EncoderModel::schedule_next() {
    // Going forward the next boundary ends the current half-period; going backward it is the
    // one that began it.
    const int64_t next = rate_ > 0.0 ? half_ + 1 : half_;
    const double boundary = static_cast<double>(next) * 0.5;
    const double t = static_cast<double>(t0_us_) + (boundary - start_position_) * us_per_period_;
    if (!(t <= static_cast<double>(t1_us_))) {
        return;
    }
    // The first whole microsecond at or after the crossing (t < 2^63 us: a signed conversion).
    const double from = std::max(t, static_cast<double>(t0_us_));
    auto due = static_cast<uint64_t>(static_cast<int64_t>(from));
    if (static_cast<double>(due) < from - 1e-6) {
        ++due;
    }
    if (due > t1_us_ || due >= fail_us_) {
        return;
    }
    event_.at(due);
}

void EncoderModel::fire() {
    half_ += rate_ > 0.0 ? 1 : -1;
    // Even half-periods are high.
    const int level = (half_ & 1) == 0 ? 1 : 0;
    if (level != level_) {
        level_ = level;
        board_.set_input(pin_, level_);
        if (level_ != 0) {
            ++rising_;
        } else {
            ++falling_;
        }
    }
    schedule_next();
}

}  // namespace sim
