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
    board_.set_input(pin_, 1);
    due_.reserve(256);
}

void EncoderModel::advance(uint64_t t0_us, uint64_t t1_us, double distance_m) {
    event_.cancel();
    due_.clear();
    next_ = 0;
    const double periods = distance_m * periods_per_m_;
    const double start = position_;
    position_ += periods;  // where the wheel is at t1
    if (periods == 0.0 || t1_us <= t0_us) {
        return;
    }
    forward_ = periods > 0.0;
    // The half-period boundaries crossed during the stretch, each at its time. The first one
    // follows from the half-period the pin shows, not from the position: a boundary whose time
    // rounded past the end of the previous stretch is crossed at the start of this one.
    const double us_per_half = 0.5 * static_cast<double>(t1_us - t0_us) / std::fabs(periods);
    const int64_t first = forward_ ? half_ + 1 : half_;
    const double ahead = forward_ ? static_cast<double>(first) * 0.5 - start
                                  : start - static_cast<double>(first) * 0.5;
    const auto t0 = static_cast<double>(t0_us);
    const auto end = static_cast<double>(std::min(t1_us, fail_us_ - 1));
    for (double t = t0 + 2.0 * ahead * us_per_half; t <= end; t += us_per_half) {
        // The first whole microsecond at or after the crossing (a signed conversion: t is far
        // below 2^63).
        const double at = std::max(t, t0);
        auto due = static_cast<uint64_t>(static_cast<int64_t>(at));
        if (static_cast<double>(due) < at - 1e-6) {
            ++due;
        }
        if (due > t1_us || due >= fail_us_) {
            break;
        }
        due_.push_back(due);
    }
    if (!due_.empty()) {
        event_.at(due_[0]);
    }
}

void EncoderModel::fire() {
    half_ += forward_ ? 1 : -1;
    const int level = (half_ & 1) == 0 ? 1 : 0;  // even half-periods are high
    if (miss_rate_ > 0.0 && level != 0) {
        missing_ = miss_random_.uniform() < miss_rate_;
        missed_ += missing_ ? 1 : 0;
    }
    if (!missing_) {
        board_.set_input(pin_, level);
        if (level != 0) {
            ++rising_;
        } else {
            ++falling_;
        }
        const uint64_t now = due_[next_];
        if (bounce_rate_ > 0.0 && next_ + 1 < due_.size() && due_[next_ + 1] > now + bounce_us_ &&
            bounce_random_.uniform() < bounce_rate_) {
            board_.schedule_input(pin_, level ^ 1, now + 1);
            board_.schedule_input(pin_, level, now + bounce_us_);
            ++bounces_;
        }
    }
    if (++next_ < due_.size()) {
        event_.at(due_[next_]);
    }
}

}  // namespace sim
