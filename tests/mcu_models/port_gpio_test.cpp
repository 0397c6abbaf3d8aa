// PORT mux, pulls and pin interrupts; GPIO outputs and inputs.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

// Address of a pin's PCR: ports sit 0x1000 apart and pins four bytes apart, so pcr(2, 9) is
// 0x40049000 + 0x2000 + 0x24 = 0x4004B024.
constexpr uint32_t pcr(unsigned port, unsigned pin) {
    return 0x40049000 + 0x1000 * port + 4 * pin;
}
// One register for the whole port, with bit n standing for pin n; the same flag also shows as kIsf
// in that pin's PCR.
constexpr uint32_t isfr(unsigned port) {
    return 0x40049000 + 0x1000 * port + 0xA0;
}
// The upper halfword selects among pins 0 to 15 and the lower halfword is what goes into the
// selected PCRs.
constexpr uint32_t gpclr(unsigned port) {
    return 0x40049000 + 0x1000 * port + 0x80;
}
// Same layout as gpclr, but select bit n means pin 16 + n.
constexpr uint32_t gpchr(unsigned port) {
    return 0x40049000 + 0x1000 * port + 0x84;
}
// GPIO blocks are 0x40 apart rather than a page, so gpio(2, kPddr) is 0x400FF000 + 0x80 + 0x14 =
// 0x400FF094.
constexpr uint32_t gpio(unsigned port, uint32_t reg) {
    return 0x400FF000 + 0x40 * port + reg;
}
constexpr uint32_t kPdor = 0x0, kPsor = 0x4, kPcor = 0x8, kPtor = 0xC, kPdir = 0x10, kPddr = 0x14;
constexpr uint32_t kMuxGpio = 1u << 8;
constexpr uint32_t kIsf = 1u << 24;
// The modes used below are 8 logic zero, 9 rising, 10 falling, 11 either edge and 12 logic one; 0
// disables the interrupt.
constexpr uint32_t irqc(uint32_t mode) {
    return mode << 16;
}
constexpr unsigned kPortC = 2, kPortD = 3;

class PortTest : public ChipTest {
protected:
    // With its clock gate closed a PORT answers accesses with a bus fault, so the gates open
    // before any PCR is touched.
    void SetUp() override { open_gates(); }
    // Stores the level before announcing it, so a model that looks the pin up during pin_changed
    // finds the new value.
    void world(PinName pin, int level) {
        host.world[pin] = level;
        chip.pin_changed(pin, level);
    }
};

TEST_F(PortTest, GpioOutputDrivesThePinOnlyWhenMuxedAsGpio) {
    write(gpio(kPortC, kPddr), 1u << 9);
    write(gpio(kPortC, kPsor), 1u << 9);
    EXPECT_EQ(host.driven[PTC9], -1);  // still analog
    // Direction and level were written while the pin was analog; the mux write alone has to bring
    // them out.
    write(pcr(kPortC, 9), kMuxGpio);
    EXPECT_EQ(host.driven[PTC9], 1);
    write(gpio(kPortC, kPcor), 1u << 9);
    EXPECT_EQ(host.driven[PTC9], 0);
    write(gpio(kPortC, kPtor), 1u << 9);
    EXPECT_EQ(host.driven[PTC9], 1);
    write(gpio(kPortC, kPdor), 0);
    EXPECT_EQ(host.driven[PTC9], 0);
    EXPECT_EQ(read(gpio(kPortC, kPsor)), 0u);  // set/clear/toggle read as zero
    // Back to input: released with the PCR's pull.
    write(pcr(kPortC, 9), kMuxGpio | 0x3);
    write(gpio(kPortC, kPddr), 0);
    EXPECT_EQ(host.driven[PTC9], -1);
    EXPECT_EQ(host.pull[PTC9], PullUp);
    // Bit 1 enables the pull and bit 0 picks its direction: 0x3 pulls up, 0x2 pulls down.
    write(pcr(kPortC, 9), kMuxGpio | 0x2);
    EXPECT_EQ(host.pull[PTC9], PullDown);
}

TEST_F(PortTest, OpenDrainOutputOnlyPullsLow) {
    write(pcr(kPortC, 10), kMuxGpio | (1u << 5) | 0x3);  // ODE, pull-up
    write(gpio(kPortC, kPddr), 1u << 10);
    write(gpio(kPortC, kPcor), 1u << 10);
    EXPECT_EQ(host.driven[PTC10], 0);
    write(gpio(kPortC, kPsor), 1u << 10);
    // A one on an open-drain pin releases it instead of driving it, leaving the high level to the
    // pull-up.
    EXPECT_EQ(host.driven[PTC10], -1);
    EXPECT_EQ(host.pull[PTC10], PullUp);
}

TEST_F(PortTest, PdirReadsThePinsOfDigitalMuxOnly) {
    // Set without pin_changed, so PDIR has to pick up the level at the read.
    host.world[PTD4] = 1;
    host.world[PTD5] = 1;
    write(pcr(kPortD, 4), kMuxGpio);
    EXPECT_EQ(read(gpio(kPortD, kPdir)), 1u << 4);  // PTD5 is analog: reads 0
    write(pcr(kPortD, 5), 3u << 8);                 // any digital function reads the pin
    EXPECT_EQ(read(gpio(kPortD, kPdir)), (1u << 4) | (1u << 5));
    // Outputs read back their own level.
    write(pcr(kPortD, 6), kMuxGpio);
    write(gpio(kPortD, kPddr), 1u << 6);
    write(gpio(kPortD, kPsor), 1u << 6);
    EXPECT_EQ(read(gpio(kPortD, kPdir)) >> 6 & 1u, 1u);
}

// `from` is the level before the interrupt is configured, `to` the one announced afterwards.
// `what` becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct EdgeCase {
    const char* what;
    uint32_t irqc;
    int from, to;
    bool flag, irq;
};

class PortEdgeTest : public PortTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PortEdgeTest, FlagsFollowTheConfiguredEdge) {
    const EdgeCase& c = GetParam();
    // The starting level is in place before IRQC is written, so the zero ISFR below shows that
    // configuring the pin raises no flag by itself.
    host.world[PTD7] = c.from;
    write(pcr(kPortD, 7), kMuxGpio | irqc(c.irqc));
    EXPECT_EQ(read(isfr(kPortD)), 0u);
    world(PTD7, c.to);
    EXPECT_EQ(read(isfr(kPortD)) >> 7 & 1u, c.flag ? 1u : 0u);
    EXPECT_EQ(host.irq_on(62), c.irq);  // PORTD = IRQ 62
    EXPECT_EQ((read(pcr(kPortD, 7)) & kIsf) != 0, c.flag);
}

INSTANTIATE_TEST_SUITE_P(Edges, PortEdgeTest,
                         ::testing::Values(EdgeCase{"rising_on_rise", 9, 0, 1, true, true},
                                           EdgeCase{"rising_on_fall", 9, 1, 0, false, false},
                                           EdgeCase{"falling_on_fall", 10, 1, 0, true, true},
                                           EdgeCase{"falling_on_rise", 10, 0, 1, false, false},
                                           EdgeCase{"either_on_rise", 11, 0, 1, true, true},
                                           EdgeCase{"either_on_fall", 11, 1, 0, true, true},
                                           EdgeCase{"disabled", 0, 0, 1, false, false},
                                           EdgeCase{"logic_one", 12, 0, 1, true, true}),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             return info.param.what;
                         });

TEST_F(PortTest, FlagClearsByPcrOrIsfrAndTheLineFollows) {
    write(pcr(kPortC, 6), kMuxGpio | irqc(10));
    // The pin goes high first so that the drop to 0 is a real falling edge; the rise itself does
    // not flag in mode 10.
    host.world[PTC6] = 1;
    chip.pin_changed(PTC6, 1);
    world(PTC6, 0);
    EXPECT_TRUE(host.irq_on(61));
    // ISF clears by writing one. The write covers the whole PCR, so mux and IRQC are repeated to
    // keep them.
    write(pcr(kPortC, 6), kMuxGpio | irqc(10) | kIsf);
    EXPECT_FALSE(host.irq_on(61));
    // The mask keeps bits 0 to 19, which hold the mux and IRQC, and leaves out ISF at bit 24.
    EXPECT_EQ(read(pcr(kPortC, 6)) & 0xFFFFFu, kMuxGpio | irqc(10));  // config kept
    world(PTC6, 1);
    world(PTC6, 0);
    EXPECT_TRUE(host.irq_on(61));
    write(isfr(kPortC), 1u << 6);
    EXPECT_FALSE(host.irq_on(61));
    EXPECT_EQ(read(isfr(kPortC)), 0u);
}

TEST_F(PortTest, LevelInterruptStaysWhileTheLevelLasts) {
    host.world[PTC7] = 0;
    // No edge is announced here: the pin is already low, so the configuration write alone raises
    // the interrupt.
    write(pcr(kPortC, 7), kMuxGpio | irqc(8));  // logic zero
    EXPECT_TRUE(host.irq_on(61));
    write(isfr(kPortC), 1u << 7);
    EXPECT_TRUE(host.irq_on(61));  // still low: flagged again at once
    world(PTC7, 1);
    // Once the pin has left the low level, the same clearing write takes effect for good.
    write(isfr(kPortC), 1u << 7);
    EXPECT_FALSE(host.irq_on(61));
}

TEST_F(PortTest, AnalogPinsSeeNoEdges) {
    write(pcr(kPortC, 5), irqc(11));  // MUX 0
    world(PTC5, 1);
    world(PTC5, 0);
    EXPECT_EQ(read(isfr(kPortC)), 0u);
}

TEST_F(PortTest, LockedPcrKeepsItsConfigurationUntilReset) {
    // Bit 15 locks the PCR, so the next write is ignored and MUX stays 1.
    write(pcr(kPortC, 1), kMuxGpio | (1u << 15));
    write(pcr(kPortC, 1), 3u << 8);
    EXPECT_EQ(read(pcr(kPortC, 1)) >> 8 & 7u, 1u);
    chip.reset();
    // The reset closed the clock gates as well, so they must be reopened before the PCR can be
    // reached.
    open_gates();
    write(pcr(kPortC, 1), 3u << 8);
    EXPECT_EQ(read(pcr(kPortC, 1)) >> 8 & 7u, 3u);
}

TEST_F(PortTest, GlobalControlWritesTheSelectedPins) {
    write(gpclr(kPortC), (0x0005u << 16) | kMuxGpio);  // pins 0 and 2
    write(gpchr(kPortC), (0x0002u << 16) | 0x0003u);   // pin 17: pull-up
    EXPECT_EQ(read(pcr(kPortC, 0)), kMuxGpio);
    // Pin 1 lies between the two selected pins and must stay untouched.
    EXPECT_EQ(read(pcr(kPortC, 1)), 0u);
    EXPECT_EQ(read(pcr(kPortC, 2)), kMuxGpio);
    EXPECT_EQ(read(pcr(kPortC, 17)), 0x3u);
    EXPECT_EQ(read(gpclr(kPortC)), 0u);
}

TEST_F(PortTest, DebugPinsLeaveResetInTheirDebugFunction) {
    EXPECT_EQ(read(pcr(0, 0)) >> 8 & 7u, 7u);
    // 0x703 is MUX 7 together with the pull-up bits, whereas pin 5 below starts as analog with no
    // pull.
    EXPECT_EQ(read(pcr(0, 3)), 0x703u);
    EXPECT_EQ(read(pcr(0, 5)), 0u);
}

}  // namespace
}  // namespace k66f_test
