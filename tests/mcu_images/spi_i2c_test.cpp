// SPI0 master to SPI1 slave and I2C0 master to I2C1 slave on one board, joined by jumper wires:
// what each side received, the SCK edges' times against the baud rate, NAK from an absent
// device.
#include "image_run.h"

namespace mcu_images {
namespace {

class SpiI2cImage : public ::testing::Test {
protected:
    void SetUp() override {
        run.board().join(PTD1, PTE2);   // SCK
        run.board().join(PTD2, PTE3);   // master SOUT -> slave SIN
        run.board().join(PTD3, PTE1);   // master SIN <- slave SOUT
        run.board().join(PTD0, PTE4);   // PCS0 -> SS
        run.board().join(PTB0, PTC10);  // SCL
        run.board().join(PTB1, PTC11);  // SDA
        ASSERT_TRUE(run.run(0.5)) << run.failure() << run.uart(0);
    }
    ImageRun run{"spi_i2c"};
};

TEST_F(SpiI2cImage, MasterAndSlaveExchangeFramesBothWays) {
    EXPECT_NE(run.uart(0).find("spi master got 5a 3c slave got a1 b2"), std::string::npos)
        << run.uart(0);
}

TEST_F(SpiI2cImage, SckEdgesFollowTheBaudRate) {
    // 16 bus clocks of 60 MHz per bit: rising edges 266.67 ns apart within a frame. The
    // chip's drive reaches the pin at the instruction boundary the core reaches the event at,
    // so each edge is up to a few core cycles (8.3 ns each) late; the frame's length is not.
    const std::vector<Picos> up = rising(run.edges(PTD1));
    ASSERT_GE(up.size(), 16u);
    constexpr double kBit = 16e12 / 60e6;
    for (size_t i = 1; i < 8; ++i) {
        EXPECT_NEAR(static_cast<double>(up[i] - up[i - 1]), kBit, 3 * 8334.0) << i;
    }
    EXPECT_NEAR(static_cast<double>(up[7] - up[0]), 7 * kBit, 3 * 8334.0);
    EXPECT_NEAR(static_cast<double>(up[15] - up[8]), 7 * kBit, 3 * 8334.0);
    // PCS0 falls before the first SCK edge and rises after the last one.
    const std::vector<Edge> pcs = run.edges(PTD0);
    ASSERT_GE(pcs.size(), 3u);
    EXPECT_EQ(pcs[1].level, 0);
    EXPECT_LT(pcs[1].t, up.front());
    EXPECT_GT(pcs[2].t, up[15]);
}

TEST_F(SpiI2cImage, I2cWriteReadAndAbsentDevice) {
    EXPECT_NE(run.uart(0).find("i2c ack 00 slave got 11 22 master read 5a a5 absent nak 1"),
              std::string::npos)
        << run.uart(0);
}

}  // namespace
}  // namespace mcu_images
