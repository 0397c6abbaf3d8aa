// Steering telemetry frames: the fixed start, the road error byte and the steering angle as a
// big-endian signed 32-bit integer truncated toward zero.
#pragma once

#include <cstdint>

#include "Log.h"
#include "check.h"

namespace vectors {

struct TelemetryAngleCase {
    float angle;
    uint8_t bytes[4];
};

inline constexpr TelemetryAngleCase kTelemetryAngleCases[] = {
    {37.9f, {0x00, 0x00, 0x00, 0x25}},
    {-0.5f, {0x00, 0x00, 0x00, 0x00}},   // truncated toward zero
    {-90.0f, {0xFF, 0xFF, 0xFF, 0xA6}},  //
    {90.0f, {0x00, 0x00, 0x00, 0x5A}},   //
    {-0.0f, {0x00, 0x00, 0x00, 0x00}},   //
    {-45.9f, {0xFF, 0xFF, 0xFF, 0xD3}},  // -45
    {89.99f, {0x00, 0x00, 0x00, 0x59}},  // 89
    {65536.5f, {0x00, 0x01, 0x00, 0x00}},
    {-16777216.0f, {0xFF, 0x00, 0x00, 0x00}},
    // Beyond the 32-bit range: saturated, and NaN is 0, as the Cortex-M4 converts.
    {3.0e9f, {0x7F, 0xFF, 0xFF, 0xFF}},
    {-3.0e9f, {0x80, 0x00, 0x00, 0x00}},
    {__builtin_inff(), {0x7F, 0xFF, 0xFF, 0xFF}},
    {__builtin_nanf(""), {0x00, 0x00, 0x00, 0x00}},
};

struct TelemetryErrorCase {
    int32_t road_error;
    uint8_t byte;
};

// Road errors at full scale, 100 * difference / 200: -3 gives -1, 127 gives 63, -128 gives -64.
inline constexpr TelemetryErrorCase kTelemetryErrorCases[] = {
    {-1, 0xFF}, {63, 0x3F}, {-64, 0xC0}, {0, 0x00}, {1, 0x01},
};

template <typename Reporter>
void check_telemetry(Reporter& r) {
    namespace scopio = rovik::scopio;
    int i = 0;
    for (const TelemetryAngleCase& c : kTelemetryAngleCases) {
        const auto frame = scopio::steeringFrame(0, c.angle);
        for (int b = 0; b < 4; ++b) {
            r.check(frame[4 + b] == c.bytes[b], "telemetry_angle", i, "angle byte");
        }
        ++i;
    }
    i = 0;
    for (const TelemetryErrorCase& c : kTelemetryErrorCases) {
        const auto frame = scopio::steeringFrame(c.road_error, 37.9f);
        r.check(frame[0] == 0x80 && frame[1] == 0x07 && frame[2] == 0x05, "telemetry_error", i,
                "frame start");
        r.check(frame[3] == c.byte, "telemetry_error", i, "road error byte");
        ++i;
    }
}

}  // namespace vectors
