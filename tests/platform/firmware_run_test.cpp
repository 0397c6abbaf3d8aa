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

TEST(FirmwareRun, AFlagStopsWhereTheSameConditionAsAFunctionStops) {
    // The flag is set by a listener (the world's models) and by a world event; either way the run
    // stops after the very event a condition reading the flag stops after.
    for (const uint64_t event_at : {uint64_t{700}, uint64_t{2000000}}) {
        uint64_t stopped_at[2] = {};
        uint64_t events[2] = {};
        for (int as_flag = 0; as_flag < 2; ++as_flag) {
            Board board;
            bool stop = false;
            int rises = 0;
            board.on_pin_change(PTC2, [&](const vboard::PinChange& c) {
                rises += c.level;
                stop = stop || rises == 3;
            });
            vboard::Event world(board, [&] { stop = true; });
            world.at(event_at);
            board.boot(&blink_main);
            const RunStop end = as_flag != 0 ? board.run_until(stop, 1000000)
                                             : board.run_until([&stop] { return stop; }, 1000000);
            EXPECT_EQ(end, RunStop::kCondition);
            stopped_at[as_flag] = board.now_us();
            events[as_flag] = board.events_dispatched();
        }
        EXPECT_EQ(stopped_at[1], stopped_at[0]);
        EXPECT_EQ(events[1], events[0]);
        EXPECT_EQ(stopped_at[0], event_at < 1500 ? event_at : 1500u);
    }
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

// ---- reset -------------------------------------------------------------------------------------

// A firmware that counts its boots (outside its own memory, as a test probe), drives a PWM from a
// ticker, counts encoder edges in an interrupt and allocates a buffer at start-up only.
int boots = 0;
int edges_seen_by_boot[3] = {0, 0, 0};
uint64_t attached_at_by_boot[3] = {0, 0, 0};

int resettable_main() {
    const int boot = boots++;
    Serial port(PTC4, PTC3);
    port.baud(115200);
    port.printf("boot\n");
    Blinker blinker;
    blinker.period.attach(mbed::callback(&blinker, &Blinker::start), 0.0005f);
    InterruptIn encoder(PTA9);
    attached_at_by_boot[boot < 3 ? boot : 2] = vboard::Board::current()->now_us();
    int* counter = new int(0);  // start-up allocation
    encoder.rise([counter, boot] {
        ++*counter;
        if (boot < 3) {
            ++edges_seen_by_boot[boot];
        }
    });
    for (;;) {
        wait_us(1000);
    }
}

TEST(FirmwareReset, RestartsMainFromPowerOnWhileTheWorldGoesOn) {
    boots = 0;
    edges_seen_by_boot[0] = edges_seen_by_boot[1] = edges_seen_by_boot[2] = 0;
    Board board;
    board.record_pin_changes(true);
    board.boot(&resettable_main);
    // The world: an encoder edge every 100 us, and a reset at 5.03 ms.
    int level = 0;
    vboard::Event encoder(board, [&] { board.set_input(PTA9, level ^= 1); });
    encoder.every(50, 10);
    vboard::Event reset(board, [&] { board.reset_firmware(); });
    reset.at(5030);
    EXPECT_EQ(board.run_until(10000), RunStop::kDeadline);

    EXPECT_EQ(boots, 2);
    EXPECT_EQ(board.firmware_resets(), 1u);
    EXPECT_EQ(board.serial_text(PTC4), "boot\nboot\n");
    // The old ticker died with the old firmware: the new one's periods start 500 us after it
    // attached it, behind the serial port's idle character (87 us) and its 5-byte greeting
    // (435 us), never on the old 500 us grid.
    std::vector<uint64_t> rises = board.change_times(PTC2, 1);
    std::vector<uint64_t> after;
    for (uint64_t t : rises) {
        if (t > 5030) {
            after.push_back(t);
        }
    }
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), 5030u + 87u + 435u + 500u);
    for (size_t i = 1; i < after.size(); ++i) {
        EXPECT_EQ(after[i] - after[i - 1], 500u);
    }
    // At the reset the PWM pin was released and fell back to its undriven level.
    bool released_low = false;
    for (const vboard::PinChange& c : board.pin_changes(PTC2)) {
        if (c.time_us == 5030 && c.level == 0) {
            released_low = true;
        }
    }
    EXPECT_TRUE(released_low || board.level(PTC2) == 0);
    // The encoder interrupt went with the old firmware; the new one attached its own.
    // Each firmware counted exactly the rises (at 10, 110, 210, ...) of its own lifetime.
    auto rises_between = [](uint64_t from, uint64_t to) {
        int n = 0;
        for (uint64_t t = 10; t < to; t += 100) {
            n += t >= from ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(attached_at_by_boot[1], 5030u + 87u + 435u);
    EXPECT_EQ(edges_seen_by_boot[0], rises_between(attached_at_by_boot[0], 5030));
    EXPECT_EQ(edges_seen_by_boot[1], rises_between(attached_at_by_boot[1], 10000));
    EXPECT_TRUE(board.is_output(LED2)) << "static objects set up again";
    EXPECT_FALSE(board.halted());
}

bool main_is_firmware = false;
bool tick_is_firmware = false;

int probing_main() {
    main_is_firmware = vboard::Board::current()->running_firmware_code();
    Ticker tick;
    tick.attach([] { tick_is_firmware = vboard::Board::current()->running_firmware_code(); },
                0.001f);
    for (;;) {
        wait_us(1000);
    }
}

TEST(FirmwareReset, TellsTheFirmwaresCodeFromTheBoardsAndTheWorlds) {
    main_is_firmware = tick_is_firmware = false;
    Board board;
    board.boot(&probing_main);
    int firmware = 0;
    int world = 0;
    vboard::Event probe(board, [&] { (board.running_firmware_code() ? firmware : world)++; });
    probe.every(300, 100);
    board.run_until(3000);
    EXPECT_TRUE(main_is_firmware);
    EXPECT_TRUE(tick_is_firmware);
    EXPECT_EQ(firmware, 0);
    EXPECT_EQ(world, 10);
    EXPECT_FALSE(board.running_firmware_code()) << "the host, between runs";
}

}  // namespace
