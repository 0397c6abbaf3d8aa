// I2C: the SCL divider table, a master's START and address byte with nobody answering (NAK
// from the pull-up, IICIF on the 9th clock), the bus-busy flag, and the loud failures.
#include "../../sim/mcu/k66f/i2c.h"
#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kI2c0 = 0x40066000;
constexpr uint32_t kF = kI2c0 + 0x1;
constexpr uint32_t kC1 = kI2c0 + 0x2;
constexpr uint32_t kS = kI2c0 + 0x3;
constexpr uint32_t kD = kI2c0 + 0x4;
constexpr uint32_t kSmb = kI2c0 + 0x8;
constexpr uint8_t kIicen = 0x80, kIicie = 0x40, kMst = 0x20, kTx = 0x10;
constexpr uint8_t kTcf = 0x80, kBusy = 0x20, kIicif = 0x02, kRxak = 0x01;
constexpr int kIrq = 24;

struct Row {
    unsigned icr;
    k66f::I2c::Divider d;
};

class I2cDividerTest : public ::testing::TestWithParam<Row> {};

TEST_P(I2cDividerTest, MatchesTheManualsTable) {
    const k66f::I2c::Divider d = k66f::I2c::divider(GetParam().icr);
    EXPECT_EQ(d.scl, GetParam().d.scl);
    EXPECT_EQ(d.sda_hold, GetParam().d.sda_hold);
    EXPECT_EQ(d.start_hold, GetParam().d.start_hold);
    EXPECT_EQ(d.stop_hold, GetParam().d.stop_hold);
}

INSTANTIATE_TEST_SUITE_P(Rows, I2cDividerTest,
                         ::testing::Values(Row{0x00, {20, 7, 6, 11}}, Row{0x07, {40, 10, 16, 21}},
                                           Row{0x08, {28, 7, 10, 15}}, Row{0x14, {80, 17, 34, 41}},
                                           Row{0x1F, {240, 33, 118, 121}},
                                           Row{0x2B, {512, 65, 254, 257}},
                                           Row{0x3F, {3840, 513, 1918, 1921}}));

class I2cTest : public ChipTest {
protected:
    void SetUp() override {
        open_gates();
        set_bits(kScgc4, 1u << 6);                                  // I2C0
        write(0x40049000u + 0x1000u * 1 + 4u * 0, (2u << 8) | 3u);  // PTB0 SCL, pull-up
        write(0x40049000u + 0x1000u * 1 + 4u * 1, (2u << 8) | 3u);  // PTB1 SDA, pull-up
        host.world[PTB0] = 1;
        host.world[PTB1] = 1;
    }
    Picos bus(uint64_t n) const { return cycles(n, kResetClockHz); }
    uint8_t s() { return static_cast<uint8_t>(read(kS, 1)); }
};

TEST_F(I2cTest, AddressNobodyAnswersIsNakedOnTheNinthClock) {
    write(kF, 0x00, 1);  // ICR 0: SCL divider 20, SDA hold 7, START hold 6
    write(kC1, kIicen | kIicie, 1);
    EXPECT_EQ(host.driven[PTB0], -1) << "released, never driven high";
    const Picos start = host.time;
    write(kC1, kIicen | kIicie | kMst | kTx, 1);
    run_to(start + bus(1));
    EXPECT_EQ(host.driven[PTB1], 0) << "START: SDA low first";
    EXPECT_EQ(host.driven[PTB0], -1);
    EXPECT_NE(s() & kBusy, 0);
    run_to(start + bus(1 + 6));
    EXPECT_EQ(host.driven[PTB0], 0) << "then SCL after the START hold";
    write(kD, 0x90, 1);
    // From the D write: SDA set after the hold, SCL high after half the divider, low after the
    // other half; nine clocks, the interrupt at the last falling edge.
    const Picos written = host.time;
    // The first bit waits for the SDA hold after SCL fell (7 clocks after the write here);
    // each bit takes 20, and the 9th clock falls 7 + 8 x 20 + 13 clocks after the write.
    const uint64_t nine = 7 + 8 * 20 + 13;
    run_to(written + bus(nine - 1));
    EXPECT_EQ(s() & kIicif, 0);
    run_to(written + bus(nine));
    EXPECT_EQ(s() & (kTcf | kIicif | kRxak), kTcf | kIicif | kRxak);
    EXPECT_TRUE(host.irq_on(kIrq));
    write(kS, kIicif, 1);
    EXPECT_FALSE(host.irq_on(kIrq));
    write(kC1, kIicen, 1);  // STOP
    run_for(bus(100));
    EXPECT_EQ(s() & kBusy, 0);
    EXPECT_EQ(host.driven[PTB0], -1);
    EXPECT_EQ(host.driven[PTB1], -1);
}

struct Unmodelled {
    uint32_t address;
    uint8_t value;
    const char* field;
};

class I2cUnmodelledTest : public I2cTest, public ::testing::WithParamInterface<Unmodelled> {};

TEST_P(I2cUnmodelledTest, EndsTheRunNamingTheField) {
    write(GetParam().address, GetParam().value, 1);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find(GetParam().field), std::string::npos) << host.failures[0];
}

INSTANTIATE_TEST_SUITE_P(Fields, I2cUnmodelledTest,
                         ::testing::Values(Unmodelled{kC1, 0x81, "I2C0.C1.DMAEN"},
                                           Unmodelled{kI2c0 + 0x5, 0x40, "I2C0.C2.ADEXT"},
                                           Unmodelled{kSmb, 0x80, "I2C0.SMB.FACK"},
                                           Unmodelled{kF, 0xC0, "I2C0.F.MULT"}));

}  // namespace
}  // namespace k66f_test
