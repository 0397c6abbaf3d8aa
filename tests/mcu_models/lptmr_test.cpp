// LPTMR0: the compare match (CMR + 1 increments, or 65536 when free-running), its clock sources
// and prescaler, the counter's read latch, the rules for changing CMR, PSR and the mode while
// the timer runs, the pulse counter with and without its glitch filter, and the resets that
// leave it running.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

// Works the timer purely from outside: register writes, simulated time and pin levels go in, and
// register values, the interrupt line and the model's own next event time come out. Most timing
// tests follow one path: configure, compare next() with a time worked out by hand, then look one
// picosecond before that time and again at it. PSR and CMR are written before CSR sets TEN,
// because the model treats most later changes as errors. Broken rules do not throw; they pile up
// as text in host.failures, which the tests inspect.
constexpr uint32_t kLptmr = 0x40040000;
constexpr uint32_t kCsr = kLptmr + 0x0;
constexpr uint32_t kPsr = kLptmr + 0x4;
constexpr uint32_t kCmr = kLptmr + 0x8;
constexpr uint32_t kCnr = kLptmr + 0xC;
// A CSR write replaces the whole configuration, so the tests repeat each bit they want to keep:
// leaving out kTen would stop the timer. kTcf is the exception, as a 1 clears it and a 0 leaves it
// pending.
constexpr uint32_t kTen = 1u << 0, kTms = 1u << 1, kTfc = 1u << 2, kTpp = 1u << 3, kTie = 1u << 6,
                   kTcf = 1u << 7;
// Bits 5:4 of CSR, so tps(2) is 0x20. Nothing masks n: a 4 would land on kTie.
constexpr uint32_t tps(uint32_t n) {
    return n << 4;
}
// Takes the prescaler out of the path in timer mode, and the glitch filter in pulse counter mode.
constexpr uint32_t kPbyp = 1u << 2;
// Bits 1:0 of PSR; n must stay within 0 to 3, since 4 would set kPbyp.
constexpr uint32_t pcs(uint32_t n) {
    return n;
}
// One field with two meanings: in timer mode n divides the clock by 2^(n + 1), so prescale(2) is
// by 8, while the glitch filter wants 2^n clock edges, so prescale(1) is two edges.
constexpr uint32_t prescale(uint32_t n) {
    return n << 3;
}
constexpr int kIrq = 58;

constexpr uint32_t kMcgC1 = 0x40064000, kMcgC2 = 0x40064001, kMcgSc = 0x40064008;
constexpr uint32_t kOscCr = 0x40065000, kOscDiv = 0x40065002;
// OSC32KSEL, bits 19:18, picks what ERCLK32K is: the cases below use 0 for OSC32KCLK, 2 for the
// RTC oscillator and 3 for the LPO, and 1 is reserved.
constexpr uint32_t kSopt1 = 0x40047000;
constexpr uint32_t kPortcPcr5 = 0x4004B014;   // PTC5: LPTMR0_ALT2 at mux 3
constexpr uint32_t kPortaPcr19 = 0x4004904C;  // PTA19: LPTMR0_ALT1 at mux 6

class LptmrTest : public ChipTest {
protected:
    void SetUp() override {
        open_gates();
        // The timer's own gate. The reset test has to set this bit again after each chip.reset()
        // before it can read CSR.
        set_bits(kScgc5, 1u << 0);
    }
    // The LPO runs at 1 kHz, so ms(n) is also the time of LPO cycle n.
    static Picos ms(uint64_t n) { return n * kMs; }
    // Asks the timer itself rather than the chip, so the running watchdog's deadline does not mix
    // in. kNever means that nothing is scheduled.
    Picos next() { return at(kLptmr)->next_event(); }
    // The LPO from t = 0, counting every clock: the n-th increment comes at cycle n + 1 after
    // an enable at t = 0 (one clock for the synchroniser).
    void lpo_tick(uint32_t cmr, uint32_t extra_csr = 0) {
        // CSR comes last: once TEN is set, a PSR change ends the run, and so does a CMR change
        // while TCF is clear.
        write(kPsr, pcs(1) | kPbyp);
        write(kCmr, cmr);
        write(kCsr, kTen | kTie | extra_csr);
    }
    // Time moves first so that the edge happens exactly at t, and the level is stored in
    // host.world before the chip is told, so both agree when the models react.
    void input(PinName pin, int level, Picos t) {
        run_to(t);
        host.world[pin] = level;
        chip.pin_changed(pin, level);
    }
    // A read alone would return the previous latch, so the count is captured by a write first; the
    // value written does not matter.
    uint32_t latch() {
        write(kCnr, 0);
        return read(kCnr);
    }
};

TEST_F(LptmrTest, CompareMatchEveryCmrPlusOneClocksSetsTcfAndTheLine) {
    host.time = ms(2) + kMs / 2;  // between two LPO edges: cycle 2 done, first increment at 4
    lpo_tick(999);
    // The edge at 3 ms goes to the synchroniser, so increment n comes at 3 + n ms. CMR 999 matches
    // on increment 1000, at 1003 ms.
    EXPECT_EQ(next(), ms(1003));
    run_to(ms(1003) - 1);
    EXPECT_EQ(read(kCsr) & kTcf, 0u);
    EXPECT_FALSE(host.irq_on(kIrq));
    run_to(ms(1003));
    EXPECT_EQ(read(kCsr), kTen | kTie | kTcf);
    EXPECT_TRUE(host.irq_on(kIrq));
    EXPECT_EQ(latch(), 0u);  // reset to 0 at the match

    write(kCsr, kTen | kTie | kTcf);  // write 1 to clear
    EXPECT_EQ(read(kCsr) & kTcf, 0u);
    EXPECT_FALSE(host.irq_on(kIrq));
    // Clearing the flag does not disturb the count: the next match is 1000 clocks after the last
    // one, not after the clear.
    EXPECT_EQ(next(), ms(2003));
    run_to(ms(2003));
    EXPECT_TRUE(host.irq_on(kIrq));
}

TEST_F(LptmrTest, AFlagWithoutTieRaisesNoLineUntilTieIsSet) {
    write(kPsr, pcs(1) | kPbyp);
    write(kCmr, 9);
    write(kCsr, kTen);
    // CMR 9 needs ten increments, which fall on cycles 2 to 11.
    run_to(ms(11));
    EXPECT_EQ(read(kCsr), kTen | kTcf);
    EXPECT_FALSE(host.irq_on(kIrq));
    write(kCsr, kTen | kTie);  // 0 to TCF keeps it
    // The line follows TCF and TIE together, so enabling the interrupt late still delivers a match
    // that has already happened.
    EXPECT_TRUE(host.irq_on(kIrq));
}

TEST_F(LptmrTest, CnrReadsTheCountLatchedByTheLastWrite) {
    lpo_tick(999);
    run_to(ms(400));
    EXPECT_EQ(read(kCnr), 0u) << "nothing latched yet: the reset value";
    run_to(ms(500) + kMs / 2);
    write(kCnr, 0x1234);          // any value latches
    EXPECT_EQ(read(kCnr), 499u);  // increments at cycles 2..500
    run_to(ms(700));
    EXPECT_EQ(read(kCnr), 499u) << "a read does not follow the counter";
    EXPECT_EQ(latch(), 699u);
    write(kCsr, 0);  // TEN clear resets the counter and the latch
    EXPECT_EQ(read(kCnr), 0u);
    EXPECT_EQ(latch(), 0u);
}

TEST_F(LptmrTest, FreeRunningCounterRunsPastCmrAndWraps) {
    lpo_tick(5, kTfc);
    run_to(ms(7));
    EXPECT_NE(read(kCsr) & kTcf, 0u);
    run_to(ms(10) + 1);
    EXPECT_EQ(latch(), 9u) << "past CMR without a reset";
    write(kCsr, kTen | kTie | kTfc | kTcf);
    EXPECT_EQ(next(), ms(7 + 65536)) << "the next match after a full wrap";
    run_to(ms(7 + 65536));
    // TCF comes with the increment that leaves CMR, so the count is then CMR + 1 = 6. Here 65542
    // increments have passed, which is 6 modulo 65536.
    EXPECT_EQ(latch(), 6u);
    EXPECT_TRUE(host.irq_on(kIrq));
}

TEST_F(LptmrTest, WithoutTfcTheCounterRestartsAtTheMatch) {
    lpo_tick(5);
    run_to(ms(10) + 1);
    EXPECT_EQ(latch(), 3u);  // 9 increments: 0..5, then 0, 1, 2, 3
}

struct PrescaleCase {
    const char* name;
    uint32_t psr;
    Picos match;  // CMR = 0, enabled at t = 0 on the LPO
};

class LptmrPrescaleTest : public LptmrTest, public ::testing::WithParamInterface<PrescaleCase> {};

// With CMR = 0 the first increment is already the match, so the match time shows the start-up
// delay alone. By 8 that is 8 prescaler clocks plus one for the synchroniser: 9 ms.
TEST_P(LptmrPrescaleTest, FirstIncrementComesAfterThePrescalerAndTheSynchroniser) {
    write(kPsr, GetParam().psr);
    write(kCmr, 0);
    write(kCsr, kTen);
    EXPECT_EQ(next(), GetParam().match);
    run_to(GetParam().match - 1);
    EXPECT_EQ(read(kCsr) & kTcf, 0u);
    run_to(GetParam().match);
    EXPECT_NE(read(kCsr) & kTcf, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Prescaler, LptmrPrescaleTest,
    ::testing::Values(PrescaleCase{"bypass", pcs(1) | kPbyp, 2 * kMs},
                      PrescaleCase{"div2", pcs(1) | prescale(0), 3 * kMs},
                      PrescaleCase{"div8", pcs(1) | prescale(2), 9 * kMs},
                      PrescaleCase{"div65536", pcs(1) | prescale(15), 65537 * kMs}),
    [](const ::testing::TestParamInfo<PrescaleCase>& info) { return info.param.name; });

// The MCG and OSC registers are bytes and SIM_SOPT1 is a word, hence two lists. The byte writes
// run first, and each list keeps its order, so a case can choose source and divider before it
// enables the clock.
struct SourceCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> byte_writes;  // clock set-up (address, value)
    std::vector<std::pair<uint32_t, uint32_t>> word_writes;
    uint32_t pcs;
    uint32_t hz;  // 0: the clock does not run
};

class LptmrSourceTest : public LptmrTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(LptmrSourceTest, CountsTheSelectedClockOrNothingWhenItIsOff) {
    const SourceCase& c = GetParam();
    for (const auto& [address, value] : c.byte_writes) {
        write(address, value, 1);
    }
    for (const auto& [address, value] : c.word_writes) {
        write(address, value);
    }
    write(kPsr, pcs(c.pcs) | kPbyp);
    write(kCmr, 9);
    write(kCsr, kTen | kTie);
    // host.failures[0] is evaluated only when the assertion fails, so an empty list is never
    // indexed.
    ASSERT_TRUE(host.failures.empty()) << host.failures[0];
    if (c.hz == 0) {
        // A stopped clock must neither promise an event nor count when time really passes, so both
        // are checked.
        EXPECT_EQ(next(), mcu::Peripheral::kNever);
        run_for(2000 * kMs);
        EXPECT_EQ(read(kCsr) & kTcf, 0u);
        EXPECT_EQ(latch(), 0u);
        return;
    }
    // For the 1 kHz LPO this is 11 ms, and for the 12 MHz oscillator about 0.92 us.
    const Picos match = cycles(11, c.hz);  // 10 increments after the synchroniser's clock
    EXPECT_EQ(next(), match);
    run_to(match - 1);
    EXPECT_FALSE(host.irq_on(kIrq));
    run_to(match);
    EXPECT_TRUE(host.irq_on(kIrq));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LptmrSourceTest,
    ::testing::Values(
        SourceCase{"mcgirclk_slow", {{kMcgC1, 0x06}}, {}, 0, 32768},
        SourceCase{"mcgirclk_fast_fcrdiv4",
                   {{kMcgC2, 0x81}, {kMcgSc, 0x04}, {kMcgC1, 0x06}},
                   {},
                   0,
                   1000000},
        SourceCase{"mcgirclk_without_irclken", {}, {}, 0, 0}, SourceCase{"lpo", {}, {}, 1, 1000},
        SourceCase{"erclk32k_lpo", {}, {{kSopt1, 0x80000000u | 3u << 18}}, 2, 1000},
        SourceCase{"erclk32k_osc32kclk_without_a_32k_crystal", {}, {}, 2, 0},
        SourceCase{"erclk32k_rtc_oscillator_off", {}, {{kSopt1, 0x80000000u | 2u << 18}}, 2, 0},
        SourceCase{"oscerclk", {{kOscCr, 0x80}}, {}, 3, 12000000},
        SourceCase{"oscerclk_erps_div4", {{kOscCr, 0x80}, {kOscDiv, 0x80}}, {}, 3, 3000000},
        SourceCase{"oscerclk_without_erclken", {}, {}, 3, 0}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

TEST_F(LptmrTest, AClockChangeWhileCountingCarriesTheCountOver) {
    write(kMcgC1, 0x06, 1);  // MCGIRCLK on the slow IRC
    write(kPsr, pcs(0) | kPbyp);
    write(kCmr, 999);
    write(kCsr, kTen);
    // The first of these 101 clocks is the synchroniser's.
    run_to(cycles(101, 32768));  // 100 increments
    write(kMcgC1, 0x04, 1);      // IRCLKEN off: the count stops
    run_for(1000 * kMs);
    EXPECT_EQ(latch(), 100u);
    EXPECT_EQ(next(), mcu::Peripheral::kNever);
    const Picos t = host.time;
    // Divider and source are changed while IRCLKEN is still off, so the timer never counts an
    // intermediate frequency.
    write(kMcgSc, 0x00, 1);  // the fast IRC undivided: 4 MHz
    write(kMcgC2, 0x81, 1);
    write(kMcgC1, 0x06, 1);
    // 900 increments to go, at 4 MHz from the next clock edge.
    const uint64_t c = (t * 4000000) / 1000000000000ull;
    // Clock edges lie on a grid from t = 0, and c is the last 4 MHz edge at or before the switch.
    // TEN stayed set, so no synchroniser clock is due again: the match is at edge c + 900, not c +
    // 901. The product in c fits 64 bits while t is below about 4.6 s.
    EXPECT_EQ(next(), cycles(c + 900, 4000000));
}

TEST_F(LptmrTest, CmrMayChangeWhileRunningOnlyWithTcfSet) {
    lpo_tick(9);
    run_to(ms(11));      // the match: TCF set, counter 0
    run_to(ms(15) + 1);  // counter 4
    write(kCmr, 2);      // below the count: it runs up to 0xFFFF, wraps, then matches
    // The flag is cleared only after CMR is written; the other way round, the CMR write would be a
    // failure.
    write(kCsr, kTen | kTie | kTcf);
    EXPECT_TRUE(host.failures.empty());
    // From count 4, a full wrap of 65536 would lead back to 4. The match is the step from 2 to 3,
    // one increment earlier.
    EXPECT_EQ(next(), ms(15 + 65535));

    write(kCsr, 0);
    write(kCmr, 19);  // disabled: any time
    write(kCsr, kTen | kTie);
    // Enabled just after 15 ms: the edge at 16 goes to the synchroniser and the twentieth
    // increment comes at 36, which is 15 + 21.
    EXPECT_EQ(next(), host.time - host.time % kMs + ms(21));
    write(kCmr, 19);  // the same value is no change
    EXPECT_TRUE(host.failures.empty());
    write(kCmr, 20);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find("LPTMR0.CMR changed while the timer runs with CSR.TCF clear"),
              std::string::npos)
        << host.failures[0];
}

TEST_F(LptmrTest, ClearingTenResetsCounterFlagAndLine) {
    lpo_tick(9);
    run_to(ms(13));
    EXPECT_TRUE(host.irq_on(kIrq));
    // TCF is written as 0 here, which would normally keep it; it goes because TEN does.
    write(kCsr, kTie);
    EXPECT_EQ(read(kCsr), kTie);
    EXPECT_FALSE(host.irq_on(kIrq));
    run_to(ms(20) + 1);
    write(kCsr, kTen | kTie);  // counts from 0 again: the match 11 clocks on
    EXPECT_EQ(next(), ms(31));
}

struct RunningChangeCase {
    const char* name;
    uint32_t address;
    uint32_t value;
    const char* message;
};

class LptmrRunningChangeTest : public LptmrTest,
                               public ::testing::WithParamInterface<RunningChangeCase> {};

// lpo_tick() leaves the timer running with TCF clear, and each case then alters that set-up. The
// tms case changes TMS and TPS in one write, and that must still give a single report.
TEST_P(LptmrRunningChangeTest, EndsTheRun) {
    lpo_tick(999);
    write(GetParam().address, GetParam().value);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find(GetParam().message), std::string::npos) << host.failures[0];
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LptmrRunningChangeTest,
    ::testing::Values(RunningChangeCase{"psr", kPsr, pcs(0) | kPbyp,
                                        "LPTMR0.PSR changed while the timer runs"},
                      RunningChangeCase{"tfc", kCsr, kTen | kTie | kTfc,
                                        "TMS, TFC, TPP or TPS changed while the timer runs"},
                      RunningChangeCase{"tms", kCsr, kTen | kTie | kTms | tps(2),
                                        "TMS, TFC, TPP or TPS changed while the timer runs"}),
    [](const ::testing::TestParamInfo<RunningChangeCase>& info) { return info.param.name; });

// TEN is cleared in a write of its own, and the final write adds TEN to values already in place,
// so no field changes while the timer runs.
TEST_F(LptmrTest, ConfigurationChangesWithTheTimerDisabledAreFine) {
    lpo_tick(999);
    write(kCsr, 0);
    write(kPsr, pcs(0) | prescale(3));
    write(kCsr, kTfc | kTpp);
    write(kCsr, kTen | kTfc | kTpp);
    EXPECT_TRUE(host.failures.empty());
}

struct UnsupportedCase {
    const char* name;
    uint32_t psr;
    uint32_t csr;
    const char* message;
};

class LptmrUnsupportedTest : public LptmrTest,
                             public ::testing::WithParamInterface<UnsupportedCase> {};

// The first report must be the whole message, word for word; further ones are tolerated. PRESCALE
// = 0 is refused only for the glitch filter, as the div2 case above uses it for timing.
TEST_P(LptmrUnsupportedTest, EndsTheRunNamingIt) {
    write(kPsr, GetParam().psr);
    write(kCsr, GetParam().csr);
    ASSERT_FALSE(host.failures.empty());
    EXPECT_EQ(host.failures[0], GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LptmrUnsupportedTest,
    ::testing::Values(
        UnsupportedCase{"dma", pcs(1), kTen | (1u << 8),
                        "the program set LPTMR0.CSR.TDRE (DMA requests at compare match), which "
                        "the emulated K66F does not model"},
        UnsupportedCase{"cmp0_input", pcs(1) | kPbyp, kTen | kTms | tps(0),
                        "the program set LPTMR0.CSR.TPS = 0 (the pulse counter counting CMP0's "
                        "output), which the emulated K66F does not model"},
        UnsupportedCase{"glitch_filter_prescale0", pcs(1) | prescale(0), kTen | kTms | tps(2),
                        "LPTMR0.PSR.PRESCALE = 0 with the glitch filter (PBYP = 0) in pulse "
                        "counter mode: the glitch filter does not support this configuration"}),
    [](const ::testing::TestParamInfo<UnsupportedCase>& info) { return info.param.name; });

TEST_F(LptmrTest, AReservedErclk32kSourceEndsTheRun) {
    write(kSopt1, 0x80000000u | 1u << 18);
    write(kPsr, pcs(2) | kPbyp);
    write(kCsr, kTen);
    // Checked after all three writes, so the test does not fix which of them notices the reserved
    // source.
    ASSERT_FALSE(host.failures.empty());
    EXPECT_NE(host.failures[0].find("SIM_SOPT1.OSC32KSEL = 1 selects a reserved source"),
              std::string::npos)
        << host.failures[0];
}

// ---- pulse counter ---------------------------------------------------------------------------

class LptmrPulseTest : public LptmrTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: the port registers written next sit behind clock
        // gates that it opens.
        LptmrTest::SetUp();
        write(kPortcPcr5, 3u << 8);   // PTC5: LPTMR0_ALT2
        write(kPortaPcr19, 6u << 8);  // PTA19: LPTMR0_ALT1
    }
};

struct EdgeCase {
    const char* name;
    uint32_t tpp;
    int counted_on;  // the level an edge must go to, to count
};

class LptmrEdgeTest : public LptmrPulseTest, public ::testing::WithParamInterface<EdgeCase> {};

// CMR is 2, so edges 1 and 2 read back as counts, and the third matches, raises the line and
// returns the count to 0.
TEST_P(LptmrEdgeTest, WithoutTheFilterEachActiveEdgeCountsAtOnce) {
    const int idle = 1 - GetParam().counted_on;
    // The pin is parked at its inactive level before the timer is enabled, so the first counted
    // change is a real edge.
    input(PTC5, idle, ms(1));
    write(kPsr, pcs(1) | kPbyp);
    write(kCmr, 2);
    write(kCsr, kTen | kTie | kTms | tps(2) | GetParam().tpp);
    for (int n = 1; n <= 3; ++n) {
        // The odd 1234 ps puts the edge off the LPO grid; the count must still be there at once,
        // without waiting for a clock.
        input(PTC5, 1 - idle, ms(10 * n) + 1234);
        EXPECT_EQ(latch(), n < 3 ? static_cast<uint32_t>(n) : 0u) << n;
        EXPECT_EQ(host.irq_on(kIrq), n == 3) << n;
        input(PTC5, idle, ms(10 * n + 5));  // the inactive edge does not count
        EXPECT_EQ(latch(), n < 3 ? static_cast<uint32_t>(n) : 0u) << n;
        // If this pin counted as well, the next round's latch would be one too high.
        input(PTA19, n % 2, ms(10 * n + 6));  // ALT1: not the selected input
    }
    EXPECT_EQ(next(), mcu::Peripheral::kNever) << "nothing happens on its own";
}

INSTANTIATE_TEST_SUITE_P(Polarity, LptmrEdgeTest,
                         ::testing::Values(EdgeCase{"rising", 0, 1}, EdgeCase{"falling", kTpp, 0}),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             return info.param.name;
                         });

TEST_F(LptmrPulseTest, TheGlitchFilterPassesALevelHeldFor2PowPrescaleClockEdges) {
    write(kPsr, pcs(1) | prescale(1));  // two rising edges of the LPO
    write(kCmr, 1);
    write(kCsr, kTen | kTie | kTms | tps(2));
    input(PTC5, 1, ms(10) + kMs / 2);
    // The level changes at 10.5 ms and must be seen at the edges of 11 and 12 ms.
    EXPECT_EQ(next(), ms(12));
    input(PTC5, 0, ms(11) + kMs / 2);  // a glitch: gone before the second edge
    EXPECT_EQ(next(), mcu::Peripheral::kNever);
    run_to(ms(15));
    EXPECT_EQ(latch(), 0u);

    input(PTC5, 1, ms(20) + kMs / 2);
    run_to(ms(22) - 1);
    EXPECT_EQ(latch(), 0u);
    run_to(ms(22));
    EXPECT_EQ(latch(), 1u);
    // A change exactly on an edge is not seen by that edge: those at 31 and 32 ms count. The low
    // level has to be recognised too, or the next high would be no new edge.
    input(PTC5, 0, ms(30));  // the falling edge passes the filter too, and counts nothing
    EXPECT_EQ(next(), ms(32));
    run_to(ms(40));
    input(PTC5, 1, ms(40) + 1);
    run_to(ms(42));
    EXPECT_TRUE(host.irq_on(kIrq));  // the second recognised rising edge: CMR 1 matches
    EXPECT_EQ(latch(), 0u);
}

// Edges are judged against the level found at enable, so a high pin has to fall and rise again
// before it counts.
TEST_F(LptmrPulseTest, AnInputAlreadyActiveAtEnableIsNoEdge) {
    input(PTC5, 1, ms(1));
    write(kPsr, pcs(1) | kPbyp);
    write(kCmr, 5);
    write(kCsr, kTen | kTms | tps(2));
    EXPECT_EQ(latch(), 0u);
    input(PTC5, 0, ms(2));
    input(PTC5, 1, ms(3));
    EXPECT_EQ(latch(), 1u);
}

// ---- resets ----------------------------------------------------------------------------------

TEST_F(LptmrTest, OnlyAPowerOnResetResetsIt) {
    lpo_tick(999);
    // The watchdog left running from reset resets the chip at about 1.19 s.
    run_to(ms(1001));
    EXPECT_TRUE(host.irq_on(kIrq));
    // The host only records the watchdog's request; the chip is not reset until the test calls
    // chip.reset().
    run_to(ms(1300));
    ASSERT_EQ(host.resets.size(), 1u);
    chip.reset();
    EXPECT_FALSE(host.irq_on(kIrq)) << "the NVIC's lines go down with the chip reset";
    // No time passes, but the models get to run, and the timer, whose TCF and TIE survived, drives
    // its line again.
    run_for(0);
    EXPECT_TRUE(host.irq_on(kIrq)) << "and the LPTMR's comes back up";
    set_bits(kScgc5, 1u << 0);
    EXPECT_EQ(read(kCsr), kTen | kTie | kTcf);
    write(kCsr, kTen | kTie | kTcf);
    // The match at 1001 ms plus 1000 clocks: the reset neither stopped nor shifted the count.
    EXPECT_EQ(next(), ms(2001)) << "still counting on the same grid";

    chip.reset();  // a power-on reset
    set_bits(kScgc5, 1u << 0);
    EXPECT_EQ(read(kCsr), 0u);
    EXPECT_EQ(next(), mcu::Peripheral::kNever);
}

}  // namespace
}  // namespace k66f_test
