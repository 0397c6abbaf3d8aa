// The virtual clock and its event queue: tickers, timeouts, ordering, waits and timers.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "mbed.h"
#include "vboard/board.h"

namespace {

using vboard::Board;

TEST(Ticker, FiveHundredMicrosecondsMakesExactly2000CallsPerSecondWithoutDrift) {
    Board board;
    std::vector<uint64_t> calls;
    Ticker ticker;
    ticker.attach([&calls] { calls.push_back(hal::now_us()); }, 0.0005f);
    // advance_to() also runs events due at the target time itself: call 2000 falls at 500 * 2000 =
    // 1000000 us and must be counted.
    board.advance_to(1000000);
    ASSERT_EQ(calls.size(), 2000u);
    for (size_t k = 0; k < calls.size(); ++k) {
        ASSERT_EQ(calls[k], 500u * (k + 1)) << "call " << k;
    }
}

TEST(Ticker, NextCallIsPreviousScheduledTimePlusPeriodEvenWhenServedLate) {
    Board board;
    std::vector<uint64_t> calls;
    Ticker ticker;
    ticker.attach_us([&calls] { calls.push_back(hal::now_us()); }, 100);
    // Masked from 50 to 350 us: the calls due at 100, 200 and 300 are served late, at 350;
    // the schedule itself does not move.
    board.advance_to(50);
    core_util_critical_section_enter();
    board.advance_to(350);
    EXPECT_TRUE(calls.empty());
    // Leaving the section runs the three overdue calls at once, and each reads 350. The next call
    // is due at 300 + 100 = 400, not at 350 + 100 = 450.
    core_util_critical_section_exit();
    board.advance_to(500);
    EXPECT_EQ(calls, (std::vector<uint64_t>{350, 350, 350, 400, 500}));
}

TEST(Ticker, ReattachRestartsThePhaseFromTheCall) {
    Board board;
    std::vector<uint64_t> calls;
    Ticker ticker;
    auto record = [&calls] { calls.push_back(hal::now_us()); };
    ticker.attach_us(record, 500);
    board.advance_to(700);
    ticker.attach_us(record, 500);  // replaces the call due at 1000
    board.advance_to(2200);
    // The new phase counts from the attach at 700: 700 + 500 = 1200, then 1700 and 2200. The old
    // phase would have given 1000, 1500 and 2000.
    EXPECT_EQ(calls, (std::vector<uint64_t>{500, 1200, 1700, 2200}));
}

// Due time decides first, then the order of the attach calls; neither the declaration order nor
// the kind of event matters. c is attached last but is due at 299, so it runs first. b, d and a
// share 300 and run as attached: 2, 4, 1.
TEST(EventQueue, EventsDueAtTheSameMicrosecondRunInTheOrderTheyWereScheduled) {
    Board board;
    std::vector<int> order;
    Timeout a, b, c;
    Ticker d;
    b.attach_us([&order] { order.push_back(2); }, 300);
    d.attach_us([&order] { order.push_back(4); }, 300);
    a.attach_us([&order] { order.push_back(1); }, 300);
    c.attach_us([&order] { order.push_back(3); }, 299);
    board.advance_to(300);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 1}));
}

TEST(EventQueue, RepeatingEventGoesBeforeWhatItsOwnCallSchedulesForItsNextTime) {
    // A period start that arms a pulse end one period later: at that microsecond the next
    // period start runs first, because it was rescheduled before the call.
    Board board;
    std::vector<char> order;
    Ticker period;
    Timeout pulse_end;
    period.attach_us(
        [&] {
            order.push_back('P');
            // At 100 this arms the pulse end for 200, where the ticker's next call is already
            // queued. At 200 the ticker goes first and attaches again, which moves the pending end
            // to 300 before it can run, and the same happens at 300.
            pulse_end.attach_us([&order] { order.push_back('E'); }, 100);
        },
        100);
    board.advance_to(300);
    EXPECT_EQ(order, (std::vector<char>{'P', 'P', 'P'}));
    // Only the ticker stops. The pulse end armed by the call at 300 stays pending and fires at
    // 400, with no period start left to replace it.
    period.detach();
    board.advance_to(400);
    EXPECT_EQ(order, (std::vector<char>{'P', 'P', 'P', 'E'}));
}

TEST(Timeout, FiresOnceAndDisarmsItselfBeforeItCalls) {
    Board board;
    // The callback re-arms its own timeout: possible only because it is already disarmed.
    struct Rearming {
        Timeout timeout;
        std::vector<uint64_t> calls;
        int rearms_left = 2;
        void fire() {
            calls.push_back(hal::now_us());
            // The post-decrement allows two re-arms: the calls at 100 and 110 see 2 and 1 and
            // attach again, the call at 120 sees 0 and lets the chain end.
            if (rearms_left-- > 0) {
                timeout.attach_us(mbed::callback(this, &Rearming::fire), 10);
            }
        }
    } state;
    state.timeout.attach_us(mbed::callback(&state, &Rearming::fire), 100);
    board.advance_to(1000);
    EXPECT_EQ(state.calls, (std::vector<uint64_t>{100, 110, 120}));
}

TEST(Timeout, AttachingAgainReplacesThePendingCall) {
    Board board;
    Timeout timeout;
    std::vector<uint64_t> calls;
    auto record = [&calls] { calls.push_back(hal::now_us()); };
    timeout.attach_us(record, 100);
    board.advance_to(50);
    timeout.attach_us(record, 100);
    board.advance_to(1000);
    // 50 + 100 = 150. The first attach, due at 100, must leave no call behind.
    EXPECT_EQ(calls, (std::vector<uint64_t>{150}));
}

TEST(Timeout, DetachAndDestructionCancel) {
    Board board;
    int calls = 0;
    {
        // Destroyed at the end of this block with its call still pending, so the destructor has to
        // take the event out of the queue.
        Timeout gone;
        gone.attach_us([&calls] { ++calls; }, 10);
    }
    Timeout detached;
    detached.attach_us([&calls] { ++calls; }, 10);
    detached.detach();
    board.advance_to(100);
    EXPECT_EQ(calls, 0);
}

struct SecondsCase {
    float seconds;
    uint64_t expected_us;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SecondsCase. Failures then show the values instead of raw bytes.
void PrintTo(const SecondsCase& c, std::ostream* os) {
    *os << c.seconds << " s -> " << c.expected_us << " us";
}

class FloatSecondsConversion : public ::testing::TestWithParam<SecondsCase> {};

// The seconds are multiplied back to microseconds in single precision and the fraction is dropped.
// For 247 us the product lands just under 247 and gives 246, while 500 us comes back whole.
TEST_P(FloatSecondsConversion, TruncatesTheSinglePrecisionProduct) {
    Board board;
    Timeout timeout;
    uint64_t fired = 0;
    timeout.attach([&fired] { fired = hal::now_us(); }, GetParam().seconds);
    board.advance_to(1000000);
    EXPECT_EQ(fired, GetParam().expected_us);
}

// Microseconds as the software PWM computes them: float(us) / 1000000.0f.
INSTANTIATE_TEST_SUITE_P(Cases, FloatSecondsConversion,
                         ::testing::Values(SecondsCase{247.0f / 1000000.0f, 246},
                                           SecondsCase{251.0f / 1000000.0f, 250},
                                           SecondsCase{494.0f / 1000000.0f, 493},
                                           SecondsCase{500.0f / 1000000.0f, 500},
                                           SecondsCase{1500.0f / 1000000.0f, 1500},
                                           SecondsCase{20000.0f / 1000000.0f, 20000},
                                           SecondsCase{0.02f, 20000}, SecondsCase{0.0f, 0}),
                         [](const ::testing::TestParamInfo<SecondsCase>& info) {
                             // The index keeps the names unique, since two cases expect 20000 us.
                             return "expect_" + std::to_string(info.param.expected_us) + "us_" +
                                    std::to_string(info.index);
                         });

TEST(WaitUs, LetsDueCallbacksRunAtTheirTimes) {
    Board board;
    std::vector<uint64_t> calls;
    Ticker ticker;
    ticker.attach_us([&calls] { calls.push_back(hal::now_us()); }, 150);
    // The wait itself moves the virtual clock, stopping at each due call on the way. The ticker's
    // next call, at 600, lies beyond the end of the wait.
    wait_us(500);
    EXPECT_EQ(board.now_us(), 500u);
    EXPECT_EQ(calls, (std::vector<uint64_t>{150, 300, 450}));
    // Zero and negative waits return without moving the clock.
    wait_us(0);
    wait_us(-5);
    EXPECT_EQ(board.now_us(), 500u);
}

TEST(Timer, StartStopResetAndTruncatingReads) {
    Board board;
    Timer timer;
    board.advance_to(100);
    EXPECT_EQ(timer.read_us(), 0) << "a new timer is stopped";
    timer.start();
    board.advance_to(1099);
    // Started at 100, so 1099 - 100 = 999 us.
    EXPECT_EQ(timer.read_us(), 999);
    EXPECT_EQ(timer.read_ms(), 0) << "999 us truncate to 0 ms";
    board.advance_to(2100);
    EXPECT_EQ(timer.read_ms(), 2);
    timer.stop();
    board.advance_to(5000);
    EXPECT_EQ(timer.read_us(), 2000) << "stopped time does not count";
    // Starting again continues from the 2000 us already counted: 500 us more give 2500.
    timer.start();
    board.advance_to(5500);
    EXPECT_EQ(timer.read_us(), 2500);
    timer.reset();
    EXPECT_EQ(timer.read_us(), 0);
    board.advance_to(5800);
    EXPECT_EQ(timer.read_us(), 300) << "reset keeps a running timer running";
    timer.stop();
    timer.reset();
    board.advance_to(9000);
    EXPECT_EQ(timer.read_us(), 0) << "reset keeps a stopped timer stopped";
}

// Both ways of entering a section share one nesting depth. The call due at 10 is held back while
// the clock moves to 20, stays held when the inner lock is released, and runs inside the outermost
// exit, where it reads 20.
TEST(CriticalSection, NestsAndRunsPendingEventsAtTheOutermostExit) {
    Board board;
    std::vector<uint64_t> calls;
    Timeout timeout;
    timeout.attach_us([&calls] { calls.push_back(hal::now_us()); }, 10);
    core_util_critical_section_enter();
    {
        CriticalSectionLock inner;
        board.advance_to(20);
    }
    EXPECT_TRUE(calls.empty()) << "still masked by the outer section";
    core_util_critical_section_exit();
    EXPECT_EQ(calls, (std::vector<uint64_t>{20}));
}

using TickerDeathTest = ::testing::Test;

// EXPECT_DEATH runs each block in a child process, so the fatal error does not end the test
// program, and matches the pattern against what the child wrote to stderr. 0.0000009 s is 0.9 us,
// just under the limit.
TEST_F(TickerDeathTest, PeriodBelowOneMicrosecondIsFatal) {
    EXPECT_DEATH(
        {
            Board board;
            Ticker ticker;
            ticker.attach([] {}, 0.0000009f);
        },
        "Ticker period below 1 us");
    // A negative period must die with a message that contains "negative".
    EXPECT_DEATH(
        {
            Board board;
            Ticker ticker;
            ticker.attach([] {}, -1.0f);
        },
        "negative");
}

}  // namespace
