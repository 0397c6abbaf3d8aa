// A digital output pin.
#pragma once

#include "hal.h"

namespace mbed {

class DigitalOut {
public:
    // Makes the pin an output driving level 0.
    explicit DigitalOut(PinName pin) : DigitalOut(pin, 0) {}
    DigitalOut(PinName pin, int value) : _pin(pin) { hal::gpio_output_init(pin, value, this); }
    ~DigitalOut() { hal::gpio_output_release(_pin, this); }

    DigitalOut(const DigitalOut&) = delete;
    DigitalOut& operator=(const DigitalOut&) = delete;

    // 0 drives low, anything else high.
    void write(int value) { hal::gpio_write(_pin, value != 0 ? 1 : 0); }
    int read() const { return hal::gpio_read(_pin); }
    int is_connected() const { return _pin != NC; }

    DigitalOut& operator=(int value) {
        write(value);
        return *this;
    }
    operator int() const { return read(); }

private:
    PinName _pin;
};

}  // namespace mbed
