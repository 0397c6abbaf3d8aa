// What the models leave out ends the run naming it: fields the models do not implement, the
// registers in messages, and the peripherals and reserved slots of the chip's map.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

// Opens the clock gates before each test body. The parameterized field cases inherit this too,
// because UnmodelledFieldTest derives from this class.
class UnmodelledTest : public ChipTest {
protected:
    void SetUp() override { open_gates(); }
};

// `what` becomes the suffix of the test name, so it must be unique and hold only letters, digits
// and underscores. `size` is the width of the write in bytes, and `message` is compared whole.
struct FieldCase {
    const char* what;
    uint32_t address;
    uint32_t value;
    unsigned size;
    const char* message;
};

class UnmodelledFieldTest : public UnmodelledTest,
                            public ::testing::WithParamInterface<FieldCase> {};

TEST_P(UnmodelledFieldTest, SettingTheFieldEndsTheRunNamingIt) {
    const FieldCase& c = GetParam();
    write(c.address, c.value, c.size);
    // One write must record exactly one failure. The assertion stops the test here, so index 0
    // below is not read from an empty list.
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0], c.message);
}

// The 0x404 case sets bits 2 and 10 of DMA.CR, yet only ERCA may be named.
INSTANTIATE_TEST_SUITE_P(
    Fields, UnmodelledFieldTest,
    ::testing::Values(
        FieldCase{"uart_parity", 0x4006B002, 0x02, 1,
                  "the program set UART1.C1.PE (parity), which the emulated K66F does not model"},
        FieldCase{"dma_round_robin", 0x40008000, 0x404, 4,
                  "the program set DMA.CR.ERCA (round-robin channel arbitration), which the "
                  "emulated K66F does not model"},
        FieldCase{"dma_preemption", 0x40008103, 0x80, 1,
                  "the program set DMA.DCHPRI0.ECP (channel preemption), which the emulated "
                  "K66F does not model"},
        FieldCase{"uart_break", 0x4006B003, 0x01, 1,
                  "the program set UART1.C2.SBK (break characters), which the emulated K66F "
                  "does not model"}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return info.param.what; });

TEST_F(UnmodelledTest, FieldsAtTheirResetValueOrOtherBitsPassSilently) {
    write(0x4006B002, 0x00, 1);                 // UART1.C1 with every unmodelled bit clear
    write(0x4006B003, 0x0C, 1);                 // UART1.C2: TE, RE
    write(0x4004B010, (9u << 16) | (1u << 8));  // PORTC.PCR4: GPIO, rising-edge interrupt
    // The streamed failures[0] is evaluated only when the expectation fails, which means the list
    // has an entry.
    EXPECT_TRUE(host.failures.empty()) << host.failures[0];
}

TEST_F(UnmodelledTest, RegistersAreNamedByTheirManualNames) {
    // at() is given an address inside the block here, while register_name() takes the offset from
    // the block's base.
    EXPECT_EQ(at(0x4006B004)->register_name(0x4), "UART1.S1");
    EXPECT_EQ(at(0x40037000)->register_name(0x10C), "PIT.TFLG0");
    // An offset without a named register gives an empty string.
    EXPECT_EQ(at(0x40037000)->register_name(0x200), "");
}

TEST_F(UnmodelledTest, UnmodelledPeripheralsAndReservedAddressesAreTold) {
    // The third argument selects "read" or "write" in the text. The peripheral is reported by its
    // base, 0x40024000, and the access by its exact address, 0x40024010.
    EXPECT_EQ(chip.explain_unclaimed(0x40024010, 4, false, false),
              "the program used CAN0 (FlexCAN 0) (0x40024000), which the emulated K66F does not "
              "model (read of 4 bytes at 0x40024010); run this program on the board, or add a "
              "model of it in sim/mcu/k66f");
    EXPECT_EQ(chip.explain_unclaimed(0x40001000, 2, true, false),
              "bus error: write of 2 bytes at 0x40001000, a reserved address of the K66F's "
              "memory map (nothing answers there on the chip)");
    EXPECT_NE(chip.explain_unclaimed(0x60000000, 0, false, true)
                  .find("FlexBus external memory (0x60000000)"),
              std::string::npos);
}

}  // namespace
}  // namespace k66f_test
