// The steering servo and its linkage to the front wheels.
//
// The servo measures each pulse on its signal pin from the rising to the falling edge and takes
// 1000..2000 us (CarDescription's pulse range) as 0..180 degrees, clamped to that range; pulses
// outside 500..2500 us are ignored as noise, and without pulses it holds its position. The
// output shaft moves toward the commanded angle at its slew rate. The linkage turns the shaft's
// angle from the car's straight-ahead angle into the front-wheel angle (left positive: a larger
// servo angle steers left) and stops at the mechanical limits.
#pragma once

#include <cstdint>

#include "mbed/PinNames.h"
#include "simworld/car_description.h"
#include "vboard/board.h"

namespace sim {

class ServoModel {
public:
    ServoModel(vboard::Board& board, PinName pin, const CarDescription& car);
    ServoModel(const ServoModel&) = delete;
    ServoModel& operator=(const ServoModel&) = delete;

    // Moves the output shaft for `dt_s` seconds toward the commanded angle.
    void step(double dt_s);
    // Its speed as a share of the specified one (worn gears).
    void slow_down(double factor) { speed_deg_per_s_ *= factor; }

    double commanded_deg() const { return commanded_deg_; }
    double angle_deg() const { return angle_deg_; }
    double last_pulse_us() const { return last_pulse_us_; }
    uint64_t pulses() const { return pulses_; }
    // Front-wheel angle of the shaft's current position, radians, left positive.
    double steer_rad() const { return steer_for(angle_deg_); }
    double steer_for(double servo_deg) const;

private:
    void on_edge(const vboard::PinChange& change);

    double pulse_min_us_;
    double pulse_max_us_;
    double speed_deg_per_s_;
    double center_deg_;
    double ratio_;
    double max_steer_rad_;
    uint64_t rise_us_ = 0;
    bool high_ = false;
    double commanded_deg_ = 90.0;
    double angle_deg_ = 90.0;  // a hobby servo rests at its neutral position at power-on
    double last_pulse_us_ = 0.0;
    uint64_t pulses_ = 0;
};

}  // namespace sim
