// The core's plain memory: every kind of guest store lands in the chip's RAM and reads back
// through the core; a run from a checkpoint is taken back exactly (memory and registers); code run
// from RAM and then overwritten (by the guest or by the chip) runs as its new bytes; a store to
// flash is a fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mcu/cpu.h"

namespace {

using mcu::Halt;
using mcu::Reg;

constexpr uint32_t kFlash = 0x00000000u;
constexpr uint32_t kSramL = 0x1FFF0000u;  // 64 KB, right below SRAM_U as on the chip
constexpr uint32_t kSramU = 0x20000000u;

// Thumb code, at the start of flash.
constexpr uint16_t kCode[] = {
    // stores (0x00): r0 a RAM address, r1 and r2 values, r3 across SRAM_L/SRAM_U, r4 for STM,
    // r6 for the exclusives, SP a stack
    0x6001,          // str r1, [r0]
    0x8081,          // strh r1, [r0, #4]
    0x7181,          // strb r1, [r0, #6]
    0xE9C0, 0x1202,  // strd r1, r2, [r0, #8]
    0xF8C0, 0x1011,  // str.w r1, [r0, #17] (unaligned)
    0xB406,          // push {r1, r2}
    0xE884, 0x0006,  // stmia.w r4, {r1, r2}
    0x6019,          // str r1, [r3] (two bytes in each region)
    0xE856, 0x5F00,  // ldrex r5, [r6]
    0xE846, 0x2700,  // strex r7, r2, [r6]
    0xF8D0, 0x8000,  // ldr.w r8, [r0]
    0xF8D3, 0x9000,  // ldr.w r9, [r3]
    0xF8D0, 0xA011,  // ldr.w r10, [r0, #17]
    0xBE01,          // bkpt #1
    // patch (0x2C): writes the halfword r1 at r0, then calls the code at r2
    0x8001,  // strh r1, [r0]
    0x4790,  // blx r2
    0xBE02,  // bkpt #2
    // flash_store (0x32)
    0x6001,  // str r1, [r0]
    0xBE04,  // bkpt #4
};
constexpr uint32_t kStores = 0x00;
constexpr uint32_t kPatch = 0x2C;
constexpr uint32_t kFlashStore = 0x32;

class CpuMemory : public ::testing::Test {
protected:
    void SetUp() override {
        cpu_ = mcu::make_unicorn_cpu();
        cpu_->map_memory(kFlash, 0x10000, false);
        cpu_->map_memory(kSramL, 0x10000, true);
        cpu_->map_memory(kSramU, 0x30000, true);
        ASSERT_TRUE(cpu_->load(kFlash, kCode, sizeof kCode));
        cpu_->set_reg(Reg::kXpsr, 1u << 24);
    }

    Halt run_from(uint32_t pc) {
        cpu_->set_reg(Reg::kPc, pc);
        return cpu_->run();
    }

    Halt run_stores() {
        set_store_registers();
        return run_from(kStores);
    }
    void set_store_registers() {
        cpu_->set_reg(Reg::kPc, kStores);
        cpu_->set_reg(Reg::kR0, kSramU + 0x100);
        cpu_->set_reg(Reg::kR1, 0x11223344u);
        cpu_->set_reg(Reg::kR2, 0x55667788u);
        cpu_->set_reg(Reg::kR3, kSramU - 2);
        cpu_->set_reg(Reg::kR4, kSramU + 0x140);
        cpu_->set_reg(Reg::kR6, kSramU + 0x180);
        cpu_->set_reg(Reg::kSp, kSramU + 0x200);
    }

    std::vector<uint8_t> bytes(uint32_t address, std::size_t size) {
        std::vector<uint8_t> out(size);
        EXPECT_TRUE(cpu_->read(address, out.data(), size));
        return out;
    }

    std::unique_ptr<mcu::Cpu> cpu_;
};

using Bytes = std::vector<uint8_t>;

TEST_F(CpuMemory, EveryKindOfStoreLandsInRamAndReadsBack) {
    const Halt h = run_stores();
    ASSERT_EQ(h.kind, Halt::kBreakpoint) << h.what;
    EXPECT_EQ(h.address, 1u);
    const uint32_t base = kSramU + 0x100;
    struct Expected {
        uint32_t address;
        Bytes bytes;
    };
    const Expected table[] = {
        {base, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x44, 0x00}},            // STR, STRH, STRB
        {base + 8, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},        // STRD
        {base + 16, {0x00, 0x44, 0x33, 0x22, 0x11, 0x00}},                   // unaligned STR
        {kSramU + 0x1F8, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},  // PUSH
        {kSramU + 0x140, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},  // STM
        {kSramU - 2, {0x44, 0x33, 0x22, 0x11}},                              // across regions
        {kSramU + 0x180, {0x88, 0x77, 0x66, 0x55}},                          // STREX
    };
    for (const Expected& e : table) {
        EXPECT_EQ(bytes(e.address, e.bytes.size()), e.bytes) << std::hex << e.address;
    }
    EXPECT_EQ(cpu_->reg(Reg::kSp), kSramU + 0x1F8);
    EXPECT_EQ(cpu_->reg(Reg::kR7), 0u);  // the exclusive store succeeded
    // The core's own loads see what the stores left.
    EXPECT_EQ(cpu_->reg(Reg::kR8), 0x11223344u);
    EXPECT_EQ(cpu_->reg(Reg::kR9), 0x11223344u);
    EXPECT_EQ(cpu_->reg(Reg::kR10), 0x11223344u);
}

// Every register of the core, the FPU's included.
std::vector<uint32_t> all_registers(const mcu::Cpu& cpu) {
    std::vector<uint32_t> values(static_cast<int>(Reg::kFpscr) + 1 + 32);
    for (int r = 0; r <= static_cast<int>(Reg::kFpscr); ++r) {
        values[r] = cpu.reg(static_cast<Reg>(r));
    }
    cpu.read_sregs(values.data() + static_cast<int>(Reg::kFpscr) + 1);
    return values;
}

TEST_F(CpuMemory, RunFromACheckpointIsTakenBackExactly) {
    const uint8_t pattern[4] = {0xA5, 0x5A, 0xC3, 0x3C};
    for (uint32_t a = kSramU - 0x10; a < kSramU + 0x210; a += 4) {
        ASSERT_TRUE(cpu_->write(a, pattern, 4));
    }
    uint32_t sregs[32];
    for (uint32_t i = 0; i < 32; ++i) {
        sregs[i] = 0x3F800000u + i;
    }
    cpu_->write_sregs(sregs, 32);
    set_store_registers();
    const Bytes before = bytes(kSramU - 0x10, 0x220);
    const std::vector<uint32_t> registers = all_registers(*cpu_);
    cpu_->checkpoint();
    ASSERT_EQ(cpu_->run().kind, Halt::kBreakpoint);
    ASSERT_NE(all_registers(*cpu_), registers);  // PC, SP, R5, R7-R10 moved
    EXPECT_TRUE(cpu_->stores_changed_memory(0, 0));
    // Not only the stack's: with the pushed words' range left out, memory still differs.
    EXPECT_TRUE(cpu_->stores_changed_memory(kSramU + 0x1F8, kSramU + 0x200));
    cpu_->roll_back();
    EXPECT_EQ(bytes(kSramU - 0x10, 0x220), before);
    EXPECT_EQ(all_registers(*cpu_), registers);
    // Rolled back, the run goes the same way again.
    ASSERT_EQ(cpu_->run().kind, Halt::kBreakpoint);
    EXPECT_NE(bytes(kSramU - 0x10, 0x220), before);
    EXPECT_EQ(cpu_->reg(Reg::kR8), 0x11223344u);
    // A run kept stays, its stores and registers.
    set_store_registers();
    cpu_->set_reg(Reg::kR1, 0x99AABBCCu);
    cpu_->checkpoint();
    ASSERT_EQ(cpu_->run().kind, Halt::kBreakpoint);
    cpu_->keep_run();
    EXPECT_EQ(bytes(kSramU + 0x100, 4), (Bytes{0xCC, 0xBB, 0xAA, 0x99}));
    EXPECT_EQ(cpu_->reg(Reg::kR8), 0x99AABBCCu);
    EXPECT_EQ(cpu_->reg(Reg::kSp), kSramU + 0x1F8);
}

TEST_F(CpuMemory, CodeInRamRunsAsItsNewBytesAfterAStore) {
    const uint32_t ram_code = kSramU + 0x1000;
    const uint16_t function[] = {0x2001, 0x4770};  // movs r0, #1; bx lr
    ASSERT_TRUE(cpu_->write(ram_code, function, sizeof function));
    // The guest writes the function's first instruction (`movs r0, #value`) and calls it.
    auto patch_and_call = [&](uint32_t value) {
        cpu_->set_reg(Reg::kR0, ram_code);
        cpu_->set_reg(Reg::kR1, 0x2000u | value);
        cpu_->set_reg(Reg::kR2, ram_code | 1u);
        cpu_->set_reg(Reg::kSp, kSramU + 0x200);
        const Halt h = run_from(kPatch);
        EXPECT_EQ(h.kind, Halt::kBreakpoint) << h.what;
        EXPECT_EQ(h.address, 2u);
        return cpu_->reg(Reg::kR0);
    };
    EXPECT_EQ(patch_and_call(1), 1u);
    EXPECT_EQ(patch_and_call(1), 1u);  // translated and run from the cache
    EXPECT_EQ(patch_and_call(2), 2u);
    EXPECT_EQ(patch_and_call(7), 7u);

    // The chip rewrites it.
    const uint16_t host_patch = 0x2003;  // movs r0, #3
    ASSERT_TRUE(cpu_->write(ram_code, &host_patch, 2));
    cpu_->set_reg(Reg::kLr, kPatch + 5);  // back to the BKPT after the call
    const Halt h = run_from(ram_code);
    ASSERT_EQ(h.kind, Halt::kBreakpoint) << h.what;
    EXPECT_EQ(cpu_->reg(Reg::kR0), 3u);
}

TEST_F(CpuMemory, StoreToFlashIsAFaultAndChangesNothing) {
    cpu_->set_reg(Reg::kR0, kFlash + 0x100);
    cpu_->set_reg(Reg::kR1, 0x11223344u);
    const Bytes before = bytes(kFlash + 0x100, 4);
    const Halt h = run_from(kFlashStore);
    ASSERT_EQ(h.kind, Halt::kFault);
    EXPECT_EQ(h.trap, mcu::Trap::kReadOnly);
    EXPECT_TRUE(h.write);
    EXPECT_EQ(h.address, kFlash + 0x100);
    EXPECT_EQ(h.pc, kFlashStore);
    EXPECT_EQ(bytes(kFlash + 0x100, 4), before);
}

// Register ranges from the Peripheral region to the private peripheral bus share one mapping in
// the engine; the gaps between them stay unmapped memory to the guest (loads, stores, fetches)
// and to the chip alike.
class RecordingBus : public mcu::IoBus {
public:
    uint32_t io_read(uint32_t address, unsigned size) override {
        reads.push_back({address, size});
        return 0xCAFEF00Du;
    }
    void io_write(uint32_t address, unsigned size, uint32_t value) override {
        writes.push_back({address, size, value});
    }
    struct Access {
        uint32_t address;
        unsigned size;
        uint32_t value = 0;
        bool operator==(const Access& o) const {
            return address == o.address && size == o.size && value == o.value;
        }
    };
    std::vector<Access> reads, writes;
};

TEST_F(CpuMemory, AGapBetweenRegisterRangesIsUnmappedMemory) {
    constexpr uint32_t kTimer = 0x40001000u;
    constexpr uint32_t kGap = 0x40002000u;
    constexpr uint32_t kPort = 0x40003000u;
    constexpr uint32_t kNowhere = 0x30000000u;  // outside every mapping
    RecordingBus bus;
    cpu_->map_io(kTimer, 0x400, bus);
    cpu_->map_io(kPort, 0x400, bus);
    cpu_->map_io(0xE000E000u, 0x1000, bus);  // the private peripheral bus: one span from 0x40000000
    const uint16_t code[] = {
        0x6801,  // 0x100 ldr r1, [r0]
        0x6051,  // 0x102 str r1, [r2, #4]
        0x6823,  // 0x104 ldr r3, [r4]
        0xBE08,  // 0x106 bkpt #8
        0x6021,  // 0x108 str r1, [r4]
        0xBE09,  // 0x10A bkpt #9
        0x4720,  // 0x10C bx r4
        0x6821,  // 0x10E ldr r1, [r4]
        0xBE0A,  // 0x110 bkpt #10
        0x8821,  // 0x112 ldrh r1, [r4]
        0xBE0B,  // 0x114 bkpt #11
    };
    ASSERT_TRUE(cpu_->load(0x100, code, sizeof code));
    auto run_with = [&](uint32_t pc, uint32_t r4) {
        cpu_->set_reg(Reg::kR0, kTimer);
        cpu_->set_reg(Reg::kR2, kPort);
        cpu_->set_reg(Reg::kR3, 0);
        cpu_->set_reg(Reg::kR4, r4);
        return run_from(pc);
    };

    const Halt load = run_with(0x100, kGap);
    ASSERT_EQ(load.kind, Halt::kFault) << load.what;
    EXPECT_EQ(load.trap, mcu::Trap::kNoMemory);
    EXPECT_EQ(load.address, kGap);
    EXPECT_EQ(load.size, 4u);
    EXPECT_FALSE(load.write);
    EXPECT_EQ(load.pc, 0x104u);
    EXPECT_EQ(cpu_->reg(Reg::kR3), 0u);
    // The registers on both sides of the gap answered.
    EXPECT_EQ(bus.reads, (std::vector<RecordingBus::Access>{{kTimer, 4}}));
    EXPECT_EQ(bus.writes, (std::vector<RecordingBus::Access>{{kPort + 4, 4, 0xCAFEF00Du}}));
    // Exactly what a load from memory mapped nowhere gives.
    const Halt nowhere = run_with(0x100, kNowhere);
    EXPECT_EQ(nowhere.kind, load.kind);
    EXPECT_EQ(nowhere.trap, load.trap);
    EXPECT_EQ(nowhere.address, kNowhere);
    EXPECT_EQ(nowhere.size, load.size);
    EXPECT_EQ(nowhere.pc, load.pc);
    EXPECT_EQ(nowhere.what, load.what);
    EXPECT_EQ(nowhere.unrun, load.unrun);

    const std::size_t writes = bus.writes.size();
    const Halt store = run_with(0x108, kGap);
    ASSERT_EQ(store.kind, Halt::kFault) << store.what;
    EXPECT_EQ(store.trap, mcu::Trap::kNoMemory);
    EXPECT_EQ(store.address, kGap);
    EXPECT_TRUE(store.write);
    EXPECT_EQ(store.pc, 0x108u);
    const Halt store_nowhere = run_with(0x108, kNowhere);
    EXPECT_EQ(store_nowhere.what, store.what);
    EXPECT_EQ(store_nowhere.pc, store.pc);
    EXPECT_EQ(bus.writes.size(), writes);  // the gap took no write

    // A call into the span's gap (external memory's region, which may hold code) fails as one
    // to memory mapped nowhere.
    const Halt fetch = run_with(0x10C, 0x60000001u);
    const Halt fetch_nowhere = run_with(0x10C, kNowhere | 1u);
    ASSERT_EQ(fetch.kind, Halt::kFault) << fetch.what;
    EXPECT_EQ(fetch.trap, fetch_nowhere.trap);
    EXPECT_TRUE(fetch.fetch);
    EXPECT_EQ(fetch.address, 0x60000000u);
    EXPECT_EQ(fetch.pc, 0x60000000u);
    EXPECT_EQ(fetch_nowhere.address, kNowhere);
    EXPECT_EQ(fetch.size, fetch_nowhere.size);
    EXPECT_EQ(fetch.what, fetch_nowhere.what);
    EXPECT_EQ(fetch.unrun, fetch_nowhere.unrun);

    // Unaligned, which the engine hands on to registers in pieces: the same halts again.
    for (const uint32_t pc : {0x108u, 0x10Eu, 0x112u}) {
        const Halt gap = run_with(pc, kGap + 1);
        const Halt none = run_with(pc, kNowhere + 1);
        ASSERT_EQ(gap.kind, Halt::kFault) << gap.what;
        EXPECT_EQ(gap.trap, none.trap) << pc;
        EXPECT_EQ(gap.address, kGap + 1) << pc;
        EXPECT_EQ(none.address, kNowhere + 1) << pc;
        EXPECT_EQ(gap.size, none.size) << pc;
        EXPECT_EQ(gap.write, none.write) << pc;
        EXPECT_EQ(gap.pc, none.pc) << pc;
        EXPECT_EQ(gap.what, none.what) << pc;
    }

    // The chip's own accesses: registers answer, the gap and anything reaching into it do not.
    uint32_t value = 0;
    EXPECT_TRUE(cpu_->read(kTimer + 8, &value, 4));
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_FALSE(cpu_->read(kGap, &value, 4));
    EXPECT_FALSE(cpu_->read(kTimer + 0x3FC, &value, 8));
    EXPECT_FALSE(cpu_->write(kGap + 0x10, &value, 4));
    EXPECT_EQ(bus.writes.size(), writes);
}

}  // namespace
