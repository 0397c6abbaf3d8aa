// The UART's baud divisor with the fine-adjust field, at the clocks the UARTs run on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "clock_plan.h"
#include "uart_baud.h"

namespace {

using k66f::baud_setting;
using k66f::BaudSetting;

constexpr uint32_t kCore = k66f::kCarClock.core_hz();  // UART0, UART1 (the Bluetooth port)
constexpr uint32_t kBus = k66f::kCarClock.bus_hz();    // UART2-4

TEST(UartBaud, CarRatesAreWithinOnePercentOnEveryUartClock) {
    const struct {
        uint32_t clock, baud;
        uint16_t sbr;
        uint8_t brfa;
        uint32_t actual;
    } cases[] = {
        // 2 x 180 MHz / 115200 = 3125 / 32 exactly: 97 + 21/32.
        {kCore, 115200, 97, 21, 115200},
        // 2 x 180 MHz / 9600 = 37500 / 32: 1171 + 28/32, exact.
        {kCore, 9600, 1171, 28, 9600},
        // 2 x 60 MHz / 115200 = 1041.67 -> 1042 / 32: 32 + 18/32, 115163 baud.
        {kBus, 115200, 32, 18, 115163},
        {kBus, 9600, 390, 20, 9600},
        // The reset clock, before clock_init: still within 1 %.
        {k66f::kResetCoreHz, 115200, 11, 12, 115228},
        {k66f::kResetCoreHz, 9600, 136, 17, 9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " baud at " << c.clock << " Hz");
        const BaudSetting setting = baud_setting(c.clock, c.baud);
        EXPECT_TRUE(setting.reachable);
        EXPECT_EQ(setting.sbr, c.sbr);
        EXPECT_EQ(setting.brfa, c.brfa);
        EXPECT_EQ(setting.actual_baud, c.actual);
        EXPECT_LE(setting.error_ppm, 10000u);
        // The formula of the manual gives back the rate.
        const double baud = c.clock / (16.0 * (setting.sbr + setting.brfa / 32.0));
        EXPECT_NEAR(baud, c.actual, 0.5);
    }
}

TEST(UartBaud, NearestDivisorIsChosen) {
    for (uint32_t baud :
         {2400u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u, 1000000u}) {
        const BaudSetting setting = baud_setting(kCore, baud);
        ASSERT_TRUE(setting.reachable) << baud;
        const uint32_t divisor = setting.sbr * 32u + setting.brfa;
        const double want = 2.0 * kCore / baud;
        EXPECT_LE(std::abs(divisor - want), 0.5) << baud;
    }
}

TEST(UartBaud, RatesOutOfTheDivisorsRangeAreUnreachable) {
    const struct {
        uint32_t clock, baud;
    } cases[] = {
        {kCore, 0},         // no rate
        {kCore, 1000},      // SBR would be 11250: above 13 bits
        {kBus, 300},        // SBR 12500
        {kBus, 4000000},    // SBR 0: faster than the clock / 16
        {kCore, 12000000},  // SBR 0
    };
    for (const auto& c : cases) {
        const BaudSetting setting = baud_setting(c.clock, c.baud);
        EXPECT_FALSE(setting.reachable) << c.baud << " baud at " << c.clock << " Hz";
    }
}

TEST(UartBaud, ErrorIsMeasuredExactly) {
    // 60 MHz, 3.5 Mbaud: divisor 34/32, 3529411.8 baud, 0.84 % fast.
    const BaudSetting fast = baud_setting(kBus, 3500000);
    EXPECT_TRUE(fast.reachable);
    EXPECT_EQ(fast.sbr, 1);
    EXPECT_EQ(fast.brfa, 2);
    EXPECT_EQ(fast.error_ppm, 8404u);
    // 60 MHz, 3.7 Mbaud: the smallest divisor (SBR 1, 32/32) gives 3.75 Mbaud, 1.35 % fast.
    const BaudSetting edge = baud_setting(kBus, 3700000);
    EXPECT_TRUE(edge.reachable);
    EXPECT_EQ(edge.error_ppm, 13514u);
}

}  // namespace
