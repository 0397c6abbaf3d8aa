// The drive power law, bit for bit: the preset chosen by each key, the road-error coefficient
// and base power computed in double and stored as float, and the two wheel set-points in single
// precision.
#pragma once

#include <cstdint>

#include "ButtonHandler.h"
#include "check.h"
#include "power_law.h"

namespace vectors {

struct PresetCase {
    rovik::kestro::k66f::ButtonHandler::ButtonName key;
    int16_t before;
    int16_t after;
};

namespace power_law {
using K = rovik::kestro::k66f::ButtonHandler;
}  // namespace power_law

inline constexpr PresetCase kPresetCases[] = {
    {power_law::K::S1, 2800, 0},
    {power_law::K::S2, 2800, 900},
    {power_law::K::S3, 2800, 1800},
    {power_law::K::S4, 2800, 2700},
    {power_law::K::S5, 2800, 3200},
    {power_law::K::S6, 2800, 3600},
    {power_law::K::none, 2800, 2800},                        // no key: the preset stays
    {power_law::K::none, 0, 0},                              // ... also after S1
    {power_law::K::S6, 0, 3600},                             //
    {static_cast<power_law::K::ButtonName>(7), 1800, 1800},  // not a key: unchanged
};

struct PowerLawCase {
    int road_error;
    int16_t desired_power;
    int16_t power_diff;
    float coefficient;
    float power;
    float left;
    float right;
};

inline constexpr PowerLawCase kPowerLawCases[] = {
    // Preset 2800, servo 2 degrees from its centre.
    {0, 2800, 2, 1.0f, 4200.0f, 4.198f, 4.202f},
    {10, 2800, 2, 0.6666667f, 3733.3333f, 3.7313333f, 3.7353332f},
    {-10, 2800, 2, 0.6666667f, 3733.3333f, 3.7313333f, 3.7353332f},
    {15, 2800, 2, 0.5f, 3500.0f, 3.498f, 3.502f},
    {-15, 2800, 2, 0.5f, 3500.0f, 3.498f, 3.502f},
    {30, 2800, 2, 0.0f, 2800.0f, 2.798f, 2.802f},
    {45, 2800, 2, 0.0f, 2800.0f, 2.798f, 2.802f},
    {-58, 2800, 2, 0.0f, 2800.0f, 2.798f, 2.802f},
    // The 16-bit extremes are bounded like any large error.
    {32767, 2800, 2, 0.0f, 2800.0f, 2.798f, 2.802f},
    {-32768, 2800, 2, 0.0f, 2800.0f, 2.798f, 2.802f},
    // Preset S6.
    {0, 3600, 2, 1.0f, 5400.0f, 5.398f, 5.402f},
    {29, 3600, 2, 0.033333335f, 3660.0f, 3.658f, 3.662f},
    // Preset S1: both set-points far below the regulators' null-speed threshold.
    {0, 0, 2, 1.0f, 0.0f, -0.002f, 0.002f},
    {0, 0, 47, 1.0f, 0.0f, -0.047f, 0.047f},
    {0, 0, -43, 1.0f, 0.0f, 0.043f, -0.043f},
    // Steering left lowers the right wheel instead.
    {-15, 2800, -43, 0.5f, 3500.0f, 3.543f, 3.457f},
    {1, 2800, 0, 0.96666664f, 4153.3335f, 4.1533335f, 4.1533335f},
};

template <typename Reporter>
void check_power_law(Reporter& r) {
    namespace drive = rovik::drive;
    int i = 0;
    for (const PresetCase& c : kPresetCases) {
        r.check(drive::presetPower(c.key, c.before) == c.after, "preset", i, "desiredPower");
        ++i;
    }
    i = 0;
    for (const PowerLawCase& c : kPowerLawCases) {
        const float coefficient = drive::powerErrorCoefficient(c.road_error);
        r.check(same_bits(coefficient, c.coefficient), "power_law", i, "powerErrorCoef");
        const float power = drive::basePower(c.desired_power, coefficient);
        r.check(same_bits(power, c.power), "power_law", i, "power");
        r.check(same_bits(drive::leftSetPoint(power, c.power_diff), c.left), "power_law", i,
                "left set-point");
        r.check(same_bits(drive::rightSetPoint(power, c.power_diff), c.right), "power_law", i,
                "right set-point");
        ++i;
    }
}

}  // namespace vectors
