// The software PWM's waveform on the pin: idle level, pulse widths and periods in whole
// microseconds, when period and width changes take effect, and bad periods and widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "SoftPWM.h"
#include "mbed.h"
#include "vboard/board.h"
#include "waveform.h"

namespace {

using actuation_test::kOpen;
using actuation_test::Pulse;

// Drives one SoftPWM per table row through a list of timed calls on a virtual board, then compares
// the pin's recorded stretches at the active level with the row's list. The parameterised test
// builds a fresh board for each row, so times count from that board's start and no state passes
// between rows. Calls run in list order, each after virtual time has moved to its step. The
// comparison comes after a last advance, which lets later pulses show.
constexpr PinName kPin = PTC10;
// NaN and infinity go in through the float calls in seconds only, because converting them to int
// for the microsecond calls would be undefined behaviour.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The two Us operations pass whole microseconds as int, kPeriod and kWidth pass seconds as float,
// and kStart ignores the value.
enum class Op { kPeriodUs, kPeriod, kWidthUs, kWidth, kStart };

struct Step {
    // Absolute board time, not a delay after the previous step; steps with equal times run in list
    // order.
    uint64_t at_us;
    Op op;
    float value;
};

struct WaveCase {
    std::string name;
    bool positive;
    std::vector<Step> steps;
    // Where watching stops: a stretch still active here is expected with kOpen as its end.
    uint64_t until_us;
    std::vector<Pulse> expected;  // stretches at the active level
};

std::ostream& operator<<(std::ostream& os, const WaveCase& c) {
    return os << c.name;
}

class SoftPwmWave : public ::testing::TestWithParam<WaveCase> {};

TEST_P(SoftPwmWave, PinShowsExactlyTheExpectedPulses) {
    const WaveCase& c = GetParam();
    // Declared before the SoftPWM, so it is destroyed after it.
    vboard::Board board;
    // Recording starts before the SoftPWM exists, so that a glitch during construction would
    // appear as an extra pulse.
    board.record_pin_changes(true);
    SoftPWM pwm(kPin, c.positive);
    const int idle = c.positive ? 0 : 1;
    EXPECT_EQ(board.level(kPin), idle) << "right after construction";
    for (const Step& s : c.steps) {
        // Edges due by this time happen under the old settings. In the last row the start at 1003
        // still uses width 2 although width 0 is set at 1003, so the stretch ends at 1005.
        board.advance_to(s.at_us);
        switch (s.op) {
            case Op::kPeriodUs:
                pwm.period_us(static_cast<int>(s.value));
                break;
            case Op::kPeriod:
                pwm.period(s.value);
                break;
            case Op::kWidthUs:
                pwm.pulsewidth_us(static_cast<int>(s.value));
                break;
            case Op::kWidth:
                pwm.pulsewidth(s.value);
                break;
            case Op::kStart:
                pwm.start();
                break;
        }
    }
    board.advance_to(c.until_us);
    EXPECT_EQ(actuation_test::pulses(board, kPin, 1 - idle), c.expected);
    // The empty check must come first, since back() on an empty vector is undefined.
    const bool still_active = !c.expected.empty() && c.expected.back().end_us == kOpen;
    EXPECT_EQ(board.level(kPin), still_active ? 1 - idle : idle);
}

// An accepted period call restarts the phase: at 1250 with 500 the next start is 1750, while a
// rejected one leaves it at 1500. A new width waits for the next start, and a pulse in progress
// keeps its end. With width 800 and period 500, the starts at 500, 1000, 1500 and 2000 merge into
// one stretch that ends at 2000 + 800 = 2800.
const WaveCase kWaveCases[] = {
    {"IdleAfterConstruction", true, {}, 100000, {}},
    {"NegativeIdleAfterConstruction", false, {}, 100000, {}},
    {"DefaultPeriodIs20000us",
     true,
     {{0, Op::kWidthUs, 1500}},
     62000,
     {{20000, 21500}, {40000, 41500}, {60000, 61500}}},
    {"Width100Period500",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}},
     2200,
     {{500, 600}, {1000, 1100}, {1500, 1600}, {2000, 2100}}},
    {"NegativePulsesLow",
     false,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}},
     1700,
     {{500, 600}, {1000, 1100}, {1500, 1600}}},
    {"PeriodInSeconds",
     true,
     {{0, Op::kPeriod, 0.0005f}, {0, Op::kWidth, 0.0001f}},
     1200,
     {{500, 600}, {1000, 1100}}},
    {"Width247ComesOut246",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 247}},
     1400,
     {{500, 746}, {1000, 1246}}},
    {"FullWidthHoldsActiveUntilWidth0",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 500}, {2200, Op::kWidthUs, 0}},
     5000,
     {{500, 2500}}},
    {"WiderThanPeriodEndsOneWidthAfterLastStart",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 800}, {2200, Op::kWidthUs, 0}},
     5000,
     {{500, 2800}}},
    {"FullWidthStaysActive",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 500}},
     5000,
     {{500, kOpen}}},
    {"PeriodUsMidPeriodDelaysNextStart",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1250, Op::kPeriodUs, 500}},
     2400,
     {{500, 600}, {1000, 1100}, {1750, 1850}, {2250, 2350}}},
    {"PeriodChangeInPulseKeepsItsEnd",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1050, Op::kPeriodUs, 700}},
     3000,
     {{500, 600}, {1000, 1100}, {1750, 1850}, {2450, 2550}}},
    {"StartRestartsPhase",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1250, Op::kStart, 0}},
     2400,
     {{500, 600}, {1000, 1100}, {1750, 1850}, {2250, 2350}}},
    {"WidthChangeInPulseWaitsForNextStart",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1050, Op::kWidthUs, 300}},
     2400,
     {{500, 600}, {1000, 1100}, {1500, 1800}, {2000, 2300}}},
    {"WidthChangeBetweenPulsesWaitsForNextStart",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1200, Op::kWidthUs, 50}},
     2400,
     {{500, 600}, {1000, 1100}, {1500, 1550}, {2000, 2050}}},
    {"NegativeWidthStopsButPulseInProgressEnds",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1050, Op::kWidth, -0.001f}},
     5000,
     {{500, 600}, {1000, 1100}}},
    {"NaNWidthMeansNoPulses", true, {{0, Op::kPeriodUs, 500}, {0, Op::kWidth, kNaN}}, 3000, {}},
    {"InfiniteWidthHoldsActive",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidth, kInf}},
     3000,
     {{500, kOpen}}},
    {"ZeroPeriodIgnored",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1250, Op::kPeriodUs, 0}},
     2200,
     {{500, 600}, {1000, 1100}, {1500, 1600}, {2000, 2100}}},
    {"NegativePeriodIgnored",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1250, Op::kPeriodUs, -500}},
     2200,
     {{500, 600}, {1000, 1100}, {1500, 1600}, {2000, 2100}}},
    {"SubMicrosecondPeriodIgnored",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1250, Op::kPeriod, 0.9e-6f}},
     2200,
     {{500, 600}, {1000, 1100}, {1500, 1600}, {2000, 2100}}},
    {"NaNPeriodIgnored",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1250, Op::kPeriod, kNaN}},
     2200,
     {{500, 600}, {1000, 1100}, {1500, 1600}, {2000, 2100}}},
    {"InfinitePeriodIgnored",
     true,
     {{0, Op::kPeriodUs, 500}, {0, Op::kWidthUs, 100}, {1250, Op::kPeriod, kInf}},
     2200,
     {{500, 600}, {1000, 1100}, {1500, 1600}, {2000, 2100}}},
    {"OneMicrosecondPeriodAccepted",
     true,
     {{0, Op::kPeriodUs, 500},
      {0, Op::kWidthUs, 0},
      {1000, Op::kPeriodUs, 1},
      {1000, Op::kWidthUs, 2},
      {1003, Op::kWidthUs, 0}},
     1010,
     {{1001, 1005}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SoftPwmWave, ::testing::ValuesIn(kWaveCases),
                         [](const ::testing::TestParamInfo<WaveCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return info.param.name;
                         });

}  // namespace
