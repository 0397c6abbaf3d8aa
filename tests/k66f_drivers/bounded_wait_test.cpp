// The drivers' bounded wait on a status bit: it returns once the bit is ready, and a bit that
// never comes stops the firmware through the fatal path with the step's name, instead of
// hanging the car.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver.h"

namespace {

TEST(BoundedWait, ReturnsAsSoonAsTheStatusIsReady) {
    uint32_t polls = 0;
    k66f::wait_until([&polls] { return ++polls == 1000; }, "never named");
    EXPECT_EQ(polls, 1000u);
}

TEST(BoundedWait, ReadyOnTheLastAllowedPollStillCounts) {
    uint32_t polls = 0;
    k66f::wait_until([&polls] { return ++polls == k66f::kWaitPolls; }, "never named");
    EXPECT_EQ(polls, k66f::kWaitPolls);
}

TEST(BoundedWaitDeathTest, StatusThatNeverComesIsAFatalErrorNamingTheStep) {
    EXPECT_DEATH(
        k66f::wait_until([] { return false; }, "clock: PBE, the PLL did not lock (MCG_S.LOCK0)"),
        "clock: PBE, the PLL did not lock \\(MCG_S.LOCK0\\)");
}

}  // namespace
