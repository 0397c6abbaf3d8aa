// Test code in the firmware's place: a PWM output like the car's software PWM, and the camera
// driver's clocking, both on the platform API.
#pragma once

#include <cstdint>

#include "mbed.h"

namespace simtest {

// A pulse of `width_us` at the start of every `period_us`, on `pin`.
class PwmPin {
public:
    PwmPin(PinName pin, uint32_t period_us, uint32_t width_us) : pin_(pin), width_us_(width_us) {
        period_.attach_us(mbed::callback(this, &PwmPin::start), period_us);
    }
    void set_width(uint32_t width_us) { width_us_ = width_us; }

private:
    void start() {
        if (width_us_ == 0) {
            return;
        }
        end_.attach_us(mbed::callback(this, &PwmPin::end), width_us_);
        pin_ = 1;
    }
    void end() { pin_ = 0; }

    Timeout end_;
    Ticker period_;
    DigitalOut pin_;
    uint32_t width_us_;
};

// The line-scan camera's three pins, clocked as the car's camera driver does.
struct CameraDriver {
    AnalogIn aout{PTB3};
    DigitalOut clk{PTA26};
    DigitalOut si{PTA27};
    uint16_t image[128] = {};

    CameraDriver() {
        clk = 0;
        si = 1;
    }
    // Start pulse, then 128 more clocks; converts pixel j after rising edge j + 1 if asked.
    void pass(bool convert) {
        si = 1;
        clk = 1;
        si = 0;
        for (int j = 0; j < 128; ++j) {
            if (convert) {
                image[j] = aout.read_u16();
            }
            clk = 0;
            clk = 1;
        }
        clk = 0;
    }
    void update(uint32_t exposure_us) {
        pass(false);
        wait_us(static_cast<int>(exposure_us));
        pass(true);
    }
};

}  // namespace simtest
