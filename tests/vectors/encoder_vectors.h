// Wheel speed from an encoder count and an interval: the double/float mix of the encoder, bit
// for bit. Expected bits computed independently: numerator count * 204000.0 in double,
// denominator float(t) * 866.66669f in single precision, double quotient rounded to float.
#pragma once

#include <cstdint>

#include "Encoder.h"
#include "check.h"

namespace vectors {

struct EncoderSpeedCase {
    uint16_t count;
    uint16_t time_us;
    uint32_t speed_bits;  // m/s
};

constexpr EncoderSpeedCase kEncoderSpeedCases[] = {
    {100, 20000, 0x3f96a56a},    // 1.1769230
    {0, 20000, 0x00000000},      // standing wheel
    {1, 20000, 0x3c40d3bb},      // 0.011769230
    {9, 20000, 0x3dd8ee32},      // 0.10592307
    {85, 20000, 0x3f800c9a},     // 1.0003846
    {65535, 20000, 0x4440d2fa},  // largest count: 771.29651
    {100, 1, 0x46b7e4ec},        // shortest interval: 23538.461
    {65535, 1, 0x4b6b618a},      // both extremes: 15425930
    {1, 65535, 0x3b6b6362},      // longest interval: 0.0035917391
    {866, 20400, 0x411fe07e},    // 9.9923077
};

template <typename Reporter>
void check_encoder(Reporter& r) {
    int i = 0;
    for (const EncoderSpeedCase& c : kEncoderSpeedCases) {
        const float speed = rovik::Encoder::speedFromCount(c.count, c.time_us);
        r.check(bits(speed) == c.speed_bits, "encoder_speed", i, "speed bits");
        ++i;
    }
    r.check(bits(rovik::Encoder::PULSES_PER_WHEEL_REVOLUTION) == 0x4458aaabu, "encoder_constants",
            0, "pulses per wheel revolution 866.66669f");
}

}  // namespace vectors
