// The clock plan: PLL divider and multiplier, SIM_CLKDIV1 dividers and the limits they keep.
#include <gtest/gtest.h>

#include <cstdint>

#include "clock_plan.h"

namespace {

using k66f::clock_plan;
using k66f::ClockPlan;

struct PlanCase {
    uint32_t crystal_hz;
    uint32_t core_hz;
    uint8_t prdiv;
    uint8_t vdiv;
    uint32_t clkdiv1;
    uint32_t bus_hz;
    uint32_t flash_hz;
    bool hsrun;
};

TEST(ClockPlan, ReachableCoreClocksGetTheirPllAndDividers) {
    const PlanCase cases[] = {
        // The car: x30, core 180, bus 60, FlexBus 60, flash 180/7.
        {12000000, 180000000, 0, 14, 0x02260000, 60000000, 25714285, true},
        // Normal run's top: x20, bus 60, FlexBus 60, flash 24.
        {12000000, 120000000, 0, 4, 0x01140000, 60000000, 24000000, false},
        // Between: x25, every divider rounds up to stay under its limit.
        {12000000, 150000000, 0, 9, 0x02250000, 50000000, 25000000, true},
        // A 50 MHz reference needs PRDIV 4 (10 MHz) for an integer multiplier.
        {50000000, 120000000, 4, 8, 0x01140000, 60000000, 24000000, false},
        // The lowest multiplier (16): 96 MHz, bus 48.
        {12000000, 96000000, 0, 0, 0x01130000, 48000000, 24000000, false},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.crystal_hz << " Hz crystal, " << c.core_hz << " Hz core");
        const ClockPlan plan = clock_plan(c.crystal_hz, c.core_hz);
        ASSERT_TRUE(plan.pll.ok);
        EXPECT_EQ(plan.pll.prdiv, c.prdiv);
        EXPECT_EQ(plan.pll.vdiv, c.vdiv);
        EXPECT_EQ(plan.clkdiv1(), c.clkdiv1);
        EXPECT_EQ(plan.core_hz(), c.core_hz);
        EXPECT_EQ(plan.bus_hz(), c.bus_hz);
        EXPECT_EQ(plan.flash_hz(), c.flash_hz);
        EXPECT_EQ(plan.hsrun, c.hsrun);
        EXPECT_TRUE(plan.valid());
    }
}

TEST(ClockPlan, UnreachableCoreClocksAreRefused) {
    const struct {
        uint32_t crystal_hz;
        uint32_t core_hz;
    } cases[] = {
        {12000000, 181000000},  // 362 / 12: not a whole multiplier
        {12000000, 300000000},  // x50: above VDIV's 47
        {12000000, 90000000},   // x15: below VDIV's 16
        {4000000, 120000000},   // a 4 MHz reference is below the PLL's 8 MHz
        {12000000, 192000000},  // x32 is a setting, but the core's limit is 180 MHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.crystal_hz << " Hz crystal, " << c.core_hz << " Hz core");
        EXPECT_FALSE(clock_plan(c.crystal_hz, c.core_hz).valid());
    }
}

TEST(ClockPlan, EveryReachablePlanKeepsEveryDomainInsideItsLimit) {
    int reachable = 0;
    for (uint32_t core = 64000000; core <= 200000000; core += 2000000) {
        const ClockPlan plan = clock_plan(12000000, core);
        if (!plan.pll.ok || core > k66f::kHsrunLimits.core_hz) {
            continue;
        }
        ++reachable;
        SCOPED_TRACE(core);
        EXPECT_TRUE(plan.valid());
        // The fastest allowed: one divider less would break the limit.
        EXPECT_GT(plan.mcgout_hz / plan.outdiv2, k66f::kHsrunLimits.bus_hz);
        EXPECT_GT(plan.mcgout_hz / plan.outdiv4, k66f::kHsrunLimits.flash_hz);
    }
    EXPECT_GT(reachable, 0);
}

TEST(ClockPlan, DividerFieldIsTheSmallestKeepingTheLimit) {
    const struct {
        uint32_t source, limit, field;
    } cases[] = {
        {180000000, 180000000, 0}, {180000000, 60000000, 2}, {180000000, 28000000, 6},
        {120000000, 28000000, 4},  {60000000, 60000000, 0},  {60000001, 60000000, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(k66f::outdiv_for(c.source, c.limit), c.field) << c.source << " / " << c.limit;
    }
}

TEST(ClockPlan, FllReferenceDividerStaysAtOrBelowTheFllRange) {
    // 12 MHz / 512 = 23.4 kHz: no divider gives 31.25-39.06 kHz, the one below is taken.
    EXPECT_EQ(k66f::fll_frdiv_for(12000000), 4);
    // 8 MHz / 256 = 31.25 kHz, inside the range.
    EXPECT_EQ(k66f::fll_frdiv_for(8000000), 3);
    EXPECT_EQ(k66f::fll_frdiv_for(1000000), 0);
}

}  // namespace
