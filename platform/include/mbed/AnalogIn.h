// An analog input on one ADC channel: 16-bit single-ended, 4-sample hardware averaging.
#pragma once

#include "hal.h"

namespace mbed {

class AnalogIn {
public:
    explicit AnalogIn(PinName pin) : _pin(pin) { hal::analogin_init(pin); }

    AnalogIn(const AnalogIn&) = delete;
    AnalogIn& operator=(const AnalogIn&) = delete;

    // One blocking conversion, 0 to 65535, not rescaled. Thread context only.
    uint16_t read_u16() { return hal::analogin_read_u16(_pin); }
    // The same conversion as a fraction of full scale, 0.0 to 1.0.
    float read() { return static_cast<float>(read_u16()) * (1.0f / 65535.0f); }
    operator float() { return read(); }

private:
    PinName _pin;
};

}  // namespace mbed
