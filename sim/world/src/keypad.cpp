/*
 * Works out what a conversion of the keypad's pin reads at a given time, on a scale of 0 to 65535.
 * The constructor turns the key presses into holds in whole microseconds and gives the board a
 * callback; a sample then goes through reading, which finds the held keys, and reading_for, which
 * computes the voltage divider, before noise is added. The callback captures this, so the object
 * must stay in place while the board can call it.
 */
#include "simworld/keypad.h"

#include <cmath>

#include "simworld/world.h"

namespace sim {

KeypadModel::KeypadModel(vboard::Board& board, PinName pin, const CarDescription& car,
                         const std::vector<KeyPress>& keys)
    : pullup_ohm_(car.keypad_pullup_ohm), button_ohm_{car.keypad_s1_ohm, car.keypad_s2_ohm,
                                                      car.keypad_s3_ohm, car.keypad_s4_ohm,
                                                      car.keypad_s5_ohm, car.keypad_s6_ohm} {
    for (const KeyPress& key : keys) {
        // Presses outside the run's possible time (or not numbers) never happen.
        constexpr double kLongestS = 1e9;
        // The negated comparisons also drop NaN. The time limit keeps the microsecond count at or
        // below 1e15, well inside 64 bits.
        if (key.button < 1 || key.button > 6 || !(key.hold_s > 0.0) || !(key.at_s >= 0.0) ||
            key.at_s + key.hold_s > kLongestS) {
            continue;
        }
        const auto from = static_cast<uint64_t>(std::llround(key.at_s * 1e6));
        const auto until = static_cast<uint64_t>(std::llround((key.at_s + key.hold_s) * 1e6));
        holds_.push_back({key.button, from, until});
    }
    board.set_analog_source(pin, [this](uint64_t t_us) {
        const uint16_t clean = reading(t_us);
        if (noise_lsb_ <= 0.0) {
            return clean;
        }
        const double v = std::round(clean + noise_lsb_ * noise_.gaussian());
        // Clamped before the cast, since a double outside the type's range has no defined
        // conversion.
        return static_cast<uint16_t>(v < 0.0 ? 0.0 : (v > 65535.0 ? 65535.0 : v));
    });
}

uint16_t KeypadModel::reading(uint64_t t_us) const {
    unsigned held = 0;
    for (const Hold& h : holds_) {
        // The end is exclusive. Overlapping holds of one key set the same bit, so its resistor
        // counts once.
        if (t_us >= h.from_us && t_us < h.until_us) {
            held |= 1u << (h.button - 1);
        }
    }
    std::vector<int> buttons;
    if (held == 0) {
        return 65535;  // the common case: nothing held, nothing to allocate
    }
    for (int b = 1; b <= 6; ++b) {
        if ((held & (1u << (b - 1))) != 0) {
            buttons.push_back(b);
        }
    }
    return reading_for(buttons);
}

uint16_t KeypadModel::reading_for(const std::vector<int>& buttons) const {
    // Conductance of the held buttons' resistors in parallel; a 0-ohm button shorts the pin.
    double conductance = 0.0;
    for (int b : buttons) {
        if (b < 1 || b > 6) {
            continue;
        }
        const double r = button_ohm_[static_cast<std::size_t>(b - 1)];
        if (r <= 0.0) {
            return 0;
        }
        conductance += 1.0 / r;
    }
    if (conductance == 0.0) {
        return 65535;
    }
    // With a 10000-ohm pull-up and two held keys of 10000 ohms, r is 5000 and the reading about
    // 21845.
    const double r = 1.0 / conductance;
    return static_cast<uint16_t>(std::lround(65535.0 * r / (pullup_ohm_ + r)));
}

}  // namespace sim
