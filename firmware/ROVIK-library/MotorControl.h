// PI regulator that holds one rear wheel at a set speed by commanding its motor.
//
// It only drives forward (power 0 to full scale). A set speed below NULL_SPEED_THRESHOLD
// switches the motor off; while the wheel stands the power is limited to NULL_SPEED_POWER of
// full scale; the integral stays within [0, ANTI_WINDUP].
#pragma once

#include <cstdint>

#include "Encoder.h"
#include "Motor.h"

namespace rovik {

class MotorControl {
public:
    struct Config {
        // Fraction of full power per m/s of speed error.
        static constexpr float K_P = 0.05f;
        // Fraction of full power added to the integral per m/s of error at each call.
        static constexpr float K_I = 0.03f;
        // Upper limit of the integral.
        static constexpr float ANTI_WINDUP = 0.5f;
        // m/s: a set speed below it switches the motor off; a measured speed below it means the
        // wheel stands.
        static constexpr float NULL_SPEED_THRESHOLD = 0.05f;
        // Largest output fraction while the wheel stands.
        static constexpr float NULL_SPEED_POWER = 0.2f;
    };

    // Neither the motor nor the encoder is owned; both outlive the regulator.
    MotorControl(Motor* aMotor, Encoder* aEncoder)
        : motor(aMotor),
          encoder(aEncoder),
          desiredSpeed(0.0f),
          actualSpeed(0.0f),
          motorMaxPower(0),
          errorSum(0.0f) {
        motorMaxPower = static_cast<uint16_t>(motor->maxPower());
    }

    // Set speed in m/s, unclamped; taken up by the next regulate().
    void setSpeed(float aDesiredSpeed) { desiredSpeed = aDesiredSpeed; }

    // One regulation step on the encoder's last measured speed. The gains act per call, so the
    // interval is accepted and has no effect.
    void regulate(uint16_t timeSinceLastCallUs) {
        (void)timeSinceLastCallUs;
        actualSpeed = encoder->getSpeed();
        motor->power(step(desiredSpeed, actualSpeed, errorSum, motorMaxPower));
    }

    // The arithmetic of one regulation step, all in single precision: updates `errorSum` and
    // returns the motor power, 0 to `maxPower`. The integral is updated before the output
    // rules, so it grows also while a rule holds the output at 0 or at NULL_SPEED_POWER. An
    // output that is not a number counts as below 0.
    static int32_t step(float desired, float actual, float& errorSum, uint16_t maxPower) {
        const float error = desired - actual;
        errorSum = errorSum + error * Config::K_I;
        if (errorSum > Config::ANTI_WINDUP) {
            errorSum = Config::ANTI_WINDUP;
        }
        // Written as "not at least 0" so that a set speed that is not a number cannot leave a
        // NaN in the integral for good; for every number it is the plain "below 0".
        if (!(errorSum >= 0.0f)) {
            errorSum = 0.0f;
        }
        float output = error * Config::K_P + errorSum;
        if (output > 1.0f) {
            output = 1.0f;
        } else if (!(output >= 0.0f) || desired < Config::NULL_SPEED_THRESHOLD) {
            output = 0.0f;
        } else if (actual < Config::NULL_SPEED_THRESHOLD && output > Config::NULL_SPEED_POWER) {
            output = Config::NULL_SPEED_POWER;
        }
        return static_cast<int32_t>(output * static_cast<float>(maxPower));
    }

    Motor* motor;
    Encoder* encoder;
    // Set speed, m/s.
    float desiredSpeed;
    // Measured speed used by the last regulate(), m/s.
    float actualSpeed;
    // Full-scale motor power.
    uint16_t motorMaxPower;
    // Integral term as a fraction of full power, within [0, ANTI_WINDUP].
    float errorSum;
};

}  // namespace rovik
