// A fatal error's text put together from pieces (a pin's name, a number) without the heap or
// printf: the drivers name what failed, for example "analog input: PTC4 has no ADC channel".
#pragma once

#include <cstddef>
#include <cstdint>

#include "pin_functions.h"

namespace k66f {

class Message {
public:
    static constexpr size_t kCapacity = 96;

    constexpr Message& add(const char* text) {
        while (*text != '\0' && length_ + 1 < kCapacity) {
            text_[length_++] = *text++;
        }
        text_[length_] = '\0';
        return *this;
    }
    constexpr Message& add(uint32_t number) {
        char digits[10] = {};
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        char text[11] = {};
        for (size_t i = 0; i < count; ++i) {
            text[i] = digits[count - 1 - i];
        }
        return add(text);
    }
    constexpr Message& add(PinName pin) {
        char label[kPinLabelSize] = {};
        pin_label(pin, label);
        return add(label);
    }
    constexpr const char* text() const { return text_; }

private:
    char text_[kCapacity] = {};
    size_t length_ = 0;
};

}  // namespace k66f
