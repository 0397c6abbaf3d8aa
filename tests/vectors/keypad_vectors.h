// Keypad decoding: a 16-bit reading of the resistor ladder to the button held. Only the high
// byte counts; every band edge, the extremes and the ignored low byte.
#pragma once

#include <cstdint>

#include "ButtonHandler.h"
#include "check.h"

namespace vectors {

struct KeypadCase {
    uint16_t reading;
    rovik::kestro::k66f::ButtonHandler::ButtonName button;
};

namespace keypad {
using K = rovik::kestro::k66f::ButtonHandler;
constexpr uint16_t reading(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>(high * 256u + low);
}
}  // namespace keypad

// Each band edge by high byte, with the lowest and the highest low byte on both sides.
inline constexpr KeypadCase kKeypadCases[] = {
    {0, keypad::K::S1},                            // lowest reading
    {keypad::reading(18, 0), keypad::K::S1},       //
    {keypad::reading(18, 255), keypad::K::S1},     // 4863: low byte ignored
    {keypad::reading(19, 0), keypad::K::S2},       // 4864
    {keypad::reading(19, 255), keypad::K::S2},     //
    {keypad::reading(51, 255), keypad::K::S2},     //
    {keypad::reading(52, 0), keypad::K::S3},       //
    {keypad::reading(78, 255), keypad::K::S3},     //
    {keypad::reading(79, 0), keypad::K::S4},       //
    {keypad::reading(96, 255), keypad::K::S4},     //
    {keypad::reading(97, 0), keypad::K::S5},       //
    {keypad::reading(112, 255), keypad::K::S5},    //
    {keypad::reading(113, 0), keypad::K::S6},      //
    {keypad::reading(140, 0), keypad::K::S6},      //
    {keypad::reading(140, 255), keypad::K::S6},    //
    {keypad::reading(141, 0), keypad::K::none},    //
    {keypad::reading(141, 255), keypad::K::none},  //
    {keypad::reading(200, 17), keypad::K::none},   //
    {65535, keypad::K::none},                      // highest reading
};

template <typename Reporter>
void check_keypad(Reporter& r) {
    int i = 0;
    for (const KeypadCase& c : kKeypadCases) {
        r.check(keypad::K::decodeReading(c.reading) == c.button, "keypad", i, "button");
        ++i;
    }
    // Every high byte decodes like its reading with low byte 0: the low byte never counts.
    for (uint32_t high = 0; high < 256; ++high) {
        const auto base = keypad::K::decodeReading(static_cast<uint16_t>(high * 256u));
        bool same = true;
        for (uint32_t low = 1; low < 256; ++low) {
            same =
                same && keypad::K::decodeReading(static_cast<uint16_t>(high * 256u + low)) == base;
        }
        r.check(same, "keypad_low_byte", static_cast<int>(high), "low byte ignored");
    }
}

}  // namespace vectors
