// Small numeric helpers shared by the drivers, the vision code and the control code.
#pragma once

namespace rovik {

// `value` bounded to [min, max]. The comparisons are strict and `min` is tested first, so with
// min > max every value below `min` yields `min` and every other value yields `max`.
template <typename T>
T clamp(T value, T min, T max) {
    if (value < min) {
        return min;
    }
    if (value > max) {
        return max;
    }
    return value;
}

// Magnitude of `v`; not defined for the most negative value of a signed type.
template <typename T>
T abs(const T& v) {
    return v < 0 ? -v : v;
}

}  // namespace rovik
