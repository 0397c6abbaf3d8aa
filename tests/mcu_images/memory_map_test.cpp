// A program that touches what the emulated K66F does not model stops with the name of it; one
// that touches a reserved address meets a bus error, as on the chip.
#include "image_run.h"
#include "mcu/faults.h"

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

// On the chip the store is a bus error, a fault for the program's handlers: with none enabled
// it escalates to HardFault, and the start-up's default handler holds the program there. The
// run goes on, and its list of faults names it.
TEST(MemoryMap, AReservedAddressIsABusError) {
    ImageRun run("reserved_address");
    EXPECT_FALSE(run.run(0.01));
    EXPECT_EQ(run.failure(), "");
    EXPECT_EQ(run.uart(0), "start\n");
    const std::vector<mcu::FaultRecord>& faults = run.chip().machine().faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].cause, mcu::kBusFault);
    EXPECT_EQ(faults[0].taken, mcu::kHardFault);
    EXPECT_EQ(faults[0].cfsr, mcu::cfsr::kImpreciserr) << "a store through the write buffer";
    EXPECT_EQ(faults[0].address, 0x40001000u);
    const std::string text = faults[0].describe(run.chip().machine().image());
    EXPECT_NE(text.find("HardFault (escalated from BusFault, IMPRECISERR FORCED) at 0x40001000, "
                        "pc 0x"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("main+0x"), std::string::npos) << text;
}

}  // namespace
}  // namespace mcu_images
