// PIT: period LDVAL + 1 bus clocks, flags and interrupt lines, chaining, the lifetime timer,
// reloads, module disable and bus clock changes.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kPit = 0x40037000;
constexpr uint32_t kMcr = kPit + 0x000;
constexpr uint32_t kLtmr64h = kPit + 0x0E0;
constexpr uint32_t kLtmr64l = kPit + 0x0E4;
constexpr uint32_t ldval(unsigned n) {
    return kPit + 0x100 + 0x10 * n;
}
constexpr uint32_t cval(unsigned n) {
    return ldval(n) + 0x4;
}
constexpr uint32_t tctrl(unsigned n) {
    return ldval(n) + 0x8;
}
constexpr uint32_t tflg(unsigned n) {
    return ldval(n) + 0xC;
}
constexpr uint32_t kTen = 1, kTie = 2, kChn = 4;

class PitTest : public ChipTest {
protected:
    // The clock gates open before the first PIT register access. MCR is then cleared so the module
    // runs, since a set bit 1 freezes the counters.
    void SetUp() override {
        open_gates();
        write(kMcr, 0);  // module clock on
    }
    // Converts a bus clock count to time at the reset frequency. It does not follow a later
    // divider change, so the clock change test calls cycles() with the new rate.
    Picos bus(uint64_t n) const { return cycles(n, kResetClockHz); }
};

class PitChannelTest : public PitTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(PitChannelTest, ExpiresEveryLdvalPlusOneBusClocks) {
    const unsigned n = GetParam();
    const int irq = 48 + static_cast<int>(n);
    // Starting away from time zero shows that the period counts from the TEN write: LDVAL 999
    // expires at 12345 + 1000 = 13345.
    host.time = bus(12345);
    write(ldval(n), 999);
    write(tctrl(n), kTen | kTie);
    EXPECT_EQ(at(kPit)->next_event(), bus(12345 + 1000));

    run_to(bus(12345 + 250));
    EXPECT_EQ(read(cval(n)), 999u - 250u);
    // One picosecond before the expiry, flag and line must still be low, which pins the event to
    // its exact time.
    run_to(bus(12345 + 1000) - 1);
    EXPECT_EQ(read(tflg(n)), 0u);
    EXPECT_FALSE(host.irq_on(irq));
    run_to(bus(12345 + 1000));
    EXPECT_EQ(read(tflg(n)), 1u);
    EXPECT_TRUE(host.irq_on(irq));
    EXPECT_EQ(read(cval(n)), 999u);  // reloaded

    write(tflg(n), 1);  // write 1 to clear
    EXPECT_EQ(read(tflg(n)), 0u);
    EXPECT_FALSE(host.irq_on(irq));
    // The second period runs from the first expiry, not from the moment the flag was cleared.
    EXPECT_EQ(at(kPit)->next_event(), bus(12345 + 2000));
}

INSTANTIATE_TEST_SUITE_P(Channels, PitChannelTest, ::testing::Values(0u, 1u, 2u, 3u));

TEST_F(PitTest, FlagWithoutInterruptEnableRaisesNoLine) {
    write(ldval(2), 9);
    write(tctrl(2), kTen);
    run_to(bus(10));
    EXPECT_EQ(read(tflg(2)), 1u);
    EXPECT_FALSE(host.irq_on(50));
    write(tctrl(2), kTen | kTie);  // enabling the interrupt with the flag set raises it
    EXPECT_TRUE(host.irq_on(50));
}

// Channel 1 steps once per channel 0 expiry, every 10 clocks. From LDVAL 2 it reads 1 at clock 10
// and 0 at 20, then expires and reloads at 30.
TEST_F(PitTest, ChainedChannelCountsExpiriesOfThePreviousOne) {
    write(ldval(1), 2);
    write(tctrl(1), kTen | kTie | kChn);
    write(ldval(0), 9);
    write(tctrl(0), kTen);
    run_to(bus(10));
    EXPECT_EQ(read(cval(1)), 1u);
    EXPECT_EQ(read(tflg(1)), 0u);
    EXPECT_EQ(at(kPit)->next_event(), bus(30));  // channel 0's flag is set: only channel 1 waits
    run_to(bus(30));
    EXPECT_EQ(read(tflg(1)), 1u);
    EXPECT_TRUE(host.irq_on(49));
    // Channel 0 stopped: channel 1 no longer counts.
    write(tctrl(0), 0);
    // Had channel 0 kept running, 97 more expiries would leave channel 1 at 1, so reading 2 proves
    // that it stopped.
    run_to(bus(1000));
    EXPECT_EQ(read(cval(1)), 2u);
}

TEST_F(PitTest, LifetimeTimerReadsChannelsOneAndZeroAsOneCounter) {
    write(ldval(1), 0xFFFFFFFF);
    write(tctrl(1), kTen | kChn);
    write(ldval(0), 0xFFFFFFFF);
    write(tctrl(0), kTen);
    // With both LDVALs all ones, the pair starts at 2^64 - 1 and counts down, so after n clocks it
    // holds 2^64 - 1 - n, which is ~n.
    const uint64_t elapsed = 5000000123ull;  // past one wrap of channel 0
    run_to(bus(elapsed));
    // The high half must be read first because that read latches the low half. Separate statements
    // fix the order, which the operands of | would not.
    const uint64_t high = read(kLtmr64h);
    const uint64_t low = read(kLtmr64l);
    EXPECT_EQ(high << 32 | low, ~elapsed);
    // The low half is the value latched by the high read, not the counter now.
    run_for(bus(100));
    EXPECT_EQ(read(kLtmr64l), low);
}

TEST_F(PitTest, NewLdvalTakesOverAtTheNextExpiry) {
    write(ldval(0), 99);
    write(tctrl(0), kTen);
    run_to(bus(50));
    write(ldval(0), 9);
    EXPECT_EQ(read(cval(0)), 49u);  // the running period is not cut short
    run_to(bus(100));
    EXPECT_EQ(read(tflg(0)), 1u);
    // An expiry is not announced while the flag is already set, so it must be cleared before
    // next_event() can report clock 110.
    write(tflg(0), 1);
    EXPECT_EQ(at(kPit)->next_event(), bus(110));
    run_to(bus(105));
    EXPECT_EQ(read(cval(0)), 4u);
}

// At clock 40 the counter holds 99 - 40 = 59 and keeps it for 1000 clocks. The remaining 60 clocks
// then run from 1040 to 1100.
TEST_F(PitTest, ModuleDisableFreezesAndEnableResumes) {
    write(ldval(0), 99);
    write(tctrl(0), kTen);
    run_to(bus(40));
    write(kMcr, 2);  // MDIS
    EXPECT_EQ(at(kPit)->next_event(), mcu::Peripheral::kNever);
    run_to(bus(1040));
    EXPECT_EQ(read(cval(0)), 59u);
    write(kMcr, 0);
    EXPECT_EQ(at(kPit)->next_event(), bus(1100));
}

TEST_F(PitTest, RestartingAChannelReloadsLdval) {
    write(ldval(3), 499);
    write(tctrl(3), kTen);
    run_to(bus(300));
    write(tctrl(3), 0);
    write(tctrl(3), kTen);
    EXPECT_EQ(read(cval(3)), 499u);
    // A full period of 500 clocks follows the restart at 300. Without the reload the expiry would
    // have stayed at 500.
    EXPECT_EQ(at(kPit)->next_event(), bus(800));
}

TEST_F(PitTest, BusClockChangeAppliesFromThatMoment) {
    write(ldval(0), 999);
    write(tctrl(0), kTen);
    run_to(bus(500));
    write(kClkdiv1, 0x01110000);  // bus = MCGOUTCLK / 2
    EXPECT_EQ(chip.bus_clock_hz(), kResetClockHz / 2);
    // Half of the 1000 clocks are spent at the old rate. The other 500 last twice as long, so the
    // expiry moves to the time of 1500 reset-rate clocks.
    EXPECT_EQ(at(kPit)->next_event(), bus(500) + cycles(500, kResetClockHz / 2));
}

}  // namespace
}  // namespace k66f_test
