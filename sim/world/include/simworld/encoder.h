// A wheel encoder: the wheel's rotation as a square wave on one input pin, one period per
// 1/866.6667 of a revolution (CarDescription::encoder_edges_per_rev), high for the first half
// of each period.
//
// The world tells the encoder how far the wheel's surface travels during each physics step;
// the wheel turns evenly through the step, and the encoder drives every level change at its
// exact time (the first whole microsecond at or after it), so the firmware sees the edges spread
// through the step as on the car. The board makes the edges of a step (vboard::EdgeTrain); with
// bounce or missed periods, each edge comes back here to be made. The signal has one channel:
// turning backwards produces edges as well. A failed encoder stops changing its pin.
#pragma once

#include <cstdint>

#include "mbed/PinNames.h"
#include "simworld/car_description.h"
#include "simworld/noise.h"
#include "vboard/board.h"

namespace sim {

class EncoderModel {
public:
    EncoderModel(vboard::Board& board, PinName pin, const CarDescription& car);
    EncoderModel(const EncoderModel&) = delete;
    EncoderModel& operator=(const EncoderModel&) = delete;

    // The wheel's surface moves `distance_m` (negative: backwards) evenly from `t0_us` (now)
    // to `t1_us`. Edges still pending from an earlier call are replaced.
    void advance(uint64_t t0_us, uint64_t t1_us, double distance_m);
    // From `t_us` on the pin no longer changes.
    void fail_at(uint64_t t_us) { fail_us_ = t_us; }
    // Contact bounce: each edge, with probability `rate`, is followed by an extra pulse of the
    // other level from 1 us after it to `within_us` after it (when the next edge is later).
    void bounce(double rate, uint64_t within_us, uint64_t seed) {
        bounce_rate_ = rate;
        bounce_us_ = within_us;
        bounce_random_ = Random(seed);
        train_.set_action(&EncoderModel::edge, this);
    }
    // Each period (a high half and the low half after it) lost with probability `rate`.
    void miss(double rate, uint64_t seed) {
        miss_rate_ = rate;
        miss_random_ = Random(seed);
        train_.set_action(&EncoderModel::edge, this);
    }
    uint64_t bounces() const { return bounces_; }
    uint64_t missed_periods() const { return missed_; }

    uint64_t rising_edges() const { return rising_ + train_.rises(); }
    uint64_t falling_edges() const { return falling_ + train_.falls(); }
    // The wheel's position in encoder periods (edges_per_rev per revolution).
    double position() const { return position_; }

private:
    // An edge, made here when a fault acts at each edge.
    static void edge(void* self, int level, uint64_t now_us, bool more, uint64_t next_us);

    vboard::Board& board_;
    PinName pin_;
    double periods_per_m_;
    vboard::EdgeTrain train_;
    uint64_t fail_us_ = UINT64_MAX;

    double position_ = 0.0;  // at the end of the current stretch
    // The half-period the pin shows: k covers positions k / 2 to (k + 1) / 2; even k is high.
    int64_t half_ = 0;
    bool forward_ = true;
    uint64_t rising_ = 0;
    uint64_t falling_ = 0;

    double bounce_rate_ = 0.0;
    uint64_t bounce_us_ = 3;
    Random bounce_random_{0};
    uint64_t bounces_ = 0;
    double miss_rate_ = 0.0;
    Random miss_random_{0};
    bool missing_ = false;  // the period being shown is lost: the pin stays low through it
    uint64_t missed_ = 0;
};

}  // namespace sim
