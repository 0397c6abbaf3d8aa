// The PID controller against a reference that rounds every operation to single precision on
// its own, over many generated gains and input sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>

#include "atoms/control/pid.h"

namespace {

using Pid = atoms::Pid<float>;

static_assert(!std::is_polymorphic_v<Pid>);
static_assert(std::is_trivially_copyable_v<Pid>);
// Five floats of configuration, three for the integrator and one for the last input make nine,
// with no padding or hidden state.
static_assert(sizeof(Pid) == 9 * sizeof(float),
              "the configuration, the integrator with its bounds, the last input");
static_assert(std::is_aggregate_v<Pid::Config>);

// Returns the bit pattern of a float. Comparing patterns tells 0.0 from -0.0 and lets identical
// NaNs match, which a float comparison would not do.
uint32_t bits(float v) {
    uint32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// One operation on floats, done in double and rounded once: exactly the float operation.
float rounded(double v) {
    // This holds for a single sum, difference or product: double has more than twice the precision
    // of float, so the second rounding changes nothing. A longer expression inside the call would
    // break it.
    return static_cast<float>(v);
}

// The order of the tests matters for inverted bounds: with bottom 10 and top -10, a value of 0 is
// above top and gives -10. NaN fails both tests and is returned.
float bound(float v, float bottom, float top) {
    if (v > top) {
        return top;
    }
    if (v < bottom) {
        return bottom;
    }
    return v;
}

// Keeps the same state as the controller, so both must be fed the same inputs from the first step
// on.
struct Reference {
    Pid::Config c;
    float integrator;
    float lastInput = 0;

    // The starting 0 is bounded too: with bounds 20 and 50 the integrator begins at 20.
    explicit Reference(const Pid::Config& config)
        : c(config), integrator(bound(0, config.bottom, config.top)) {}

    // The integrator is updated before it enters the sum. The derivative follows the input and not
    // the error, so a jump of the desired value does not add to it, and it is subtracted.
    float step(float input, float desired) {
        const float error = rounded(double{desired} - double{input});
        const float gained = rounded(double{c.i} * double{error});
        integrator = bound(rounded(double{integrator} + double{gained}), c.bottom, c.top);
        const float proportional = rounded(double{c.p} * double{error});
        const float change = rounded(double{input} - double{lastInput});
        const float derivative = rounded(double{c.d} * double{change});
        const float sum = rounded(double{proportional} + double{integrator});
        const float raw = rounded(double{sum} - double{derivative});
        // Stored after the change has been computed. As it starts at 0, the first step sees the
        // whole input as change.
        lastInput = input;
        return bound(raw, c.bottom, c.top);
    }
};

TEST(PidProperty, EveryStepMatchesTheSinglyRoundedReferenceBitForBit) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<float> gain(-3.0f, 3.0f);
    std::uniform_real_distribution<float> small(-0.2f, 0.2f);
    // Hides the function of the same name inside this test.
    std::uniform_real_distribution<float> bound(1.0f, 200.0f);
    std::uniform_real_distribution<float> signal(-150.0f, 150.0f);
    for (int n = 0; n < 2000; ++n) {
        const float limit = bound(rng);
        Pid::Config config{gain(rng), small(rng), gain(rng), -limit, limit};
        if (n % 5 == 0) {
            // Both bounds are drawn independently from about -99 to 100.
            config.bottom = bound(rng) - 100.0f;  // intervals without 0 and inverted ones
            config.top = bound(rng) - 100.0f;
        }
        Pid pid(config);
        Reference reference(config);
        float desired = 0;
        for (int s = 0; s < 60; ++s) {
            // The desired value holds for 15 steps, so the integrator can build up between the
            // jumps.
            if (s % 15 == 0) {
                desired = signal(rng) / 4;
            }
            // Integer road errors like the car's, and arbitrary fractions.
            const float input = n % 2 == 0 ? std::trunc(signal(rng)) : signal(rng);
            const float out = pid.step(input, desired);
            ASSERT_EQ(bits(out), bits(reference.step(input, desired)))
                << "controller " << n << " step " << s << " output " << out;
        }
    }
}

TEST(PidProperty, OutputStaysWithinOrderedBounds) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> any(-1e6f, 1e6f);
    Pid pid({2.5f, 0.3f, 0.8f, -90.0f, 90.0f});
    for (int s = 0; s < 20000; ++s) {
        // The order of the two draws is unspecified in C++, which is harmless here because just
        // the bounds are checked.
        const float out = pid.step(any(rng), any(rng));
        ASSERT_GE(out, -90.0f);
        ASSERT_LE(out, 90.0f);
    }
}

TEST(Pid, NaNStaysForEveryLaterStep) {
    // The integral gain is 0, yet 0 times NaN is NaN. It enters the integrator in the first step
    // and stays there through the later finite inputs.
    Pid pid({2.5f, 0.0f, 0.8f, -90.0f, 90.0f});
    EXPECT_TRUE(std::isnan(pid.step(0, std::nanf(""))));
    for (int s = 0; s < 5; ++s) {
        EXPECT_TRUE(std::isnan(pid.step(static_cast<float>(s), 0)));
    }
}

TEST(Pid, WorksForOtherValueTypes) {
    atoms::Pid<double> pid({0.5, 0.25, 0.0, -10.0, 10.0});
    EXPECT_EQ(pid.step(0.0, 4.0), 3.0);    // 0.5 * 4 + 1
    EXPECT_EQ(pid.step(0.0, 4.0), 4.0);    // 2 + 2
    EXPECT_EQ(pid.step(0.0, 40.0), 10.0);  // the integrator holds at 10 too
    // Without its bound the integrator would have reached 12 in the step before, and this result
    // would be 6.
    EXPECT_EQ(pid.step(0.0, -8.0), 4.0);   // -4 + (10 - 2)
}

}  // namespace
