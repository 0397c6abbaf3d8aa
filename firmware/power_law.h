// The drive power law: the speed preset chosen on the keypad, raised by up to one half while
// the road error is small, split between the wheels by the servo's angle from its centre.
//
// Presets and set-points are speeds: a preset in millimetres per second, a wheel set-point in
// metres per second. The arithmetic is exactly the car's (double where stated, float stored),
// so the car and every test agree bit for bit.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "ButtonHandler.h"
#include "util.h"

namespace rovik {
namespace drive {

using ButtonHandler = rovik::kestro::k66f::ButtonHandler;

// Preset at power-on; none of the keypad's presets.
constexpr int16_t START_POWER = 2800;
// Road errors of this magnitude or more drive at the preset itself.
constexpr short ROAD_ERROR_LIMIT = 30;
constexpr double ROAD_ERROR_DIVISOR = 30.0;
// Share of the preset added on a straight.
constexpr double STRAIGHT_GAIN = 0.5;
// Power units (mm/s) per metre per second of set-point.
constexpr float SET_POINT_DIVISOR = 1000.0f;

// The preset after reading `key`: S1..S6 choose 0, 900, 1800, 2700, 3200, 3600; no key (and any
// other value) keeps `desiredPower`.
inline int16_t presetPower(ButtonHandler::ButtonName key, int16_t desiredPower) {
    switch (key) {
        case ButtonHandler::S1:
            return 0;
        case ButtonHandler::S2:
            return 900;
        case ButtonHandler::S3:
            return 1800;
        case ButtonHandler::S4:
            return 2700;
        case ButtonHandler::S5:
            return 3200;
        case ButtonHandler::S6:
            return 3600;
        default:
            return desiredPower;
    }
}

// 1 on a straight down to 0 at a road error of ROAD_ERROR_LIMIT or more in magnitude: the error
// narrowed to 16 bits and bounded, its magnitude divided in double, the result stored as float.
inline float powerErrorCoefficient(int roadError) {
    const short bounded =
        rovik::clamp<short>(static_cast<short>(roadError), -ROAD_ERROR_LIMIT, ROAD_ERROR_LIMIT);
    const int e = std::abs(static_cast<int>(bounded));
    return static_cast<float>(1.0 - e / ROAD_ERROR_DIVISOR);
}

// The base power of this cycle, desiredPower to 1.5 times desiredPower: computed in double from
// the 16-bit preset and the coefficient, stored as float.
inline float basePower(int16_t desiredPower, float powerErrorCoef) {
    return static_cast<float>(desiredPower +
                              desiredPower * (static_cast<double>(powerErrorCoef) * STRAIGHT_GAIN));
}

// Wheel set-points in m/s, in single precision: the left one lowered and the right one raised
// by powerDiffValue / 1000, whichever way the servo points.
inline float leftSetPoint(float power, int16_t powerDiffValue) {
    return (power - static_cast<float>(powerDiffValue)) / SET_POINT_DIVISOR;
}
inline float rightSetPoint(float power, int16_t powerDiffValue) {
    return (static_cast<float>(powerDiffValue) + power) / SET_POINT_DIVISOR;
}

}  // namespace drive
}  // namespace rovik
