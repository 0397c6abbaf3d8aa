// The wheel encoder driven by edges on its pin: counted rising edges become a speed per
// interval; a pulse that comes while the count is being taken goes into the next interval.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Encoder.h"
#include "check.h"
#include "mbed.h"
#include "vboard/board.h"
#include "waveform.h"

namespace {

using actuation_test::drive_pulses;
using rovik::Encoder;

constexpr PinName kPin = PTB9;

// Bits of the float nearest 1.176923 m/s: 100 pulses in 20000 us.
constexpr uint32_t k100PulsesBits = 0x3f96a56a;

TEST(Encoder, InputWithPullUpAndNoSpeedBeforeTheFirstUpdate) {
    vboard::Board board;
    Encoder encoder(kPin);
    EXPECT_TRUE(board.is_input(kPin));
    EXPECT_EQ(board.pull(kPin), PullUp);
    EXPECT_EQ(encoder.getSpeed(), 0.0f);
}

TEST(Encoder, HundredPulsesIn20msGive1Point1769230) {
    vboard::Board board;
    Encoder encoder(kPin);
    board.set_input(kPin, 0);
    drive_pulses(board, kPin, 100, 200, 100);  // last rise at 19900
    board.advance_to(20000);
    const float speed = encoder.updateSpeed(20000);
    EXPECT_EQ(vectors::bits(speed), k100PulsesBits);
    EXPECT_EQ(vectors::bits(encoder.getSpeed()), k100PulsesBits);
    // The count restarted: an interval without pulses measures 0.
    board.advance_to(40000);
    EXPECT_EQ(encoder.updateSpeed(20000), 0.0f);
    EXPECT_EQ(encoder.getSpeed(), 0.0f);
}

TEST(Encoder, OnlyRisingEdgesCount) {
    vboard::Board board;
    Encoder encoder(kPin);
    board.set_input(kPin, 0);
    // Uneven pulses, then the signal held high, released to its pull-up, held low and high.
    board.schedule_input(kPin, 1, 1000);
    board.schedule_input(kPin, 0, 1001);
    board.schedule_input(kPin, 1, 5000);
    board.schedule_input(kPin, 0, 9000);
    board.schedule_input(kPin, 1, 9500);  // third rise; held high from here
    board.advance_to(15000);
    board.set_input(kPin, 1);   // no edge
    board.release_input(kPin);  // pull-up keeps it high: no edge
    board.advance_to(20000);
    EXPECT_EQ(encoder.updateSpeed(20000), Encoder::speedFromCount(3, 20000));
    board.set_input(kPin, 0);  // falling only
    board.advance_to(40000);
    EXPECT_EQ(encoder.updateSpeed(20000), 0.0f);
}

TEST(Encoder, PulseWhileTheCountIsTakenGoesIntoTheNextInterval) {
    vboard::Board board;
    Encoder encoder(kPin);
    board.set_input(kPin, 0);
    drive_pulses(board, kPin, 100, 200, 5);
    board.advance_to(20000);
    // A rising edge exactly while updateSpeed has interrupts masked around its take-and-clear.
    int hook_calls = 0;
    board.on_critical_enter([&] {
        ++hook_calls;
        if (hook_calls == 1) {
            board.set_input(kPin, 1);
        }
    });
    EXPECT_EQ(encoder.updateSpeed(20000), Encoder::speedFromCount(5, 20000));
    EXPECT_EQ(hook_calls, 1) << "the count must be taken inside one critical section";
    board.on_critical_enter(nullptr);
    board.set_input(kPin, 0);
    board.advance_to(40000);
    EXPECT_EQ(encoder.updateSpeed(20000), Encoder::speedFromCount(1, 20000));
    board.advance_to(60000);
    EXPECT_EQ(encoder.updateSpeed(20000), 0.0f);
}

TEST(Encoder, CountWrapsAt65536) {
    vboard::Board board;
    Encoder encoder(kPin);
    board.set_input(kPin, 0);
    for (int i = 0; i < 65536 + 3; ++i) {
        board.set_input(kPin, 1);
        board.set_input(kPin, 0);
    }
    EXPECT_EQ(encoder.updateSpeed(20000), Encoder::speedFromCount(3, 20000));
}

TEST(Encoder, LargestCountBeforeTheWrap) {
    vboard::Board board;
    Encoder encoder(kPin);
    board.set_input(kPin, 0);
    for (int i = 0; i < 65535; ++i) {
        board.set_input(kPin, 1);
        board.set_input(kPin, 0);
    }
    EXPECT_EQ(vectors::bits(encoder.updateSpeed(20000)), 0x4440d2fau);  // 771.29651 m/s
}

// A zero-length interval measures nothing: the last speed stays, and the pulses counted so far
// go into the next interval, so no division by zero and no infinity or NaN for the regulator.
TEST(Encoder, ZeroIntervalKeepsTheLastSpeedAndTheCount) {
    vboard::Board board;
    Encoder encoder(kPin);
    board.set_input(kPin, 0);
    EXPECT_EQ(encoder.updateSpeed(0), 0.0f) << "before any measurement";

    drive_pulses(board, kPin, 100, 200, 100);
    board.advance_to(20000);
    EXPECT_EQ(vectors::bits(encoder.updateSpeed(20000)), k100PulsesBits);

    drive_pulses(board, kPin, 20100, 200, 50);
    board.advance_to(30000);
    const float kept = encoder.updateSpeed(0);
    EXPECT_TRUE(std::isfinite(kept));
    EXPECT_EQ(vectors::bits(kept), k100PulsesBits);
    EXPECT_EQ(vectors::bits(encoder.getSpeed()), k100PulsesBits);

    drive_pulses(board, kPin, 30100, 200, 20);
    board.advance_to(40000);
    EXPECT_EQ(encoder.updateSpeed(20000), Encoder::speedFromCount(70, 20000));
}

}  // namespace
