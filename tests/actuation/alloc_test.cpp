// Heap use of the actuation drivers: a motor allocates its two outputs once, at construction;
// everything else, above all the software PWM's interrupt callbacks, allocates nothing.
//
// Every allocation of this process goes through the counting operator new below, so these
// tests live in an executable of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "Encoder.h"
#include "Motor.h"
#include "MotorControl.h"
#include "Servo.h"
#include "SoftPWM.h"
#include "mbed.h"
#include "vboard/board.h"
#include "waveform.h"

namespace {

// Serves both as the running total and, from count_in, as the difference between two totals.
struct Counter {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
};
// Never reset, so a test looks at differences rather than at the total, which also holds whatever
// the test framework allocates.
Counter g_count;

// Counts the request before trying it, so an allocation that fails is counted too.
void* counted_alloc(std::size_t size) {
    ++g_count.allocations;
    g_count.bytes += size;
    // malloc(0) may return null, which would look like exhaustion here; one byte is requested
    // instead, while the byte count still grows by 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Allocations made while running `f`.
template <typename F>
Counter count_in(F f) {
    // Taking a snapshot instead of clearing the total lets calls nest: an outer count includes the
    // inner one.
    const Counter before = g_count;
    f();
    return Counter{g_count.allocations - before.allocations, g_count.bytes - before.bytes};
}

}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
// Memory comes from malloc, so each replaced delete must hand it to free; releases are not
// counted.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(ActuationHeap, SoftPwmCallbacksAllocateNothing) {
    vboard::Board board;
    SoftPWM narrow(PTC1, true);
    SoftPWM full(PTC2, false);
    narrow.period_us(500);
    narrow.pulsewidth_us(100);
    full.period_us(500);
    full.pulsewidth_us(500);  // every period start re-arms the pending end
    int changes = 0;
    // Registered before counting starts, so storage taken for the handler itself stays out of the
    // result.
    board.on_pin_change(PTC1, [&](const vboard::PinChange&) { ++changes; });
    // Periods start at 500, 1000, ... 999500, which is 1999 pulses; the last ends at 999600,
    // before the stop, so each gives a rise and a fall.
    const Counter used = count_in([&] { board.advance_to(999999); });
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(changes, 2 * 1999) << "the callbacks ran";
}

TEST(ActuationHeap, MotorAllocatesItsTwoOutputsOnlyAtConstruction) {
    vboard::Board board;
    const Counter built = count_in([&] {
        rovik::Motor motor =
            actuation_test::without_leak_check([] { return rovik::Motor(PTC1, PTC2); });
        const Counter running = count_in([&] {
            for (int32_t p = -1000; p <= 1000; p += 50) {
                motor.power(p);
                board.advance_by(1300);
            }
        });
        // Runs inside the outer count, so the total of 2 below also covers the power sweep and the
        // motor's destruction.
        EXPECT_EQ(running.allocations, 0u);
    });
    EXPECT_EQ(built.allocations, 2u);
    EXPECT_EQ(built.bytes, 2 * sizeof(SoftPWM));
}

TEST(ActuationHeap, EncoderRegulatorAndServoAllocateNothing) {
    vboard::Board board;
    // Built outside the counted section because its construction allocates.
    rovik::Motor motor =
        actuation_test::without_leak_check([] { return rovik::Motor(PTC1, PTC2); });
    board.set_input(PTB9, 0);
    const Counter used = count_in([&] {
        rovik::Encoder encoder(PTB9);
        rovik::MotorControl control(&motor, &encoder);
        rovik::Servo servo(rovik::Servo::Config{PTB18, 2, 45, 8});
        control.setSpeed(1.0f);
        for (int cycle = 0; cycle < 50; ++cycle) {
            control.regulate(20000);
            servo.angleCenter(static_cast<int8_t>(cycle - 25), false);
            for (int k = 0; k < cycle; ++k) {
                board.set_input(PTB9, 1);
                board.advance_by(100);
                board.set_input(PTB9, 0);
                board.advance_by(100);
            }
            // Each pulse took 200 us, so this fills the cycle to 20000 us: after 49 pulses, 10200
            // us remain.
            board.advance_by(20000 - 200 * static_cast<uint64_t>(cycle));
            encoder.updateSpeed(20000);
        }
    });
    EXPECT_EQ(used.allocations, 0u);
}

}  // namespace
