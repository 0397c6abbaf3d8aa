// DSPI: the FIFOs and their counters, the flags and the interrupt line, the baud rate and
// delay scalers, a master frame's timing, and the loud failure of what is not modelled.
#include "../../sim/mcu/k66f/spi.h"
#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kSpi0 = 0x4002C000;
constexpr uint32_t kMcr = kSpi0 + 0x00;
constexpr uint32_t kCtar0 = kSpi0 + 0x0C;
constexpr uint32_t kSr = kSpi0 + 0x2C;
constexpr uint32_t kRser = kSpi0 + 0x30;
constexpr uint32_t kPushr = kSpi0 + 0x34;
constexpr uint32_t kPopr = kSpi0 + 0x38;
constexpr uint32_t kTxfr0 = kSpi0 + 0x3C;
constexpr uint32_t kTcf = 1u << 31, kEoqf = 1u << 28, kTfff = 1u << 25, kRfdf = 1u << 17;
constexpr uint32_t kMstr = 1u << 31, kHalt = 1u;
constexpr int kIrq = 26;

uint32_t pcr(unsigned port, unsigned pin) {
    return 0x40049000u + 0x1000u * port + 4u * pin;
}

class SpiTest : public ChipTest {
protected:
    void SetUp() override {
        open_gates();
        set_bits(kScgc6, 1u << 12);  // SPI0
        for (unsigned pin = 0; pin < 4; ++pin) {
            write(pcr(3, pin), 2u << 8);  // PTD0-3: PCS0, SCK, SOUT, SIN
        }
    }
    Picos bus(uint64_t n) const { return cycles(n, kResetClockHz); }
};

TEST_F(SpiTest, ResetValues) {
    EXPECT_EQ(read(kMcr), 0x00004001u);
    EXPECT_EQ(read(kCtar0), 0x78000000u);
    EXPECT_EQ(read(kSr), kTfff);
}

TEST_F(SpiTest, TxFifoCountsFillsAndClears) {
    write(kMcr, kMstr | kHalt);  // enabled, halted: entries wait
    for (uint32_t i = 0; i < 5; ++i) {
        write(kPushr, 0x100u + i);  // the fifth finds the FIFO full
    }
    const uint32_t sr = read(kSr);
    EXPECT_EQ(sr >> 12 & 0xFu, 4u);  // TXCTR
    EXPECT_EQ(sr & kTfff, 0u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read(kTxfr0 + 4 * i), 0x100u + i);
    }
    write(kMcr, kMstr | kHalt | (1u << 11));  // CLR_TXF
    EXPECT_EQ(read(kSr) >> 12 & 0xFu, 0u);
    EXPECT_NE(read(kSr) & kTfff, 0u);
    EXPECT_EQ(read(kMcr) & (1u << 11), 0u);  // reads 0
}

TEST_F(SpiTest, MasterFrameEndsAtItsComputedTimeWithFlagsAndInterrupt) {
    host.world[PTD3] = 1;                   // SIN high: every bit received is 1
    const uint32_t ctar = (7u << 27) | 2u;  // 8 bits, PBR /2, BR /6: 12 bus clocks per bit
    write(kCtar0, ctar);
    write(kRser, kRfdf | kEoqf);
    write(kMcr, kMstr | (1u << 16));  // PCS0 idles high
    EXPECT_EQ(host.driven[PTD0], 1);
    const Picos start = host.time;
    write(kPushr, (1u << 27) | (1u << 16) | 0xA5u);  // EOQ, PCS0
    run_to(start + bus(1));
    EXPECT_EQ(host.driven[PTD0], 0) << "PCS0 asserts at the next bus clock";
    // PCS0 asserted at cycle 1, SCK after tCSC (2 clocks), 8 bits of 12, the last half-bit.
    const uint64_t done = 1 + 2 + 7 * 12 + 6;
    run_to(start + bus(done) - 1);
    EXPECT_EQ(read(kSr) & (kTcf | kRfdf), 0u);
    EXPECT_FALSE(host.irq_on(kIrq));
    run_to(start + bus(done));
    EXPECT_EQ(read(kSr) & (kTcf | kRfdf | kEoqf), kTcf | kRfdf | kEoqf);
    EXPECT_TRUE(host.irq_on(kIrq));
    EXPECT_EQ(read(kSr) & (1u << 30), 0u) << "EOQF stops the queue (TXRXS clear)";
    EXPECT_EQ(read(kPopr), 0xFFu);
    EXPECT_EQ(read(kSr) & kRfdf, 0u);
    write(kSr, kTcf | kEoqf);
    EXPECT_FALSE(host.irq_on(kIrq));
    run_for(bus(100));
    EXPECT_EQ(host.driven[PTD0], 1) << "PCS0 negated after the frame";
}

struct Scaler {
    uint32_t ctar;
    uint32_t period, csc, asc, dt;
};

class SpiScalerTest : public ::testing::TestWithParam<Scaler> {};

TEST_P(SpiScalerTest, BaudRateAndDelaysFollowTheScalerTables) {
    const Scaler& s = GetParam();
    EXPECT_EQ(k66f::Dspi::sck_period(s.ctar), s.period);
    EXPECT_EQ(k66f::Dspi::pcs_to_sck(s.ctar), s.csc);
    EXPECT_EQ(k66f::Dspi::after_sck(s.ctar), s.asc);
    EXPECT_EQ(k66f::Dspi::after_transfer(s.ctar), s.dt);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SpiScalerTest,
    ::testing::Values(Scaler{0x00000000u, 4, 2, 2, 2},       // PBR 2, BR 2; delays 1 x 2
                      Scaler{0x80000000u, 2, 2, 2, 2},       // DBR doubles the rate
                      Scaler{0x00030005u, 7 * 32, 2, 2, 2},  // PBR 7, BR 32
                      Scaler{0x0001000Fu, 3 * 32768, 2, 2, 2},
                      Scaler{0x00C0F000u, 4, 7 * 65536, 2, 2},  // PCSSCK 7, CSSCK 2^16
                      Scaler{0x00100300u, 4, 2, 3 * 16, 2},     // PASC 3, ASC 16
                      Scaler{0x00040050u, 4, 2, 2, 3 * 64}));   // PDT 3, DT 64

struct Unmodelled {
    uint32_t address;
    uint32_t value;
    const char* field;
};

class SpiUnmodelledTest : public SpiTest, public ::testing::WithParamInterface<Unmodelled> {};

TEST_P(SpiUnmodelledTest, EndsTheRunNamingTheField) {
    write(GetParam().address, GetParam().value);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find(GetParam().field), std::string::npos) << host.failures[0];
}

INSTANTIATE_TEST_SUITE_P(Fields, SpiUnmodelledTest,
                         ::testing::Values(Unmodelled{kMcr, 0x40004001u, "SPI0.MCR.CONT_SCKE"},
                                           Unmodelled{kMcr, 0x04004001u, "SPI0.MCR.MTFE"},
                                           Unmodelled{kMcr, 0x10004001u, "SPI0.MCR.DCONF"}));

}  // namespace
}  // namespace k66f_test
