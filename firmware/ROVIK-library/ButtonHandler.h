// The six-button keypad of the FRDM-K66F car: a resistor ladder on one analog input, each button
// putting the pin at its own voltage. One conversion tells which button is down.
#pragma once

#include <cstdint>

#include "mbed.h"

namespace rovik {
namespace kestro {
namespace k66f {

class ButtonHandler {
public:
    enum ButtonName : uint8_t {
        none = 0,
        S1 = 1,
        S2 = 2,
        S3 = 3,
        S4 = 4,
        S5 = 5,
        S6 = 6,
    };

    explicit ButtonHandler(PinName pin) : analog(pin) {}

    // The button held at this moment, `none` when no button is held. One conversion per call;
    // no debouncing and no memory of earlier calls. Thread context only.
    ButtonName getPressed() { return decode(); }

    // The button of one 16-bit reading. Only the high byte counts; its bands cover 0..255:
    // 0..18 S1, 19..51 S2, 52..78 S3, 79..96 S4, 97..112 S5, 113..140 S6, 141..255 none.
    static ButtonName decodeReading(uint16_t reading) {
        buttonData data;
        data.d16b = reading;
        const uint8_t high = data.d8b[1];
        if (high <= 18) {
            return S1;
        }
        if (high > 140) {
            return none;
        }
        if (high <= 78) {
            return high <= 51 ? S2 : S3;
        }
        if (high <= 96) {
            return S4;
        }
        return high <= 112 ? S5 : S6;
    }

private:
    // The reading whole and by bytes in memory order: d8b[1] is the high byte on the car's
    // little-endian core (and on every machine the firmware runs on).
    union buttonData {
        uint16_t d16b;
        uint8_t d8b[2];
    };
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "d8b[1] must be the high byte");

    ButtonName decode() { return decodeReading(analog.read_u16()); }

    AnalogIn analog;
};

}  // namespace k66f
}  // namespace kestro
}  // namespace rovik
