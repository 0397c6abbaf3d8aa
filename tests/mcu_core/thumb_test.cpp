// The Thumb decoder the core finds the instruction behind an I/O access with, and the
// instructions its checks watch: encodings as the assembler makes them, against the memory the
// architecture says they reach.
#include <gtest/gtest.h>

#include "mcu/thumb.h"

namespace {

using mcu::thumb::MemoryAccess;

// R0-R12, SP, LR, and PC (the instruction's address) as the cases read them.
struct Registers {
    uint32_t r[16] = {0x20000100u, 0x20000200u, 3u, 0x40037000u, 0x20000300u, 0x20000400u, 0, 0,
                      0,           0,           0,  0,           0,           0x20001000u, 0, 0};
};

TEST(Thumb, LoadsAndStoresReachWhatTheArchitectureSaysAndWriteTheirBaseBack) {
    const struct Case {
        const char* text;
        uint16_t hw1, hw2;
        uint32_t pc;
        bool write;
        uint32_t address, bytes, unit;
        bool writes_back;  // the base register too: the access is not all the instruction does
    } cases[] = {
        {"ldr r2, [r3, #8]", 0x689a, 0, 0, false, 0x40037008u, 4, 4, false},
        {"strh r1, [r0, #6]", 0x80c1, 0, 0, true, 0x20000106u, 2, 2, false},
        {"ldrb r1, [r0, r2]", 0x5c81, 0, 0, false, 0x20000103u, 1, 1, false},
        {"ldr r0, [sp, #12]", 0x9803, 0, 0, false, 0x2000100Cu, 4, 4, false},
        {"push {r4, r5, lr}", 0xb530, 0, 0, true, 0x20000FF4u, 12, 4, true},
        {"pop {r4, pc}", 0xbd10, 0, 0, false, 0x20001000u, 8, 4, true},
        {"ldmia r1!, {r2, r3}", 0xc90c, 0, 0, false, 0x20000200u, 8, 4, true},
        {"ldr.w r4, [r3, #3368]", 0xf8d3, 0x4d28, 0, false, 0x40037D28u, 4, 4, false},
        {"ldr.w r1, [r0, #-4]", 0xf850, 0x1c04, 0, false, 0x200000FCu, 4, 4, false},
        {"ldr.w r1, [r0], #4", 0xf850, 0x1b04, 0, false, 0x20000100u, 4, 4, true},
        {"str.w r1, [r0, r2, lsl #2]", 0xf840, 0x1022, 0, true, 0x2000010Cu, 4, 4, false},
        {"ldrsh.w r0, [r1, #2]", 0xf9b1, 0x0002, 0, false, 0x20000202u, 2, 2, false},
        {"ldrd r6, r7, [r5, #8]", 0xe9d5, 0x6702, 0, false, 0x20000408u, 8, 4, false},
        {"strd r2, r3, [r4, #-8]!", 0xe964, 0x2302, 0, true, 0x200002F8u, 8, 4, true},
        {"stmdb r0, {r1, r2, r3}", 0xe900, 0x000e, 0, true, 0x200000F4u, 12, 4, false},
        {"ldrex r1, [r0, #4]", 0xe850, 0x1f01, 0, false, 0x20000104u, 4, 4, false},
        {"vldr s0, [r1, #8]", 0xed91, 0x0a02, 0, false, 0x20000208u, 4, 4, false},
        {"vstr d0, [r1]", 0xed81, 0x0b00, 0, true, 0x20000200u, 8, 4, false},
        {"vpush {s16-s17}", 0xed2d, 0x8a02, 0, true, 0x20000FF8u, 8, 4, true},
        {"ldr r0, [pc, #8] at 0x4e", 0x4802, 0, 0x4e, false, 0x58u, 4, 4, false},
    };
    for (const Case& c : cases) {
        Registers regs;
        regs.r[15] = c.pc;
        const MemoryAccess m = mcu::thumb::memory_access(c.hw1, c.hw2, regs.r);
        ASSERT_TRUE(m.valid) << c.text;
        EXPECT_EQ(m.write, c.write) << c.text;
        EXPECT_EQ(m.address, c.address) << c.text;
        EXPECT_EQ(m.bytes, c.bytes) << c.text;
        EXPECT_EQ(m.unit, c.unit) << c.text;
        EXPECT_EQ(m.writes_back, c.writes_back) << c.text;
        EXPECT_TRUE(mcu::thumb::is_load_store(c.hw1, c.hw2)) << c.text;
    }
}

TEST(Thumb, HintsTableBranchesAndDataProcessingReachNoMemory) {
    const struct {
        const char* text;
        uint16_t hw1, hw2;
    } cases[] = {
        {"pld [r0]", 0xf890, 0xf000},
        {"tbb [pc, r0]", 0xe8df, 0xf000},
        {"udiv r0, r1, r2", 0xfbb1, 0xf0f2},
        {"vadd.f32 s0, s1, s2", 0xee30, 0x0a81},
        {"wfe", 0xbf20, 0},
    };
    Registers regs;
    for (const auto& c : cases) {
        EXPECT_FALSE(mcu::thumb::memory_access(c.hw1, c.hw2, regs.r).valid) << c.text;
    }
}

TEST(Thumb, TheChecksFindDivisionsTheFpuExclusivesAndHints) {
    EXPECT_EQ(mcu::thumb::divisor_register(0xfbb1, 0xf0f2), 2);   // udiv r0, r1, r2
    EXPECT_EQ(mcu::thumb::divisor_register(0xfb91, 0xf0f3), 3);   // sdiv r0, r1, r3
    EXPECT_EQ(mcu::thumb::divisor_register(0xfb01, 0xf002), -1);  // mul r0, r1, r2
    EXPECT_EQ(mcu::thumb::coprocessor(0xee30, 0x0a81), 10);       // vadd.f32
    EXPECT_EQ(mcu::thumb::coprocessor(0xed81, 0x0b00), 11);       // vstr d0
    EXPECT_EQ(mcu::thumb::coprocessor(0xe9d5, 0x6702), -1);       // ldrd
    EXPECT_TRUE(mcu::thumb::is_exclusive(0xe850, 0x1f01));        // ldrex
    EXPECT_FALSE(mcu::thumb::is_exclusive(0xe9d5, 0x6702));
    EXPECT_TRUE(mcu::thumb::is_hint(0xbf20, 0));       // wfe
    EXPECT_TRUE(mcu::thumb::is_hint(0xf3af, 0x8004));  // sev.w
    EXPECT_FALSE(mcu::thumb::is_hint(0xbf30, 0));      // wfi: the engine stops there itself
    EXPECT_FALSE(mcu::thumb::is_hint(0xbf08, 0));      // it eq
}

}  // namespace
