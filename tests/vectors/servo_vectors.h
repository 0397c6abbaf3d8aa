// Steering servo arithmetic, all 8-bit modulo 256: the travel window, commanded angles through
// correction and window, pulse widths and the angle from the centre.
#pragma once

#include <cstdint>

#include "Servo.h"
#include "check.h"

namespace vectors {

struct ServoWindowCase {
    int8_t correction;
    uint8_t diff;
    uint8_t min_angle;
    uint8_t max_angle;
};

constexpr ServoWindowCase kServoWindowCases[] = {
    {2, 45, 47, 137},                         // the steering servo
    {0, 90, 0, 180},                          // full travel
    {0, 0, 90, 90},                           // no travel
    {2, 100, 248, 192},                       // lower bound wraps below 0: inverted window
    {-10, 90, 246, 170}, {100, 80, 110, 14},  // upper bound wraps above 255
};

// One command to a servo with a given correction, window and pulse range.
struct ServoCommandCase {
    int8_t correction;
    uint8_t min_angle;
    uint8_t max_angle;
    uint32_t min_us;
    uint32_t us_diff;
    bool from_center;  // angleCenter(degree, reverse), else angle(absolute)
    int16_t degree;    // int8 from the centre, or uint8 absolute
    bool reverse;
    uint8_t last_angle;
    uint16_t position_us;
    int8_t center_angle;
};

constexpr ServoCommandCase kServoCommandCases[] = {
    // The steering servo: correction 2, window 47..137, 1000..2000 us.
    {2, 47, 137, 1000, 1000, true, 8, false, 100, 1555, 10},  // its default command
    {2, 47, 137, 1000, 1000, true, 0, false, 92, 1511, 2},
    {2, 47, 137, 1000, 1000, true, -90, false, 47, 1261, -43},
    {2, 47, 137, 1000, 1000, true, 90, false, 137, 1761, 47},
    {2, 47, 137, 1000, 1000, true, 10, true, 82, 1455, -8},      // reversed
    {2, 47, 137, 1000, 1000, true, -100, false, 137, 1761, 47},  // 90 - 100 + 2 wraps to 248
    {2, 47, 137, 1000, 1000, true, -128, true, 137, 1761, 47},   // -(-128) is -128 in 8 bits
    // A plain servo: no correction, window 0..180.
    {0, 0, 180, 1000, 1000, false, 0, false, 0, 1000, -90},
    {0, 0, 180, 1000, 1000, false, 1, false, 1, 1005, -89},  // quotient rounds down
    {0, 0, 180, 1000, 1000, false, 45, false, 45, 1250, -45},
    {0, 0, 180, 1000, 1000, false, 90, false, 90, 1500, 0},
    {0, 0, 180, 1000, 1000, false, 180, false, 180, 2000, 90},
    {0, 0, 180, 1000, 1000, false, 255, false, 180, 2000, 90},  // clamped
    // Inverted window (correction 2, half-width 100): below 248 yields 248, the rest 192.
    {2, 248, 192, 1000, 1000, false, 100, false, 248, 2377, -98},
    {2, 248, 192, 1000, 1000, false, 250, false, 192, 2066, 102},
    // A range whose sum passes 65535 wraps.
    {0, 0, 255, 65000, 535, false, 255, false, 255, 221, -91},
    {0, 0, 255, 65000, 535, false, 180, false, 180, 65535, 90},
};

struct ServoCenterCase {
    uint8_t absolute;
    int8_t center;
};

constexpr ServoCenterCase kServoCenterCases[] = {
    {0, -90}, {90, 0}, {92, 2}, {217, 127}, {218, -128}, {255, -91},
};

template <typename Reporter>
void check_servo(Reporter& r) {
    using rovik::Servo;
    int i = 0;
    for (const ServoWindowCase& c : kServoWindowCases) {
        r.check(Servo::windowMin(c.correction, c.diff) == c.min_angle, "servo_window", i, "min");
        r.check(Servo::windowMax(c.correction, c.diff) == c.max_angle, "servo_window", i, "max");
        ++i;
    }
    i = 0;
    for (const ServoCommandCase& c : kServoCommandCases) {
        const uint8_t absolute = c.from_center
                                     ? Servo::fromCenter(static_cast<int8_t>(c.degree), c.reverse)
                                     : static_cast<uint8_t>(c.degree);
        const uint8_t last =
            Servo::correctedAngle(absolute, c.correction, c.min_angle, c.max_angle);
        r.check(last == c.last_angle, "servo_command", i, "lastAngle");
        r.check(Servo::positionInMicrosecond(last, c.min_us, c.us_diff) == c.position_us,
                "servo_command", i, "positionInMicrosecond");
        r.check(Servo::centerAngle(last) == c.center_angle, "servo_command", i, "getCenterAngle");
        ++i;
    }
    i = 0;
    for (const ServoCenterCase& c : kServoCenterCases) {
        r.check(Servo::centerAngle(c.absolute) == c.center, "servo_center", i, "centre angle");
        ++i;
    }
}

}  // namespace vectors
