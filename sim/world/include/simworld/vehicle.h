// The car's motion on the ground: a bicycle model (one front and one rear wheel on the car's
// axis) with tyres that slip and saturate, driven by the two rear wheels' forces.
//
// Above `kinematic_below_mps` the model is dynamic: the body's forward and lateral velocity and
// yaw rate change under the tyres' lateral forces, which grow with the slip angle (cornering
// stiffness) up to the friction limit mu * load, smoothly (tanh). The rear axle's friction is
// shared with the drive force (friction circle), and the drive force itself is limited to the
// rear axle's friction. Too fast into a curve, the front tyres saturate and the car runs wide;
// with the rear saturated it spins. Below that speed the tyres do not slip (kinematic model),
// where the dynamic model's slip angles are undefined. Rolling resistance, the drive trains'
// viscous loss and air drag slow the car; they never push it backwards.
//
// The rear wheels roll without slipping along the body: their surface speeds are the forward
// speed -/+ the yaw rate times half the rear track.
#pragma once

#include <cstdint>

#include "simworld/car_description.h"
#include "simworld/pose.h"

namespace sim {

struct VehicleState {
    Pose pose;            // centre of mass
    double vx_mps = 0.0;  // forward velocity, body frame
    double vy_mps = 0.0;  // lateral velocity, body frame, left positive
    double yaw_rate_radps = 0.0;
    double lateral_accel_mps2 = 0.0;  // body frame, left positive
    bool sliding = false;             // a tyre beyond its linear range
};

class Vehicle {
public:
    Vehicle(const CarDescription& car, const Pose& start);

    // Advances by `dt_s` with the front wheels at `steer_rad` (left positive) and the rear
    // wheels pushing with the given forces (forward positive).
    void step(double dt_s, double steer_rad, double force_left_n, double force_right_n);

    const VehicleState& state() const { return state_; }
    // The tyres' friction from now on as a share of the car's (a slippery patch).
    void set_grip(double factor) { mu_ = base_mu_ * factor; }
    double wheel_left_mps() const;
    double wheel_right_mps() const;

private:
    void step_kinematic(double dt_s, double steer_rad, double drive_n);
    void step_dynamic(double dt_s, double steer_rad, double drive_n, double yaw_moment_nm);
    double longitudinal_accel(double drive_n, double vx) const;
    double next_speed(double vx, double accel, double dt_s, double drive_n) const;
    void move(double dt_s);

    // Constant for the run, derived from the car.
    double mass_;
    double mass_eff_;  // with the rotors' inertia seen through the gears
    double a_;         // centre of mass to front axle
    double b_;         // centre of mass to rear axle
    double wheelbase_;
    double half_track_;
    double inertia_;
    double load_front_;
    double load_rear_;
    double mu_;
    double base_mu_;
    double stiffness_front_;
    double stiffness_rear_;
    double rolling_n_;
    double viscous_;
    double drag_;  // 0.5 rho CdA
    double kinematic_below_;
    // cos and sin of the last steering angle (its bits: -0 is not +0 to sin): the servo holds it
    // for many steps at a time.
    uint64_t steer_bits_ = 0;  // +0.0
    double cos_steer_ = 1.0;
    double sin_steer_ = 0.0;

    VehicleState state_;
};

}  // namespace sim
