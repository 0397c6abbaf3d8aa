/*
 * Models a position servo that is driven by the pulses on a board pin. Pin changes set the
 * commanded angle, and step() moves the actual angle towards it at a limited speed. steer_for()
 * then converts a servo angle to a wheel angle.
 */
#include "simworld/servo.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
// A hobby servo's receiver input takes pulses in this range; anything else is not a command.
constexpr double kShortestPulseUs = 500.0;
constexpr double kLongestPulseUs = 2500.0;
}  // namespace

ServoModel::ServoModel(vboard::Board& board, PinName pin, const CarDescription& car)
    : pulse_min_us_(car.servo_pulse_min_us),
      pulse_max_us_(car.servo_pulse_max_us),
      speed_deg_per_s_(car.servo_speed_deg_per_s),
      center_deg_(car.servo_center_deg),
      ratio_(car.steering_ratio),
      max_steer_rad_(car.steering_max_deg * kPi / 180.0),
      high_(board.level(pin) != 0) {
    // The callback captures this, so the model must stay at its address for as long as the board
    // can call it.
    board.on_pin_change(pin, [this](const vboard::PinChange& c) { on_edge(c); });
}

void ServoModel::on_edge(const vboard::PinChange& change) {
    if (change.level != 0) {
        high_ = true;
        rise_us_ = change.time_us;
        return;
    }
    if (!high_) {
        return;
    }
    high_ = false;
    const auto width = static_cast<double>(change.time_us - rise_us_);
    // A width out of range leaves the previous command in force and is not counted as a pulse.
    if (width < kShortestPulseUs || width > kLongestPulseUs) {
        return;
    }
    last_pulse_us_ = width;
    ++pulses_;
    const double span = pulse_max_us_ - pulse_min_us_;
    // With limits of 500 and 2500 us, a 1500 us pulse commands 90 degrees; widths beyond the
    // limits stop at 0 or 180.
    commanded_deg_ = std::clamp((width - pulse_min_us_) / span * 180.0, 0.0, 180.0);
}

void ServoModel::step(double dt_s) {
    // The clamp ends the move exactly on the command, so a long step can't overshoot.
    const double reach = speed_deg_per_s_ * dt_s;
    const double diff = commanded_deg_ - angle_deg_;
    angle_deg_ += std::clamp(diff, -reach, reach);
}

double ServoModel::steer_for(double servo_deg) const {
    const double steer = (servo_deg - center_deg_) * ratio_ * kPi / 180.0;
    return std::clamp(steer, -max_steer_rad_, max_steer_rad_);
}

}  // namespace sim
