// A digital input pin.
#pragma once

#include "hal.h"

namespace mbed {

class DigitalIn {
public:
    explicit DigitalIn(PinName pin) : _pin(pin) { hal::gpio_input_init(pin, PullDefault); }
    DigitalIn(PinName pin, PinMode pull) : _pin(pin) { hal::gpio_input_init(pin, pull); }

    DigitalIn(const DigitalIn&) = delete;
    DigitalIn& operator=(const DigitalIn&) = delete;

    int read() const { return hal::gpio_read(_pin); }
    // Sets the pin's pull; the pin keeps it after this object is gone.
    void mode(PinMode pull) { hal::gpio_mode(_pin, pull); }
    int is_connected() const { return _pin != NC; }
    operator int() const { return read(); }

private:
    PinName _pin;
};

}  // namespace mbed
