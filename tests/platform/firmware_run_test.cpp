// Running a main() that never returns: booting, running to a deadline or a condition, handing
// back, resuming, fatal errors, and determinism of whole runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mbed.h"
#include "vboard/board.h"

namespace {

using vboard::Board;
using vboard::RunStop;

// Constructed during static initialisation, before any board exists, like the car's LED.
DigitalOut status_led(LED2, 1);

// A small firmware: a software PWM on one pin, a serial greeting, and a main loop that blinks
// a pin every 20 ms and reports on the serial port, for ever.
struct Blinker {
    DigitalOut pwm{PTC2};
    Ticker period;
    Timeout pulse_end;
    void start() {
        pulse_end.attach(mbed::callback(this, &Blinker::end), 0.0001f);
        pwm = 1;
    }
    void end() { pwm = 0; }
};

int blink_main() {
    Blinker blinker;
    blinker.period.attach(mbed::callback(&blinker, &Blinker::start), 0.0005f);
    Serial port(PTC4, PTC3);
    port.baud(115200);
    port.printf("hello\n");
    DigitalOut heartbeat(PTB18);
    int beat = 0;
    for (;;) {
        heartbeat = beat++ & 1;
        if (beat % 10 == 0) {
            port.putc(beat & 0xFF);
        }
        wait_us(20000);
    }
}

int returning_main() {
    wait_us(100);
    return 0;
}

int fatal_main() {
    wait_us(250);
    Ticker ticker;
    ticker.attach([] {}, 0.0f);
    for (;;) {
        wait_us(1000);
    }
}

TEST(FirmwareRun, RunsToTheDeadlineHandsBackAndResumes) {
    Board board;
    board.boot(&blink_main);
    EXPECT_EQ(board.run_until(10000000), RunStop::kDeadline);
    EXPECT_EQ(board.now_us(), 10000000u);
    EXPECT_EQ(board.serial_text(PTC4).substr(0, 6), "hello\n");
    const uint64_t events = board.events_dispatched();
    // 20000 period starts in 10 s, and the pulse ends of all but the last.
    EXPECT_EQ(events, 39999u);
    EXPECT_EQ(board.run_for(500), RunStop::kDeadline);
    EXPECT_EQ(board.now_us(), 10000500u);
    EXPECT_EQ(board.events_dispatched(), events + 2);
    EXPECT_FALSE(board.halted());
}

TEST(FirmwareRun, StaticObjectsAreSetUpBeforeMain) {
    Board board;
    board.record_pin_changes(true);
    board.boot(&returning_main);
    board.run_until(0);
    EXPECT_TRUE(board.is_output(LED2));
    EXPECT_EQ(board.level(LED2), 1);
}

TEST(FirmwareRun, StopsWhenTheConditionHolds) {
    Board board;
    board.boot(&blink_main);
    const RunStop stop = board.run_until([&board] { return board.level(PTC2) == 1; }, 1000000);
    EXPECT_EQ(stop, RunStop::kCondition);
    EXPECT_EQ(board.now_us(), 500u) << "the first PWM period starts at 500 us";
    // The greeting took 6 bytes at 115200 baud before that: 522 us, so the main thread was
    // inside a byte's time when the condition held.
    EXPECT_EQ(board.run_until(600), RunStop::kDeadline);
    EXPECT_EQ(board.level(PTC2), 0);
}

TEST(FirmwareRun, MainReturningAndFatalErrorsEndTheRun) {
    {
        Board board;
        board.boot(&returning_main);
        EXPECT_EQ(board.run_until(1000), RunStop::kReturned);
        EXPECT_TRUE(board.halted());
        EXPECT_EQ(board.now_us(), 100u);
        EXPECT_EQ(board.run_until(2000), RunStop::kReturned);
    }
    {
        Board board;
        board.boot(&fatal_main);
        EXPECT_EQ(board.run_until(1000000), RunStop::kFatal);
        EXPECT_EQ(board.fatal_message(), "Ticker period below 1 us");
        EXPECT_EQ(board.now_us(), 250u);
    }
}

std::vector<vboard::PinChange> record_run() {
    Board board;
    board.record_pin_changes(true);
    board.boot(&blink_main);
    board.run_until(2000000);
    return board.pin_changes();
}

TEST(FirmwareRun, IdenticalRunsGiveIdenticalTraces) {
    const auto first = record_run();
    const auto second = record_run();
    ASSERT_EQ(first.size(), second.size());
    ASSERT_GT(first.size(), 8000u);
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first[i].time_us, second[i].time_us) << i;
        ASSERT_EQ(first[i].pin, second[i].pin) << i;
        ASSERT_EQ(first[i].level, second[i].level) << i;
    }
}

TEST(WorldEvent, RunsInTimeOrderWithTheFirmwaresEvents) {
    Board board;
    board.boot(&blink_main);
    std::vector<int> pwm_levels;
    vboard::Event sample(board, [&] { pwm_levels.push_back(board.level(PTC2)); });
    sample.every(250, 50);  // 50, 300, 550, 800, ...
    board.run_until(1000);
    // The pulse is high from 500 to 600 us: only the sample at 550 sees it.
    EXPECT_EQ(pwm_levels, (std::vector<int>{0, 0, 1, 0}));
}

}  // namespace
