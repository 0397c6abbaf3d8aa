// A program that touches what the emulated K66F does not model stops with the name of it.
#include "image_run.h"

namespace mcu_images {
namespace {

TEST(MemoryMap, AnUnmodelledPeripheralEndsTheRunNamingIt) {
    ImageRun run("unmodelled_peripheral");
    EXPECT_FALSE(run.run(0.01));
    EXPECT_EQ(run.uart(0).rfind("start", 0), 0u) << run.uart(0);
    EXPECT_NE(run.failure().find("the program used CAN0 (FlexCAN 0) (0x40024000), which the "
                                 "emulated K66F does not model (read of 4 bytes at 0x40024000)"),
              std::string::npos)
        << run.failure();
    EXPECT_NE(run.failure().find("main"), std::string::npos) << "the PC's function is named";
}

TEST(MemoryMap, AReservedAddressIsABusError) {
    ImageRun run("reserved_address");
    EXPECT_FALSE(run.run(0.01));
    EXPECT_NE(run.failure().find("bus error: write of 4 bytes at 0x40001000, a reserved address"),
              std::string::npos)
        << run.failure();
}

}  // namespace
}  // namespace mcu_images
