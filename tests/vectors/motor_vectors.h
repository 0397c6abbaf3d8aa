// Bridge input pulse widths of the motor driver for a power: clamp, inversion, percentage and
// the truncating division by two.
#pragma once

#include <cstdint>

#include "Motor.h"
#include "check.h"

namespace vectors {

struct MotorWidthCase {
    int32_t power;
    bool inverse;
    int max_power_percent;
    int in0_us;
    int in1_us;
};

constexpr MotorWidthCase kMotorWidthCases[] = {
    {2000, false, 100, 500, 0},  // clamped to full forward: continuously high
    {1000, false, 100, 500, 0},
    {200, false, 100, 100, 0},  // 20 %
    {999, false, 100, 499, 0},  // odd magnitude loses its half unit
    {1, false, 100, 0, 0},      // below one microsecond: no pulse
    {0, false, 100, 0, 0},
    {-1, false, 100, 0, 0},
    {-3, false, 100, 0, 1},
    {-999, false, 100, 0, 499},
    {-2000, false, 100, 0, 500},  // clamped to full reverse
    {400, true, 100, 0, 200},     // inverse swaps the inputs
    {-400, true, 100, 200, 0},
    {3000, true, 100, 0, 500},  // clamped before the inversion
    {999, false, 50, 249, 0},   // 999 * 50 / 100 = 499, then / 2
    {-999, false, 50, 0, 249},  // truncation toward zero in both steps
    {1000, false, 0, 0, 0},
    {-2000, false, 150, 0, 750},        // a percentage above 100 scales past full scale
    {-2147483647, false, 100, 0, 500},  // most extreme power still clamps
};

template <typename Reporter>
void check_motor(Reporter& r) {
    int i = 0;
    for (const MotorWidthCase& c : kMotorWidthCases) {
        const rovik::Motor::PulseWidthsUs w =
            rovik::Motor::pulseWidthsUs(c.power, c.inverse, c.max_power_percent);
        r.check(w.in0 == c.in0_us, "motor_widths", i, "in0 width");
        r.check(w.in1 == c.in1_us, "motor_widths", i, "in1 width");
        ++i;
    }
}

}  // namespace vectors
