// DMA requests of the FTM, the PORTs and the DSPIs under bare-metal programs: an FTM channel's
// compare writing a GPIO pattern through the eDMA at exact period times, pin edges the board
// drives time-stamped by the eDMA copying the PIT's counter, and an SPI master and slave whose
// FIFOs the eDMA feeds and drains.
#include "image_run.h"

namespace mcu_images {
namespace {

// The changes of `pin` from its first rising edge on (before it the program only set it up).
std::vector<Edge> from_first_rise(const ImageRun& run, PinName pin) {
    std::vector<Edge> out;
    for (const Edge& e : run.edges(pin)) {
        if (e.level == 1 || !out.empty()) {
            out.push_back(e);
        }
    }
    return out;
}

TEST(DmaRequestImage, FtmCompareWritesOneTableWordToTheGpioPerPeriod) {
    ImageRun run("ftm_dma_gpio");
    ASSERT_TRUE(run.run(0.05)) << run.failure();
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.uart(0), "ftm_dma_gpio\nmajor loops 1 done 1 erq 0 ftm irqs 0 pdor 0\n");
    // PTC5 changes at every match, PTC6 at every second: 100 us apart (6000 bus clocks) as
    // the matches are, the eDMA's latency the same at each.
    const std::vector<Edge> c5 = from_first_rise(run, PTC5);
    const std::vector<Edge> c6 = from_first_rise(run, PTC6);
    ASSERT_EQ(c5.size(), 8u);
    ASSERT_EQ(c6.size(), 4u);
    for (size_t i = 0; i < c5.size(); ++i) {
        EXPECT_EQ(c5[i].level, i % 2 == 0 ? 1 : 0) << i;
        if (i > 0) {
            EXPECT_EQ(c5[i].t - c5[i - 1].t, 100 * kUs) << i;
        }
    }
    EXPECT_EQ(c6[0].t, c5[0].t);
    for (size_t i = 1; i < c6.size(); ++i) {
        EXPECT_EQ(c6[i].t - c6[i - 1].t, 200 * kUs) << i;
    }
}

TEST(DmaRequestImage, PortEdgesAreTimeStampedByTheDma) {
    ImageRun run("port_dma_capture");
    vboard::Board& b = run.board();
    // Six edges: 50, 125, 25, 800 and 1 us apart.
    const uint64_t at[] = {3000, 3050, 3175, 3200, 4000, 4001};
    for (size_t i = 0; i < 6; ++i) {
        b.schedule_input(PTC4, i % 2 == 0 ? 1 : 0, at[i]);
    }
    EXPECT_FALSE(run.run(0.0029));
    EXPECT_EQ(run.uart(0), "ready\n");  // set up before the first edge
    ASSERT_TRUE(run.run(0.05)) << run.failure();
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.uart(0), "ready\nedges 3000 7500 1500 48000 60 isf 0 port irqs 0 erq 0\n");
}

TEST(DmaRequestImage, SpiMasterAndSlaveFifosAreFedAndDrainedByTheDma) {
    ImageRun run("spi_dma");
    run.board().join(PTD1, PTE2);  // SCK
    run.board().join(PTD2, PTE3);  // master SOUT -> slave SIN
    run.board().join(PTD3, PTE1);  // master SIN <- slave SOUT
    run.board().join(PTD0, PTE4);  // PCS0 -> SS
    ASSERT_TRUE(run.run(0.05)) << run.failure() << run.uart(0);
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.uart(0),
              "spi_dma\n"
              "master got a1 b2 c3 d4 e5 f6 07 18\n"
              "slave got 11 22 33 44 55 66 77 88\n"
              "eoqf 1 erq 0 err 0 spi0 irqs 0\n");
    // CONT keeps PCS0 asserted from the first frame to the last.
    const std::vector<Edge> pcs = run.edges(PTD0);
    ASSERT_EQ(pcs.size(), 3u);
    EXPECT_EQ(rising(run.edges(PTD1)).size(), 8u * 8u);
    EXPECT_LT(pcs[1].t, rising(run.edges(PTD1)).front());
    EXPECT_GT(pcs[2].t, rising(run.edges(PTD1)).back());
}

}  // namespace
}  // namespace mcu_images
