// Speed of one rear wheel from its encoder's pulses.
//
// The pin interrupt counts rising edges; once per control cycle the main loop turns the count
// of the cycle into metres per second and starts a new count.
#pragma once

#include <cstdint>

#include "mbed.h"

namespace rovik {

class Encoder {
public:
    struct Config {
        // Encoder pulses per revolution of the encoder shaft.
        static constexpr int PULSES_PER_REVOLUTION = 400;
        // Encoder-shaft revolutions per wheel revolution.
        static constexpr float GEAR_RATIO = 2.1666667f;
        // Wheel circumference, millimetres.
        static constexpr int WHEEL_CIRCUMFERENCE = 204;

        // Encoder signal pin.
        PinName pin;
    };

    // Pulses per wheel revolution: the single-precision product 866.66669.
    static constexpr float PULSES_PER_WHEEL_REVOLUTION =
        Config::PULSES_PER_REVOLUTION * Config::GEAR_RATIO;

    explicit Encoder(PinName pin) : _interrupt(pin) {
        _interrupt.rise(mbed::callback(this, &Encoder::increment));
        DigitalIn inputPin(pin);
        inputPin.mode(PullUp);
        _count = 0;
        speed = 0.0f;
    }

    // The pin interrupt holds a pointer to this object.
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Rising-edge callback, interrupt context: one 16-bit increment, 65535 wraps to 0.
    void increment() { _count = static_cast<uint16_t>(_count + 1u); }

    // Closes the measuring interval of `timeSinceLastCallUs` microseconds: takes and clears the
    // count in one step with respect to the pulse interrupt, stores and returns the speed in
    // m/s. A zero-length interval measures nothing: the count is left for the next interval and
    // the last speed is kept and returned.
    float updateSpeed(uint16_t timeSinceLastCallUs) {
        if (timeSinceLastCallUs == 0) {
            return speed;
        }
        uint16_t count;
        core_util_critical_section_enter();
        count = _count;
        _count = 0;
        core_util_critical_section_exit();
        speed = speedFromCount(count, timeSinceLastCallUs);
        return speed;
    }

    // The speed of the last update, m/s; 0 before the first.
    float getSpeed() const { return speed; }

    // Metres per second of `count` pulses in `timeUs` microseconds (timeUs > 0): the count times
    // the circumference in micrometres, in double, over the time times the pulses per wheel
    // revolution, in single precision; the quotient in double, rounded to float.
    static float speedFromCount(uint16_t count, uint16_t timeUs) {
        const double numerator =
            static_cast<double>(count) * static_cast<double>(Config::WHEEL_CIRCUMFERENCE * 1000);
        const float denominator = static_cast<float>(timeUs) * PULSES_PER_WHEEL_REVOLUTION;
        return static_cast<float>(numerator / static_cast<double>(denominator));
    }

private:
    InterruptIn _interrupt;
    volatile uint16_t _count;
    float speed;
};

}  // namespace rovik
