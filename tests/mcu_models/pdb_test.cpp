// PDB0 and the ADCs' hardware trigger: pre-trigger delays with every prescaler, bypass and
// back-to-back, the counter's period in one-shot and continuous mode, the delay interrupt,
// the load rules of the buffered registers, sequence errors, PIT channels as trigger inputs,
// SC1B/RB, and loud failures for the inputs and outputs the model leaves out.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

// Programs the PDB through its registers and judges it mostly by its effect on the ADCs: when a
// pin was sampled, which result register filled, and which flags and interrupt lines went up. The
// fixture arms both ADCs for hardware triggers with a fixed conversion length; configure() then
// fills and loads the PDB's buffered registers, and software_trigger() starts the count. Expected
// times are bus cycles counted from t = 0, with count 0 starting at kTrigger + 1. A load needs
// PDBEN, so the order of enable, buffer writes and LDOK matters throughout.
constexpr uint32_t kPdb = 0x40036000;
constexpr uint32_t kSc = kPdb + 0x000, kMod = kPdb + 0x004, kCnt = kPdb + 0x008,
                   kIdly = kPdb + 0x00C;
// Each channel has a block of 0x28 bytes, so chc1(1) is kPdb + 0x38 and chdly(1, 0) is kPdb +
// 0x40.
constexpr uint32_t chc1(unsigned n) {
    return kPdb + 0x010 + 0x28 * n;
}
constexpr uint32_t chs(unsigned n) {
    return chc1(n) + 0x4;
}
constexpr uint32_t chdly(unsigned n, unsigned m) {
    return chc1(n) + 0x8 + 4 * m;
}
// SC
constexpr uint32_t kPdbeie = 1u << 17, kSwtrig = 1u << 16, kPdben = 1u << 7, kPdbif = 1u << 6,
                   kPdbie = 1u << 5, kCont = 1u << 1, kLdok = 1u << 0;
// When LDOK moves the buffers into use: 0 at once, 1 at the end of the period, 2 at a trigger, 3
// at whichever of the two comes first.
constexpr uint32_t ldmod(uint32_t v) {
    return v << 18;
}
// The count period is the product of this power of two and MULT's factor: prescaler(2) | mult(3)
// gives 4 x 40 = 160 bus clocks a count.
constexpr uint32_t prescaler(uint32_t v) {
    return v << 12;
}
constexpr uint32_t trgsel(uint32_t v) {
    return v << 8;
}
constexpr uint32_t mult(uint32_t v) {
    return v << 2;
}
// With this selection SWTRIG starts the counter; the tests further down choose 6 for PIT channel 2
// and 8 for FTM0.
constexpr uint32_t kSoftware = trgsel(15);
// CHnC1 for pre-trigger m
constexpr uint32_t en(unsigned m) {
    return 1u << m;
}
// Set, the pre-trigger waits for its delay; clear, it bypasses the delay.
constexpr uint32_t tos(unsigned m) {
    return 1u << (8 + m);
}
constexpr uint32_t bb(unsigned m) {
    return 1u << (16 + m);
}
// The same bit positions as bb(), but in CHnS rather than CHnC1. The sequence error flags sit in
// the low bits of CHnS: 0x1 for pre-trigger 0 and 0x2 for pre-trigger 1.
constexpr uint32_t cf(unsigned m) {
    return 1u << (16 + m);
}

constexpr uint32_t kAdc0 = 0x4003B000, kAdc1 = 0x400BB000;
constexpr uint32_t kSc1a = 0x00, kSc1b = 0x04, kCfg1 = 0x08, kRa = 0x10, kRb = 0x14, kSc2 = 0x20;
// The values pair up across registers: COCO and AIEN belong to SC1A and SC1B, ADACT and ADTRG to
// SC2.
constexpr uint32_t kCoco = 0x80, kAien = 0x40, kAdact = 0x80, kAdtrg = 0x40;

constexpr int kPdbIrq = 52, kAdc0Irq = 39, kAdc1Irq = 73;

// Bus cycle of the software trigger in most tests: the counter starts one cycle later.
constexpr uint64_t kTrigger = 1000;

class PdbTest : public ChipTest {
protected:
    void SetUp() override {
        open_gates();
        set_bits(kScgc6, 1u << 22);                                  // PDB
        // Each input has its own constant, so a result shows which channel was converted.
        host.analog[PTB2] = [](Picos) { return uint16_t{0x1234}; };  // ADC0_SE12
        host.analog[PTB3] = [](Picos) { return uint16_t{0x5678}; };  // ADC0_SE13
        host.analog[PTB6] = [](Picos) { return uint16_t{0x9ABC}; };  // ADC1_SE12
        for (uint32_t adc : {kAdc0, kAdc1}) {
            write(adc + kCfg1, 0x0C);  // 16-bit, bus clock: 3 + 25 ADCK + 5 bus = 33 bus clocks
            // ADTRG has to be set before SC1A is written; otherwise the write of the channel
            // number would itself start a conversion.
            write(adc + kSc2, kAdtrg);
            write(adc + kSc1a, 12);
        }
        write(kAdc0 + kSc1b, 13);
    }

    static Picos bus(uint64_t n) { return cycles(n, kResetClockHz); }
    // A conversion from its trigger to COCO, and to the moment its sample is taken.
    static Picos conversion() { return cycles(33, kResetClockHz); }
    // The sample is taken 12 of the 33 clocks into the conversion. Adding times that were
    // converted from cycles separately can be off by rounding, which is why sample times are
    // mostly compared within 3 ps.
    static Picos to_sample() { return cycles(12, kResetClockHz); }

    // Enables the PDB with `sc`, loads MOD, IDLY and the delays of channel 0, and sets
    // channel 0's pre-trigger controls.
    void configure(uint32_t sc, uint32_t mod, uint32_t idly, uint32_t dly0, uint32_t dly1,
                   uint32_t c1) {
        write(kSc, sc | kPdben);
        write(kMod, mod);
        write(kIdly, idly);
        write(chdly(0, 0), dly0);
        write(chdly(0, 1), dly1);
        write(chc1(0), c1);
        // MOD, IDLY and the delays wait in buffers until this write. With LDMOD 0 in `sc` they are
        // in use at once, before any trigger.
        write(kSc, sc | kPdben | kLdok);
    }
    // SWTRIG at bus cycle `c`.
    void software_trigger(uint64_t c = kTrigger) {
        run_to(bus(c));
        // Writing SC back as read keeps the configuration. A pending PDBIF is read as 1 and
        // written as 1, which leaves it set.
        write(kSc, read(kSc) | kSwtrig);
    }
    // The times ADC inputs were sampled at `pin`.
    std::vector<Picos> samples_at(PinName pin) const {
        // host.samples mixes all pins as pairs of pin and time; filtering keeps the order in which
        // they were recorded.
        std::vector<Picos> t;
        for (const auto& s : host.samples) {
            if (s.first == pin) {
                t.push_back(s.second);
            }
        }
        return t;
    }
    uint32_t adc0(uint32_t reg) { return read(kAdc0 + reg); }
};

// ---- delays ------------------------------------------------------------------------------------

struct DelayCase {
    const char* what;
    uint32_t prescaler;
    uint32_t mult;
    uint32_t delay;
    bool tos;
    // Traced for by4x40: 5 counts of 160 clocks plus the starting clock make 801, so the
    // conversion begins at bus cycle 1801.
    uint64_t at;  // bus cycles after the trigger
};

class PdbDelayTest : public PdbTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(PdbDelayTest, PreTriggerStartsTheConversionAfterItsDelay) {
    const DelayCase& c = GetParam();
    // MOD and IDLY are at their maximum, so neither the period's end nor the delay interrupt can
    // come before the pre-trigger.
    configure(kSoftware | prescaler(c.prescaler) | mult(c.mult), 0xFFFF, 0xFFFF, c.delay, 0,
              en(0) | (c.tos ? tos(0) : 0));
    software_trigger();
    const Picos due = bus(kTrigger + c.at);
    EXPECT_EQ(next_event(), due) << "nothing ticked: the core is told the exact time";

    run_to(due - 1);
    // ADACT must still be clear one picosecond early, which pins the start to the exact cycle.
    EXPECT_EQ(adc0(kSc2) & kAdact, 0u);
    EXPECT_EQ(read(chs(0)), 0u);
    run_to(due);
    EXPECT_EQ(adc0(kSc2) & kAdact, kAdact);
    EXPECT_EQ(read(chs(0)), c.tos ? cf(0) : 0u) << "CF marks a delay reached, not a bypass";
    run_to(due + conversion() + 3);
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco);
    EXPECT_EQ(adc0(kRa), 0x1234u);
    const std::vector<Picos> t = samples_at(PTB2);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NEAR(static_cast<double>(t[0]), static_cast<double>(due + to_sample()), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Prescalers, PdbDelayTest,
    ::testing::Values(
        // The counter starts one bus clock after the trigger; count k lasts one prescaled
        // period of 2^PRESCALER * (1, 10, 20, 40) bus clocks.
        DelayCase{"by1", 0, 0, 100, true, 1 + 100}, DelayCase{"zero_delay", 0, 0, 0, true, 1},
        DelayCase{"by8", 3, 0, 10, true, 1 + 10 * 8}, DelayCase{"by10", 0, 1, 7, true, 1 + 7 * 10},
        DelayCase{"by4x40", 2, 3, 5, true, 1 + 5 * 160},
        DelayCase{"by128x20", 7, 2, 3, true, 1 + 3 * 2560},
        // TOS = 0: one bus clock after the trigger, whatever the delay.
        DelayCase{"bypass", 3, 3, 500, false, 1}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.what; });

// ---- the counter --------------------------------------------------------------------------------

TEST_F(PdbTest, OneShotCountsToModOnceAndStopsAtZero) {
    // One bus clock a count, so count k starts at cycle 1001 + k: IDLY is reached at 1061, MOD at
    // 1100, and the counter is back at 0 at 1101.
    configure(kSoftware | kPdbie, 99, 60, 20, 0, en(0) | tos(0));
    software_trigger();
    run_to(bus(kTrigger + 1 + 50));
    EXPECT_EQ(read(kCnt), 50u);
    run_to(bus(kTrigger + 1 + 60) - 1);
    EXPECT_EQ(read(kSc) & kPdbif, 0u);
    EXPECT_FALSE(host.irq_on(kPdbIrq));
    run_to(bus(kTrigger + 1 + 60));
    EXPECT_EQ(read(kSc) & kPdbif, kPdbif) << "PDBIF at CNT == IDLY";
    EXPECT_TRUE(host.irq_on(kPdbIrq));
    run_to(bus(kTrigger + 1 + 99));
    EXPECT_EQ(read(kCnt), 99u);
    run_to(bus(kTrigger + 1 + 100));
    EXPECT_EQ(read(kCnt), 0u);
    EXPECT_EQ(at(kPdb)->next_event(), mcu::Peripheral::kNever) << "stopped until a trigger";
    run_to(bus(kTrigger + 1000));
    EXPECT_EQ(samples_at(PTB2).size(), 1u);

    // A flag cleared by writing 0 survives a read-modify-write of SC, which is what
    // software_trigger() relies on.
    write(kSc, read(kSc) | kPdbif);  // writing 1 leaves the flag
    EXPECT_EQ(read(kSc) & kPdbif, kPdbif);
    write(kSc, read(kSc) & ~kPdbif);  // writing 0 clears it
    EXPECT_EQ(read(kSc) & kPdbif, 0u);
    EXPECT_FALSE(host.irq_on(kPdbIrq));
}

TEST_F(PdbTest, ContinuousModeRepeatsEveryModPlusOneCounts) {
    // Counts of 8 bus clocks, period 25 counts = 200 bus clocks; the conversion takes 33.
    configure(kSoftware | kCont | prescaler(3), 24, 10, 2, 0, en(0) | tos(0));
    software_trigger();
    // Five whole periods and half of the sixth. The pre-trigger comes 16 clocks into each, so the
    // sixth sample has been taken as well.
    run_to(bus(kTrigger + 1 + 5 * 200 + 100));
    const std::vector<Picos> t = samples_at(PTB2);
    ASSERT_EQ(t.size(), 6u);
    for (size_t k = 0; k < t.size(); ++k) {
        // Both sides subtract two absolute times, so rounding falls out alike and the comparison
        // can be exact; bus(200 * k) alone might differ by a picosecond.
        EXPECT_EQ(t[k] - t[0], bus(kTrigger + 1 + 16 + 200 * k) - bus(kTrigger + 1 + 16)) << k;
    }
    // 100 clocks into the period at 8 clocks a count is count 12, the fraction dropped.
    EXPECT_EQ(read(kCnt), 100u / 8);
    EXPECT_EQ(read(chs(0)), cf(0)) << "no sequence error: each conversion ended in time";
}

TEST_F(PdbTest, TriggerDuringACountRestartsIt) {
    configure(kSoftware, 99, 0xFFFF, 50, 0, en(0) | tos(0));
    software_trigger();
    // The first count would have reached its delay at cycle 1051. The trigger at 1030 starts it
    // over, which moves the pre-trigger to 1081.
    software_trigger(kTrigger + 30);
    EXPECT_EQ(read(kCnt), 0u);
    run_to(bus(kTrigger + 30 + 1 + 50) - 1);
    EXPECT_TRUE(samples_at(PTB2).empty()) << "the first count never reached its delay";
    // Twenty clocks are enough for the sample, due 12 clocks after the pre-trigger.
    run_to(bus(kTrigger + 30 + 1 + 50 + 20));
    EXPECT_EQ(samples_at(PTB2).size(), 1u);
}

TEST_F(PdbTest, DisabledPdbIgnoresTheSoftwareTriggerAndStopsTheCounter) {
    configure(kSoftware | kCont, 99, 0xFFFF, 10, 0, en(0) | tos(0));
    write(kSc, kSoftware | kCont | kSwtrig);  // PDBEN = 0
    EXPECT_EQ(at(kPdb)->next_event(), mcu::Peripheral::kNever);
    software_trigger();
    EXPECT_EQ(at(kPdb)->next_event(), mcu::Peripheral::kNever);
    write(kSc, kSoftware | kCont | kPdben);
    software_trigger(kTrigger + 10);
    run_to(bus(kTrigger + 50));
    // The one conversion began at cycle 1021 and took its sample at 1033. Stopping at 1050 comes
    // before the period's end at 1111, so no second one follows.
    write(kSc, kSoftware | kCont);
    EXPECT_EQ(read(kCnt), 0u);
    run_to(bus(kTrigger + 1000));
    EXPECT_EQ(samples_at(PTB2).size(), 1u);
}

// ---- load rules ---------------------------------------------------------------------------------

struct LoadCase {
    const char* what;
    uint32_t ldmod;
    bool by_trigger;  // the next event is a trigger (else the period's end)
    bool at_once;     // the new IDLY is in effect right after LDOK
    bool at_event;    // and after the event
};

class PdbLoadTest : public PdbTest, public ::testing::WithParamInterface<LoadCase> {};

// The new IDLY is loaded 20 counts into a period, then one event follows, either a trigger or the
// period's end. Reading IDLY shows the value in use, not the buffer, so it tells whether the load
// has happened.
TEST_P(PdbLoadTest, BuffersTakeEffectAsLdmodSays) {
    const LoadCase& c = GetParam();
    const uint32_t sc = kSoftware | kCont | ldmod(c.ldmod);
    configure(kSoftware | kCont, 99, 40, 0, 0, 0);
    // configure() loaded 40 with LDMOD 0. Only now is the mode under test chosen, without LDOK, so
    // nothing is loaded yet.
    write(kSc, sc | kPdben);
    software_trigger();
    run_to(bus(kTrigger + 1 + 20));
    write(kIdly, 70);
    EXPECT_EQ(read(kIdly), 40u) << "a write goes to the buffer";
    write(kSc, sc | kPdben | kLdok);
    EXPECT_EQ(read(kIdly), c.at_once ? 70u : 40u);
    EXPECT_EQ(read(kSc) & kLdok, c.at_once ? 0u : kLdok);
    if (!c.at_once) {
        // Had this write reached the buffer, the load at the event would bring 90 instead of 70.
        write(kIdly, 90);  // refused while LDOK waits
    }
    if (c.by_trigger) {
        // Cycle 1031 lies inside the running period, so this event cannot be mistaken for the
        // period's end at 1101.
        software_trigger(kTrigger + 1 + 30);
    } else {
        run_to(bus(kTrigger + 1 + 100));
    }
    EXPECT_EQ(read(kIdly), c.at_event ? 70u : 40u);
    EXPECT_EQ(read(kSc) & kLdok, c.at_event ? 0u : kLdok);
}

INSTANTIATE_TEST_SUITE_P(
    Ldmod, PdbLoadTest,
    ::testing::Values(LoadCase{"at_once", 0, false, true, true},
                      LoadCase{"at_end_by_end", 1, false, false, true},
                      LoadCase{"at_end_not_by_trigger", 1, true, false, false},
                      LoadCase{"at_trigger_not_by_end", 2, false, false, false},
                      LoadCase{"at_trigger_by_trigger", 2, true, false, true},
                      LoadCase{"either_by_end", 3, false, false, true},
                      LoadCase{"either_by_trigger", 3, true, false, true}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.what; });

TEST_F(PdbTest, LoadNeedsThePdbEnabledAndDisablingDropsIt) {
    write(kMod, 500);
    write(kSc, kSoftware | kLdok);  // PDBEN = 0: LDOK cannot be set
    EXPECT_EQ(read(kSc) & kLdok, 0u);
    EXPECT_EQ(read(kMod), 0xFFFFu) << "reset value, never loaded";

    // LDMOD 1 waits for the end of a period, and no count is running, so LDOK stays pending long
    // enough to be seen.
    write(kSc, kSoftware | kPdben | ldmod(1) | kLdok);  // set with PDBEN in one write
    EXPECT_EQ(read(kSc) & kLdok, kLdok);
    write(kSc, kSoftware | ldmod(1));
    EXPECT_EQ(read(kSc) & kLdok, 0u) << "cleared with PDBEN";
    EXPECT_EQ(read(kMod), 0xFFFFu);
    // MOD is not written again: disabling the PDB dropped the pending load, but the 500 stayed in
    // the buffer.
    write(kSc, kSoftware | kPdben | kLdok);
    EXPECT_EQ(read(kMod), 500u);
}

TEST_F(PdbTest, ModLoadedBelowTheCountEndsThePeriodAtTheNextCount) {
    configure(kSoftware | kCont | prescaler(2), 99, 0xFFFF, 0, 0, en(0) | tos(0));
    software_trigger();
    // One bus clock into count 60, with 4 clocks a count.
    run_to(bus(kTrigger + 1 + 4 * 60 + 1));
    write(kMod, 30);
    write(kSc, read(kSc) | kLdok);
    // The count has already passed the new MOD, and CNT reads no higher than MOD.
    EXPECT_EQ(read(kCnt), 30u);
    run_to(bus(kTrigger + 1 + 4 * 61) - 1);
    EXPECT_EQ(samples_at(PTB2).size(), 1u);
    run_to(bus(kTrigger + 1 + 4 * 61) + conversion());
    EXPECT_EQ(samples_at(PTB2).size(), 2u) << "count 0 of the next period";
    // The new period starts at count 61 and lasts MOD + 1 = 31 counts, so it ends 4 x 92 = 368
    // clocks after the counter started.
    EXPECT_EQ(at(kPdb)->next_event(), bus(kTrigger + 1 + 4 * (61 + 31)));
}

// ---- sequence errors ----------------------------------------------------------------------------

TEST_F(PdbTest, PreTriggerWhileTheAdcConvertsIsASequenceError) {
    // Pre-trigger 1 comes 10 bus clocks after pre-trigger 0, inside its 33-clock conversion.
    configure(kSoftware | kPdbeie, 99, 0xFFFF, 0, 10, en(0) | en(1) | tos(0) | tos(1));
    // AIEN is set for B alone. The conversion of A therefore ends silently, and an ADC0 interrupt
    // would mean that the refused trigger had converted after all.
    write(kAdc0 + kSc1b, kAien | 13);
    software_trigger();
    run_to(bus(kTrigger + 1 + 10) - 1);
    EXPECT_FALSE(host.irq_on(kPdbIrq));
    run_to(bus(kTrigger + 1 + 10));
    // CF1 is set together with ERR1: the delay was reached, even though the ADC was busy and took
    // nothing.
    EXPECT_EQ(read(chs(0)), cf(0) | cf(1) | 0x2u) << "ERR1";
    EXPECT_TRUE(host.irq_on(kPdbIrq)) << "PDBEIE";
    run_to(bus(kTrigger + 200));
    EXPECT_EQ(adc0(kSc1a) & kCoco, kCoco) << "the conversion under way goes on";
    EXPECT_EQ(adc0(kRa), 0x1234u);
    EXPECT_EQ(adc0(kSc1b) & kCoco, 0u) << "the refused trigger converts nothing";
    EXPECT_TRUE(samples_at(PTB3).empty());
    EXPECT_FALSE(host.irq_on(kAdc0Irq));

    write(chs(0), ~0x2u);  // ERR1 written 0: cleared; 1s leave the rest
    EXPECT_EQ(read(chs(0)), cf(0) | cf(1));
    EXPECT_FALSE(host.irq_on(kPdbIrq));
    write(chs(0), 0);
    EXPECT_EQ(read(chs(0)), 0u);
}

TEST_F(PdbTest, ContinuousPeriodShorterThanTheConversionLosesEveryOtherTrigger) {
    configure(kSoftware | kCont, 19, 0xFFFF, 0, 0, en(0) | tos(0));  // 20 bus clocks
    software_trigger();
    // Triggers fall at cycles 1001, 1021 and 1041, and the first conversion ends at 1034, so the
    // second trigger is refused and the third is accepted.
    run_to(bus(kTrigger + 1 + 20));
    EXPECT_EQ(read(chs(0)) & 0x3u, 0x1u);
    EXPECT_FALSE(host.irq_on(kPdbIrq)) << "PDBEIE clear: the flag only";
    // The error flag would otherwise stay set and hide whether the third trigger was accepted.
    write(chs(0), 0);
    run_to(bus(kTrigger + 1 + 40 + 15));  // the first conversion ended at 33: this one starts
    EXPECT_EQ(read(chs(0)) & 0x3u, 0u);
    EXPECT_EQ(samples_at(PTB2).size(), 2u);
}

// ---- the ADC's side -----------------------------------------------------------------------------

TEST_F(PdbTest, HardwareTriggerModeWaitsForThePdbAndSc1bConvertsIntoRb) {
    write(kAdc0 + kSc1a, kAien | 12);
    write(kAdc0 + kSc1b, kAien | 13);
    EXPECT_EQ(adc0(kSc2) & kAdact, 0u) << "writing SC1A starts nothing with ADTRG";
    EXPECT_EQ(at(kAdc0)->next_event(), mcu::Peripheral::kNever);

    // Only pre-trigger 1 is enabled, with a delay of 100; it belongs to SC1B, so channel 13 is
    // converted and SC1A stays untouched.
    configure(kSoftware, 0xFFFF, 0xFFFF, 0, 100, en(1) | tos(1));
    software_trigger();
    run_to(bus(kTrigger + 1 + 100) + conversion() + 3);
    EXPECT_EQ(adc0(kSc1b) & kCoco, kCoco);
    EXPECT_EQ(adc0(kSc1a) & kCoco, 0u);
    EXPECT_TRUE(host.irq_on(kAdc0Irq)) << "SC1B's AIEN";
    EXPECT_EQ(adc0(kRa), 0u);
    // Read after COCO and the interrupt line have been checked, because this read clears both.
    EXPECT_EQ(adc0(kRb), 0x5678u);
    EXPECT_EQ(adc0(kSc1b) & kCoco, 0u) << "reading RB clears SC1B's COCO";
    EXPECT_FALSE(host.irq_on(kAdc0Irq));
}

TEST_F(PdbTest, ChannelOneTriggersAdc1) {
    write(kAdc1 + kSc1a, kAien | 12);
    // Written out by hand, as configure() covers channel 0 only. No pre-trigger is enabled there,
    // so ADC0 must stay idle.
    write(kSc, kSoftware | kPdben);
    write(chdly(1, 0), 40);
    write(chc1(1), en(0) | tos(0));
    write(kSc, kSoftware | kPdben | kLdok);
    software_trigger();
    run_to(bus(kTrigger + 1 + 40) + conversion() + 3);
    EXPECT_TRUE(host.irq_on(kAdc1Irq));
    EXPECT_EQ(read(kAdc1 + kRa), 0x9ABCu);
    EXPECT_EQ(read(chs(1)), cf(0));
    EXPECT_TRUE(samples_at(PTB2).empty());
}

TEST_F(PdbTest, AdcWithoutTheHardwareTriggerIgnoresThePdb) {
    // Undoes the fixture's ADTRG. Clearing it starts nothing by itself, since software conversions
    // begin with a write to SC1A.
    write(kAdc0 + kSc2, 0);
    write(kAdc0 + kSc1a, 31);  // module off: no software conversion either
    configure(kSoftware | kCont, 19, 0xFFFF, 0, 0, en(0) | tos(0));
    software_trigger();
    // Ten periods of 20 clocks pass. An ADC that took the triggers would still be converting at
    // the second one and cause a sequence error.
    run_to(bus(kTrigger + 200));
    EXPECT_TRUE(host.samples.empty());
    EXPECT_EQ(read(chs(0)), cf(0)) << "no sequence error for an ADC that was never triggered";
}

TEST_F(PdbTest, BackToBackChainsConversionsAcrossBothAdcs) {
    // ADC0 A at its delay, ADC0 B when A completes, ADC1 A when B completes.
    configure(kSoftware, 0xFFFF, 0xFFFF, 5, 3000, en(0) | en(1) | tos(0) | tos(1) | bb(1));
    write(kAdc1 + kSc1a, 12);
    // ADC1's first pre-trigger continues the chain after channel 0's last one. This write comes
    // after configure() has set LDOK and still takes effect.
    write(chc1(1), en(0) | bb(0));
    software_trigger();
    // Well short of B's own delay of 3000 counts, so a sample of B by now can only come from the
    // chain. The three samples are due at cycles 1018, 1051 and 1084.
    run_to(bus(kTrigger + 500));
    const std::vector<Picos> a = samples_at(PTB2), b = samples_at(PTB3), c = samples_at(PTB6);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_NEAR(static_cast<double>(a[0]), static_cast<double>(bus(kTrigger + 1 + 5) + to_sample()),
                3);
    EXPECT_NEAR(static_cast<double>(b[0] - a[0]), static_cast<double>(conversion()), 3)
        << "B's delay is ignored: it follows A's conversion";
    EXPECT_NEAR(static_cast<double>(c[0] - b[0]), static_cast<double>(conversion()), 3);
    EXPECT_EQ(read(chs(0)), cf(0)) << "no error, and no CF for a back-to-back pre-trigger";
    EXPECT_EQ(read(kAdc1 + kRa), 0x9ABCu);
}

// ---- trigger inputs -----------------------------------------------------------------------------

TEST_F(PdbTest, PitChannelExpiriesTriggerTheCounter) {
    constexpr uint32_t kPit = 0x40037000;
    write(kPit, 0);                                           // MCR: module on
    write(kPit + 0x120, 999);                                 // LDVAL2: 1000 bus clocks
    configure(trgsel(6), 99, 0xFFFF, 10, 0, en(0) | tos(0));  // PIT channel 2, one-shot
    run_to(bus(5000));
    // The PIT starts at cycle 5000, so its expiries come at 6000, 7000 and 8000. It is stopped at
    // 8500, before a fourth.
    write(kPit + 0x128, 1);  // TCTRL2: TEN
    // The PDB has to pass on the time of its trigger source as its own next event, although its
    // counter stands still.
    EXPECT_EQ(at(kPdb)->next_event(), bus(6000)) << "the PIT's expiry, told exactly";
    run_to(bus(8500));
    write(kPit + 0x128, 0);
    run_to(bus(12000));
    const std::vector<Picos> t = samples_at(PTB2);
    ASSERT_EQ(t.size(), 3u);
    for (unsigned k = 0; k < 3; ++k) {
        // Each expiry starts a fresh one-shot count: one clock to start, 10 of delay and 12 to the
        // sample, so the first is at cycle 6023.
        EXPECT_NEAR(static_cast<double>(t[k]),
                    static_cast<double>(bus(6000 + 1000 * k + 1 + 10) + to_sample()), 3)
            << k;
    }
    EXPECT_EQ(at(kPdb)->next_event(), mcu::Peripheral::kNever);
}

TEST_F(PdbTest, FtmInitialisationTriggersStartTheCounter) {
    constexpr uint32_t kFtm0 = 0x40038000;
    set_bits(kScgc6, 1u << 24);
    write(kFtm0 + 0x08, 499);                                 // MOD: a period of 500 bus clocks
    write(kFtm0 + 0x6C, 0x40);                                // EXTTRIG.INITTRIGEN
    configure(trgsel(8), 99, 0xFFFF, 10, 0, en(0) | tos(0));  // FTM0, one-shot
    run_to(bus(2000));
    // The FTM's clock is turned on last, when the PDB is already waiting for its trigger.
    write(kFtm0 + 0x00, 0x08);  // SC.CLKS: the bus clock
    const Picos first = at(kPdb)->next_event();
    // The first trigger is only bounded to the first period; the later times are measured from it.
    EXPECT_GT(first, bus(2000));
    EXPECT_LE(first, bus(2500)) << "within the FTM's first period";
    // Triggers come at `first`, 500 and 1000 clocks later. The FTM stops at 1400, before the
    // fourth.
    run_to(first + bus(3 * 500 - 100));
    write(kFtm0 + 0x00, 0x00);  // the FTM's clock off: no more triggers
    run_to(bus(10000));
    const std::vector<Picos> t = samples_at(PTB2);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NEAR(static_cast<double>(t[0] - first), static_cast<double>(bus(11) + to_sample()), 3);
    for (unsigned k = 1; k < t.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(t[k] - t[k - 1]), static_cast<double>(bus(500)), 3) << k;
    }
    EXPECT_EQ(at(kPdb)->next_event(), mcu::Peripheral::kNever);
}

// ---- what the model leaves out ------------------------------------------------------------------

struct UnmodelledCase {
    const char* what;
    uint32_t address;
    uint32_t value;
    const char* message;
};

class PdbUnmodelledTest : public PdbTest, public ::testing::WithParamInterface<UnmodelledCase> {};

// Each case makes a single write, which must give one report with exactly this text.
TEST_P(PdbUnmodelledTest, EndsTheRunNamingIt) {
    const UnmodelledCase& c = GetParam();
    write(c.address, c.value);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, PdbUnmodelledTest,
    ::testing::Values(
        UnmodelledCase{"external_pin", kSc, kPdben,
                       "the program set PDB0.SC.TRGSEL = 0 (trigger input from the PDB0_EXTRG "
                       "pin), which the emulated K66F does not model"},
        UnmodelledCase{"comparator", kSc, kPdben | trgsel(2),
                       "the program set PDB0.SC.TRGSEL = 2 (trigger input from comparator "
                       "CMP1), which the emulated K66F does not model"},
        UnmodelledCase{"rtc_alarm", kSc, kPdben | trgsel(12),
                       "the program set PDB0.SC.TRGSEL = 12 (trigger input from the RTC alarm), "
                       "which the emulated K66F does not model"},
        UnmodelledCase{"rtc", kSc, kPdben | trgsel(13),
                       "the program set PDB0.SC.TRGSEL = 13 (trigger input from the RTC "
                       "seconds counter), which the emulated K66F does not model"},
        UnmodelledCase{"lptmr", kSc, kPdben | trgsel(14),
                       "the program set PDB0.SC.TRGSEL = 14 (trigger input from LPTMR0), which "
                       "the emulated K66F does not model"},
        UnmodelledCase{"dac_trigger", kPdb + 0x158, 0x1,
                       "the program set PDB0.DACINTC1.TOE (DAC interval triggers), which the "
                       "emulated K66F does not model"},
        UnmodelledCase{"pulse_out", kPdb + 0x190, 0x1,
                       "the program set PDB0.POEN.POEN (pulse-outs to the comparators' window "
                       "inputs), which the emulated K66F does not model"},
        UnmodelledCase{"adc_alternate_trigger", 0x40048018, 1u << 7,
                       "the program set SIM.SOPT7.ADC0ALTTRGEN (ADC0 hardware triggers from "
                       "ADC0TRGSEL), which the emulated K66F does not model"}),
    [](const ::testing::TestParamInfo<UnmodelledCase>& info) { return info.param.what; });

TEST_F(PdbTest, UnmodelledSelectionsPassWhileThePdbIsOff) {
    // The external_pin case makes the same selection with PDBEN set and ends the run, so the
    // selection matters only once the PDB is enabled.
    write(kSc, trgsel(0));  // the reset selection, disabled
    write(kSc, trgsel(8) | kCont);
    write(0x40048018, 0x0F0F);  // SOPT7: trigger selections, alternate triggers off
    EXPECT_TRUE(host.failures.empty()) << host.failures[0];
}

}  // namespace
}  // namespace k66f_test
