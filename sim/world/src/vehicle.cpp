#include "simworld/vehicle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kGravity = 9.81;
constexpr double kAirDensity = 1.2;
constexpr double kShape = 1.3;
// Below this the car counts as standing.
constexpr double kStillMps = 1e-3;
}  // namespace

Vehicle::Vehicle(const CarDescription& car, const Pose& start)
    : mass_(car.mass_kg),
      a_(car.cg_to_front_m),
      b_(car.wheelbase_m - car.cg_to_front_m),
      wheelbase_(car.wheelbase_m),
      half_track_(car.rear_track_m / 2.0),
      inertia_(car.yaw_inertia_kgm2),
      mu_(car.tyre_mu),
      base_mu_(car.tyre_mu),
      rolling_n_(car.rolling_resistance * car.mass_kg * kGravity),
      viscous_(car.drivetrain_loss_n_per_mps),
      drag_(0.5 * kAirDensity * car.drag_area_m2),
      kinematic_below_(car.kinematic_below_mps) {
    const double wheel_radius = car.wheel_circumference_m / (2.0 * kPi);
    mass_eff_ = mass_ + 2.0 * car.motor_rotor_inertia_kgm2 * car.gear_ratio * car.gear_ratio /
                            (wheel_radius * wheel_radius);
    load_front_ = mass_ * kGravity * b_ / wheelbase_;
    load_rear_ = mass_ * kGravity * a_ / wheelbase_;
    stiffness_front_ = car.cornering_stiffness_per_load * load_front_;
    stiffness_rear_ = car.cornering_stiffness_per_load * load_rear_;
    state_.pose = start;
}

double Vehicle::wheel_left_mps() const {
    return state_.vx_mps - state_.yaw_rate_radps * half_track_;
}

double Vehicle::wheel_right_mps() const {
    return state_.vx_mps + state_.yaw_rate_radps * half_track_;
}

// Forward acceleration from the drive force against the resistances. A car that (nearly)
// stands stays put unless the drive overcomes rolling resistance.
double Vehicle::longitudinal_accel(double drive_n, double vx) const {
    const double speed = std::fabs(vx);
    if (speed < kStillMps) {
        if (std::fabs(drive_n) <= rolling_n_) {
            return 0.0;
        }
        return (drive_n - std::copysign(rolling_n_, drive_n)) / mass_eff_;
    }
    const double resist = rolling_n_ + viscous_ * speed + drag_ * speed * speed;
    return (drive_n - std::copysign(resist, vx)) / mass_eff_;
}

// The resistances never reverse the car: a speed that would change sign stops at 0, and so
// does a crawl the drive cannot keep up.
double Vehicle::next_speed(double vx, double accel, double dt_s, double drive_n) const {
    const double next = vx + accel * dt_s;
    if ((vx > 0.0 && next < 0.0) || (vx < 0.0 && next > 0.0)) {
        return 0.0;
    }
    if (std::fabs(next) < kStillMps && std::fabs(drive_n) <= rolling_n_) {
        return 0.0;
    }
    return next;
}

void Vehicle::step(double dt_s, double steer_rad, double force_left_n, double force_right_n) {
    const double traction = mu_ * load_rear_;
    const double drive = std::clamp(force_left_n + force_right_n, -traction, traction);
    if (std::fabs(state_.vx_mps) < kinematic_below_) {
        step_kinematic(dt_s, steer_rad, drive);
    } else {
        step_dynamic(dt_s, steer_rad, drive, (force_right_n - force_left_n) * half_track_);
    }
}

void Vehicle::step_kinematic(double dt_s, double steer_rad, double drive_n) {
    const double vx =
        next_speed(state_.vx_mps, longitudinal_accel(drive_n, state_.vx_mps), dt_s, drive_n);
    state_.vx_mps = vx;
    state_.yaw_rate_radps = vx * std::tan(steer_rad) / wheelbase_;
    state_.vy_mps = b_ * state_.yaw_rate_radps;  // the rear axle does not slip sideways
    state_.lateral_accel_mps2 = vx * state_.yaw_rate_radps;
    state_.sliding = false;
    move(dt_s);
}

void Vehicle::step_dynamic(double dt_s, double steer_rad, double drive_n, double yaw_moment_nm) {
    const double vx = state_.vx_mps;
    const double vy = state_.vy_mps;
    const double r = state_.yaw_rate_radps;
    const double forward = std::fabs(vx);
    const double alpha_front = steer_rad - std::atan2(vy + a_ * r, forward);
    const double alpha_rear = -std::atan2(vy - b_ * r, forward);

    // Lateral tyre forces: the magic formula D sin(C atan(B alpha)) with the peak D at the
    // friction limit, the slope B C D at zero slip the cornering stiffness, and C = 1.3 (a
    // typical lateral shape factor): past the peak (about 7 degrees here) the grip falls to 89 %
    // of it, so a car that slides keeps sliding.
    const double front_max = mu_ * load_front_;
    const double rear_total = mu_ * load_rear_;
    const double rear_max =
        std::sqrt(std::max(rear_total * rear_total - drive_n * drive_n, 1e-6 * rear_total));
    const double bf = stiffness_front_ / (kShape * front_max);
    const double br = stiffness_rear_ / (kShape * rear_max);
    const double fy_front = front_max * std::sin(kShape * std::atan(bf * alpha_front));
    const double fy_rear = rear_max * std::sin(kShape * std::atan(br * alpha_rear));
    // Sliding: a tyre at 95 % of its peak force or past it (B alpha of 1.5).
    state_.sliding = std::fabs(bf * alpha_front) > 1.5 || std::fabs(br * alpha_rear) > 1.5;

    uint64_t bits = 0;
    std::memcpy(&bits, &steer_rad, sizeof bits);
    if (bits != steer_bits_) {
        steer_bits_ = bits;
        cos_steer_ = std::cos(steer_rad);
        sin_steer_ = std::sin(steer_rad);
    }
    const double cos_d = cos_steer_;
    const double sin_d = sin_steer_;
    const double ax = longitudinal_accel(drive_n, vx) - fy_front * sin_d / mass_eff_ + vy * r;
    const double lateral = (fy_rear + fy_front * cos_d) / mass_;
    const double ay = lateral - vx * r;
    const double yaw_accel = (a_ * fy_front * cos_d - b_ * fy_rear + yaw_moment_nm) / inertia_;

    state_.vx_mps = next_speed(vx, ax, dt_s, drive_n);
    state_.vy_mps = vy + ay * dt_s;
    state_.yaw_rate_radps = r + yaw_accel * dt_s;
    state_.lateral_accel_mps2 = lateral;
    move(dt_s);
}

void Vehicle::move(double dt_s) {
    const double c = std::cos(state_.pose.heading_rad);
    const double s = std::sin(state_.pose.heading_rad);
    state_.pose.x_m += (state_.vx_mps * c - state_.vy_mps * s) * dt_s;
    state_.pose.y_m += (state_.vx_mps * s + state_.vy_mps * c) * dt_s;
    double h = state_.pose.heading_rad + state_.yaw_rate_radps * dt_s;
    if (h > kPi) {
        h -= 2.0 * kPi;
    } else if (h < -kPi) {
        h += 2.0 * kPi;
    }
    state_.pose.heading_rad = h;
}

}  // namespace sim
