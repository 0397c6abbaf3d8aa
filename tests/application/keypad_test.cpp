// The keypad read through its analog pin: one conversion per call, the band of the high byte.
#include <gtest/gtest.h>

#include <cstdint>

#include "ButtonHandler.h"
#include "car_bench.h"
#include "keypad_vectors.h"
#include "mbed.h"
#include "vboard/board.h"

namespace {

using rovik::kestro::k66f::ButtonHandler;

// The pin's source captures reading and conversions by reference, so each pass of the loop only
// sets reading to change what the next conversion returns, with no new source installed.
TEST(Keypad, EveryBandEdgeThroughThePin) {
    vboard::Board board;
    uint16_t reading = 0;
    int conversions = 0;
    board.set_analog_source(app_test::kKeypad, [&](uint64_t) {
        ++conversions;
        return reading;
    });
    ButtonHandler buttons(app_test::kKeypad);
    int i = 0;
    for (const vectors::KeypadCase& c : vectors::kKeypadCases) {
        reading = c.reading;
        const uint64_t before_us = board.now_us();
        EXPECT_EQ(buttons.getPressed(), c.button) << "case " << i << ", reading " << c.reading;
        EXPECT_EQ(board.now_us() - before_us, app_test::kAdcUs) << "one conversion";
        ++i;
    }
    // Equality with the number of cases also shows that constructing the handler samples nothing;
    // one extra conversion anywhere would leave conversions at i + 1.
    EXPECT_EQ(conversions, i);
}

TEST(Keypad, EachCallReadsAfreshWithoutMemory) {
    vboard::Board board;
    // Held S6 for 1 ms, released for 1 ms, S1 from then on.
    board.set_analog_source(app_test::kKeypad, [](uint64_t t_us) -> uint16_t {
        if (t_us < 1000) {
            return app_test::kKeyS6;
        }
        return t_us < 2000 ? app_test::kNoKey : app_test::kKeyS1;
    });
    ButtonHandler buttons(app_test::kKeypad);
    EXPECT_EQ(buttons.getPressed(), ButtonHandler::S6);
    EXPECT_EQ(buttons.getPressed(), ButtonHandler::S6) << "held: reported again";
    // The two calls above moved the clock only by their conversions, so it is set to 1500, the
    // middle of the released span from 1000 to 1999, clear of both edges.
    board.advance_to(1500);
    EXPECT_EQ(buttons.getPressed(), ButtonHandler::none);
    board.advance_to(2500);
    EXPECT_EQ(buttons.getPressed(), ButtonHandler::S1);
}

static_assert(sizeof(ButtonHandler::ButtonName) == 1, "ButtonName is an 8-bit enumeration");

}  // namespace
