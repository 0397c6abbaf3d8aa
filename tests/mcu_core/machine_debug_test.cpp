// The machine as the debug server sees it: registers by the debugger's numbers, memory and the
// core's and models' registers as a probe reads them, flash programmed as a probe does it.
#include <gtest/gtest.h>

#include <cstring>

#include "mcu/machine_debug.h"
#include "test_chip.h"

namespace {

using mcu::kPicosPerUs;

class MachineDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(MCU_CORE_TEST_IMAGE).empty()) {
            GTEST_SKIP() << "no arm-none-eabi-gcc: the core's test image was not built";
        }
        chip.device.scenario = 6;  // a wait for the test device's timer
        machine.attach(chip);
        std::string error;
        image = mcu::ElfImage::load(MCU_CORE_TEST_IMAGE, &error);
        ASSERT_TRUE(image) << error;
        ASSERT_TRUE(machine.load(*image, &error)) << error;
        machine.run_until(20 * kPicosPerUs);
        ASSERT_FALSE(machine.failed()) << machine.failure();
    }

    vboard::Board board;  // nothing is wired to the test chip's pins
    mcu::Machine machine{board};
    mcu_test::TestChip chip{machine};
    std::optional<mcu::ElfImage> image;
    mcu::MachineDebugTarget target{machine};
};

TEST_F(MachineDebugTest, RegistersGoByTheDebuggersNumbers) {
    uint64_t v = 0;
    ASSERT_TRUE(target.read_register(15, &v));
    EXPECT_EQ(v, machine.cpu().reg(mcu::Reg::kPc));
    ASSERT_TRUE(target.read_register(16, &v));
    EXPECT_EQ(v, machine.cpu().reg(mcu::Reg::kXpsr));
    ASSERT_TRUE(target.read_register(34, &v));
    EXPECT_EQ(v, machine.cpu().reg(mcu::Reg::kMsp));

    ASSERT_TRUE(target.write_register(0, 0x12345678u));
    EXPECT_EQ(machine.cpu().reg(mcu::Reg::kR0), 0x12345678u);
    // d1 is s2 (low word) and s3 (high word).
    ASSERT_TRUE(target.write_register(mcu::rsp::kFirstDouble + 1, 0x4004000000000000ull));
    uint32_t s[32];
    machine.cpu().read_sregs(s);
    EXPECT_EQ(s[2], 0u);
    EXPECT_EQ(s[3], 0x40040000u);
    ASSERT_TRUE(target.read_register(mcu::rsp::kFirstDouble + 1, &v));
    EXPECT_EQ(v, 0x4004000000000000ull);
    ASSERT_TRUE(target.write_register(39, 2));  // control: SPSEL
    EXPECT_EQ(machine.cpu().reg(mcu::Reg::kControl) & 2u, 2u);
    EXPECT_FALSE(target.read_register(40, &v));
    EXPECT_FALSE(target.write_register(40, 0));
}

TEST_F(MachineDebugTest, MemoryAndRegistersReadAsAProbeReadsThem) {
    uint8_t bytes[8] = {};
    // The vector table: the initial stack pointer, then the reset vector.
    ASSERT_TRUE(target.read_memory(0, bytes, 8));
    uint32_t sp = 0;
    std::memcpy(&sp, bytes, 4);
    EXPECT_EQ(sp, machine.read_word(0));
    // The core's own registers (CPUID) and a model's (the test device's scenario register).
    ASSERT_TRUE(target.read_memory(0xE000ED00u, bytes, 4));
    uint32_t cpuid = 0;
    std::memcpy(&cpuid, bytes, 4);
    EXPECT_EQ(cpuid, mcu::SystemControl::kCpuidCortexM4r0p1);
    ASSERT_TRUE(target.read_memory(0x40000014u, bytes, 4));
    EXPECT_EQ(bytes[0], 6);
    // RAM written and read back at odd addresses and lengths.
    const uint8_t pattern[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(target.write_memory(0x20000101u, pattern, 7));
    uint8_t back[7] = {};
    ASSERT_TRUE(target.read_memory(0x20000101u, back, 7));
    EXPECT_EQ(std::memcmp(back, pattern, 7), 0);
    // Nothing there, and flash not through plain writes.
    EXPECT_FALSE(target.read_memory(0x30000000u, bytes, 4));
    EXPECT_FALSE(target.write_memory(0x100, pattern, 4));
    EXPECT_NE(target.monitor("time")->find(" s"), std::string::npos);
    EXPECT_FALSE(target.monitor("fly"));
}

TEST_F(MachineDebugTest, FlashIsProgrammedAsAProbeProgramsIt) {
    EXPECT_FALSE(target.flash_erase(0x100, 0x1000));            // not on a sector
    EXPECT_FALSE(target.flash_erase(0x3F000, 0x2000));          // beyond the flash
    EXPECT_FALSE(target.flash_write(0x20000000u, nullptr, 0));  // not flash
    ASSERT_TRUE(target.flash_erase(0x3E000, 0x1000));
    const uint8_t code[4] = {0xde, 0xad, 0xbe, 0xef};
    ASSERT_TRUE(target.flash_write(0x3E010, code, 4));
    ASSERT_TRUE(target.flash_done());
    uint8_t back[8] = {};
    ASSERT_TRUE(target.read_memory(0x3E00C, back, 8));
    const uint8_t expected[8] = {0xff, 0xff, 0xff, 0xff, 0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(std::memcmp(back, expected, 8), 0);

    const std::vector<mcu::rsp::MapRegion> map = target.memory_regions();
    ASSERT_FALSE(map.empty());
    EXPECT_TRUE(map[0].flash);
    EXPECT_EQ(map[0].size, 256u * 1024u);
}

// The machine keeps the models' next event while a loop only polls registers that read as they
// are held (the test device's status, polled until its timer expires, 2 ms after the WFI); a
// debugger's write that moves the device's timer must be seen at once, not at the time the
// machine kept.
TEST(MachineEvents, ATimerTheDebuggerMovesDuringAPollExpiresAtItsNewTime) {
    if (std::string(MCU_CORE_TEST_IMAGE).empty()) {
        GTEST_SKIP() << "no arm-none-eabi-gcc: the core's test image was not built";
    }
    for (const bool sooner : {true, false}) {
        vboard::Board board;
        mcu::Machine machine{board};
        mcu_test::TestChip chip{machine};
        chip.device.scenario = 6;
        machine.attach(chip);
        std::string error;
        const std::optional<mcu::ElfImage> image = mcu::ElfImage::load(MCU_CORE_TEST_IMAGE, &error);
        ASSERT_TRUE(image) << error;
        ASSERT_TRUE(machine.load(*image, &error)) << error;
        ASSERT_TRUE(machine.run_until(1500 * kPicosPerUs)) << machine.failure();
        ASSERT_EQ(chip.device.output.back(), 'w') << "in the poll";
        // From now: 50 us (sooner than the machine knew) or 2 ms (later).
        const mcu::Picos after = (sooner ? 50 : 2000) * kPicosPerUs;
        ASSERT_EQ(machine.debug_write(0x4000000Cu, 4, static_cast<uint32_t>(after / 1000)),
                  mcu::Access::kOk);
        const mcu::Picos due = machine.now() + after;
        ASSERT_TRUE(machine.run_until(5000 * kPicosPerUs)) << machine.failure();
        EXPECT_EQ(chip.device.output.back(), 'p');
        // The device expires at the first block from its time on.
        EXPECT_GE(chip.device.expired_at, due) << (sooner ? "sooner" : "later");
        EXPECT_LT(chip.device.expired_at, due + kPicosPerUs) << (sooner ? "sooner" : "later");
    }
}

}  // namespace
