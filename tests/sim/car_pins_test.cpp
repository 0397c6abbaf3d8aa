// Pin lists for the VCD: aliases, port pin names, and mistakes.
#include <gtest/gtest.h>

#include "carsim/car_pins.h"
#include "carsim/config.h"

namespace {

TEST(PinList, EmptyMeansEveryPinOfTheCar) {
    const auto signals = carsim::parse_pin_list("");
    ASSERT_EQ(signals.size(), carsim::car_pins().size());
    EXPECT_EQ(signals[0].pin, PTA26);
    EXPECT_EQ(signals[0].name, "camera_clk_PTA26");
}

TEST(PinList, AliasesAndPortNamesInAnyCaseWithoutRepeats) {
    // Seven entries name only five pins, because servo and ptb18 are both PTB18 and motor_l_in0 is
    // PTC2 again. The result keeps the order of first mention, and the signal name depends on the
    // pin, not on how it was written: PTC2 still comes out under its alias, while PTE31, which has
    // none, keeps the plain port name.
    const auto signals =
        carsim::parse_pin_list("servo, PTC2,motor_l_in0, pte31 ,BT_TX,camera_si,ptb18");
    ASSERT_EQ(signals.size(), 5u);
    EXPECT_EQ(signals[0].pin, PTB18);
    EXPECT_EQ(signals[0].name, "servo_PTB18");
    EXPECT_EQ(signals[1].pin, PTC2);
    EXPECT_EQ(signals[1].name, "motor_l_in0_PTC2");
    EXPECT_EQ(signals[2].pin, PTE31);
    EXPECT_EQ(signals[2].name, "PTE31");
    EXPECT_EQ(signals[3].pin, PTC4);
    EXPECT_EQ(signals[4].pin, PTA27);
}

TEST(PinList, UnknownEntriesAreNamed) {
    // A trailing comma counts as an empty entry, and a leading zero (PTA01) is refused.
    for (const char* bad : {"PTF0", "PTA32", "PTA", "PT01", "PTA01", "servo2", "servo,", " , "}) {
        EXPECT_THROW(carsim::parse_pin_list(bad), carsim::InputError) << bad;
    }
    try {
        carsim::parse_pin_list("servo,wheel");
        FAIL();
    } catch (const carsim::InputError& e) {
        EXPECT_NE(std::string(e.what()).find("\"wheel\""), std::string::npos);
        // The message also lists known names, so camera_clk appears though the input never held
        // it.
        EXPECT_NE(std::string(e.what()).find("camera_clk"), std::string::npos);
    }
}

}  // namespace
