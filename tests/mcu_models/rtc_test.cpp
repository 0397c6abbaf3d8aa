// RTC: the power-on state, the 32 kHz oscillator's start-up, TSR's increments from TPR's bit
// 14, the alarm, overflow and time-invalid flags, the seconds interrupt, the write rules (TCE,
// the lock register, WAR and RAR), the VBAT domain's resets and ERCLK32K for the LPTMR.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kRtc = 0x4003D000;
constexpr uint32_t kTsr = kRtc + 0x00, kTpr = kRtc + 0x04, kTar = kRtc + 0x08, kTcr = kRtc + 0x0C,
                   kCr = kRtc + 0x10, kSr = kRtc + 0x14, kLr = kRtc + 0x18, kIer = kRtc + 0x1C,
                   kWar = kRtc + 0x800, kRar = kRtc + 0x804;
constexpr uint32_t kSwr = 1u << 0, kUm = 1u << 3, kOsce = 1u << 8, kClko = 1u << 9;
constexpr uint32_t kTif = 1u << 0, kTof = 1u << 1, kTaf = 1u << 2, kTce = 1u << 4;
constexpr uint32_t kTcl = 1u << 3, kCrl = 1u << 4, kSrl = 1u << 5, kLrl = 1u << 6;
constexpr uint32_t kTiie = 1u << 0, kToie = 1u << 1, kTaie = 1u << 2, kTsie = 1u << 4;
constexpr int kIrq = 46, kSecondsIrq = 47;
constexpr uint32_t kHz = 32768;
constexpr Picos kStartup = 1000 * kMs;  // the datasheet's crystal start-up

class RtcTest : public ChipTest {
protected:
    void SetUp() override {
        open_gates();
        set_bits(kScgc6, 1u << 29);
    }
    Picos next() { return at(kRtc)->next_event(); }
    // The oscillator switched on at t = 0 runs from kStartup; cycle n of it ends at osc(n).
    static Picos osc(uint64_t n) { return kStartup + cycles(n, kHz); }
    // Oscillator on, its start-up waited for, then the time set and the counter enabled at
    // the oscillator's first clock, so the counter's clocks are the oscillator's.
    void start_counting(uint32_t tsr, uint32_t tpr = 0) {
        write(kCr, kOsce);
        run_to(kStartup);
        write(kTpr, tpr);
        write(kTsr, tsr);
        write(kSr, kTce);
    }
};

TEST_F(RtcTest, PowerOnLeavesTheTimeInvalidAndTheInterruptUp) {
    run_for(0);
    EXPECT_EQ(read(kSr), kTif);
    EXPECT_EQ(read(kIer), kTiie | kToie | kTaie);
    EXPECT_EQ(read(kLr), 0xFFu);
    EXPECT_EQ(read(kCr), 0u);
    EXPECT_EQ(read(kWar), 0xFFu);
    EXPECT_EQ(read(kRar), 0xFFu);
    EXPECT_TRUE(host.irq_on(kIrq));  // TIF with TIIE
    write(kTpr, 0x1234);
    EXPECT_EQ(read(kTpr), 0u) << "the counter reads 0 while the time is invalid";
    write(kTsr, 1000);  // writing TSR makes the time valid
    EXPECT_EQ(read(kSr), 0u);
    EXPECT_FALSE(host.irq_on(kIrq));
    EXPECT_EQ(read(kTsr), 1000u);
    EXPECT_EQ(read(kTpr), 0x1234u);
}

TEST_F(RtcTest, TheCounterWaitsForTheOscillatorsStartUp) {
    write(kCr, kOsce);
    write(kTsr, 100);
    write(kSr, kTce);
    EXPECT_EQ(next(), kStartup);
    run_to(kStartup);
    EXPECT_EQ(read(kTpr), 0u);
    run_to(osc(1) - 1);
    EXPECT_EQ(read(kTpr), 0u);
    run_to(osc(1));
    EXPECT_EQ(read(kTpr), 1u);
    run_to(osc(kHz) - 1);
    EXPECT_EQ(read(kTsr), 100u);
    EXPECT_EQ(read(kTpr), 0x7FFFu);
    run_to(osc(kHz));
    EXPECT_EQ(read(kTsr), 101u);
    EXPECT_EQ(read(kTpr), 0x8000u);
}

TEST_F(RtcTest, APolledCounterValueChangingIsAnEvent) {
    // A loop reading the same TPR or TSR again and again must not be jumped past the moment
    // the value changes: no flag tells of it.
    start_counting(40, 0x7000);
    run_to(osc(10) + 5);
    EXPECT_EQ(next(), mcu::Peripheral::kNever);
    EXPECT_EQ(read(kTpr), 0x700Au);
    EXPECT_EQ(next(), osc(11));
    run_to(osc(11));
    EXPECT_EQ(next(), mcu::Peripheral::kNever) << "once changed, until read again";
    EXPECT_EQ(read(kTsr), 40u);
    EXPECT_EQ(next(), osc(0x1000));
}

TEST_F(RtcTest, WithoutTheOscillatorNothingCounts) {
    write(kTsr, 7);
    write(kSr, kTce);
    run_for(5000 * kMs);
    EXPECT_EQ(read(kTsr), 7u);
    EXPECT_EQ(read(kTpr), 0u);
    EXPECT_EQ(next(), mcu::Peripheral::kNever);
}

struct PrescalerCase {
    uint32_t tpr;
    uint64_t clocks;  // to the first increment of TSR
};

class RtcPrescalerTest : public RtcTest, public ::testing::WithParamInterface<PrescalerCase> {};

TEST_P(RtcPrescalerTest, TsrIncrementsWhenTprBit14Falls) {
    start_counting(50, GetParam().tpr);
    run_to(osc(GetParam().clocks) - 1);
    EXPECT_EQ(read(kTsr), 50u);
    run_to(osc(GetParam().clocks));
    EXPECT_EQ(read(kTsr), 51u);
    EXPECT_EQ(read(kTpr) & 0x7FFFu, 0u);
    run_to(osc(GetParam().clocks + kHz));
    EXPECT_EQ(read(kTsr), 52u) << "then every 32768 clocks";
}

INSTANTIATE_TEST_SUITE_P(Tpr, RtcPrescalerTest,
                         ::testing::Values(PrescalerCase{0x0000, 32768},
                                           PrescalerCase{0x3FFF, 16385},
                                           PrescalerCase{0x4000, 16384}, PrescalerCase{0x7FFF, 1},
                                           PrescalerCase{0x8000, 32768},
                                           PrescalerCase{0xC000, 16384}, PrescalerCase{0xFFFF, 1}));

TEST_F(RtcTest, TsrAndTprAreReadOnlyWhileTheCounterIsEnabled) {
    start_counting(10);
    run_to(osc(100));
    write(kTsr, 5);
    write(kTpr, 0);
    EXPECT_EQ(read(kTsr), 10u);
    EXPECT_EQ(read(kTpr), 100u);
    write(kSr, 0);  // disabled: the count stays where it is and may be written
    run_to(osc(200));
    EXPECT_EQ(read(kTpr), 100u);
    write(kTsr, 5);
    write(kTpr, 0x7FF0);
    EXPECT_EQ(read(kTsr), 5u);
    write(kSr, kTce);
    run_to(osc(200 + 16));
    EXPECT_EQ(read(kTsr), 6u);
}

TEST_F(RtcTest, AlarmFlagSetsAsTsrIncrementsFromTar) {
    start_counting(10);
    write(kTar, 12);
    EXPECT_EQ(next(), osc(3 * kHz));
    run_to(osc(2 * kHz));
    EXPECT_EQ(read(kTsr), 12u);
    EXPECT_EQ(read(kSr) & kTaf, 0u) << "TSR equal to TAR is not yet the alarm";
    run_to(osc(3 * kHz) - 1);
    EXPECT_FALSE(host.irq_on(kIrq));
    run_to(osc(3 * kHz));
    EXPECT_EQ(read(kSr), kTce | kTaf);
    EXPECT_TRUE(host.irq_on(kIrq));  // TAIE is set from reset
    write(kTar, 12);                 // writing TAR clears TAF
    EXPECT_EQ(read(kSr), kTce);
    EXPECT_FALSE(host.irq_on(kIrq));
    EXPECT_EQ(next(), mcu::Peripheral::kNever) << "TAR is behind TSR: no alarm until overflow";
}

TEST_F(RtcTest, AlarmWithoutTaieSetsOnlyTheFlag) {
    start_counting(0);
    write(kIer, kTiie | kToie);
    write(kTar, 0);
    run_to(osc(kHz));
    EXPECT_EQ(read(kSr) & kTaf, kTaf);
    EXPECT_FALSE(host.irq_on(kIrq));
    write(kIer, kTiie | kToie | kTaie);
    EXPECT_TRUE(host.irq_on(kIrq));
}

TEST_F(RtcTest, OverflowSetsTofAndStopsTheCounterUntilTsrIsWritten) {
    start_counting(0xFFFFFFFFu);
    EXPECT_EQ(next(), osc(kHz));
    run_to(osc(kHz));
    EXPECT_EQ(read(kSr), kTce | kTof);
    EXPECT_TRUE(host.irq_on(kIrq));
    EXPECT_EQ(read(kTsr), 0u);
    run_for(3000 * kMs);
    EXPECT_EQ(read(kTsr), 0u);
    EXPECT_EQ(read(kTpr), 0u);
    write(kTsr, 1);  // ignored: the counter is enabled
    EXPECT_EQ(read(kSr), kTce | kTof);
    write(kSr, 0);
    write(kTsr, 1);
    EXPECT_EQ(read(kSr), 0u);
    EXPECT_FALSE(host.irq_on(kIrq));
    EXPECT_EQ(read(kTsr), 1u);
}

TEST_F(RtcTest, TheSecondsInterruptIsAPulseAtEachIncrement) {
    start_counting(0);
    write(kIer, kTsie);
    for (uint64_t s = 1; s <= 3; ++s) {
        EXPECT_EQ(next(), osc(s * kHz)) << s;
        run_to(osc(s * kHz) - 1);
        EXPECT_FALSE(host.irq_on(kSecondsIrq)) << s;
        run_to(osc(s * kHz));
        EXPECT_TRUE(host.irq_on(kSecondsIrq)) << s;
        EXPECT_EQ(next(), osc(s * kHz + 1)) << s;
        run_to(osc(s * kHz + 1));
        EXPECT_FALSE(host.irq_on(kSecondsIrq)) << s;
    }
    write(kIer, 0);
    EXPECT_EQ(next(), mcu::Peripheral::kNever);
}

TEST_F(RtcTest, SoftwareResetInvalidatesTheTimeAndStopsTheOscillator) {
    start_counting(1234);
    write(kLr, 0xFFu & ~kTcl);
    run_to(osc(5 * kHz));
    write(kCr, kSwr | kOsce);
    EXPECT_EQ(read(kCr), kSwr) << "the oscillator enable is reset too";
    EXPECT_EQ(read(kSr), kTif);
    EXPECT_EQ(read(kLr), 0xFFu);
    EXPECT_EQ(read(kTsr), 0u);
    write(kCr, 0);
    write(kTsr, 1);
    write(kSr, kTce);
    run_for(5000 * kMs);
    EXPECT_EQ(read(kTsr), 1u) << "nothing counts until OSCE is set again";
}

TEST_F(RtcTest, LockBitsOnlyClearAndBlockTheirRegisters) {
    write(kLr, 0xFFu & ~(kSrl | kCrl | kTcl));
    EXPECT_EQ(read(kLr), 0xFFu & ~(kSrl | kCrl | kTcl));
    write(kTsr, 5);
    write(kSr, kTce);  // SR locked
    EXPECT_EQ(read(kSr), 0u);
    write(kCr, kOsce);  // CR locked
    EXPECT_EQ(read(kCr), 0u);
    write(kTcr, 0x10);  // TCR locked: ignored, so no compensation to refuse
    EXPECT_EQ(read(kTcr), 0u);
    EXPECT_TRUE(host.failures.empty());
    write(kLr, 0xFFu);  // lock bits do not set again
    EXPECT_EQ(read(kLr), 0xFFu & ~(kSrl | kCrl | kTcl));
    write(kLr, 0xFFu & ~(kSrl | kCrl | kTcl | kLrl));
    write(kLr, 0);  // LR locked itself
    EXPECT_EQ(read(kLr), 0xFFu & ~(kSrl | kCrl | kTcl | kLrl));
}

TEST_F(RtcTest, UpdateModeLetsALockedSrTakeTceOnlyWhileTheCounterIsOffOrTheTimeInvalid) {
    write(kCr, kUm | kOsce);
    write(kLr, 0xFFu & ~kSrl);
    write(kSr, kTce);  // time invalid: allowed
    EXPECT_EQ(read(kSr), kTif | kTce);
    write(kSr, 0);
    EXPECT_EQ(read(kSr), kTif);
    write(kTsr, 3);
    write(kSr, kTce);  // counter off: allowed
    EXPECT_EQ(read(kSr), kTce);
    write(kSr, 0);  // counting with a valid time: refused
    EXPECT_EQ(read(kSr), kTce);
}

TEST_F(RtcTest, WarAndRarBlockSingleRegistersUntilTheChipResets) {
    write(kTsr, 5);
    write(kWar, 0xFFu & ~1u);  // TSRW
    write(kTsr, 9);
    EXPECT_EQ(read(kTsr), 5u);
    write(kWar, 0xFFu);  // bits only clear
    EXPECT_EQ(read(kWar), 0xFEu);
    write(kRar, 0xFFu & ~1u);  // TSRR
    EXPECT_EQ(read(kTsr), 0u);
    EXPECT_EQ(read(kTar), 0u);
    write(kTar, 77);
    EXPECT_EQ(read(kTar), 77u) << "other registers as usual";
    write(kCr, kSwr);  // the software reset leaves WAR and RAR
    write(kCr, 0);
    EXPECT_EQ(read(kWar), 0xFEu);
    EXPECT_EQ(read(kRar), 0xFEu);
}

TEST_F(RtcTest, AWatchdogResetKeepsTheTimeAPowerOnResetDoesNot) {
    write(kCr, kOsce);
    write(kTsr, 500);
    write(kSr, kTce);
    write(kWar, 0xFFu & ~1u);
    write(kIer, kTsie);
    run_to(1300 * kMs);  // the watchdog, left running, resets the chip at about 1.19 s
    ASSERT_EQ(host.resets.size(), 1u);
    chip.reset();
    set_bits(kScgc6, 1u << 29);
    EXPECT_EQ(read(kWar), 0xFFu) << "WAR belongs to the chip's reset";
    EXPECT_EQ(read(kSr), kTce);
    EXPECT_EQ(read(kCr), kOsce);
    EXPECT_EQ(read(kIer), kTsie);
    run_to(osc(kHz) - 1);
    EXPECT_EQ(read(kTsr), 500u);
    run_to(osc(kHz));
    EXPECT_EQ(read(kTsr), 501u);
    EXPECT_TRUE(host.irq_on(kSecondsIrq));

    chip.reset();  // power-on
    set_bits(kScgc6, 1u << 29);
    EXPECT_EQ(read(kSr), kTif);
    EXPECT_EQ(read(kCr), 0u);
    EXPECT_EQ(read(kTsr), 0u);
    EXPECT_FALSE(host.irq_on(kSecondsIrq));
}

TEST_F(RtcTest, TheClockGateGatesRegistersNotTheTime) {
    start_counting(20);
    write(kScgc6, read(kScgc6) & ~(1u << 29));
    uint32_t v = 0;
    EXPECT_EQ(try_read(kTsr, v), mcu::Access::kBusFault);
    run_to(osc(3 * kHz));
    set_bits(kScgc6, 1u << 29);
    EXPECT_EQ(read(kTsr), 23u);
}

struct RtcFieldCase {
    const char* name;
    uint32_t address;
    uint32_t value;
    const char* message;
};

class RtcUnmodelledTest : public RtcTest, public ::testing::WithParamInterface<RtcFieldCase> {};

TEST_P(RtcUnmodelledTest, EndsTheRunNamingIt) {
    write(GetParam().address, GetParam().value);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RtcUnmodelledTest,
    ::testing::Values(RtcFieldCase{"compensation", kTcr, 0x0510,
                                   "the program set RTC.TCR.TCR (time compensation), which the "
                                   "emulated K66F does not model"},
                      RtcFieldCase{"wakeup_pin", kCr, 1u << 1,
                                   "the program set RTC.CR.WPE (the wakeup pin), which the "
                                   "emulated K66F does not model"},
                      RtcFieldCase{"wakeup_pin_on", kIer, 0x87,
                                   "the program set RTC.IER.WPON (the wakeup pin), which the "
                                   "emulated K66F does not model"}),
    [](const ::testing::TestParamInfo<RtcFieldCase>& info) { return info.param.name; });

TEST_F(RtcTest, AnIntervalAloneWithoutCompensationIsAccepted) {
    write(kTcr, 0x0500);  // CIR without TCR changes nothing
    EXPECT_TRUE(host.failures.empty());
    EXPECT_EQ(read(kTcr), 0x0500u);
}

// ---- ERCLK32K for the LPTMR ------------------------------------------------------------------

constexpr uint32_t kLptmrCsr = 0x40040000, kLptmrPsr = 0x40040004, kLptmrCmr = 0x40040008;
constexpr uint32_t kSopt1 = 0x40047000;

TEST_F(RtcTest, TheLptmrCountsTheRtcOscillatorOnceItRunsAndWhileClkoLetsItOut) {
    set_bits(kScgc5, 1u << 0);
    write(kSopt1, 0x80000000u | 2u << 18);  // ERCLK32K: the RTC oscillator
    write(kLptmrPsr, 0x2u | 0x4u);          // PCS 2, bypass
    write(kLptmrCmr, 9);
    write(kLptmrCsr, 0x41);  // TEN, TIE
    EXPECT_EQ(at(kLptmrCsr)->next_event(), mcu::Peripheral::kNever);
    write(kCr, kOsce);
    // Counting starts with the oscillator: ten increments after the synchroniser's clock.
    EXPECT_EQ(at(kLptmrCsr)->next_event(), osc(11));
    run_to(osc(11));
    EXPECT_TRUE(host.irq_on(58));

    write(kLptmrCsr, 0xC1);     // clear TCF
    write(kCr, kOsce | kClko);  // the clock no longer leaves the RTC
    EXPECT_EQ(at(kLptmrCsr)->next_event(), mcu::Peripheral::kNever);
    write(kCr, kOsce);
    EXPECT_EQ(at(kLptmrCsr)->next_event(), osc(11 + 10));
}

}  // namespace
}  // namespace k66f_test
