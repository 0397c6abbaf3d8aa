// A reset (the watchdog's, or the core's at power-on) brings every model back: clocks to the
// FLL, gates closed, pins let go, interrupt lines down, timers and transfers forgotten.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

TEST_F(ChipTest, ResetReturnsEveryModelToItsPowerOnState) {
    go_pee_120mhz();
    open_gates();
    write(0x4004B024, 1u << 8);  // PTC9 GPIO
    write(0x400FF094, 1u << 9);  // output
    write(0x400FF084, 1u << 9);  // high
    write(0x40037000, 0);        // PIT channel 0 with its interrupt
    write(0x40037100, 99);
    write(0x40037108, 3);
    write(0x4006B000, 0x0F, 1);  // UART1 at its slowest: SBR 4095
    write(0x4006B001, 0xFF, 1);
    write(0x4004B010, 3u << 8);  // PTC4 = UART1_TX, transmitter on
    write(0x4006B003, 0x08, 1);
    write(0x4006B007, 'x', 1);  // a character waiting behind the idle character
    run_for(10 * kUs);
    ASSERT_TRUE(host.irq_on(48));
    ASSERT_EQ(host.driven[PTC9], 1);
    ASSERT_EQ(host.driven[PTC4], 1);
    const int changes = host.clock_changes;

    chip.reset();
    EXPECT_EQ(chip.core_clock_hz(), kResetClockHz);
    EXPECT_EQ(chip.bus_clock_hz(), kResetClockHz);
    EXPECT_GT(host.clock_changes, changes);
    EXPECT_FALSE(host.irq_on(48));
    EXPECT_EQ(host.driven[PTC9], -1);
    EXPECT_EQ(host.driven[PTC4], -1);
    uint32_t v = 0;
    EXPECT_EQ(try_read(0x40037100, v), mcu::Access::kBusFault);  // PIT gate closed again
    EXPECT_EQ(read(0x40064006, 1), 0x10u);                       // MCG back on the FLL
    // Nothing is left to happen but the watchdog, which runs again from reset.
    EXPECT_EQ(next_event(), cycles(0x004C4B4Cull * 5, kResetClockHz) + host.time);
    run_for(100 * kMs);
    EXPECT_TRUE(host.bytes.empty());
}

}  // namespace
}  // namespace k66f_test
