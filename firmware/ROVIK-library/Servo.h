// The steering servo: a position servo commanded by a pulse every 20 ms, 1000 us for absolute
// angle 0 to 2000 us for 180, linear in between.
//
// Angles are whole degrees in 8 bits: absolute angles 0..255 with 90 the mechanical centre, a
// signed centre correction added to every command, and a travel window around the corrected
// centre. All angle arithmetic wraps modulo 256, signed values taking part through their
// two's-complement pattern.
#pragma once

#include <cstdint>

#include "SoftPWM.h"
#include "mbed.h"
#include "util.h"

namespace rovik {

class Servo {
public:
    struct Config {
        // Pulse period, microseconds (50 Hz).
        static constexpr uint16_t PERIOD_US = 20000;
        // Pulse width from construction until the first angle command, microseconds.
        static constexpr uint16_t CENTER_US = 1500;
        // Pulse widths for absolute angles 0 and 180, microseconds.
        static constexpr uint32_t minUs = 1000;
        static constexpr uint32_t maxUs = 2000;

        PinName pin;
        // Degrees added to every commanded absolute angle (centre trim).
        int8_t correction_angle;
        // Permitted deflection on each side of the corrected centre, degrees.
        uint8_t servo_minmax;
        // Angle from the centre commanded at construction.
        int8_t default_center_angle;
    };

    // Positive pulses on `pin` with the given range for 0..180, full window, no correction; holds
    // the centre pulse (1500 us) until the first command.
    Servo(PinName pin, uint16_t minUs, uint16_t maxUs)
        : lastAngle(0),
          servo(pin, true),
          minAngle(0),
          maxAngle(180),
          correctionAngle(0),
          minUs(minUs),
          maxUs(maxUs),
          usDiff(static_cast<uint32_t>(this->maxUs - this->minUs)) {
        servo.period_us(Config::PERIOD_US);
        servo.pulsewidth_us(Config::CENTER_US);
    }

    // The board's servo: correction and window from the record, then its default angle.
    explicit Servo(Config config)
        : Servo(config.pin, static_cast<uint16_t>(Config::minUs),
                static_cast<uint16_t>(Config::maxUs)) {
        angleCorrection(config.correction_angle);
        angleMinMaxCenter(config.servo_minmax);
        angleCenter(config.default_center_angle, false);
    }

    // Sets the centre correction; takes effect at the next command (and the next window).
    void angleCorrection(int8_t angle) { correctionAngle = angle; }

    // Window of `diffAngle` degrees on each side of the corrected centre; takes effect at the
    // next command. Uses the correction current at the call.
    void angleMinMaxCenter(uint8_t diffAngle) {
        minAngle = windowMin(correctionAngle, diffAngle);
        maxAngle = windowMax(correctionAngle, diffAngle);
    }

    // Commands absolute angle `degree` (plus the correction, clamped to the window).
    void angle(uint8_t degree) {
        lastAngle = correctedAngle(degree, correctionAngle, minAngle, maxAngle);
        microsecond(positionInMicrosecond(lastAngle, minUs, usDiff));
    }

    // Commands `degree` from the centre, negated when `reverse` is true.
    void angleCenter(int8_t degree, bool reverse) { angle(fromCenter(degree, reverse)); }

    // The last commanded absolute angle less 90, correction included, as a signed 8-bit angle.
    int8_t getCenterAngle() const { return centerAngle(lastAngle); }

    // ---- the servo's arithmetic, all modulo 256 ---------------------------------------------

    // Window bounds (90 + correction -+ diffAngle) mod 256. Beyond 90 + correction degrees a
    // bound wraps and the lower one may exceed the upper one.
    static uint8_t windowMin(int8_t correction, uint8_t diffAngle) {
        return static_cast<uint8_t>(90u + static_cast<uint8_t>(correction) - diffAngle);
    }
    static uint8_t windowMax(int8_t correction, uint8_t diffAngle) {
        return static_cast<uint8_t>(90u + static_cast<uint8_t>(correction) + diffAngle);
    }

    // (degree + correction) mod 256, clamped to [minAngle, maxAngle] in unsigned 8 bits.
    static uint8_t correctedAngle(uint8_t degree, int8_t correction, uint8_t minAngle,
                                  uint8_t maxAngle) {
        const uint8_t sum = static_cast<uint8_t>(degree + static_cast<uint8_t>(correction));
        return rovik::clamp<unsigned char>(sum, minAngle, maxAngle);
    }

    // (minUs + angle * usDiff / 180) mod 65536: 32-bit unsigned product, division rounding
    // down, both terms taken to 16 bits before the sum. No limit beyond the window: an angle
    // above 180 gives a pulse longer than the range's top.
    static uint16_t positionInMicrosecond(uint8_t angle, uint32_t minUs, uint32_t usDiff) {
        const uint32_t span = static_cast<uint32_t>(angle) * usDiff / 180u;
        return static_cast<uint16_t>(static_cast<uint16_t>(minUs) + static_cast<uint16_t>(span));
    }

    // Absolute angle (90 + degree) mod 256, or (90 - degree) when `reverse`.
    static uint8_t fromCenter(int8_t degree, bool reverse) {
        const uint8_t offset =
            static_cast<uint8_t>(static_cast<uint8_t>(degree) * (reverse ? 255u : 1u));
        return static_cast<uint8_t>(90u + offset);
    }

    // (absolute - 90) mod 256 read as signed: 0..217 give -90..127, 218..255 give -128..-91.
    static int8_t centerAngle(uint8_t absolute) {
        return static_cast<int8_t>(static_cast<uint8_t>(absolute - 90u));
    }

private:
    void microsecond(uint16_t microsecond) { servo.pulsewidth_us(microsecond); }

    // Last commanded absolute angle after correction and window; 0 until the first command.
    uint8_t lastAngle;
    SoftPWM servo;
    uint8_t minAngle;
    uint8_t maxAngle;
    int8_t correctionAngle;
    const uint32_t minUs;
    const uint32_t maxUs;
    const uint32_t usDiff;
};

}  // namespace rovik
