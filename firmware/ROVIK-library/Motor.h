// One DC motor behind a two-input H-bridge, each input a software PWM output at 2 kHz.
#pragma once

#include <cstdint>

#include "SoftPWM.h"
#include "mbed.h"
#include "util.h"

namespace rovik {

class Motor {
public:
    struct Config {
        // PWM period of both bridge inputs, microseconds.
        static constexpr int PERIOD_US = 500;
        // Full-scale power; power() clamps to +-MAX_POWER.
        static constexpr int MAX_POWER = 1000;
        // Power units per microsecond of pulse width.
        static constexpr int POWER_DIVIDER = 2;

        PinName pwm0;
        PinName pwm1;
    };

    // Pulse widths of the two bridge inputs for one power, microseconds.
    struct PulseWidthsUs {
        int in0;
        int in1;
    };

    // Creates both bridge inputs, active high, idle, at a 500 us period. The outputs live as long
    // as the car runs: a motor is never destroyed and never releases them.
    Motor(PinName pin0, PinName pin1) : inverse(false), max_power_percent(100) {
        in0 = new SoftPWM(pin0, true);
        in1 = new SoftPWM(pin1, true);
        in0->period_us(Config::PERIOD_US);
        in1->period_us(Config::PERIOD_US);
        in0->pulsewidth_us(0);
        in1->pulsewidth_us(0);
    }
    explicit Motor(const Config& config) : Motor(config.pwm0, config.pwm1) {}

    // Two motors must never drive the same bridge.
    Motor(const Motor&) = delete;
    Motor& operator=(const Motor&) = delete;

    // Signed power in thousandths of full scale, -1000 (full reverse) to 1000 (full forward);
    // values outside are clamped. Input 0 pulses for positive power, input 1 for negative. The
    // period of input 0 restarts at every call: its next period start is 500 us from now.
    void power(int32_t power) {
        const PulseWidthsUs widths = pulseWidthsUs(power, inverse, max_power_percent);
        in0->pulsewidth_us(widths.in0);
        in1->pulsewidth_us(widths.in1);
        in0->start();
    }

    // Full-scale power, whatever the percentage limit.
    int maxPower() const { return Config::MAX_POWER; }

    // The widths power() gives the bridge inputs. All steps in 32-bit signed integers; the
    // divisions truncate toward zero, so 999 and -999 both give 499 us, 1 and -1 give none.
    static PulseWidthsUs pulseWidthsUs(int32_t power, bool inverse, int max_power_percent) {
        power = rovik::clamp<int32_t>(power, -Config::MAX_POWER, Config::MAX_POWER);
        if (inverse) {
            power = -power;
        }
        if (max_power_percent != 100) {
            power = power * max_power_percent / 100;
        }
        if (power > 0) {
            return PulseWidthsUs{static_cast<int>(power / Config::POWER_DIVIDER), 0};
        }
        return PulseWidthsUs{0, static_cast<int>(-(power / Config::POWER_DIVIDER))};
    }

    // Reverses the sign of every power when true.
    bool inverse;

private:
    SoftPWM* in0;
    SoftPWM* in1;
    int max_power_percent;
};

}  // namespace rovik
