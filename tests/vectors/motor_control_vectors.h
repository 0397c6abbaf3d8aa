// Wheel speed regulator step by step: the powers it commands and its integral, bit for bit,
// for runs of calls with a measured speed that changes once. Expected values computed
// independently in single precision.
#pragma once

#include <cstdint>
#include <limits>

#include "MotorControl.h"
#include "check.h"

namespace vectors {

struct RegulatorCase {
    const char* name;
    float desired;            // m/s, for every call
    float error_sum;          // integral before the first call
    float actual_first;       // m/s, measured for the first `first_calls` calls
    uint16_t first_calls;     //
    float actual_then;        // m/s, measured for the remaining calls
    uint16_t calls;           // calls in all
    int32_t first_powers[8];  // powers of the first min(8, calls) calls
    int32_t last_power;       // power of the last call
    uint32_t error_sum_bits;  // integral after the last call
};

// clang-format off
constexpr RegulatorCase kRegulatorCases[] = {
    // name, desired, integral, actual first, first calls, actual then, calls, first powers,
    // last power, integral bits
    {"standing at set speed 1.0", 1.0f, 0.0f, 0.0f, 8, 0.0f, 8,
     {80, 110, 140, 170, 199, 200, 200, 200}, 200, 0x3e75c28f},  // integral 0.24
    {"moving at 0.1 on the 21st call", 1.0f, 0.0f, 0.0f, 20, 0.1f, 21,
     {80, 110, 140, 170, 199, 200, 200, 200}, 545, 0x3f000000},
    {"set 2.0 at 1.0 settles", 2.0f, 0.0f, 1.0f, 40, 1.0f, 40,
     {80, 110, 140, 170, 199, 229, 260, 290}, 550, 0x3f000000},
    {"set 0.04 standing", 0.04f, 0.0f, 0.0f, 10, 0.0f, 10,
     {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x3c449ba5},  // integral 0.012: 0.0012 per call
    {"set 0.04 standing up to the limit", 0.04f, 0.0f, 0.0f, 500, 0.0f, 500,
     {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x3f000000},
    {"set 0", 0.0f, 0.0f, 0.0f, 5, 0.0f, 5,
     {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x00000000},
    {"0.2 above the set speed", 1.0f, 0.0f, 1.2f, 3, 1.2f, 3,
     {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x00000000},
    {"0.2 above the set speed, integral 0.3", 1.0f, 0.3f, 1.2f, 1, 1.2f, 1,
     {284, 0, 0, 0, 0, 0, 0, 0}, 284, 0x3e96872b},
    {"output above 1", 30.0f, 0.0f, 1.0f, 3, 1.0f, 3,
     {1000, 1000, 1000, 0, 0, 0, 0, 0}, 1000, 0x3f000000},
    {"negative set speed", -1.0f, 0.0f, 0.0f, 3, 0.0f, 3,
     {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x00000000},
    // A set speed that is not a number switches the motor off and leaves no NaN in the
    // integral; an infinite one is full power (above 1 comes before the standing limit).
    {"set speed not a number", std::numeric_limits<float>::quiet_NaN(), 0.3f, 0.0f, 3, 0.0f, 3,
     {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0x00000000},
    {"infinite set speed", std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 2, 0.0f, 2,
     {1000, 1000, 0, 0, 0, 0, 0, 0}, 1000, 0x3f000000},
};
// clang-format on

template <typename Reporter>
void check_motor_control(Reporter& r) {
    int i = 0;
    for (const RegulatorCase& c : kRegulatorCases) {
        float errorSum = c.error_sum;
        int32_t power = -1;
        bool first_ok = true;
        for (uint16_t call = 0; call < c.calls; ++call) {
            const float actual = call < c.first_calls ? c.actual_first : c.actual_then;
            power = rovik::MotorControl::step(c.desired, actual, errorSum, 1000);
            if (call < 8 && power != c.first_powers[call]) {
                first_ok = false;
            }
        }
        r.check(first_ok, "regulator", i, c.name);
        r.check(power == c.last_power, "regulator", i, c.name);
        r.check(bits(errorSum) == c.error_sum_bits, "regulator", i, c.name);
        ++i;
    }
}

}  // namespace vectors
