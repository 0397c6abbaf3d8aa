#include "simworld/encoder.h"

#include <algorithm>
#include <cmath>

namespace sim {

EncoderModel::EncoderModel(vboard::Board& board, PinName pin, const CarDescription& car)
    : board_(board),
      pin_(pin),
      periods_per_m_(car.encoder_edges_per_rev / car.wheel_circumference_m),
      train_(board, pin) {
    // Position 0 is the start of a high half-period.
    board_.set_input(pin_, 1);
}

void EncoderModel::advance(uint64_t t0_us, uint64_t t1_us, double distance_m) {
    // The half-periods the edges made so far went through.
    const auto made = static_cast<int64_t>(train_.take_edges());
    half_ += forward_ ? made : -made;
    const double periods = distance_m * periods_per_m_;
    const double start = position_;
    position_ += periods;  // where the wheel is at t1
    if (periods == 0.0 || t1_us <= t0_us) {
        train_.cancel();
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
    // Each edge at the first whole microsecond at or after its crossing; even half-periods are
    // high.
    const int level = ((half_ + (forward_ ? 1 : -1)) & 1) == 0 ? 1 : 0;
    // (In the pending edges' place: what a cancel would have cleared.)
    train_.start(t0 + 2.0 * ahead * us_per_half, us_per_half, t0, end, t1_us, fail_us_, level);
}

void EncoderModel::edge(void* self, int level, uint64_t now_us, bool more, uint64_t next_us) {
    auto& e = *static_cast<EncoderModel*>(self);
    if (e.miss_rate_ > 0.0 && level != 0) {
        e.missing_ = e.miss_random_.uniform() < e.miss_rate_;
        e.missed_ += e.missing_ ? 1 : 0;
    }
    if (e.missing_) {
        return;
    }
    e.board_.set_input(e.pin_, level);
    if (level != 0) {
        ++e.rising_;
    } else {
        ++e.falling_;
    }
    if (e.bounce_rate_ > 0.0 && more && next_us > now_us + e.bounce_us_ &&
        e.bounce_random_.uniform() < e.bounce_rate_) {
        e.board_.schedule_input(e.pin_, level ^ 1, now_us + 1);
        e.board_.schedule_input(e.pin_, level, now_us + e.bounce_us_);
        ++e.bounces_;
    }
}

}  // namespace sim
