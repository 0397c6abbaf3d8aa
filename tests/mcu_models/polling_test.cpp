// A program waits for status bits by polling; the core skips such a loop to the chip's next
// event. Every wait of a start-up and of the drivers must therefore end exactly at an event the
// chip announced: this runs a whole start-up to 180 MHz and each peripheral's usual waits that
// way, never advancing time except to next_event().
#include "chip_fixture.h"

namespace k66f_test {
namespace {

class PollingTest : public ChipTest {
protected:
    // `while ((read(address) & mask) != expected) {}` with the core's idle skipping.
    void wait_for(uint32_t address, unsigned size, uint32_t mask, uint32_t expected) {
        for (int jumps = 0; jumps < 100; ++jumps) {
            if ((read(address, size) & mask) == expected) {
                return;
            }
            const Picos next = next_event();
            ASSERT_NE(next, mcu::Peripheral::kNever)
                << std::hex << "waiting on 0x" << address << " for 0x" << expected;
            ASSERT_GE(next, host.time);
            host.time = next;
            advance(next);
        }
        FAIL() << std::hex << "0x" << address << " never reached 0x" << expected;
    }
};

TEST_F(PollingTest, StartUpTo180MHzInHighSpeedRun) {
    write(0x4005200E, 0xC520, 2);  // WDOG unlock
    write(0x4005200E, 0xD928, 2);
    write(0x40052000, 0x01D2, 2);  // WDOG off
    write(0x4007E000, 0xAA, 1);    // SMC_PMPROT: every mode allowed
    write(0x4007E001, 0x60, 1);    // RUNM = HSRUN
    wait_for(0x4007E003, 1, 0xFF, 0x80);
    write(kClkdiv1, 0x02260000);
    write(0x40065000, 0x80, 1);           // OSC_CR: ERCLKEN
    write(0x40064001, 0x24, 1);           // MCG_C2: very high range, crystal
    write(0x40064000, 0xA0, 1);           // MCG_C1: external reference, FRDIV, IREFS 0
    wait_for(0x40064006, 1, 0x02, 0x02);  // OSCINIT0
    wait_for(0x40064006, 1, 0x10, 0x00);  // IREFST
    wait_for(0x40064006, 1, 0x0C, 0x08);  // CLKST = external
    write(0x40064004, 0x40, 1);           // MCG_C5: PLLCLKEN, PRDIV /1
    write(0x40064005, 0x40 | 14, 1);      // MCG_C6: PLLS, x30
    wait_for(0x40064006, 1, 0x20, 0x20);  // PLLST
    wait_for(0x40064006, 1, 0x40, 0x40);  // LOCK0
    write(0x40064000, 0x20, 1);           // CLKS = PLL
    wait_for(0x40064006, 1, 0x0C, 0x0C);
    EXPECT_EQ(chip.core_clock_hz(), 180000000u);
    EXPECT_EQ(chip.bus_clock_hz(), 60000000u);
    EXPECT_TRUE(host.failures.empty()) << host.failures.front();
    EXPECT_TRUE(host.resets.empty());
    // The waits took the crystal's start-up and the lock time, no more.
    EXPECT_NEAR(static_cast<double>(host.time),
                static_cast<double>(1 * kMs + 150 * kUs + cycles(1075, 12000000)), 1.0);
}

TEST_F(PollingTest, DriverWaitsEndAtTheirEvents) {
    open_gates();
    // PIT: wait for the flag.
    write(0x40037000, 0);
    write(0x40037100, 20971);
    write(0x40037108, 1);
    wait_for(0x4003710C, 4, 1, 1);
    EXPECT_EQ(host.time, cycles(20972, kResetClockHz));
    // ADC: calibrate, then convert.
    write(0x4003B008, 0x6C);
    write(0x4003B024, 0x87);  // CAL, 32 samples
    wait_for(0x4003B000, 4, 0x80, 0x80);
    EXPECT_EQ(read(0x4003B024) & 0xC0u, 0u);
    write(0x4003B024, 0x00);
    write(0x4003B000, 12);
    wait_for(0x4003B000, 4, 0x80, 0x80);
    // UART1: TDRE before each character, then TC.
    write(0x4004B010, 3u << 8);  // PTC4 = UART1_TX
    write(0x4006B001, 11, 1);
    write(0x4006B003, 0x08, 1);
    for (uint8_t c : {'o', 'k', '\n'}) {
        wait_for(0x4006B004, 1, 0x80, 0x80);
        write(0x4006B007, c, 1);
    }
    wait_for(0x4006B004, 1, 0x40, 0x40);
    ASSERT_EQ(host.bytes.size(), 3u);
    EXPECT_EQ(host.bytes[2].value, '\n');
    EXPECT_EQ(host.time, host.bytes[2].start + 10 * host.bytes[2].bit_time);
}

}  // namespace
}  // namespace k66f_test
