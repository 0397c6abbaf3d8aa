// The 128-pixel line-scan camera: a start-pulse output SI, a clock output CLK and one analog
// input on the sensor's pixel output.
//
// One update() is one complete scan: a clock-only pass that converts nothing and starts the
// exposure, the exposure wait, then the readout pass that clocks the 128 pixels out again and
// converts each one into the image. Everything runs in the caller's thread: the edge timing
// comes only from the time each pin write and each conversion takes, and interrupt handlers
// may stretch any clock phase.
#pragma once

#include <cstdint>

#include "Image.h"
#include "mbed.h"
#include "util.h"

namespace rovik {

class Camera {
public:
    struct Config {
        // Limits of the exposure time, microseconds.
        static constexpr uint32_t EXPOSURE_TIME_MIN = 0;
        static constexpr uint32_t EXPOSURE_TIME_MAX = 150000;

        // ADC-capable pin on the sensor's analog output.
        PinName analog_out;
        // Pin on the sensor's clock input.
        PinName clk;
        // Pin on the sensor's start-pulse input.
        PinName si;
        // Requested exposure time, microseconds.
        uint32_t exposition_us;
    };
    static_assert(Config::EXPOSURE_TIME_MAX <= 0x7FFFFFFFu,
                  "the exposure is waited with wait_us(int)");

    // Takes the three pins (analog input, clock, start pulse, in that order), leaves the clock
    // low and the start pulse high, and sets the exposure from the record. The image is zero
    // until the first update().
    explicit Camera(const Config& config)
        : AOUT(config.analog_out), CLK(config.clk), SI(config.si), img{}, exposureUs(0) {
        CLK.write(0);
        SI.write(1);
        expositionUs(config.exposition_us);
    }

    // The exposure time of the following scans, bounded to [EXPOSURE_TIME_MIN,
    // EXPOSURE_TIME_MAX] microseconds.
    void expositionUs(uint32_t exposition_us) {
        exposureUs = rovik::clamp<uint32_t>(exposition_us, Config::EXPOSURE_TIME_MIN,
                                            Config::EXPOSURE_TIME_MAX);
    }

    // The camera's own image: the same object for the camera's whole life, refilled by every
    // update().
    Image& image() { return img; }

    // One complete scan: clock-only pass, exposure, readout pass. Returns with CLK and SI low
    // and the new scan in the image. Thread context only (the analog inputs' lock).
    void update() {
        SI.write(1);
        CLK.write(1);
        SI.write(0);
        for (uint32_t j = 0; j < Image::size; ++j) {
            CLK.write(0);
            CLK.write(1);
        }
        CLK.write(0);

        wait_us(static_cast<int>(exposureUs));

        updateImage();
    }

private:
    // The readout pass: the start pulse is seen on clock rising edge 1, after which pixel j is
    // on the analog output until edge j + 2. The 129th edge carries no sample.
    void updateImage() {
        SI.write(1);
        CLK.write(1);
        SI.write(0);
        for (uint32_t j = 0; j < Image::size; ++j) {
            img[j] = AOUT.read_u16();
            CLK.write(0);
            CLK.write(1);
        }
        CLK.write(0);
    }

    AnalogIn AOUT;
    DigitalOut CLK;
    DigitalOut SI;
    Image img;
    // Always within [EXPOSURE_TIME_MIN, EXPOSURE_TIME_MAX].
    uint32_t exposureUs;
};

}  // namespace rovik
