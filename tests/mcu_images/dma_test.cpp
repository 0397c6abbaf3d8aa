// The eDMA seen from bare-metal images: a software-started copy with channel linking,
// scatter-gather and major-loop interrupts, and UART0 transmitting by DMA.
#include "image_run.h"

namespace mcu_images {
namespace {

TEST(Dma, CopiesMemoryWithLinksScatterGatherAndInterrupts) {
    ImageRun run("dma_copy");
    ASSERT_TRUE(run.run(0.05)) << run.failure();
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.uart(0),
              "copy: eDMA copied 32 bytes from flash!\n"
              "gathered: then gathered 16\n"
              "interrupts: 2 errors: 0\n");
}

TEST(Dma, Uart0TransmitsTheTextTheDmaMoves) {
    ImageRun run("dma_uart");
    ASSERT_TRUE(run.run(0.05)) << run.failure();
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.uart(0), "start\nsent by the eDMA through UART0\nafter: erq 0\n");
}

}  // namespace
}  // namespace mcu_images
