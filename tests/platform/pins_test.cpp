// Digital and analog pins: levels with their times, input stimulus, pin interrupts, analog
// sources, and the failures that bad use gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mbed.h"
#include "vboard/board.h"

namespace {

using vboard::Board;
using vboard::PinChange;

// Keeps just time and level, in recorded order, so a test can compare a whole history with a list
// of literal pairs.
std::vector<std::pair<uint64_t, int>> levels(const std::vector<PinChange>& changes) {
    std::vector<std::pair<uint64_t, int>> out;
    for (const PinChange& c : changes) {
        out.emplace_back(c.time_us, c.level);
    }
    return out;
}

TEST(DigitalOut, StartsLowAndEveryLevelChangeIsKeptWithItsTime) {
    Board board;
    // The expected list below has no entry for the start-up low: creating the output at level 0 is
    // not a change.
    board.record_pin_changes(true);
    DigitalOut out(PTC2);
    EXPECT_TRUE(board.is_output(PTC2));
    EXPECT_EQ(board.level(PTC2), 0);
    board.advance_to(10);
    out = 1;
    out.write(1);  // no change, no record
    board.advance_to(25);
    out.write(0);
    DigitalOut high(PTC5, 1);
    EXPECT_EQ(levels(board.pin_changes(PTC2)),
              (std::vector<std::pair<uint64_t, int>>{{10, 1}, {25, 0}}));
    EXPECT_EQ(board.level(PTC5), 1);
    EXPECT_EQ(out.read(), 0);
}

TEST(DigitalOut, DrivesTheJumperNetItIsOnLikeAProcessorsOutput) {
    // The host build's outputs go through the same wires as an emulated chip's: a jumper from
    // an output carries its level, and its pin interrupt, to the joined input.
    Board board;
    board.join(PTC2, PTC3);
    DigitalOut out(PTC2);
    InterruptIn in(PTC3);
    int rises = 0;
    in.rise([&] { ++rises; });
    in.mode(PullNone);
    EXPECT_EQ(board.level(PTC3), 0);
    out = 1;
    EXPECT_EQ(board.level(PTC3), 1);
    EXPECT_EQ(rises, 1);
    out = 0;
    EXPECT_EQ(board.level(PTC3), 0);
    EXPECT_EQ(board.now_ns(), 0u);
    board.advance_to(7);
    EXPECT_EQ(board.now_ns(), 7000u) << "the host build's clock moves in whole microseconds";
}

// Both main-thread writes cost 2 us each, so the clock ends at 4. If the write inside the timeout
// were charged as well, the clock would end later and the first check would fail.
TEST(DigitalOut, WriteCostLetsTimePassOnlyInThreadContext) {
    vboard::Costs costs;
    costs.gpio_write_us = 2;
    Board board(costs);
    DigitalOut thread_pin(PTA26);
    DigitalOut irq_pin(PTA27);
    Timeout timeout;
    uint64_t written_at = 0;
    timeout.attach_us(
        [&] {
            irq_pin = 1;
            // Inside the callback the clock reads the timeout's own due time, 3, although the
            // write that let it run lasts until 4.
            written_at = hal::now_us();
        },
        3);
    thread_pin = 1;  // 0 -> 2 us
    thread_pin = 0;  // 2 -> 4 us; the timeout fires at 3 on the way and costs nothing
    EXPECT_EQ(board.now_us(), 4u);
    EXPECT_EQ(written_at, 3u);
}

TEST(DigitalOut, ReleasedPinCanBeTakenByANewOwner) {
    Board board;
    { DigitalOut first(PTB18); }
    // The inner braces have already destroyed the first owner here. With both alive at once this
    // line would be the fatal two-owner case.
    DigitalOut second(PTB18);
    second = 1;
    EXPECT_EQ(board.level(PTB18), 1);
}

using PinsDeathTest = ::testing::Test;

// The statement of a death test runs in a child process, so ending the process there leaves the
// other tests running. The text is matched as a pattern against what the child writes to stderr.
TEST_F(PinsDeathTest, TwoOwnersOfOneOutputPinIsFatal) {
    EXPECT_DEATH(
        {
            Board board;
            DigitalOut a(PTC8);
            DigitalOut b(PTC8);
        },
        "two owners of output pin PTC8");
}

TEST_F(PinsDeathTest, AnalogReadWithoutASourceIsFatal) {
    EXPECT_DEATH(
        {
            Board board;
            AnalogIn in(PTB3);
            in.read_u16();
        },
        "AnalogIn::read_u16 on PTB3, which has no analog source");
}

// Attaching alone does nothing fatal. The clock has to pass 1 us, here through advance_to(2),
// before the callback runs and its wait is refused.
TEST_F(PinsDeathTest, WaitingInsideAnInterruptIsFatal) {
    EXPECT_DEATH(
        {
            Board board;
            Timeout timeout;
            timeout.attach_us([] { wait_us(1); }, 1);
            board.advance_to(2);
        },
        "wait_us called in interrupt context");
}

// The level comes from the driver if there is one, otherwise from the pull, and an unpulled pin
// reads 0. Releasing the driver brings the pull-up back without setting the mode again.
TEST(DigitalIn, PullDecidesTheLevelOfAnUndrivenInput) {
    Board board;
    DigitalIn in(PTA9, PullNone);
    EXPECT_EQ(in.read(), 0);
    in.mode(PullUp);
    EXPECT_EQ(in.read(), 1);
    EXPECT_EQ(board.pull(PTA9), PullUp);
    board.set_input(PTA9, 0);
    EXPECT_EQ(in.read(), 0) << "a driver overrides the pull";
    board.release_input(PTA9);
    EXPECT_EQ(in.read(), 1);
}

TEST(InterruptIn, DefaultPullIsPullUpAndOnlyRisingEdgesCallRise) {
    Board board;
    InterruptIn in(PTA7);
    EXPECT_EQ(board.pull(PTA7), PullUp);
    std::vector<uint64_t> rises;
    in.rise([&rises] { rises.push_back(hal::now_us()); });
    // The default pull-up has the pin high already, so this 0 is a real falling edge and the 1 at
    // 150 us a real rise.
    board.schedule_input(PTA7, 0, 100);  // falling: nothing
    board.schedule_input(PTA7, 1, 150);
    board.schedule_input(PTA7, 1, 170);  // no edge: already high
    board.schedule_input(PTA7, 0, 200);
    board.schedule_input(PTA7, 1, 250);
    board.advance_to(1000);
    EXPECT_EQ(rises, (std::vector<uint64_t>{150, 250}));
    board.set_input(PTA7, 0);
    board.set_input(PTA7, 1);  // driven now: the callback runs at once
    EXPECT_EQ(rises.size(), 3u);
}

TEST(InterruptIn, EdgeWhileMaskedRunsAtTheOutermostExitAndEdgesMergeLikeThePortFlag) {
    Board board;
    InterruptIn in(PTA9);
    // Driven low before the callback is attached, so that the first 1 inside the section is a
    // rising edge against the pull-up.
    board.set_input(PTA9, 0);
    int count = 0;
    in.rise([&count] { ++count; });
    int seen_inside = -1;
    // The hook runs as the section is entered, with interrupts already masked. seen_inside starts
    // at -1, so reading 0 later proves both that the hook ran and that no callback had run by
    // then.
    board.on_critical_enter([&] {
        board.set_input(PTA9, 1);  // an edge in the middle of the main thread's section
        board.set_input(PTA9, 0);
        board.set_input(PTA9, 1);  // a second one before the first was served: merged
        seen_inside = count;
    });
    {
        CriticalSectionLock lock;
        EXPECT_EQ(count, 0);
    }
    // The hook refers to locals that are destroyed before the board, and it would drive the pin
    // again in any later section, so it is taken off here.
    board.on_critical_enter(nullptr);
    EXPECT_EQ(seen_inside, 0);
    // Two rising edges but one call: a pending interrupt is a flag, not a counter.
    EXPECT_EQ(count, 1);
}

TEST(AnalogIn, SourceIsAskedAtTheStartOfEachConversionWhichTakesTheConfiguredTime) {
    vboard::Costs costs;
    costs.adc_conversion_us = 20;
    Board board(costs);
    std::vector<uint64_t> asked;
    // The returned value carries the time of asking: a conversion started at 0 gives 1000, the
    // next, started at 20, gives 1020. Asking at the end would give 1020 first.
    board.set_analog_source(PTB3, [&asked](uint64_t t) {
        asked.push_back(t);
        return static_cast<uint16_t>(1000 + t);
    });
    AnalogIn in(PTB3);
    EXPECT_EQ(in.read_u16(), 1000);
    EXPECT_EQ(in.read_u16(), 1020);
    EXPECT_EQ(board.now_us(), 40u);
    EXPECT_EQ(asked, (std::vector<uint64_t>{0, 20}));
}

TEST(PinListener, SeesEveryChangeAsItHappens) {
    Board board;
    std::vector<std::pair<uint64_t, int>> seen;
    // The listener works without record_pin_changes. It is set before the pin has an owner, and
    // the single expected entry shows that creating a low output does not call it.
    board.on_pin_change(PTC12,
                        [&seen](const PinChange& c) { seen.emplace_back(c.time_us, c.level); });
    DigitalOut out(PTC12);
    board.advance_to(5);
    out = 1;
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, int>>{{5, 1}}));
}

}  // namespace

namespace {

TEST(InterruptIn, EdgeDrivenByAnEventRunsInItsPlaceAmongEventsOfTheSameMicrosecond) {
    Board board;
    InterruptIn in(PTA9);
    board.set_input(PTA9, 0);
    std::vector<std::string> order;
    in.rise([&order] { order.push_back("irq"); });
    Timeout later;   // scheduled by the edge's event, after the edge
    Timeout queued;  // due at the same microsecond, scheduled before the edge
    vboard::Event edge(board, [&] {
        order.push_back("edge");
        board.set_input(PTA9, 1);
        later.attach_us([&order] { order.push_back("later"); }, 0);
    });
    // Order of scheduling matters: the edge event has to be queued before the timeout on the next
    // line, as events due at the same microsecond run in the order they were scheduled.
    edge.at(100);
    queued.attach_us([&order] { order.push_back("queued"); }, 100);
    board.advance_to(100);
    // At 100 us the edge event runs first and adds the interrupt, then the zero-delay timeout,
    // behind the one already waiting. Hence edge, queued, irq, later.
    EXPECT_EQ(order, (std::vector<std::string>{"edge", "queued", "irq", "later"}));

    // With nothing else due, the interrupt follows its event at once.
    order.clear();
    // Back to low, so that the next event makes a rising edge again. The falling edge itself adds
    // nothing to the order, and the one-shot timeout from before is not armed again.
    board.set_input(PTA9, 0);
    edge.at(200);
    board.advance_to(200);
    EXPECT_EQ(order, (std::vector<std::string>{"edge", "irq", "later"}));
}

}  // namespace
