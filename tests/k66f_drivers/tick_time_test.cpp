// The PIT's ticks to microseconds and back: exact for every count, at every bus clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "tick_time.h"

namespace {

using k66f::TickTime;
using Wide = unsigned __int128;

constexpr uint64_t kMax = ~0ull;

// The reference: the exact quotients in 128 bits.
uint64_t exact_us(uint32_t clock_hz, uint64_t ticks) {
    return static_cast<uint64_t>(static_cast<Wide>(ticks) * 1000000u / clock_hz);
}
Wide exact_ticks_ceil(uint32_t clock_hz, uint64_t us) {
    return (static_cast<Wide>(us) * clock_hz + 999999u) / 1000000u;
}

// The car's 60 MHz bus, the reset clock (2^21 x 10 Hz), normal run's bus, and clocks whose
// ratio to a microsecond does not reduce much.
constexpr uint32_t kClocks[] = {60000000, 20971520, 50000000, 48000000, 12000000, 33333333, 7};

TEST(TickTime, MicrosecondsAreTheFloorOfTheExactQuotientForAnyCount) {
    const uint64_t counts[] = {0,
                               1,
                               59,
                               60,
                               61,
                               1000000,
                               59999999,
                               60000000,
                               (1ull << 32) - 1,
                               1ull << 32,
                               (1ull << 32) + 12345,
                               1ull << 40,
                               kMax / 3,
                               kMax - 1,
                               kMax};
    for (uint32_t clock : kClocks) {
        const TickTime time(clock);
        for (uint64_t ticks : counts) {
            EXPECT_EQ(time.us_from_ticks(ticks), exact_us(clock, ticks))
                << clock << " Hz, " << ticks << " ticks";
        }
    }
}

TEST(TickTime, NoDriftOverAYearOfTicks) {
    const TickTime time(60000000);
    const uint64_t year_us = 365ull * 24 * 3600 * 1000000;
    EXPECT_EQ(time.us_from_ticks(year_us * 60), year_us);
    EXPECT_EQ(time.us_from_ticks(year_us * 60 - 1), year_us - 1);
    const TickTime reset(20971520);
    // 20971520 ticks are exactly one second at the reset clock.
    EXPECT_EQ(reset.us_from_ticks(20971520ull * 3600 * 24 * 365), year_us);
}

TEST(TickTime, DeadlineTicksAreTheFewestThatReachTheMicrosecond) {
    const uint64_t delays[] = {0, 1, 2, 7, 999, 1000000, 71582788, 1ull << 33, 1ull << 40};
    for (uint32_t clock : kClocks) {
        const TickTime time(clock);
        for (uint64_t us : delays) {
            const Wide exact = exact_ticks_ceil(clock, us);
            if (exact > kMax) {
                continue;
            }
            const uint64_t ticks = time.ticks_from_us_ceil(us);
            EXPECT_EQ(ticks, static_cast<uint64_t>(exact)) << clock << " Hz, " << us << " us";
            // Enough, and one fewer would not be.
            EXPECT_GE(time.us_from_ticks(ticks), us);
            if (ticks > 0) {
                EXPECT_LT(time.us_from_ticks(ticks - 1), us);
            }
        }
    }
}

// The running clock keeps an anchor so that most reads divide 32-bit numbers; whatever the
// steps between reads (short ones near the anchor's move at 2^32 ticks, long idle gaps, one
// jump over most of the range), it reads exactly what the 64-bit conversion gives.
TEST(TickClock, ReadsExactlyTheConversionAcrossAnchorMoves) {
    const uint64_t steps[] = {0,
                              1,
                              59,
                              60,
                              4294967235ull,
                              61,
                              1ull << 32,
                              (1ull << 32) - 1,
                              123456789ull,
                              1ull << 40,
                              kMax / 2,
                              7,
                              kMax / 3};
    for (uint32_t clock : kClocks) {
        const TickTime time(clock);
        k66f::TickClock running;
        uint64_t ticks = 0;
        for (uint64_t step : steps) {
            if (ticks > kMax - step) {
                break;
            }
            ticks += step;
            ASSERT_EQ(running.us(time, ticks), exact_us(clock, ticks)) << clock << " Hz, " << ticks;
            // Reading the same count again, and the next tick, from the moved anchor.
            ASSERT_EQ(running.us(time, ticks), exact_us(clock, ticks)) << clock << " Hz, " << ticks;
            if (ticks < kMax) {
                ASSERT_EQ(running.us(time, ticks + 1), exact_us(clock, ticks + 1))
                    << clock << " Hz";
                ticks += 1;
            }
        }
    }
}

TEST(TickClock, EveryTickAroundTheFirstAnchorMoveAtTheCarsBus) {
    constexpr TickTime kBus(60000000);
    k66f::TickClock running;
    for (uint64_t ticks = (1ull << 32) - 200; ticks < (1ull << 32) + 200; ++ticks) {
        ASSERT_EQ(running.us(kBus, ticks), ticks / 60) << ticks;
    }
}

TEST(TickTime, RatioIsReduced) {
    EXPECT_EQ(TickTime(60000000).ticks_per_period(), 60u);
    EXPECT_EQ(TickTime(60000000).us_per_period(), 1u);
    EXPECT_EQ(TickTime(20971520).ticks_per_period(), 65536u);
    EXPECT_EQ(TickTime(20971520).us_per_period(), 3125u);
}

TEST(PitLoadValue, PeriodIsLoadValuePlusOneAndClampsToTheCounter) {
    const struct {
        uint64_t ticks;
        uint32_t ldval;
    } cases[] = {
        {0, 0},
        {1, 0},
        {60, 59},
        {0xFFFFFFFFull, 0xFFFFFFFEu},
        {0x100000000ull, 0xFFFFFFFFu},
        {0x100000005ull, 0xFFFFFFFFu},
        {kMax, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(k66f::pit_ldval_for(c.ticks), c.ldval) << c.ticks << " ticks";
    }
}

}  // namespace
