// Priorities, grouping, masks and the level behaviour of interrupt lines.
#include <gtest/gtest.h>

#include "mcu/nvic.h"

namespace {

using mcu::Nvic;

// With 4 implemented bits only the top half of the priority byte stays: 0x5F is 0101 1111 and
// reads back as 0101 0000, 0x50.
TEST(Nvic, OnlyTheImplementedPriorityBitsAreKept) {
    Nvic nvic(32, 4);
    nvic.set_priority(16, 0x5F);
    EXPECT_EQ(nvic.priority(16), 0x50);
}

TEST(Nvic, TakesTheMostUrgentEnabledPendingAndTheLowestNumberAmongEquals) {
    Nvic nvic(32, 4);
    for (int n : {16, 17, 18}) {
        nvic.set_enabled(n, true);
        nvic.set_priority(n, 0x40);
    }
    // A lower value is more urgent, so 16 now ranks behind 17 and 18. 18 is made pending before
    // 17, so 17 can win only by its number, not by having come first.
    nvic.set_priority(16, 0x80);
    nvic.set_pending(16, true);
    nvic.set_pending(18, true);
    nvic.set_pending(17, true);
    EXPECT_EQ(nvic.to_take(false, 0, false), 17);
    // 17 stays pending but is passed over once disabled.
    nvic.set_enabled(17, false);
    EXPECT_EQ(nvic.to_take(false, 0, false), 18);
    nvic.set_pending(18, false);
    EXPECT_EQ(nvic.to_take(false, 0, false), 16);
}

TEST(Nvic, MasksAndActiveExceptionsRaiseTheExecutionPriority) {
    struct Case {
        const char* what;
        bool primask;
        uint8_t basepri;
        int active;  // exception active before, 0 for none
        bool taken;
    };
    // Exception 16 has priority 0x80 in each case and is taken only if that is strictly more
    // urgent than what masks it or runs. BASEPRI 0x0F has none of its top four bits set, so it
    // counts as 0, which masks nothing.
    const Case cases[] = {
        {"nothing masked", false, 0, 0, true},
        {"PRIMASK", true, 0, 0, false},
        {"BASEPRI equal to the priority", false, 0x80, 0, false},
        {"BASEPRI less urgent than the priority", false, 0xC0, 0, true},
        {"BASEPRI bits below the implemented ones", false, 0x0F, 0, true},
        {"an active handler of the same priority", false, 0, 17, false},
        {"an active handler of a less urgent priority", false, 0, 18, true},
    };
    for (const Case& c : cases) {
        // A new controller for each case, so that nothing stays active or pending from the one
        // before.
        Nvic nvic(32, 4);
        nvic.set_priority(16, 0x80);
        nvic.set_priority(17, 0x80);
        nvic.set_priority(18, 0xC0);
        for (int n : {16, 17, 18}) {
            nvic.set_enabled(n, true);
        }
        if (c.active != 0) {
            nvic.activate(c.active);
        }
        nvic.set_pending(16, true);
        EXPECT_EQ(nvic.to_take(c.primask, c.basepri, false) == 16, c.taken) << c.what;
    }
}

TEST(Nvic, SubpriorityOrdersPendingButDoesNotPreempt) {
    Nvic nvic(32, 4);
    // Bits 7:6 are left for the group: 0x40 and 0x60 both have 01 there and differ only in bit 5.
    nvic.set_prigroup(5);  // bits 5:0 subpriority: 0x40 and 0x60 are one group... 0x40
    nvic.set_priority(16, 0x40);
    nvic.set_priority(17, 0x60);
    nvic.set_enabled(16, true);
    nvic.set_enabled(17, true);
    nvic.activate(17);
    nvic.set_pending(16, true);
    EXPECT_EQ(nvic.group_priority(16), nvic.group_priority(17));
    EXPECT_EQ(nvic.to_take(false, 0, false), 0) << "same group: no preemption";
    nvic.deactivate(17);
    EXPECT_EQ(nvic.to_take(false, 0, false), 16);
}

// HardFault (3) has the fixed priority -1, ahead of the 0 that SysTick has here. Neither is
// enabled first: set_enabled() matters for the interrupts from 16 up.
TEST(Nvic, FixedPrioritiesOfTheFaultsComeFirst) {
    Nvic nvic(32, 4);
    nvic.set_pending(Nvic::kSystick, true);
    nvic.set_pending(3, true);
    EXPECT_EQ(nvic.most_urgent_pending(), 3);
    EXPECT_EQ(nvic.group_priority(3), -1);
    EXPECT_EQ(nvic.to_take(true, 0, false), 3) << "PRIMASK does not mask HardFault";
}

TEST(Nvic, LineStillAssertedAtReturnMakesTheInterruptPendingAgain) {
    Nvic nvic(32, 4);
    nvic.set_enabled(16, true);
    nvic.set_line(0, true);
    EXPECT_TRUE(nvic.pending(16));
    nvic.activate(16);
    EXPECT_FALSE(nvic.pending(16));
    nvic.set_line(0, true);  // still the same level: no new edge
    EXPECT_FALSE(nvic.pending(16));
    nvic.deactivate(16);
    EXPECT_TRUE(nvic.pending(16)) << "the flag was not cleared by the handler";
    // The second round drops the line while the handler is active, so the return finds no level to
    // pend again.
    nvic.activate(16);
    nvic.set_line(0, false);
    nvic.deactivate(16);
    EXPECT_FALSE(nvic.pending(16));
}

TEST(Nvic, WakeCountCountsEveryNewPending) {
    Nvic nvic(32, 4);
    // Only the difference is checked: two, as the repeated pending of 16 adds nothing.
    const uint64_t before = nvic.pend_count();
    nvic.set_pending(16, true);
    nvic.set_pending(16, true);  // already pending
    nvic.set_pending(Nvic::kPendsv, true);
    EXPECT_EQ(nvic.pend_count() - before, 2u);
    EXPECT_FALSE(nvic.deactivate(16)) << "not active";
}

}  // namespace
