// Clock gates in front of the gated models, and how the register tables answer accesses.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

struct GatedModel {
    const char* name;
    uint32_t address;  // a register of the model
    uint32_t scgc;
    unsigned bit;
};

class GateTest : public ChipTest, public ::testing::WithParamInterface<GatedModel> {};

TEST_P(GateTest, ClosedGateFaultsAndOpenGateServes) {
    const GatedModel& m = GetParam();
    write(m.scgc, read(m.scgc) & ~(1u << m.bit));
    uint32_t v = 0;
    EXPECT_EQ(try_read(m.address, v), mcu::Access::kBusFault);
    EXPECT_EQ(try_write(m.address, 0), mcu::Access::kBusFault);
    EXPECT_EQ(try_read(m.address, v, 1), mcu::Access::kBusFault);

    set_bits(m.scgc, 1u << m.bit);
    EXPECT_EQ(try_read(m.address, v), mcu::Access::kOk);
    EXPECT_EQ(std::string(at(m.address)->name()), m.name);

    // Closing the gate again cuts the model off again.
    write(m.scgc, read(m.scgc) & ~(1u << m.bit));
    EXPECT_EQ(try_read(m.address, v), mcu::Access::kBusFault);
}

INSTANTIATE_TEST_SUITE_P(
    Models, GateTest,
    ::testing::Values(
        GatedModel{"PORTA", 0x40049000, kScgc5, 9}, GatedModel{"PORTB", 0x4004A000, kScgc5, 10},
        GatedModel{"PORTC", 0x4004B000, kScgc5, 11}, GatedModel{"PORTD", 0x4004C000, kScgc5, 12},
        GatedModel{"PORTE", 0x4004D0A0, kScgc5, 13}, GatedModel{"PIT", 0x40037100, kScgc6, 23},
        GatedModel{"ADC0", 0x4003B000, kScgc6, 27}, GatedModel{"ADC1", 0x400BB024, kScgc3, 27},
        GatedModel{"UART0", 0x4006A004, kScgc4, 10}, GatedModel{"UART1", 0x4006B000, kScgc4, 11},
        GatedModel{"UART2", 0x4006C000, kScgc4, 12}, GatedModel{"UART3", 0x4006D000, kScgc4, 13},
        GatedModel{"UART4", 0x400EA000, kScgc1, 10}),
    [](const ::testing::TestParamInfo<GatedModel>& info) { return info.param.name; });

TEST_F(ChipTest, UngatedModelsAnswerFromReset) {
    EXPECT_EQ(read(0x40052000, 2), 0x01D3u);  // WDOG_STCTRLH
    EXPECT_EQ(read(0x40064006, 1), 0x10u);    // MCG_S: FLL on the slow IRC
    EXPECT_EQ(read(0x4007E003, 1), 0x01u);    // SMC_PMSTAT: RUN
    EXPECT_EQ(read(0x400FF014), 0u);          // GPIOA_PDDR
    EXPECT_EQ(read(0x4007F000, 1), 0x82u);    // RCM_SRS0: power-on
}

TEST_F(ChipTest, OffsetsNoRegisterCoversAreUnclaimed) {
    open_gates();
    uint32_t v = 0;
    EXPECT_EQ(try_read(0x40037050, v), mcu::Access::kUnclaimed);      // PIT hole
    EXPECT_EQ(try_write(0x4006B020, 1, 1), mcu::Access::kUnclaimed);  // past UART1's FIFO
    EXPECT_EQ(try_read(0x40047010, v), mcu::Access::kUnclaimed);      // SIM hole
    // A word that runs off the end of UART1's table (TCFIFO, RWFIFO, RCFIFO, nothing) writes
    // nothing at all.
    EXPECT_EQ(try_write(0x4006B014, 0xFFFFFFFF, 4), mcu::Access::kUnclaimed);
    EXPECT_EQ(read(0x4006B015, 1), 0x01u);  // RWFIFO keeps its reset value
}

TEST_F(ChipTest, NarrowAndWideAccessesReachTheRightBytes) {
    open_gates();
    // A byte write to PCR's MUX byte leaves the other bytes alone.
    write(0x4004B010, 0x00000003);  // PORTC_PCR4: pull-up
    write(0x4004B011, 0x03, 1);     // MUX = 3
    EXPECT_EQ(read(0x4004B010), 0x00000303u);
    EXPECT_EQ(read(0x4004B011, 1), 0x03u);
    EXPECT_EQ(read(0x4004B010, 2), 0x0303u);
    // One word read across four 8-bit UART registers: BDH, BDL, C1, C2.
    write(0x4006B000, 0x01, 1);
    write(0x4006B001, 0x38, 1);
    EXPECT_EQ(read(0x4006B000, 4), 0x00003801u);
    // And a halfword write to BDH:BDL sets both.
    write(0x4006B000, 0x4100, 2);
    EXPECT_EQ(read(0x4006B000, 1), 0x00u);
    EXPECT_EQ(read(0x4006B001, 1), 0x41u);
}

TEST_F(ChipTest, ModelsDoNotOverlapAndCoverWholePages) {
    const auto& all = chip.peripherals();
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->base() % 0x1000, 0u) << all[i]->name();
        EXPECT_EQ(all[i]->size() % 0x1000, 0u) << all[i]->name();
        for (size_t j = i + 1; j < all.size(); ++j) {
            const bool apart = all[i]->base() + all[i]->size() <= all[j]->base() ||
                               all[j]->base() + all[j]->size() <= all[i]->base();
            EXPECT_TRUE(apart) << all[i]->name() << " and " << all[j]->name();
        }
    }
}

}  // namespace
}  // namespace k66f_test
