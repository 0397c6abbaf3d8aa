// Clamp and magnitude helpers, the Clamped modifier and the Value holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "atoms/numeric/value.h"
#include "check.h"
#include "util.h"

namespace vectors {

// One row of a clamp table, with the value first and its bounds after it. ClampedCase further down
// puts the bounds first, and a row written in the wrong order still compiles because all its
// fields share one type.
template <typename T>
struct ClampCase {
    T value;
    T min;
    T max;
    T expected;
};

inline constexpr ClampCase<int> kClampInt[] = {
    {5, 0, 127, 5},
    {-3, 0, 127, 0},
    {200, 0, 127, 127},
    {0, 0, 127, 0},
    {127, 0, 127, 127},
    // Inverted bounds: `min` is tested first, every other value lands on `max`.
    {5, 10, 0, 10},
    {10, 10, 0, 0},
    {20, 10, 0, 0},
    {-2147483647 - 1, 0, 127, 0},
    {2147483647, 0, 127, 127},
};

inline constexpr ClampCase<short> kClampShort[] = {
    {-45, -30, 30, -30}, {31, -30, 30, 30},      {-30, -30, 30, -30},  {30, -30, 30, 30},
    {12, -30, 30, 12},   {-32768, -30, 30, -30}, {32767, -30, 30, 30},
};

// Every number fits in 32 bits, so the rows hold whether long is 32 or 64 bits wide.
inline constexpr ClampCase<long> kClampLong[] = {
    {1001, -1000, 1000, 1000}, {-1001, -1000, 1000, -1000}, {-1000, -1000, 1000, -1000},
    {1000, -1000, 1000, 1000}, {250, -1000, 1000, 250},     {-2147483647L, -1000, 1000, -1000},
};

inline constexpr ClampCase<unsigned char> kClampUnsignedChar[] = {
    // 90 - 96 wrapped to 250 lands on the upper bound.
    {250, 47, 137, 137}, {46, 47, 137, 47}, {47, 47, 137, 47},
    {137, 47, 137, 137}, {90, 47, 137, 90}, {0, 47, 137, 47},
};

// With a lower bound of 0 no unsigned value can fall below the window, so only the upper bound
// ever changes a value here. 4294967295 is the largest 32-bit value.
inline constexpr ClampCase<unsigned long> kClampUnsignedLong[] = {
    {200000, 0, 150000, 150000}, {150000, 0, 150000, 150000},       {150001, 0, 150000, 150000},
    {0, 0, 150000, 0},           {4294967295UL, 0, 150000, 150000}, {1234, 0, 150000, 1234},
};

struct AbsCase {
    int value;
    int expected;
};

// The most negative row is -2147483647, because the magnitude of -2147483648 does not fit in a
// 32-bit int.
inline constexpr AbsCase kAbsInt[] = {
    {-7, 7}, {0, 0}, {7, 7}, {-65535, 65535}, {65535, 65535}, {-2147483647, 2147483647},
};

// NaN compares unequal even to itself, so rows that hold it must be checked with same_float, not
// with ==.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

struct ClampedCase {
    float bottom;
    float top;
    float value;
    float expected;
};

// NaN passes through because it is neither above `top` nor below `bottom`. With inverted bounds
// the test order differs from that of rovik::clamp: for the value 5 and bounds 10 and 0, clamp
// gives 10 but Clamped gives 0.
inline constexpr ClampedCase kClampedFloat[] = {
    {-90, 90, 100, 90},
    {-90, 90, -100, -90},
    {-90, 90, 90, 90},
    {-90, 90, -90, -90},
    {-90, 90, 12.5f, 12.5f},
    {-90, 90, kNaN, kNaN},
    {-90, 90, kInf, 90},
    {-90, 90, -kInf, -90},
    {0, 1, -0.0f, -0.0f},  // equal to the bound, so returned unchanged, sign and all
    // Inverted bounds: `top` is tested first, every other value lands on `bottom`.
    {10, 0, 5, 0},
    {10, 0, -5, 10},
    {10, 0, 20, 0},
    {10, 0, 0, 10},
};

// A Value<float, Clamped> built from `initial` and the bounds, then written three times.
struct ValueCase {
    float bottom;
    float top;
    float initial;
    float held;  // after construction
    float writes[3];
    float after[3];  // after each write
};

// The bounds apply to the initial value as well as to writes: 200 is held as 90. In the third row
// a held NaN does not stick, since the next write of 0 reads back as 0.
inline constexpr ValueCase kValueFloat[] = {
    {-90, 90, 200, 90, {-1000, 45.5f, 90}, {-90, 45.5f, 90}},
    {1, 2, 0, 1, {1.5f, 3, -3}, {1.5f, 2, 1}},
    {-90, 90, kNaN, kNaN, {0, kNaN, -kInf}, {0, kNaN, -90}},
    {10, 0, 0, 10, {5, 20, 0}, {0, 0, 10}},
};

// Equal bits, or both NaN (the NaN's payload is not part of the contract).
inline bool same_float(float a, float b) {
    // Only NaN differs from itself. If just one side is NaN, the result is false.
    if (a != a || b != b) {
        return a != a && b != b;
    }
    // With == the -0.0f row of kClampedFloat would also accept +0.0f, as the two zeros compare
    // equal.
    return same_bits(a, b);
}

// T and N are deduced from the array, so a table can grow without a length to update here.
template <typename Reporter, typename T, std::size_t N>
void check_clamp_table(Reporter& r, const char* table, const ClampCase<T> (&cases)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        const ClampCase<T>& c = cases[k];
        r.check(rovik::clamp<T>(c.value, c.min, c.max) == c.expected, table, static_cast<int>(k),
                "clamp");
    }
}

template <typename Reporter>
void check_numeric(Reporter& r) {
    check_clamp_table(r, "kClampInt", kClampInt);
    check_clamp_table(r, "kClampShort", kClampShort);
    check_clamp_table(r, "kClampLong", kClampLong);
    check_clamp_table(r, "kClampUnsignedChar", kClampUnsignedChar);
    check_clamp_table(r, "kClampUnsignedLong", kClampUnsignedLong);

    for (std::size_t k = 0; k < sizeof kAbsInt / sizeof kAbsInt[0]; ++k) {
        r.check(rovik::abs<int>(kAbsInt[k].value) == kAbsInt[k].expected, "kAbsInt",
                static_cast<int>(k), "abs");
    }

    for (std::size_t k = 0; k < sizeof kClampedFloat / sizeof kClampedFloat[0]; ++k) {
        const ClampedCase& c = kClampedFloat[k];
        const atoms::Clamped<float> clamped{c.bottom, c.top};
        r.check(same_float(clamped.process(c.value), c.expected), "kClampedFloat",
                static_cast<int>(k), "process");
    }

    for (std::size_t k = 0; k < sizeof kValueFloat / sizeof kValueFloat[0]; ++k) {
        const ValueCase& c = kValueFloat[k];
        const int index = static_cast<int>(k);
        atoms::Value<float, atoms::Clamped> value(c.initial, {c.bottom, c.top});
        r.check(same_float(value.get(), c.held), "kValueFloat", index, "held after construction");
        for (int w = 0; w < 3; ++w) {
            // The middle write goes through set() and the other two through assignment, so both
            // ways of writing are held to the same bounds.
            if (w == 1) {
                value.set(c.writes[w]);
            } else {
                value = c.writes[w];
            }
            r.check(same_float(value.get(), c.after[w]), "kValueFloat", index, "get after write");
            // The conversion to float must agree with get() after each write.
            r.check(same_float(static_cast<float>(value), c.after[w]), "kValueFloat", index,
                    "conversion after write");
        }
    }
}

}  // namespace vectors
