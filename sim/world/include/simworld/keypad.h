// The keypad: six buttons on a resistor ladder feeding one analog pin.
//
// A pull-up ties the pin to the ADC's reference; each button, when held, connects the pin to
// ground through its own resistor (S1 directly). The pin then sits at the divider's voltage,
// and a conversion returns it as a fraction of full scale: 65535 * R / (R_pullup + R), where R
// is the parallel value of the held buttons' resistors (no button: 65535).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mbed/PinNames.h"
#include "simworld/car_description.h"
#include "simworld/noise.h"
#include "vboard/board.h"

namespace sim {

struct KeyPress;

class KeypadModel {
public:
    // Becomes the analog source of `pin`; `keys` are the presses over the run.
    KeypadModel(vboard::Board& board, PinName pin, const CarDescription& car,
                const std::vector<KeyPress>& keys);
    KeypadModel(const KeypadModel&) = delete;
    KeypadModel& operator=(const KeypadModel&) = delete;

    // The conversion result with the buttons held at `t_us`.
    uint16_t reading(uint64_t t_us) const;
    // Gaussian noise of `lsb` counts on every conversion from now on (a noisy ladder or ground).
    void add_noise(double lsb, uint64_t seed) {
        noise_lsb_ = lsb;
        noise_ = Random(seed);
    }
    // The conversion result with these buttons (1..6) held.
    uint16_t reading_for(const std::vector<int>& buttons) const;

private:
    struct Hold {
        int button;
        uint64_t from_us;
        uint64_t until_us;
    };
    double pullup_ohm_;
    std::array<double, 6> button_ohm_{};
    std::vector<Hold> holds_;
    double noise_lsb_ = 0.0;
    Random noise_{0};
};

}  // namespace sim
