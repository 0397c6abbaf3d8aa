// Every shared vector table, for the target test image. Add one line per new vector header.
#pragma once

#include "border_detector_vectors.h"
#include "encoder_vectors.h"
#include "image_vectors.h"
#include "keypad_vectors.h"
#include "motor_control_vectors.h"
#include "motor_vectors.h"
#include "numeric_vectors.h"
#include "pid_vectors.h"
#include "power_law_vectors.h"
#include "servo_vectors.h"
#include "telemetry_vectors.h"

namespace vectors {

template <typename Reporter>
void check_all(Reporter& r) {
    check_numeric(r);
    check_image(r);
    check_border_detector(r);
    check_pid(r);
    check_motor(r);
    check_encoder(r);
    check_motor_control(r);
    check_servo(r);
    check_keypad(r);
    check_power_law(r);
    check_telemetry(r);
}

}  // namespace vectors
