// MCG, OSC, SMC and SIM_CLKDIV1: the status sequence to PLL engaged external, the clocks that
// result, high-speed run, and configurations beyond the chip's limits.
#include "../../sim/mcu/k66f/cycle_counter.h"
#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kMcgC1 = 0x40064000, kMcgC2 = 0x40064001;
constexpr uint32_t kMcgC5 = 0x40064004, kMcgC6 = 0x40064005, kMcgS = 0x40064006;
constexpr uint32_t kSmcPmprot = 0x4007E000, kSmcPmctrl = 0x4007E001, kSmcPmstat = 0x4007E003;
constexpr uint32_t kOscCr = 0x40065000;
constexpr uint32_t kOscinit0 = 0x02, kIrefst = 0x10, kPllst = 0x20, kLock0 = 0x40;
constexpr uint32_t clkst(uint32_t s) {
    return s >> 2 & 3u;
}

class ClockTest : public ChipTest {
protected:
    uint32_t status() { return read(kMcgS, 1); }
    void enter_hsrun() {
        write(kSmcPmprot, 0x80, 1);
        write(kSmcPmctrl, 0x60, 1);
    }
};

TEST_F(ClockTest, ResetRunsOnTheFllFromTheSlowIrc) {
    EXPECT_EQ(chip.core_clock_hz(), kResetClockHz);
    EXPECT_EQ(chip.bus_clock_hz(), kResetClockHz);
    EXPECT_EQ(status(), kIrefst);
    EXPECT_TRUE(host.failures.empty());
}

TEST_F(ClockTest, StatusFollowsTheControlsOnTheWayToPee) {
    write(kClkdiv1, 0x01140000);  // core /1, bus /2, FlexBus /2, flash /5
    // FEI -> FBE: the crystal, then the external reference as MCGOUTCLK.
    write(kMcgC2, 0x24, 1);
    const Picos fbe = 3 * kUs;
    host.time = fbe;
    write(kMcgC1, 0xA0, 1);
    EXPECT_EQ(status() & kIrefst, 0u);
    EXPECT_EQ(clkst(status()), 2u);
    EXPECT_EQ(status() & kOscinit0, 0u);  // the crystal is still starting
    EXPECT_EQ(chip.core_clock_hz(), 12000000u);
    EXPECT_EQ(chip.bus_clock_hz(), 6000000u);
    EXPECT_EQ(next_event(), fbe + 1 * kMs);
    run_to(fbe + 1 * kMs - 1);
    EXPECT_EQ(status() & kOscinit0, 0u);
    run_to(fbe + 1 * kMs);
    EXPECT_EQ(status() & kOscinit0, kOscinit0);

    // FBE -> PBE: the PLL at x20 locks after 150 us plus 1075 reference clocks.
    const Picos pbe = host.time;
    write(kMcgC5, 0x00, 1);
    write(kMcgC6, 0x44, 1);
    EXPECT_EQ(status() & kPllst, kPllst);
    EXPECT_EQ(status() & kLock0, 0u);
    EXPECT_EQ(clkst(status()), 2u);
    const Picos lock = pbe + 150 * kUs + cycles(1075, 12000000);
    run_to(lock - 2);
    EXPECT_EQ(status() & kLock0, 0u);
    run_to(lock + 2);
    EXPECT_EQ(status() & kLock0, kLock0);

    // PBE -> PEE.
    const int changes = host.clock_changes;
    write(kMcgC1, 0x20, 1);
    EXPECT_EQ(clkst(status()), 3u);
    EXPECT_EQ(chip.core_clock_hz(), 120000000u);
    EXPECT_EQ(chip.bus_clock_hz(), 60000000u);
    EXPECT_GT(host.clock_changes, changes);
    EXPECT_TRUE(host.failures.empty()) << host.failures.front();
}

TEST_F(ClockTest, RetuningTheRunningPllLocksAgain) {
    go_pee_120mhz();
    ASSERT_EQ(status() & kLock0, kLock0);
    write(kMcgC6, 0x40 | 0x02, 1);  // x18: 108 MHz
    EXPECT_EQ(status() & kLock0, 0u);
    EXPECT_EQ(chip.core_clock_hz(), 108000000u);
    run_for(1 * kMs);
    EXPECT_EQ(status() & kLock0, kLock0);
}

TEST_F(ClockTest, OscErclkenStartsTheCrystalAlone) {
    write(kMcgC2, 0x24, 1);
    EXPECT_EQ(status() & kOscinit0, 0u);
    write(kOscCr, 0x80, 1);
    run_for(1 * kMs);
    EXPECT_EQ(status() & kOscinit0, kOscinit0);
    EXPECT_EQ(chip.core_clock_hz(), kResetClockHz);  // still on the FLL
}

TEST_F(ClockTest, HighSpeedRunAllows180MHz) {
    enter_hsrun();
    EXPECT_EQ(read(kSmcPmstat, 1), 0x80u);
    write(kClkdiv1, 0x02260000);
    go_pee_120mhz();  // leaves CLKDIV1 at the 120 MHz set-up...
    write(kClkdiv1, 0x02260000);
    write(kMcgC6, 0x40 | 14, 1);  // ...then x30
    EXPECT_EQ(chip.core_clock_hz(), 180000000u);
    EXPECT_EQ(chip.bus_clock_hz(), 60000000u);
    EXPECT_TRUE(host.failures.empty()) << host.failures.front();
}

TEST_F(ClockTest, HsrunNeedsItsProtectionBitAndIsWrittenOnce) {
    write(kSmcPmprot, 0x00, 1);  // the one write allowed: nothing
    write(kSmcPmprot, 0x80, 1);  // ignored
    write(kSmcPmctrl, 0x60, 1);
    EXPECT_EQ(read(kSmcPmstat, 1), 0x01u);
    EXPECT_EQ(read(kSmcPmctrl, 1) >> 5 & 3u, 0u);
}

struct LimitCase {
    const char* what;
    bool hsrun;
    bool flexbus_clocked;
    uint32_t clkdiv1;
    uint32_t c6;  // PLLS | VDIV
    const char* message;
};

class ClockLimitTest : public ClockTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ClockLimitTest, ConfigurationBeyondTheLimitsFailsTheRun) {
    const LimitCase& c = GetParam();
    if (c.hsrun) {
        enter_hsrun();
    }
    go_pee_120mhz();
    ASSERT_TRUE(host.failures.empty()) << host.failures.front();
    if (c.flexbus_clocked) {
        set_bits(0x40048040, 1u << 0);  // SIM_SCGC7.FLEXBUS
    }
    write(kClkdiv1, c.clkdiv1);
    write(kMcgC6, c.c6, 1);
    ASSERT_FALSE(host.failures.empty());
    EXPECT_NE(host.failures.back().find(c.message), std::string::npos) << host.failures.back();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ClockLimitTest,
    ::testing::Values(
        LimitCase{"core_180_in_run", false, false, 0x02260000, 0x40 | 14,
                  "core clock 180.000 MHz is above the 120.000 MHz allowed in RUN mode (enter "
                  "HSRUN"},
        LimitCase{"bus_90_in_hsrun", true, false, 0x01260000, 0x40 | 14,
                  "bus clock 90.000 MHz is above the 60.000 MHz allowed in HSRUN mode"},
        LimitCase{"bus_120", false, false, 0x00140000, 0x40 | 4,
                  "bus clock 120.000 MHz is above the 60.000"},
        LimitCase{"flash_40", false, false, 0x01120000, 0x40 | 4,
                  "flash clock 40.000 MHz is above the 25.000"},
        LimitCase{"flexbus_60_in_run", false, true, 0x01140000, 0x40 | 4,
                  "FlexBus clock 60.000 MHz is above the 50.000"},
        LimitCase{"vco_above_range", false, false, 0x01140000, 0x40 | 31,
                  "VCO 564.000 MHz (180-360 MHz)"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.what; });

TEST_F(ClockTest, FlexBusClockCountsOnlyWhenTheFlexBusIsClocked) {
    go_pee_120mhz();  // CLKDIV1 0x01140000: FlexBus at 60 MHz, its gate closed
    EXPECT_TRUE(host.failures.empty()) << host.failures.front();
}

TEST_F(ClockTest, PllOutsideItsReferenceRangeFailsWhenEngaged) {
    go_pee_120mhz();
    write(kMcgC5, 0x02, 1);  // 12 MHz / 3 = 4 MHz reference, below 8 MHz
    ASSERT_FALSE(host.failures.empty());
    EXPECT_NE(host.failures.back().find("PLL engaged with reference 4.000 MHz"), std::string::npos)
        << host.failures.back();
}

TEST_F(ClockTest, FllOnAnExternalReferenceOutsideItsRangeFails) {
    write(kMcgC2, 0x24, 1);
    write(kMcgC1, 0x00, 1);  // FEE with FRDIV /32 in the high range: 375 kHz
    ASSERT_FALSE(host.failures.empty());
    EXPECT_NE(host.failures.back().find("FLL engaged with reference 375000 Hz"), std::string::npos)
        << host.failures.back();
    host.failures.clear();
    write(kMcgC1, 0x28, 1);  // FRDIV /1024: 11.7 kHz, too low
    EXPECT_FALSE(host.failures.empty());
}

// A clock's conversions between picoseconds and cycles, against the full-width formulas (floor
// of t * hz / 10^12, ceiling of c * 10^12 / hz) for the chip's clocks and awkward ones, near
// the anchor and far past it, where the products no longer fit in 64 bits.
TEST(CycleCounterTest, ConversionsAreTheExactQuotients) {
    using Wide = unsigned __int128;
    constexpr uint64_t kPs = k66f::CycleCounter::kPicosPerSecond;
    const uint32_t rates[] = {1, 32768, 12000000, 60000000, 180000000, 999999937, 4294967295u};
    const uint64_t spans[] = {
        0, 1, 7, 999999, kPs - 1, kPs, 3 * kPs + 17, 86400 * kPs + 5, uint64_t{1} << 62};
    for (const uint32_t hz : rates) {
        k66f::CycleCounter clock;
        clock.restart(1000, 1);
        clock.retime(5000, hz);  // anchored away from zero, with cycles already counted
        const uint64_t cycles0 = clock.cycles_at(5000);
        for (const uint64_t span : spans) {
            const uint64_t t = 5000 + span;
            const auto want = static_cast<uint64_t>(cycles0 + Wide{span} * hz / kPs);
            EXPECT_EQ(clock.cycles_at(t), want) << hz << " Hz, " << span << " ps";
            const Wide picos = (Wide{span} * kPs + hz - 1) / hz;
            const uint64_t want_time = picos >= mcu::Peripheral::kNever - 5000
                                           ? mcu::Peripheral::kNever
                                           : 5000 + static_cast<uint64_t>(picos);
            EXPECT_EQ(clock.time_of(cycles0 + span), want_time)
                << hz << " Hz, " << span << " cycles";
        }
    }
}

}  // namespace
}  // namespace k66f_test
