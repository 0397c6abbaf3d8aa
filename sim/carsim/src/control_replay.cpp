// The application's control step, replayed on the recorded scans with the firmware's own
// controller, servo arithmetic and drive law, for what the pins do not show: set-points.
#include "BorderDetector.h"
#include "Config.h"
#include "Servo.h"
#include "atoms/control/pid.h"
#include "carsim/camera_view.h"
#include "power_law.h"

namespace carsim {

namespace {

// The keypad button held at `t_s` (the last pressed wins), or none.
rovik::drive::ButtonHandler::ButtonName held_at(const std::vector<sim::KeyPress>& keys,
                                                double t_s) {
    auto held = rovik::drive::ButtonHandler::none;
    for (const sim::KeyPress& k : keys) {
        if (t_s >= k.at_s && t_s < k.at_s + k.hold_s) {
            held = static_cast<rovik::drive::ButtonHandler::ButtonName>(k.button);
        }
    }
    return held;
}

}  // namespace

void replay_control(std::vector<CameraRow>& rows, const std::vector<sim::KeyPress>& keys) {
    namespace config = rovik::kestro::k66f::config;
    using rovik::Servo;
    atoms::Pid<float> pid(config::STEERING_PID_CONFIG);
    const int8_t correction = config::SERVO1.correction_angle;
    const uint8_t window_min = Servo::windowMin(correction, config::SERVO1.servo_minmax);
    const uint8_t window_max = Servo::windowMax(correction, config::SERVO1.servo_minmax);
    int16_t preset = rovik::drive::START_POWER;
    // The first row is the start-up scan, before the loop: no control step.
    for (size_t i = 1; i < rows.size(); ++i) {
        CameraRow& r = rows[i];
        preset = rovik::drive::presetPower(held_at(keys, r.t_s), preset);
        r.goal_angle_deg = pid.step(static_cast<float>(r.road_error), 0.0f);
        const uint8_t commanded =
            Servo::correctedAngle(Servo::fromCenter(static_cast<int8_t>(r.goal_angle_deg), false),
                                  correction, window_min, window_max);
        const int16_t centre = Servo::centerAngle(commanded);
        const float power =
            rovik::drive::basePower(preset, rovik::drive::powerErrorCoefficient(r.road_error));
        r.servo_centre_deg = centre;
        r.preset_mm_s = preset;
        r.set_point_left_mps = rovik::drive::leftSetPoint(power, centre);
        r.set_point_right_mps = rovik::drive::rightSetPoint(power, centre);
    }
}

}  // namespace carsim
