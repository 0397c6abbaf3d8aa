// The UART's baud rate divisor: baud = module clock / (16 x (SBR + BRFA / 32)), SBR 1-8191
// (13 bits, BDH:BDL) and BRFA 0-31 (UART_C4), so the divisor counts in 1/32 steps.
#pragma once

#include <cstdint>

namespace k66f {

struct BaudSetting {
    uint16_t sbr;          // UART_BDH:BDL
    uint8_t brfa;          // UART_C4.BRFA
    uint32_t actual_baud;  // what the divisor gives, rounded to the nearest whole baud
    uint32_t error_ppm;    // |actual - asked| / asked, in millionths, rounded up
    bool reachable;        // SBR in range and the error within kMaxBaudErrorPpm
};

// Beyond 3 % the receiver's sampling of the stop bit drifts off the bit: unusable.
constexpr uint32_t kMaxBaudErrorPpm = 30000;

// The divisor nearest to the asked rate.
constexpr BaudSetting baud_setting(uint32_t clock_hz, uint32_t baud) {
    if (baud == 0) {
        return {0, 0, 0, 1000000, false};
    }
    // 32 x SBR + BRFA = 32 x clock / (16 x baud) = 2 x clock / baud, rounded to nearest.
    const uint64_t divisor32 = (2ull * clock_hz + baud / 2) / baud;
    const uint64_t sbr = divisor32 / 32;
    if (sbr < 1 || sbr > 8191) {
        return {0, 0, 0, 1000000, false};
    }
    const uint64_t actual = (2ull * clock_hz + divisor32 / 2) / divisor32;
    // |2 x clock / divisor32 - baud| / baud, exactly: |2 x clock - baud x divisor32| over
    // baud x divisor32.
    const uint64_t exact = 2ull * clock_hz;
    const uint64_t asked = static_cast<uint64_t>(baud) * divisor32;
    const uint64_t diff = exact > asked ? exact - asked : asked - exact;
    const uint64_t error = (diff * 1000000u + asked - 1) / asked;
    return {static_cast<uint16_t>(sbr), static_cast<uint8_t>(divisor32 % 32),
            static_cast<uint32_t>(actual), static_cast<uint32_t>(error), error <= kMaxBaudErrorPpm};
}

}  // namespace k66f
