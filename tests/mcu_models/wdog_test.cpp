// WDOG: the reset at its timeout, unlock and disable, refresh, the configuration window, and
// the reset cause the RCM reports afterwards.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kWdog = 0x40052000;
constexpr uint32_t kStctrlh = kWdog + 0x0, kTovalh = kWdog + 0x4, kTovall = kWdog + 0x6;
constexpr uint32_t kRefresh = kWdog + 0xC, kUnlock = kWdog + 0xE, kRstcnt = kWdog + 0x14;
constexpr uint32_t kPresc = kWdog + 0x16, kTmroutl = kWdog + 0x12;
constexpr uint32_t kRcmSrs0 = 0x4007F000;

class WdogTest : public ChipTest {
protected:
    void unlock() {
        write(kUnlock, 0xC520, 2);
        write(kUnlock, 0xD928, 2);
    }
    void refresh() {
        write(kRefresh, 0xA602, 2);
        write(kRefresh, 0xB480, 2);
    }
    // The reset timeout: TOVAL = 0x004C4B4C counts of the bus clock divided by PRESC + 1 = 5.
    static Picos reset_timeout() { return cycles(0x004C4B4Cull * 5, kResetClockHz); }
};

TEST_F(WdogTest, ResetsTheChipAtItsTimeoutWhenLeftAlone) {
    run_to(reset_timeout() - 1);
    EXPECT_TRUE(host.resets.empty());
    run_to(reset_timeout());
    ASSERT_EQ(host.resets.size(), 1u);
    EXPECT_NE(host.resets[0].find("watchdog timeout"), std::string::npos);
    // The core resets the chip; the reset control module then names the watchdog.
    chip.reset();
    EXPECT_EQ(read(kRcmSrs0, 1), 0x20u);
    EXPECT_EQ(read(kRstcnt, 2), 1u);
}

TEST_F(WdogTest, UnlockThenStctrlhStopsIt) {
    run_for(1 * kMs);  // past the configuration window after reset
    unlock();
    write(kStctrlh, 0x01D2, 2);
    EXPECT_EQ(read(kStctrlh, 2), 0x01D2u);
    run_for(10 * reset_timeout());
    EXPECT_TRUE(host.resets.empty());
}

TEST_F(WdogTest, ConfigurationWritesOutsideAWindowAreIgnored) {
    run_for(1 * kMs);
    write(kStctrlh, 0x01D2, 2);  // no unlock
    EXPECT_EQ(read(kStctrlh, 2), 0x01D3u);
    unlock();
    run_for(1 * kMs);  // the window after the unlock closed
    write(kStctrlh, 0x01D2, 2);
    EXPECT_EQ(read(kStctrlh, 2), 0x01D3u);
    run_to(reset_timeout());
    EXPECT_EQ(host.resets.size(), 1u);
}

TEST_F(WdogTest, WrittenInTheFirstWindowAfterResetWithoutUnlock) {
    write(kStctrlh, 0x01D2, 2);
    EXPECT_EQ(read(kStctrlh, 2), 0x01D2u);
}

TEST_F(WdogTest, RefreshRestartsTheTimeout) {
    for (int i = 0; i < 5; ++i) {
        run_for(reset_timeout() - 1 * kMs);
        refresh();
    }
    EXPECT_TRUE(host.resets.empty());
    EXPECT_LT(read(kTmroutl, 2), 10u);
    run_for(reset_timeout());
    EXPECT_EQ(host.resets.size(), 1u);
}

TEST_F(WdogTest, WrongUnlockOrRefreshValueResets) {
    write(kUnlock, 0xC520, 2);
    write(kUnlock, 0x1234, 2);
    ASSERT_EQ(host.resets.size(), 1u);
    EXPECT_NE(host.resets[0].find("invalid unlock"), std::string::npos);
    chip.reset();
    write(kRefresh, 0xA602, 2);
    write(kRefresh, 0xB481, 2);
    ASSERT_EQ(host.resets.size(), 2u);
    EXPECT_NE(host.resets[1].find("invalid refresh"), std::string::npos);
    chip.reset();
    EXPECT_EQ(read(kRstcnt, 2), 2u);
    write(kRstcnt, 0xFFFF, 2);
    EXPECT_EQ(read(kRstcnt, 2), 0u);
}

TEST_F(WdogTest, UnlockPairMustComeWithin20BusClocks) {
    write(kUnlock, 0xC520, 2);
    host.time += cycles(21, kResetClockHz);
    write(kUnlock, 0xD928, 2);
    EXPECT_EQ(host.resets.size(), 1u);
}

TEST_F(WdogTest, LowPowerOscillatorTimeoutAfterReconfiguration) {
    unlock();
    write(kPresc, 0x0000, 2);  // no prescaler
    write(kTovalh, 0, 2);
    write(kTovall, 100, 2);
    write(kStctrlh, 0x01D1, 2);  // enabled on the 1 kHz LPO
    const Picos configured = host.time;
    run_to(configured + 99 * kMs);
    EXPECT_TRUE(host.resets.empty());
    run_to(configured + 101 * kMs);
    EXPECT_EQ(host.resets.size(), 1u);
}

TEST_F(WdogTest, InterruptFirstThenResetWhenIrqRstEnIsSet) {
    unlock();
    write(kStctrlh, 0x01D7, 2);  // IRQRSTEN
    run_to(reset_timeout());
    EXPECT_TRUE(host.irq_on(22));
    EXPECT_TRUE(host.resets.empty());
    run_for(cycles(256, kResetClockHz));
    EXPECT_EQ(host.resets.size(), 1u);
}

}  // namespace
}  // namespace k66f_test
