/*
 * Measures how long two bridge inputs spend in each of their four combinations, and turns those
 * shares into motor current and wheel force. Pin callbacks book the elapsed time to the state that
 * just ended; measure closes the window, returns its shares and starts the next one. The current
 * and force depend only on the duty and speed passed in and the car's constants. The callbacks
 * capture this, so the object must not move while they can run.
 */
#include "simworld/motor.h"

#include <cmath>

namespace sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

MotorModel::MotorModel(vboard::Board& board, PinName in0, PinName in1, const CarDescription& car)
    : battery_v_(car.battery_v),
      resistance_ohm_(car.motor_resistance_ohm),
      k_(car.motor_k_v_s_per_rad),
      gear_ratio_(car.gear_ratio),
      efficiency_(car.gear_efficiency),
      wheel_radius_m_(car.wheel_circumference_m / (2.0 * kPi)),
      state_((board.level(in0) != 0 ? 1 : 0) | (board.level(in1) != 0 ? 2 : 0)),
      window_start_us_(board.now_us()),
      last_change_us_(board.now_us()) {
    board.on_pin_change(in0, [this](const vboard::PinChange& c) { on_input(0, c); });
    board.on_pin_change(in1, [this](const vboard::PinChange& c) { on_input(1, c); });
}

void MotorModel::close_until(uint64_t t_us) {
    if (t_us > last_change_us_) {
        time_in_state_us_[static_cast<std::size_t>(state_)] += t_us - last_change_us_;
        last_change_us_ = t_us;
    }
}

void MotorModel::on_input(int input, const vboard::PinChange& change) {
    // Must come before state_ changes, or the time just past would be booked to the new state.
    close_until(change.time_us);
    const int bit = 1 << input;
    state_ = change.level != 0 ? (state_ | bit) : (state_ & ~bit);
}

BridgeDuty MotorModel::measure(uint64_t now_us) {
    close_until(now_us);
    BridgeDuty duty;
    const uint64_t window = now_us - window_start_us_;
    if (window > 0) {
        // State 0 is not returned; current_a takes it as the remainder. 250 us of forward in a
        // 1000 us window gives 0.25.
        const double w = static_cast<double>(window);
        duty.forward = static_cast<double>(time_in_state_us_[1]) / w;
        duty.reverse = static_cast<double>(time_in_state_us_[2]) / w;
        duty.brake = static_cast<double>(time_in_state_us_[3]) / w;
    } else {
        // An empty window: the state of this moment.
        duty.forward = state_ == 1 ? 1.0 : 0.0;
        duty.reverse = state_ == 2 ? 1.0 : 0.0;
        duty.brake = state_ == 3 ? 1.0 : 0.0;
    }
    time_in_state_us_.fill(0);
    window_start_us_ = now_us;
    return duty;
}

double MotorModel::current_a(const BridgeDuty& duty, double wheel_mps) const {
    const double emf = k_ * gear_ratio_ * wheel_mps / wheel_radius_m_;
    const double coast = 1.0 - duty.forward - duty.reverse - duty.brake;
    // A coasting motor carries current only once its emf exceeds the battery: 10 V against 8 V
    // leaves -2 V.
    double diode = 0.0;
    if (std::fabs(emf) > battery_v_) {
        diode = emf > 0.0 ? -(emf - battery_v_) : -(emf + battery_v_);
    }
    const double sum = duty.forward * (battery_v_ - emf) + duty.reverse * (-battery_v_ - emf) +
                       duty.brake * (-emf) + coast * diode;
    return sum / resistance_ohm_;
}

double MotorModel::wheel_force_n(const BridgeDuty& duty, double wheel_mps) const {
    const double force = k_ * current_a(duty, wheel_mps) * gear_ratio_ / wheel_radius_m_;
    // The gears lose a share of the power whichever way it flows.
    const bool driving = force * wheel_mps >= 0.0;
    // At efficiency 0.8, a 2 N force becomes 1.6 N when driving and 2.5 N when braking.
    return driving ? force * efficiency_ : force / efficiency_;
}

}  // namespace sim
