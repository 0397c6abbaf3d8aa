// One rear wheel's drive: a two-input H-bridge and a brushed DC motor geared to the wheel.
//
// The bridge follows its two input pins: input 0 alone high puts the battery across the motor
// forward, input 1 alone reverse, both high short the motor (brake), both low leave it open
// (coast). The motor sees the time each state held during a physics step (the duty), not the
// individual pulses: its electrical time constant (about 0.1 ms) is short against the 500 us
// PWM period, so the current follows the applied voltage, and while the bridge coasts the
// current dies at once and only the back-EMF remains. So the mean current over a step is
//
//   i = [f_fwd (V - E) + f_rev (-V - E) + f_brake (-E) + f_coast i_diode] / R
//
// with E = k w the back-EMF, and i_diode the current the bridge's diodes return to the battery
// when |E| exceeds V. The torque k i drives the wheel through the gears.
#pragma once

#include <array>
#include <cstdint>

#include "mbed/PinNames.h"
#include "simworld/car_description.h"
#include "vboard/board.h"

namespace sim {

// Fractions of a measuring window spent in each bridge state (they sum to 1 with coasting).
struct BridgeDuty {
    double forward = 0.0;  // input 0 high, input 1 low
    double reverse = 0.0;  // input 1 high, input 0 low
    double brake = 0.0;    // both high
    double net() const { return forward - reverse; }
};

class MotorModel {
public:
    MotorModel(vboard::Board& board, PinName in0, PinName in1, const CarDescription& car);
    MotorModel(const MotorModel&) = delete;
    MotorModel& operator=(const MotorModel&) = delete;

    // Closes the measuring window at `now_us` (the window began at the previous call, or at
    // construction): the fractions of time each bridge state held.
    BridgeDuty measure(uint64_t now_us);

    // Mean motor current (A) for this duty with the wheel's surface moving at `wheel_mps`.
    double current_a(const BridgeDuty& duty, double wheel_mps) const;
    // Force (N) that the wheel puts on the ground, forward positive.
    double wheel_force_n(const BridgeDuty& duty, double wheel_mps) const;

    // The battery's voltage from now on (a pack that runs down).
    void set_battery_v(double volts) { battery_v_ = volts; }
    double battery_v() const { return battery_v_; }

private:
    void on_input(int input, const vboard::PinChange& change);
    void close_until(uint64_t t_us);

    double battery_v_;
    double resistance_ohm_;
    double k_;
    double gear_ratio_;
    double efficiency_;
    double wheel_radius_m_;
    int state_ = 0;  // bit 0: input 0 high, bit 1: input 1 high
    uint64_t window_start_us_ = 0;
    uint64_t last_change_us_ = 0;
    std::array<uint64_t, 4> time_in_state_us_{};
};

}  // namespace sim
