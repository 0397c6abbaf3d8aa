// The simulated car: every physical number of the world's car models, with its unit and where
// it comes from, in one place.
//
// The car is a 1:18 line-following race car of the student races: at most 250 x 400 mm, two
// rear DC motors on a 7.2 V pack, a hobby servo steering the front wheels, a 128-pixel line-scan
// camera on a mast, encoders on the rear wheels and a six-button keypad. Numbers marked
// "measured on the car" are facts of the car (wheel, encoder, pins' meaning); the others are
// typical values for parts of this class, chosen so the models behave like the real car.
//
// for_each_parameter() visits every parameter by name, so a scenario can override any of them
// and a tool can print them all.
#pragma once

namespace sim {

struct CarDescription {
    // ---- chassis -------------------------------------------------------------------------
    // Mass with the 7.2 V NiMH pack (about 300 g), two motors, servo, camera mast and boards.
    double mass_kg = 1.2;
    // Front to rear axle; a 1:18 chassis of 400 mm length or less.
    double wheelbase_m = 0.20;
    // Centre of mass behind the front axle: the pack sits over the rear axle (45 % front load).
    double cg_to_front_m = 0.11;
    // Distance between the rear wheels' contact patches.
    double rear_track_m = 0.16;
    // Yaw moment of inertia: a box of 0.30 x 0.18 m with the mass spread evenly,
    // m (l^2 + w^2) / 12.
    double yaw_inertia_kgm2 = 0.0122;

    // ---- tyres and resistance ------------------------------------------------------------
    // Friction coefficient of hard rubber tyres on the track's smooth painted board (0.8 to
    // 1.0 is typical; 0.9 gives the 8.8 m/s^2 cornering limit that 1:18 cars reach).
    double tyre_mu = 0.9;
    // Cornering stiffness per newton of axle load (N/rad per N): small rubber tyres give
    // about 10 times their load per radian of slip.
    double cornering_stiffness_per_load = 10.0;
    // Rolling resistance coefficient of the tyres, gears and bearings together.
    double rolling_resistance = 0.03;
    // Viscous loss of both drive trains, newtons per m/s (gear mesh and bearings); with the
    // rolling resistance and the drag a car coasting at 4 m/s slows at 0.8 m/s^2.
    double drivetrain_loss_n_per_mps = 0.16;
    // Drag coefficient times frontal area (0.6 x 0.018 m^2 for a low car with a camera mast).
    double drag_area_m2 = 0.011;
    // Below this speed the vehicle model is kinematic (no tyre slip): the slip angles of a
    // dynamic model are undefined at a stand-still.
    double kinematic_below_mps = 0.3;

    // ---- wheels and encoders (measured on the car) ---------------------------------------
    // Circumference of the rear wheels.
    double wheel_circumference_m = 0.204;
    // Encoder edges per wheel revolution: 400 per encoder-shaft revolution, shaft geared
    // 2.1666667:1 to the wheel.
    double encoder_edges_per_rev = 866.6667;

    // ---- drive: one DC motor per rear wheel ------------------------------------------------
    // Battery voltage: the class's 7.2 V pack (6 NiMH cells).
    double battery_v = 7.2;
    // Winding resistance of a 280-size brushed motor (stall current 4.3 A at 7.2 V).
    double motor_resistance_ohm = 1.66;
    // Back-EMF (and torque) constant: 7.2 V at the 15000 rpm no-load speed of such a motor.
    double motor_k_v_s_per_rad = 0.00458;
    // Reduction from motor to wheel: 5.0 m/s no-load speed at 7.2 V, 5 N of stall force per
    // wheel. With the losses above, 55 % duty holds 4.0 m/s (50 %: 3.9, 60 %: 4.1), and the
    // car reaches 3 m/s in 1.5 s at 55 %.
    double gear_ratio = 10.2;
    // Efficiency of the spur gears.
    double gear_efficiency = 0.8;
    // Rotor inertia of each motor; through the gears it adds J G^2 / r^2 to the moving mass.
    double motor_rotor_inertia_kgm2 = 1.0e-6;

    // ---- steering ------------------------------------------------------------------------
    // Pulse widths of servo angles 0 and 180 degrees (hobby servo convention).
    double servo_pulse_min_us = 1000.0;
    double servo_pulse_max_us = 2000.0;
    // Unloaded slew rate of a standard hobby servo: 0.1 s per 60 degrees.
    double servo_speed_deg_per_s = 600.0;
    // Servo angle at which the front wheels point straight ahead: the linkage is set 2 degrees
    // off the servo's own centre.
    double servo_center_deg = 92.0;
    // Front-wheel angle per servo angle of the linkage (servo horn to steering knuckle).
    double steering_ratio = 0.5;
    // Mechanical stops of the front wheels, each side.
    double steering_max_deg = 24.0;

    // ---- camera: a 128 x 1 line-scan sensor behind a lens, on a mast -----------------------
    // Height of the lens above the ground.
    double camera_height_m = 0.30;
    // Position of the mast ahead of the centre of mass.
    double camera_ahead_of_cg_m = 0.12;
    // Ground distance from the mast to the line the pixels see (the camera's tilt follows:
    // atan(height / look-ahead), 26.6 degrees below the horizon with the defaults).
    double camera_look_ahead_m = 0.60;
    // Focal length of the lens: a 6 mm M12 lens gives a view 0.9 m wide at the look-ahead.
    double camera_focal_length_mm = 6.0;
    // Pixel pitch of the sensor (400 dpi).
    double camera_pixel_pitch_um = 63.5;
    // Light fall-off towards the edge of the view: cos^n of the angle off the lens axis
    // (natural vignetting is n = 4; the lens's own vignetting adds little at this aperture).
    double camera_falloff_exponent = 4.0;
    // Counts per microsecond of integration per unit of light (reflectance 1, lighting 1, on
    // the lens axis): a bright surface (reflectance 0.8) gives about 44000 counts after the
    // firmware's 4000 us exposure, a dark line (0.07) about 4000.
    double camera_counts_per_us = 13.75;
    // Output of a pixel that received no light (the sensor's dark level), in counts.
    double camera_dark_counts = 600.0;

    // ---- keypad: a resistor ladder from the analog pin to ground ---------------------------
    // Pull-up from the pin to the ADC's reference.
    double keypad_pullup_ohm = 10000.0;
    // Resistor in series with each button (S1 shorts the pin).
    double keypad_s1_ohm = 0.0;
    double keypad_s2_ohm = 1600.0;
    double keypad_s3_ohm = 3300.0;
    double keypad_s4_ohm = 5100.0;
    double keypad_s5_ohm = 6800.0;
    double keypad_s6_ohm = 10000.0;
};

// Calls f(name, value, doc) for every parameter, in declaration order; `value` is a reference
// to the member, `doc` starts with the unit in brackets, e.g. "[kg] mass with the battery".
template <class Car, class F>
void for_each_car_parameter(Car& car, F&& f) {
    f("mass_kg", car.mass_kg, "[kg] mass with the battery");
    f("wheelbase_m", car.wheelbase_m, "[m] front to rear axle");
    f("cg_to_front_m", car.cg_to_front_m, "[m] centre of mass behind the front axle");
    f("rear_track_m", car.rear_track_m, "[m] distance between the rear wheels");
    f("yaw_inertia_kgm2", car.yaw_inertia_kgm2, "[kg m^2] yaw moment of inertia");
    f("tyre_mu", car.tyre_mu, "[-] tyre friction coefficient");
    f("cornering_stiffness_per_load", car.cornering_stiffness_per_load,
      "[1/rad] cornering stiffness per newton of axle load");
    f("rolling_resistance", car.rolling_resistance, "[-] rolling resistance coefficient");
    f("drivetrain_loss_n_per_mps", car.drivetrain_loss_n_per_mps,
      "[N/(m/s)] viscous loss of both drive trains");
    f("drag_area_m2", car.drag_area_m2, "[m^2] drag coefficient times frontal area");
    f("kinematic_below_mps", car.kinematic_below_mps,
      "[m/s] speed below which the vehicle model is kinematic");
    f("wheel_circumference_m", car.wheel_circumference_m, "[m] rear wheel circumference");
    f("encoder_edges_per_rev", car.encoder_edges_per_rev,
      "[1] encoder rising edges per wheel revolution");
    f("battery_v", car.battery_v, "[V] battery voltage");
    f("motor_resistance_ohm", car.motor_resistance_ohm, "[ohm] motor winding resistance");
    f("motor_k_v_s_per_rad", car.motor_k_v_s_per_rad, "[V s/rad] motor back-EMF constant");
    f("gear_ratio", car.gear_ratio, "[1] motor turns per wheel turn");
    f("gear_efficiency", car.gear_efficiency, "[-] gear efficiency");
    f("motor_rotor_inertia_kgm2", car.motor_rotor_inertia_kgm2, "[kg m^2] motor rotor inertia");
    f("servo_pulse_min_us", car.servo_pulse_min_us, "[us] servo pulse for 0 degrees");
    f("servo_pulse_max_us", car.servo_pulse_max_us, "[us] servo pulse for 180 degrees");
    f("servo_speed_deg_per_s", car.servo_speed_deg_per_s, "[deg/s] servo slew rate");
    f("servo_center_deg", car.servo_center_deg, "[deg] servo angle for straight wheels");
    f("steering_ratio", car.steering_ratio, "[1] front-wheel angle per servo angle");
    f("steering_max_deg", car.steering_max_deg, "[deg] front-wheel stop, each side");
    f("camera_height_m", car.camera_height_m, "[m] lens height above the ground");
    f("camera_ahead_of_cg_m", car.camera_ahead_of_cg_m, "[m] mast ahead of the centre of mass");
    f("camera_look_ahead_m", car.camera_look_ahead_m, "[m] ground distance of the view line");
    f("camera_focal_length_mm", car.camera_focal_length_mm, "[mm] lens focal length");
    f("camera_pixel_pitch_um", car.camera_pixel_pitch_um, "[um] sensor pixel pitch");
    f("camera_falloff_exponent", car.camera_falloff_exponent, "[1] cos^n light fall-off");
    f("camera_counts_per_us", car.camera_counts_per_us,
      "[counts/us] pixel gain for reflectance 1 on the lens axis");
    f("camera_dark_counts", car.camera_dark_counts, "[counts] dark level of a pixel");
    f("keypad_pullup_ohm", car.keypad_pullup_ohm, "[ohm] keypad ladder pull-up");
    f("keypad_s1_ohm", car.keypad_s1_ohm, "[ohm] resistor of button S1");
    f("keypad_s2_ohm", car.keypad_s2_ohm, "[ohm] resistor of button S2");
    f("keypad_s3_ohm", car.keypad_s3_ohm, "[ohm] resistor of button S3");
    f("keypad_s4_ohm", car.keypad_s4_ohm, "[ohm] resistor of button S4");
    f("keypad_s5_ohm", car.keypad_s5_ohm, "[ohm] resistor of button S5");
    f("keypad_s6_ohm", car.keypad_s6_ohm, "[ohm] resistor of button S6");
}

// The forms the simulator's command uses: override from a scenario, or print.
template <class F>
void for_each_parameter(CarDescription& car, F f) {
    for_each_car_parameter(car, f);
}
template <class F>
void for_each_parameter(const CarDescription& car, F f) {
    for_each_car_parameter(car, f);
}

}  // namespace sim
