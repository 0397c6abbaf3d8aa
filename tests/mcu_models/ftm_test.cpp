// FTM0-FTM3: counting (up, up-down, prescaler, clock sources), edge-aligned, centre-aligned and
// combined PWM with their exact edges, complementary pairs with dead time, output mask,
// polarity, software output control and initialization, the reload rules of the buffered
// registers without and with FTMEN (LDOK, the software trigger and its loading points),
// write protection, input capture, output compare, the quadrature decoder, flags and
// interrupts, and loud failures for the fields left out.
#include "../../sim/mcu/k66f/ftm.h"

#include <utility>
#include <vector>

#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kFtm0 = 0x40038000, kFtm1 = 0x40039000, kFtm2 = 0x4003A000, kFtm3 = 0x400B9000;
constexpr uint32_t kSc = 0x00, kCnt = 0x04, kMod = 0x08, kCntin = 0x4C, kStatus = 0x50,
                   kMode = 0x54, kSync = 0x58, kOutinit = 0x5C, kOutmask = 0x60, kCombine = 0x64,
                   kDeadtime = 0x68, kExttrig = 0x6C, kPol = 0x70, kFms = 0x74, kFltctrl = 0x7C,
                   kQdctrl = 0x80, kConf = 0x84, kSynconf = 0x8C, kInvctrl = 0x90, kSwoctrl = 0x94,
                   kPwmload = 0x98;
constexpr uint32_t csc(unsigned n) {
    return 0x0C + 8 * n;
}
constexpr uint32_t cv(unsigned n) {
    return 0x10 + 8 * n;
}
// SC
constexpr uint32_t kTof = 0x80, kToie = 0x40, kCpwms = 0x20;
constexpr uint32_t clks(uint32_t v) {
    return v << 3;
}
// CnSC
constexpr uint32_t kChf = 0x80, kChie = 0x40, kMsb = 0x20, kMsa = 0x10, kElsb = 0x08, kElsa = 0x04,
                   kDma = 0x01;
// MODE
constexpr uint32_t kWpdis = 0x04, kInit = 0x02, kFtmen = 0x01;
// SYNC
constexpr uint32_t kSwsync = 0x80, kCntmax = 0x02, kCntmin = 0x01;
// SYNCONF
constexpr uint32_t kSwrstcnt = 1u << 8, kSwwrbuf = 1u << 9, kSyncmode = 1u << 7;
// QDCTRL
constexpr uint32_t kQuadmode = 0x08, kQuadir = 0x04, kTofdir = 0x02, kQuaden = 0x01;

constexpr int kFtm0Irq = 42;

// Bus cycle at which most tests start the counter.
constexpr uint64_t kStart = 1000;

class FtmTest : public ChipTest {
protected:
    void SetUp() override {
        open_gates();
        set_bits(kScgc6, 7u << 24);  // FTM0-2
        set_bits(kScgc3, 1u << 25);  // FTM3
    }

    // Bus (system clock) cycle n at the reset clock, which runs from time 0.
    static Picos bus(uint64_t n) { return cycles(n, kResetClockHz); }
    uint32_t ftm(uint32_t base, uint32_t offset) { return read(base + offset); }
    void ftm(uint32_t base, uint32_t offset, uint32_t value) { write(base + offset, value); }
    void mux(PinName pin, unsigned alt) {
        write(0x40049000 + 0x1000 * (pin / 32) + 4 * (pin % 32), alt << 8);
    }
    // Starts FTM0's counter on the system clock (prescaler 2^ps) at bus cycle `at`.
    void start(uint32_t extra_sc = 0, unsigned ps = 0, uint64_t at = kStart) {
        run_to(bus(at));
        ftm(kFtm0, kSc, clks(1) | ps | extra_sc);
    }
    // Every drive change at `pins` up to `until`, in order, with the time it happened.
    struct Change {
        PinName pin;
        int level;
        Picos t;
        bool operator==(const Change& o) const {
            return pin == o.pin && level == o.level && t == o.t;
        }
    };
    std::vector<Change> changes(std::vector<PinName> pins, Picos until) {
        std::vector<Change> out;
        std::vector<int> last;
        for (PinName p : pins) {
            last.push_back(host.driven[p]);
        }
        auto look = [&] {
            for (size_t i = 0; i < pins.size(); ++i) {
                if (host.driven[pins[i]] != last[i]) {
                    last[i] = host.driven[pins[i]];
                    out.push_back({pins[i], last[i], host.time});
                }
            }
        };
        for (;;) {
            const Picos next = next_event();
            if (next > until) {
                break;
            }
            host.time = std::max(host.time, next);
            advance(host.time);
            look();
        }
        host.time = until;
        advance(until);
        look();
        return out;
    }
    std::vector<Change> changes(PinName pin, Picos until) {
        return changes(std::vector<PinName>{pin}, until);
    }
    // A change of `pin` to `level` at bus cycle kStart + tick (prescaler 1).
    static Change at(PinName pin, int level, uint64_t tick) {
        return {pin, level, bus(kStart + tick)};
    }
    k66f::Ftm& model(uint32_t base) { return *dynamic_cast<k66f::Ftm*>(ChipTest::at(base)); }
};

// ---- edge-aligned PWM ------------------------------------------------------------------

struct EpwmCase {
    const char* name;
    uint32_t els;
    std::vector<std::pair<int, uint64_t>> edges;  // level, tick
};

class EpwmTest : public FtmTest, public ::testing::WithParamInterface<EpwmCase> {};

// MOD 99, C0V 30: period MOD - CNTIN + 1 = 100 ticks; the output is set at the reload and
// cleared at the match (high-true), or the reverse (low-true). The output starts low and
// follows from the first event.
TEST_P(EpwmTest, PeriodIsModPlusOneAndTheDutyCnv) {
    mux(PTC1, 4);  // FTM0_CH0
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(0), 30);
    ftm(kFtm0, csc(0), kMsb | GetParam().els);
    EXPECT_EQ(host.driven[PTC1], 0);
    start();
    std::vector<Change> expected;
    for (const auto& [level, tick] : GetParam().edges) {
        expected.push_back(at(PTC1, level, tick));
    }
    EXPECT_EQ(changes(PTC1, bus(kStart + 331)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Polarities, EpwmTest,
    ::testing::Values(
        EpwmCase{"high_true", kElsb, {{1, 100}, {0, 130}, {1, 200}, {0, 230}, {1, 300}, {0, 330}}},
        EpwmCase{"low_true",
                 kElsb | kElsa,
                 {{1, 30}, {0, 100}, {1, 130}, {0, 200}, {1, 230}, {0, 300}, {1, 330}}}),
    [](const ::testing::TestParamInfo<EpwmCase>& info) { return info.param.name; });

TEST_F(FtmTest, TheChannelPinIsOnlyDrivenWhileMuxedToTheChannel) {
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(0), 30);
    ftm(kFtm0, csc(0), kMsb | kElsb);
    start();
    run_to(bus(kStart + 110));
    EXPECT_EQ(host.driven[PTC1], -1);
    mux(PTC1, 4);
    EXPECT_EQ(host.driven[PTC1], 1);  // the level the channel has now
    mux(PTC1, 1);
    EXPECT_EQ(host.driven[PTC1], -1);
}

TEST_F(FtmTest, PrescalerDividesTheCounterClock) {
    mux(PTC1, 4);
    ftm(kFtm0, kMod, 9);
    ftm(kFtm0, cv(0), 4);
    ftm(kFtm0, csc(0), kMsb | kElsb);
    start(0, 3);  // /8
    const std::vector<Change> c = changes(PTC1, bus(kStart + 8 * 20));
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].t, bus(kStart + 8 * 10));
    EXPECT_EQ(c[1].t, bus(kStart + 8 * 14));
    EXPECT_EQ(c[2].t, bus(kStart + 8 * 20));
    EXPECT_EQ(ftm(kFtm0, kCnt), 0u);
    run_to(bus(kStart + 8 * 23 + 7));
    EXPECT_EQ(ftm(kFtm0, kCnt), 3u);
}

// CNTIN 50, MOD 99: periods of MOD - CNTIN + 1 = 50 ticks. The counter starts at 0, below
// CNTIN: it counts up to MOD first (the match at 70 on the way changes nothing), then reloads.
TEST_F(FtmTest, CntinStartsEveryPeriodAfterTheFirstReload) {
    mux(PTC1, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, kCntin, 50);
    ftm(kFtm0, cv(0), 70);
    ftm(kFtm0, csc(0), kMsb | kElsb);
    start();
    EXPECT_EQ(changes(PTC1, bus(kStart + 171)),
              (std::vector<Change>{at(PTC1, 1, 100), at(PTC1, 0, 120), at(PTC1, 1, 150),
                                   at(PTC1, 0, 170)}));
    EXPECT_EQ(ftm(kFtm0, kCnt), 71u);
    ftm(kFtm0, kCnt, 0);  // any write loads CNTIN
    EXPECT_EQ(ftm(kFtm0, kCnt), 50u);
}

TEST_F(FtmTest, ZeroAndFullDutyHaveNoEdgesInThePeriod) {
    mux(PTC1, 4);
    mux(PTC2, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(0), 0);    // CnV = CNTIN: 0 %
    ftm(kFtm0, cv(1), 100);  // CnV > MOD: 100 %
    ftm(kFtm0, csc(0), kMsb | kElsb);
    ftm(kFtm0, csc(1), kMsb | kElsb);
    start();
    const std::vector<Change> c = changes({PTC1, PTC2}, bus(kStart + 1000));
    EXPECT_EQ(c, (std::vector<Change>{at(PTC2, 1, 100)}));
}

// ---- centre-aligned PWM ----------------------------------------------------------------

// Up-down counting: period 2 x (MOD - CNTIN), the pulse 2 x (CnV - CNTIN) wide, centred on the
// counter's bottom; TOF when the counter turns at MOD.
TEST_F(FtmTest, CentreAlignedPwmPeriodIsTwiceModAndThePulseTwiceCnv) {
    mux(PTC2, 4);  // FTM0_CH1
    ftm(kFtm0, kMod, 50);
    ftm(kFtm0, cv(1), 20);
    ftm(kFtm0, csc(1), kElsb);
    start(kCpwms);
    EXPECT_EQ(changes(PTC2, bus(kStart + 281)),
              (std::vector<Change>{at(PTC2, 1, 80), at(PTC2, 0, 120), at(PTC2, 1, 180),
                                   at(PTC2, 0, 220), at(PTC2, 1, 280)}));
    // The counter went 0..50 up, 49..1 down, 0.. up again: tick 281 is 19 counting down.
    EXPECT_EQ(ftm(kFtm0, kCnt), 19u);
}

TEST_F(FtmTest, UpDownCountingSetsTofWhenTheCounterLeavesMod) {
    ftm(kFtm0, kMod, 50);
    start(kCpwms);
    run_to(bus(kStart + 50));
    EXPECT_EQ(ftm(kFtm0, kSc) & kTof, 0u);
    EXPECT_EQ(model(kFtm0).next_event(), bus(kStart + 51));
    run_to(bus(kStart + 51));
    EXPECT_NE(ftm(kFtm0, kSc) & kTof, 0u);
    EXPECT_EQ(ftm(kFtm0, kCnt), 49u);
}

// ---- reload rules ----------------------------------------------------------------------

// Without FTMEN a running PWM takes a new CnV and MOD at the next reload, never mid-period.
TEST_F(FtmTest, LegacyBuffersLoadAtTheReload) {
    mux(PTC1, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(0), 30);
    ftm(kFtm0, csc(0), kMsb | kElsb);
    start();
    run_to(bus(kStart + 110));
    ftm(kFtm0, cv(0), 60);
    ftm(kFtm0, kMod, 49);
    EXPECT_EQ(ftm(kFtm0, cv(0)), 60u);  // the buffer reads back
    // The period running keeps CnV 30 (falls at 130); from the reload at 200 MOD is 49 and
    // CnV 60 > MOD: 100 %.
    EXPECT_EQ(changes(PTC1, bus(kStart + 300)),
              (std::vector<Change>{at(PTC1, 0, 130), at(PTC1, 1, 200)}));
    EXPECT_EQ(ftm(kFtm0, kCnt), 0u);  // 300 = 200 + 2 x 50
}

TEST_F(FtmTest, LegacyOutputCompareTakesCnvAtTheNextCount) {
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(0), 80);
    ftm(kFtm0, csc(0), kMsa);  // software compare: the flag only
    start();
    run_to(bus(kStart + 10));
    ftm(kFtm0, cv(0), 20);
    run_to(bus(kStart + 19));
    EXPECT_EQ(ftm(kFtm0, csc(0)) & kChf, 0u);
    run_to(bus(kStart + 20));
    EXPECT_NE(ftm(kFtm0, csc(0)) & kChf, 0u);
}

TEST_F(FtmTest, AStoppedCounterTakesModAndCnvAtOnce) {
    ftm(kFtm0, kMod, 99);
    start();
    run_to(bus(kStart + 10));
    ftm(kFtm0, kSc, 0);  // stop at 10
    ftm(kFtm0, kMod, 19);
    ftm(kFtm0, kSc, clks(1));
    run_to(bus(kStart + 10 + 10));
    EXPECT_EQ(ftm(kFtm0, kSc) & kTof, kTof);  // 10 -> 19 -> 0: the new MOD at once
}

class FtmenTest : public FtmTest {
protected:
    // FTMEN with enhanced synchronization by the software trigger, EPWM on FTM0 CH0 at
    // MOD 99, C0V 30, SYNCEN on pair 0.
    void SetUp() override {
        FtmTest::SetUp();
        mux(PTC1, 4);
        ftm(kFtm0, kMode, kWpdis | kFtmen);
        ftm(kFtm0, kSynconf, kSyncmode | kSwwrbuf);
        ftm(kFtm0, kCombine, 0x20);  // SYNCEN0
        ftm(kFtm0, kMod, 99);
        ftm(kFtm0, cv(0), 30);
        ftm(kFtm0, csc(0), kMsb | kElsb);
        start();
    }
    // The ticks of the falling edges (the end of each pulse) up to `until`.
    std::vector<uint64_t> falls(uint64_t until) {
        std::vector<uint64_t> out;
        for (const Change& c : changes(PTC1, bus(kStart + until))) {
            if (c.level == 0) {
                for (uint64_t tick = 0; tick <= until; ++tick) {
                    if (bus(kStart + tick) == c.t) {
                        out.push_back(tick);
                    }
                }
            }
        }
        return out;
    }
};

TEST_F(FtmenTest, BuffersWaitForASynchronization) {
    run_to(bus(kStart + 110));
    ftm(kFtm0, cv(0), 60);
    ftm(kFtm0, kMod, 49);
    EXPECT_EQ(falls(350), (std::vector<uint64_t>{130, 230, 330}));  // no reload loads them
}

TEST_F(FtmenTest, SoftwareTriggerLoadsAtTheSelectedLoadingPoint) {
    ftm(kFtm0, kSync, kCntmin);
    run_to(bus(kStart + 110));
    ftm(kFtm0, cv(0), 60);
    run_to(bus(kStart + 310));
    ftm(kFtm0, kSync, kCntmin | kSwsync);
    EXPECT_EQ(falls(399), (std::vector<uint64_t>{330}));
    EXPECT_EQ(ftm(kFtm0, kSync) & kSwsync, kSwsync);  // waiting for the loading point
    EXPECT_EQ(falls(470), (std::vector<uint64_t>{460}));
    EXPECT_EQ(ftm(kFtm0, kSync) & kSwsync, 0u);
}

TEST_F(FtmenTest, CntmaxLoadsWhenTheCounterReachesMod) {
    ftm(kFtm0, kSync, kCntmax);
    run_to(bus(kStart + 110));
    ftm(kFtm0, kMod, 149);
    ftm(kFtm0, kSync, kCntmax | kSwsync);
    run_to(bus(kStart + 199));  // the counter reaches MOD 99: MOD 149 from here
    EXPECT_EQ(ftm(kFtm0, kSync) & kSwsync, 0u);
    run_to(bus(kStart + 200));
    EXPECT_EQ(ftm(kFtm0, kCnt), 100u);
    run_to(bus(kStart + 250));
    EXPECT_EQ(ftm(kFtm0, kCnt), 0u);
}

TEST_F(FtmenTest, SwrstcntReloadsTheCounterAndTheBuffersAtTheTrigger) {
    ftm(kFtm0, kSynconf, kSyncmode | kSwwrbuf | kSwrstcnt);
    run_to(bus(kStart + 150));
    ftm(kFtm0, kMod, 49);
    ftm(kFtm0, cv(0), 10);
    ftm(kFtm0, kSync, kSwsync);
    EXPECT_EQ(ftm(kFtm0, kSync) & kSwsync, 0u);
    EXPECT_EQ(ftm(kFtm0, kCnt), 0u);
    EXPECT_EQ(falls(225), (std::vector<uint64_t>{160, 210}));
}

TEST_F(FtmenTest, LdokLoadsAtEveryReload) {
    run_to(bus(kStart + 110));
    ftm(kFtm0, cv(0), 60);
    ftm(kFtm0, kPwmload, 1u << 9);
    EXPECT_EQ(falls(270), (std::vector<uint64_t>{130, 260}));
}

TEST_F(FtmenTest, LdokLoadsAtAMatchOfASelectedChannel) {
    ftm(kFtm0, cv(2), 50);     // pair 1 has no SYNCEN: C2V is taken at once
    ftm(kFtm0, csc(2), kMsa);  // channel 2 only matches
    run_to(bus(kStart + 110));
    ftm(kFtm0, kMod, 79);
    ftm(kFtm0, kPwmload, (1u << 9) | 0x04);  // LDOK, CH2SEL
    run_to(bus(kStart + 150));               // C2V match at 150 loads MOD 79
    run_to(bus(kStart + 180));
    EXPECT_EQ(ftm(kFtm0, kCnt), 0u);  // reloaded after 79
}

// ---- write protection ------------------------------------------------------------------

TEST_F(FtmTest, WriteProtectionKeepsProtectedFieldsUntilLifted) {
    ftm(kFtm0, kFms, 0x40);  // WPEN
    EXPECT_EQ(ftm(kFtm0, kMode) & kWpdis, 0u);
    ftm(kFtm0, kSc, kToie | clks(1) | 3);
    EXPECT_EQ(ftm(kFtm0, kSc), kToie);  // CLKS and PS kept, TOIE taken
    ftm(kFtm0, kPol, 1);
    EXPECT_EQ(ftm(kFtm0, kPol), 0u);
    ftm(kFtm0, kMode, kWpdis);  // without reading WPEN first: still protected
    EXPECT_EQ(ftm(kFtm0, kMode) & kWpdis, 0u);
    EXPECT_EQ(ftm(kFtm0, kFms) & 0x40, 0x40u);
    ftm(kFtm0, kMode, kWpdis);
    EXPECT_EQ(ftm(kFtm0, kMode) & kWpdis, kWpdis);
    EXPECT_EQ(ftm(kFtm0, kFms) & 0x40, 0u);
    ftm(kFtm0, kSc, clks(1) | 3);
    EXPECT_EQ(ftm(kFtm0, kSc), clks(1) | 3);
}

// ---- combined and complementary outputs ------------------------------------------------

TEST_F(FtmTest, CombinedPairIsHighBetweenTheTwoMatches) {
    mux(PTC1, 4);
    mux(PTC2, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, kCombine, 0x01);  // COMBINE0: channel 1 follows channel 0
    ftm(kFtm0, cv(0), 20);
    ftm(kFtm0, cv(1), 60);
    ftm(kFtm0, csc(0), kElsb);
    ftm(kFtm0, csc(1), kElsb);
    start();
    EXPECT_EQ(changes({PTC1, PTC2}, bus(kStart + 161)),
              (std::vector<Change>{at(PTC1, 1, 20), at(PTC2, 1, 20), at(PTC1, 0, 60),
                                   at(PTC2, 0, 60), at(PTC1, 1, 120), at(PTC2, 1, 120),
                                   at(PTC1, 0, 160), at(PTC2, 0, 160)}));
}

// Complementary pair with 5 system clocks of dead time: each output's rising edge waits 5
// clocks after the other's falling edge.
TEST_F(FtmTest, ComplementaryPairWithDeadTime) {
    mux(PTC1, 4);
    mux(PTC2, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, kCombine, 0x13);  // COMBINE0, COMP0, DTEN0
    ftm(kFtm0, kDeadtime, 5);
    ftm(kFtm0, cv(0), 20);
    ftm(kFtm0, cv(1), 60);
    ftm(kFtm0, csc(0), kElsb);
    ftm(kFtm0, csc(1), kElsb);
    start();
    run_to(bus(kStart + 100));
    EXPECT_EQ(changes({PTC1, PTC2}, bus(kStart + 200)),
              (std::vector<Change>{at(PTC2, 0, 120), at(PTC1, 1, 125), at(PTC1, 0, 160),
                                   at(PTC2, 1, 165)}));
}

TEST_F(FtmTest, DeadTimePrescalerAndAPulseShorterThanTheDeadTime) {
    mux(PTC1, 4);
    mux(PTC2, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, kCombine, 0x13);
    ftm(kFtm0, kDeadtime, (2u << 6) | 3);  // 3 x 4 = 12 clocks
    ftm(kFtm0, cv(0), 20);
    ftm(kFtm0, cv(1), 30);  // channel 0 high for 10 < 12: it never rises
    ftm(kFtm0, csc(0), kElsb);
    ftm(kFtm0, csc(1), kElsb);
    start();
    run_to(bus(kStart + 100));
    EXPECT_EQ(changes({PTC1, PTC2}, bus(kStart + 200)),
              (std::vector<Change>{at(PTC2, 0, 120), at(PTC2, 1, 142)}));
}

TEST_F(FtmTest, InvertingSwapsTheComplementaryOutputs) {
    mux(PTC1, 4);
    mux(PTC2, 4);
    ftm(kFtm0, kMode, kWpdis | kFtmen);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, kCombine, 0x03);
    ftm(kFtm0, cv(0), 20);
    ftm(kFtm0, cv(1), 60);
    ftm(kFtm0, csc(0), kElsb);
    ftm(kFtm0, csc(1), kElsb);
    start();
    run_to(bus(kStart + 40));
    EXPECT_EQ(host.driven[PTC1], 1);
    EXPECT_EQ(host.driven[PTC2], 0);
    ftm(kFtm0, kInvctrl, 1);  // INV0EN, taken at once (SYNCONF.INVC = 0)
    EXPECT_EQ(host.driven[PTC1], 0);
    EXPECT_EQ(host.driven[PTC2], 1);
}

// ---- output mask, polarity, software control, initialization ---------------------------

TEST_F(FtmTest, PolarityMaskAndSoftwareControlAct) {
    mux(PTC1, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(0), 30);
    ftm(kFtm0, csc(0), kMsb | kElsb);
    start();
    run_to(bus(kStart + 110));
    EXPECT_EQ(host.driven[PTC1], 1);
    ftm(kFtm0, kPol, 1);  // active low
    EXPECT_EQ(host.driven[PTC1], 0);
    ftm(kFtm0, kOutmask, 1);  // inactive state: high with POL0
    EXPECT_EQ(host.driven[PTC1], 1);
    run_to(bus(kStart + 250));
    EXPECT_EQ(host.driven[PTC1], 1);
    ftm(kFtm0, kOutmask, 0);
    ftm(kFtm0, kPol, 0);
    EXPECT_EQ(host.driven[PTC1], 0);       // 250: after the match
    ftm(kFtm0, kSwoctrl, (1u << 8) | 1u);  // CH0OC, CH0OCV = 1
    EXPECT_EQ(host.driven[PTC1], 1);
    EXPECT_TRUE(changes(PTC1, bus(kStart + 500)).empty());
}

TEST_F(FtmTest, OutputMaskWaitsForTheTriggerWithSynchom) {
    mux(PTC1, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(0), 30);
    ftm(kFtm0, csc(0), kMsb | kElsb);
    ftm(kFtm0, kSync, 0x08);  // SYNCHOM
    start();
    run_to(bus(kStart + 110));
    ftm(kFtm0, kOutmask, 1);
    EXPECT_EQ(host.driven[PTC1], 1);
    ftm(kFtm0, kSync, 0x08 | kSwsync);
    EXPECT_EQ(host.driven[PTC1], 0);
}

TEST_F(FtmTest, InitLoadsOutinitAndCompareTogglesFromThere) {
    mux(PTC1, 4);
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(0), 40);
    ftm(kFtm0, csc(0), kMsa | kElsa);  // toggle on match
    ftm(kFtm0, kOutinit, 1);
    ftm(kFtm0, kMode, kWpdis | kInit);
    EXPECT_EQ(host.driven[PTC1], 1);
    EXPECT_EQ(ftm(kFtm0, kMode) & kInit, 0u);
    start();
    // Toggle at every match: period 2 x (MOD + 1).
    EXPECT_EQ(changes(PTC1, bus(kStart + 340)),
              (std::vector<Change>{at(PTC1, 0, 40), at(PTC1, 1, 140), at(PTC1, 0, 240),
                                   at(PTC1, 1, 340)}));
}

// ---- flags and interrupts --------------------------------------------------------------

TEST_F(FtmTest, TofRaisesTheInterruptAndClearsOnlyAfterARead) {
    ftm(kFtm0, kMod, 99);
    start(kToie);
    EXPECT_EQ(model(kFtm0).next_event(), bus(kStart + 100));
    run_to(bus(kStart + 100));
    EXPECT_TRUE(host.irq_on(kFtm0Irq));
    ftm(kFtm0, kSc, kToie | clks(1));  // no read first: stays
    EXPECT_TRUE(host.irq_on(kFtm0Irq));
    const uint32_t sc = ftm(kFtm0, kSc);
    EXPECT_EQ(sc & kTof, kTof);
    ftm(kFtm0, kSc, sc & ~kTof);
    EXPECT_FALSE(host.irq_on(kFtm0Irq));
    EXPECT_EQ(model(kFtm0).next_event(), bus(kStart + 200));
}

TEST_F(FtmTest, NumtofSetsTofAtEveryNthOverflow) {
    ftm(kFtm0, kMod, 9);
    ftm(kFtm0, kConf, 2);  // every third overflow
    start();
    std::vector<uint64_t> tofs;
    for (uint64_t tick = 1; tick <= 100; ++tick) {
        run_to(bus(kStart + tick));
        const uint32_t sc = ftm(kFtm0, kSc);
        if ((sc & kTof) != 0) {
            tofs.push_back(tick);
            ftm(kFtm0, kSc, sc & ~kTof);
        }
    }
    EXPECT_EQ(tofs, (std::vector<uint64_t>{10, 40, 70, 100}));
}

TEST_F(FtmTest, ChannelFlagClearsThroughStatusAfterARead) {
    ftm(kFtm0, kMod, 99);
    ftm(kFtm0, cv(3), 7);
    ftm(kFtm0, csc(3), kMsa | kChie);
    start();
    run_to(bus(kStart + 7));
    EXPECT_TRUE(host.irq_on(kFtm0Irq));
    ftm(kFtm0, kStatus, 0);  // not read yet
    EXPECT_TRUE(host.irq_on(kFtm0Irq));
    EXPECT_EQ(ftm(kFtm0, kStatus), 0x08u);
    ftm(kFtm0, kStatus, 0);
    EXPECT_FALSE(host.irq_on(kFtm0Irq));
    EXPECT_EQ(ftm(kFtm0, csc(3)) & kChf, 0u);
}

// ---- input capture ---------------------------------------------------------------------

TEST_F(FtmTest, InputCaptureTakesTheCounterAtTheSelectedEdges) {
    mux(PTC3, 4);  // FTM0_CH2
    ftm(kFtm0, kMod, 0xFFFF);
    ftm(kFtm0, csc(2), kElsa | kChie);  // rising edges
    start(0, 2);                        // /4
    auto edge = [&](int level, uint64_t at) {
        run_to(bus(kStart + at));
        host.world[PTC3] = level;
        chip.pin_changed(PTC3, level);
    };
    edge(1, 4 * 123 + 2);
    EXPECT_EQ(ftm(kFtm0, cv(2)), 123u);
    EXPECT_TRUE(host.irq_on(kFtm0Irq));
    ftm(kFtm0, cv(2), 5);  // writes are ignored in input capture
    EXPECT_EQ(ftm(kFtm0, cv(2)), 123u);
    edge(0, 4 * 200);  // falling: not selected
    EXPECT_EQ(ftm(kFtm0, cv(2)), 123u);
    ftm(kFtm0, csc(2), kElsa | kElsb);  // both edges
    edge(1, 4 * 300);
    EXPECT_EQ(ftm(kFtm0, cv(2)), 300u);
    edge(0, 4 * 1234 + 3);
    EXPECT_EQ(ftm(kFtm0, cv(2)), 1234u);
    EXPECT_EQ(host.driven[PTC3], -1);  // an input: never driven
}

// ---- quadrature decoder ----------------------------------------------------------------

class QuadTest : public FtmTest {
protected:
    void SetUp() override {
        FtmTest::SetUp();
        mux(PTA12, 7);  // FTM1_QD_PHA
        mux(PTA13, 7);  // FTM1_QD_PHB
        ftm(kFtm1, kMod, 99);
        ftm(kFtm1, kSc, clks(1));
    }
    void drive(PinName pin, int level) {
        host.time += kUs;
        host.world[pin] = level;
        chip.pin_changed(pin, level);
    }
    // One full cycle of the two phases, A leading B (forwards) or B leading A.
    void cycle(bool forwards) {
        const PinName lead = forwards ? PTA12 : PTA13;
        const PinName lag = forwards ? PTA13 : PTA12;
        drive(lead, 1);
        drive(lag, 1);
        drive(lead, 0);
        drive(lag, 0);
    }
};

TEST_F(QuadTest, PhaseEncodingCountsEveryEdgeBothWaysAndWraps) {
    ftm(kFtm1, kQdctrl, kQuaden);
    for (int i = 0; i < 3; ++i) {
        cycle(true);
    }
    EXPECT_EQ(ftm(kFtm1, kCnt), 12u);
    EXPECT_EQ(ftm(kFtm1, kQdctrl) & kQuadir, kQuadir);
    EXPECT_EQ(ftm(kFtm1, kSc) & kTof, 0u);
    for (int i = 0; i < 4; ++i) {
        cycle(false);
    }
    EXPECT_EQ(ftm(kFtm1, kCnt), 96u);  // 12 - 16 through CNTIN -> MOD
    EXPECT_EQ(ftm(kFtm1, kQdctrl) & (kQuadir | kTofdir), 0u);
    EXPECT_EQ(ftm(kFtm1, kSc) & kTof, kTof);
}

TEST_F(QuadTest, CountAndDirectionEncodingCountsPhaseARisingEdges) {
    ftm(kFtm1, kQdctrl, kQuaden | kQuadmode);
    drive(PTA13, 1);  // up
    for (int i = 0; i < 5; ++i) {
        drive(PTA12, 1);
        drive(PTA12, 0);
    }
    EXPECT_EQ(ftm(kFtm1, kCnt), 5u);
    drive(PTA13, 0);  // down
    for (int i = 0; i < 7; ++i) {
        drive(PTA12, 1);
        drive(PTA12, 0);
    }
    EXPECT_EQ(ftm(kFtm1, kCnt), 98u);
    EXPECT_EQ(ftm(kFtm1, kQdctrl) & (kQuadir | kTofdir), 0u);
}

TEST_F(QuadTest, PhasePolarityReversesTheDirection) {
    ftm(kFtm1, kQdctrl, kQuaden | 0x20);  // PHAPOL
    cycle(true);
    EXPECT_EQ(ftm(kFtm1, kCnt), 96u);
}

// ---- clocks and gates ------------------------------------------------------------------

TEST_F(FtmTest, FixedFrequencyClockIsMcgffclk) {
    ftm(kFtm0, kMod, 31);
    ftm(kFtm0, kSc, clks(2));  // MCGFFCLK: the slow IRC, 32768 Hz at reset
    EXPECT_EQ(model(kFtm0).next_event(), cycles(32, 32768));
}

TEST_F(FtmTest, ExternalClockCountsRisingEdgesOfTheSelectedClkinPin) {
    mux(PTA19, 4);                   // FTM_CLKIN1
    set_bits(0x4004800C, 1u << 24);  // SIM_SOPT4.FTM0CLKSEL: CLKIN1
    ftm(kFtm0, kMod, 3);
    ftm(kFtm0, kSc, clks(3));
    for (int i = 0; i < 4; ++i) {
        host.time += kUs;
        host.world[PTA19] = 1;
        chip.pin_changed(PTA19, 1);
        EXPECT_EQ(ftm(kFtm0, kCnt), static_cast<uint32_t>((i + 1) % 4));
        host.world[PTA19] = 0;
        chip.pin_changed(PTA19, 0);
    }
    EXPECT_EQ(ftm(kFtm0, kSc) & kTof, kTof);
    EXPECT_EQ(model(kFtm0).next_event(), mcu::Peripheral::kNever);
}

TEST_F(FtmTest, Ftm2OpensThroughEitherGate) {
    write(kScgc6, read(kScgc6) & ~(1u << 26));
    uint32_t v = 0;
    EXPECT_EQ(try_read(kFtm2 + kMod, v), mcu::Access::kBusFault);
    set_bits(kScgc3, 1u << 24);
    EXPECT_EQ(try_read(kFtm2 + kMod, v), mcu::Access::kOk);
}

TEST_F(FtmTest, TwoChannelFtmsHaveNoRegistersForChannelsTwoToSeven) {
    uint32_t v = 0;
    EXPECT_EQ(try_read(kFtm1 + csc(2), v), mcu::Access::kUnclaimed);
    EXPECT_EQ(try_read(kFtm3 + csc(7), v), mcu::Access::kOk);
    EXPECT_EQ(ChipTest::at(kFtm2)->register_name(cv(1)), "FTM2.C1V");
    EXPECT_EQ(ChipTest::at(kFtm3)->register_name(kPwmload), "FTM3.PWMLOAD");
}

TEST_F(FtmTest, InitializationTriggerTimesAreTheReloads) {
    ftm(kFtm0, kMod, 99);
    start();
    EXPECT_EQ(model(kFtm0).next_init_trigger(bus(kStart)), mcu::Peripheral::kNever);
    ftm(kFtm0, kExttrig, 0x40);  // INITTRIGEN
    EXPECT_EQ(model(kFtm0).next_init_trigger(bus(kStart)), bus(kStart + 100));
    EXPECT_EQ(model(kFtm0).next_init_trigger(bus(kStart + 100)), bus(kStart + 200));
    EXPECT_EQ(model(kFtm0).next_init_trigger(bus(kStart + 250)), bus(kStart + 300));
}

// ---- what the model leaves out ---------------------------------------------------------

struct LeftOut {
    const char* name;
    uint32_t address;
    uint32_t value;
    const char* message;
};

class FtmLeftOutTest : public FtmTest, public ::testing::WithParamInterface<LeftOut> {};

TEST_P(FtmLeftOutTest, EndsTheRunNamingTheField) {
    write(GetParam().address, GetParam().value);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], std::string("the program set ") + GetParam().message +
                                    ", which the emulated K66F does not model");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FtmLeftOutTest,
    ::testing::Values(
        LeftOut{"fault_mode", kFtm3 + kMode, kWpdis | (1u << 5),
                "FTM3.MODE.FAULTM (fault control)"},
        LeftOut{"fault_input", kFtm0 + kFltctrl, 0x1, "FTM0.FLTCTRL.FAULT0EN (fault inputs)"},
        LeftOut{"hardware_trigger", kFtm0 + kSync, 0x10,
                "FTM0.SYNC.TRIG0 (PWM synchronization by hardware trigger 0)"},
        LeftOut{"channel_trigger", kFtm0 + kExttrig, 0x10,
                "FTM0.EXTTRIG.CH0TRIG (channel match triggers to other modules)"},
        LeftOut{"dual_edge_capture", kFtm1 + kCombine, 0x04,
                "FTM1.COMBINE.DECAPEN (dual edge capture)"},
        LeftOut{"no_decoder", kFtm0 + kQdctrl, kQuaden,
                "FTM0.QDCTRL.QUADEN (a quadrature decoder, which only FTM1 and FTM2 have)"},
        LeftOut{"global_time_base", kFtm2 + kConf, 1u << 9,
                "FTM2.CONF.GTBEEN (the global time base input)"},
        LeftOut{"output_modulation", 0x4004801C, 1u << 16,
                "SIM.SOPT8.FTM0OCH0SRC (an FTM channel output modulated by FTM1 channel 1)"},
        LeftOut{"complement_alone", kFtm0 + kCombine, 0x0200,
                "FTM0.COMBINE.COMP1 without COMBINE1 (complementary outputs outside combine "
                "mode)"}),
    [](const ::testing::TestParamInfo<LeftOut>& info) { return info.param.name; });

TEST_F(FtmTest, ACaptureInputFromAComparatorEndsTheRun) {
    set_bits(0x4004800C, 1u << 18);  // SIM_SOPT4.FTM1CH0SRC = CMP0
    ftm(kFtm1, csc(0), kElsa);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find("SIM.SOPT4.FTM1CH0SRC"), std::string::npos);
}

}  // namespace
}  // namespace k66f_test
