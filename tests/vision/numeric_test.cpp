// Clamp and magnitude helpers, the Clamped modifier and the Value holder's modifier chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>

#include "atoms/numeric/value.h"
#include "util.h"

namespace {

using ClampedValue = atoms::Value<float, atoms::Clamped>;
using ClampedLevel = atoms::ValueMod<float, atoms::Clamped>;
using ChainEnd = atoms::ValueMod<float>;

// --- modifiers used only here, to see the chain with more than one level ---

template <typename T>
struct Doubled {
    // Has no state, so the tests pass it to the holder as an empty pair of braces.
    T process(const T& v) const { return v * 2; }
};

template <typename T>
struct Offset {
    // Set by aggregate initialization: {5} in a constructor call makes a level that adds 5.
    T by;
    T process(const T& v) const { return v + by; }
};

// Counts how often the chain asks it to process a value.
template <typename T>
struct Counting {
    // Points to the test's own counter, which must outlive the holder. A pointer lets the const
    // process count, and copies of the modifier share the same counter.
    int* calls;
    T process(const T& v) const {
        ++*calls;
        return v;
    }
};

// --- the chain's structure ---

template <typename T, typename = void>
struct HasPublicSet : std::false_type {};
// Chosen when the call to set compiles from outside the class. Access is part of that check, so a
// private or protected set falls back to the false primary template instead of breaking the build.
template <typename T>
struct HasPublicSet<T, std::void_t<decltype(std::declval<T&>().set(1.0f))>> : std::true_type {};

template <typename T, typename = void>
struct HasPublicInitial : std::false_type {};
// The same detection for initial.
template <typename T>
struct HasPublicInitial<T, std::void_t<decltype(std::declval<T&>().initial(1.0f))>>
    : std::true_type {};

// is_base_of sees a base whatever its access, while the pointer conversion needs an accessible
// one. True for the first and false for the second therefore means a base that is hidden from
// users.
TEST(ValueChain, LevelsDerivePrivatelyFromTheNextLevel) {
    static_assert(std::is_base_of_v<ClampedLevel, ClampedValue>);
    static_assert(!std::is_convertible_v<ClampedValue*, ClampedLevel*>);
    static_assert(std::is_base_of_v<ChainEnd, ClampedLevel>);
    static_assert(!std::is_convertible_v<ClampedLevel*, ChainEnd*>);
    using TwoLevels = atoms::ValueMod<float, atoms::Clamped, Doubled>;
    // Taking away the first modifier gives the base, so the modifier listed first is the outermost
    // level.
    static_assert(std::is_base_of_v<atoms::ValueMod<float, Doubled>, TwoLevels>);
    static_assert(!std::is_convertible_v<TwoLevels*, atoms::ValueMod<float, Doubled>*>);
}

TEST(ValueChain, InitialAndSetAreNotPublic) {
    static_assert(!HasPublicSet<ChainEnd>::value);
    static_assert(!HasPublicInitial<ChainEnd>::value);
    static_assert(!HasPublicSet<ClampedLevel>::value);
    static_assert(!HasPublicInitial<ClampedLevel>::value);
    static_assert(HasPublicSet<ClampedValue>::value);  // the holder's own, public set
    static_assert(!HasPublicInitial<ClampedValue>::value);
}

// The empty end of the chain must take no room. The two bounds then make 8 bytes with 4-byte
// floats, and the stored value brings the holder to 12.
TEST(ValueChain, StorageIsTheModifiersAndTheValue) {
    static_assert(std::is_empty_v<ChainEnd>);
    static_assert(sizeof(ClampedLevel) == 2 * sizeof(float));
    static_assert(sizeof(ClampedValue) == 3 * sizeof(float));
    static_assert(sizeof(atoms::Value<float>) == sizeof(float));
    static_assert(!std::is_polymorphic_v<ClampedValue>);
    static_assert(std::is_trivially_copyable_v<ClampedValue>);
    static_assert(std::is_aggregate_v<atoms::Clamped<float>>);
}

// --- values through chains of one, two or no modifiers ---

TEST(ValueChain, ModifiersApplyInTheOrderListed) {
    // 30 is within the bounds and is doubled to 60. Writing 70 gives 50 first and then 100, which
    // is outside the bounds because the clamp comes before the doubling.
    atoms::Value<float, atoms::Clamped, Doubled> clampThenDouble(30, {-50, 50}, {});
    EXPECT_EQ(clampThenDouble.get(), 60.0f);
    clampThenDouble = 70;
    EXPECT_EQ(clampThenDouble.get(), 100.0f);

    // In the other order 30 becomes 60 and is cut to 50, while -20 becomes -40 and fits.
    atoms::Value<float, Doubled, atoms::Clamped> doubleThenClamp(30, {}, {-50, 50});
    EXPECT_EQ(doubleThenClamp.get(), 50.0f);
    doubleThenClamp = -20;
    EXPECT_EQ(doubleThenClamp.get(), -40.0f);

    // Offset appears twice with different amounts. The two levels have different remaining lists,
    // so they are distinct types and each keeps its own state.
    atoms::Value<int, Offset, atoms::Clamped, Offset> three(0, {5}, {0, 10}, {100});
    EXPECT_EQ(three.get(), 105);  // 0 + 5, bounded to 5, + 100
    three.set(20);
    EXPECT_EQ(three.get(), 110);  // 25 bounded to 10, + 100
}

// The constructor counts once and the two writes once each, which makes 3 per level. A level that
// processed a value twice, or was skipped, would show in its own counter.
TEST(ValueChain, EveryWriteAndTheConstructionPassOnceThroughEachLevel) {
    int outer = 0;
    int inner = 0;
    atoms::Value<float, Counting, Counting> value(1, {&outer}, {&inner});
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
    value = 2;
    value.set(3);
    EXPECT_EQ(outer, 3);
    EXPECT_EQ(inner, 3);
    // Reads never pass through the chain.
    EXPECT_EQ(value.get(), 3.0f);
    EXPECT_EQ(static_cast<float>(value), 3.0f);
    EXPECT_EQ(outer, 3);
}

TEST(ValueChain, WithoutModifiersTheValueIsKeptAsWritten) {
    atoms::Value<int32_t> value(-7);
    EXPECT_EQ(value.get(), -7);
    // The largest integer has to survive unchanged, which a detour through float would not allow.
    value = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(static_cast<int32_t>(value), std::numeric_limits<int32_t>::max());
}

TEST(ValueChain, AssignmentReturnsTheHolder) {
    ClampedValue value(0, {-1, 1});
    // Binding the result to a reference shows that assignment returns the holder itself and not a
    // copy or the raw value.
    ClampedValue& same = (value = 5);
    EXPECT_EQ(&same, &value);
    EXPECT_EQ((value = -5).get(), -1.0f);
}

// The bounds are stored in the object, so the copy cuts 10 to 2 by itself and the source stays at
// 0.
TEST(ValueChain, CopiesCarryTheBounds) {
    const ClampedValue original(0, {-2, 2});
    ClampedValue copy = original;
    copy = 10;
    EXPECT_EQ(copy.get(), 2.0f);
    EXPECT_EQ(original.get(), 0.0f);
}

// --- properties over many generated values ---

TEST(ClampProperty, MatchesTheStandardClampForOrderedBoundsAndTheRuleOtherwise) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max());
    std::uniform_int_distribution<int32_t> near(-40, 40);
    for (int n = 0; n < 100000; ++n) {
        // Even rounds draw from -40 to 40, where values often hit a bound or the bounds coincide.
        // Odd rounds use the whole 32-bit range, where an implementation based on subtraction
        // could overflow.
        const bool small = n % 2 == 0;
        const int32_t value = small ? near(rng) : any(rng);
        const int32_t a = small ? near(rng) : any(rng);
        const int32_t b = small ? near(rng) : any(rng);
        const int32_t lo = std::min(a, b);
        const int32_t hi = std::max(a, b);
        ASSERT_EQ(rovik::clamp<int32_t>(value, lo, hi), std::clamp(value, lo, hi));
        // Inverted: below `min` gives `min`, everything else `max`.
        if (lo != hi) {
            // With min 5 and max -5, a value of 3 gives 5 and a value of 7 gives -5. std::clamp
            // cannot serve as the reference here, since its behaviour is undefined for inverted
            // bounds.
            ASSERT_EQ(rovik::clamp<int32_t>(value, hi, lo), value < hi ? hi : lo);
        }
    }
}

TEST(ClampedProperty, StaysWithinOrderedBoundsAndLetsOnlyNaNThrough) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min(),
                              -0.0f,
                              0.0f};
    for (int n = 0; n < 100000; ++n) {
        float a = wide(rng);
        float b = wide(rng);
        // The property is stated for ordered bounds, so the two draws are put in order first.
        if (a > b) {
            std::swap(a, b);
        }
        const atoms::Clamped<float> clamped{a, b};
        // Every tenth round takes a special value: n 0 takes the NaN, n 10 the positive infinity,
        // and n 60 starts the list again.
        const float value = n % 10 == 0 ? specials[n / 10 % 6] : wide(rng);
        const float out = clamped.process(value);
        // NaN needs its own branch, because the range comparisons below are false for it and would
        // fail.
        if (std::isnan(value)) {
            ASSERT_TRUE(std::isnan(out));
        } else {
            ASSERT_GE(out, a);
            ASSERT_LE(out, b);
            // A value inside the bounds must come back unchanged. The comparison treats -0.0 and
            // 0.0 as equal, so the sign of a zero is not checked.
            if (value >= a && value <= b) {
                ASSERT_EQ(out, value);
            }
        }
    }
}

TEST(AbsProperty, MagnitudeOfEveryStepOfTwoSamples) {
    // 65535 is the largest distance between two 16-bit samples, so the loop covers each possible
    // step.
    for (int32_t step = -65535; step <= 65535; ++step) {
        const int32_t magnitude = rovik::abs<int>(step);
        ASSERT_GE(magnitude, 0);
        // Together with the check for a non-negative result this leaves a single correct answer.
        ASSERT_TRUE(magnitude == step || magnitude == -step);
    }
}

}  // namespace
