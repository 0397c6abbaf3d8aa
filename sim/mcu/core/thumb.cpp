// Loads and stores of the ARMv7-M Thumb instruction set, by the encoding tables of the
// architecture manual (16-bit forms, then the 32-bit load/store multiple, dual and exclusive,
// single and coprocessor groups).
#include "mcu/thumb.h"

namespace mcu::thumb {

namespace {

constexpr int kSp = 13;
constexpr int kPc = 15;

uint32_t popcount(uint32_t v) {
    return static_cast<uint32_t>(__builtin_popcount(v));
}

// PC as an instruction reads it: its own address plus 4, word-aligned for literals.
uint32_t literal_base(const uint32_t regs[16]) {
    return (regs[kPc] + 4u) & ~3u;
}

MemoryAccess access(bool write, uint32_t address, uint32_t bytes, uint32_t unit) {
    MemoryAccess a;
    a.valid = true;
    a.write = write;
    a.address = address;
    a.bytes = bytes;
    a.unit = unit;
    return a;
}

MemoryAccess decode16(uint16_t hw, const uint32_t regs[16]) {
    const uint32_t rn3 = (hw >> 3) & 7u;
    if ((hw & 0xF800u) == 0x4800u) {  // LDR (literal)
        MemoryAccess a = access(false, literal_base(regs) + (hw & 0xFFu) * 4u, 4, 4);
        a.aligned_base = true;
        return a;
    }
    if ((hw & 0xF000u) == 0x5000u) {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        static constexpr uint32_t kUnit[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const uint32_t op = (hw >> 9) & 7u;
        return access(op < 3, regs[rn3] + regs[(hw >> 6) & 7u], kUnit[op], kUnit[op]);
    }
    if ((hw & 0xE000u) == 0x6000u) {  // STR/LDR and STRB/LDRB (immediate)
        const bool byte = (hw & 0x1000u) != 0;
        const uint32_t imm5 = (hw >> 6) & 31u;
        const uint32_t unit = byte ? 1u : 4u;
        return access((hw & 0x0800u) == 0, regs[rn3] + imm5 * unit, unit, unit);
    }
    if ((hw & 0xF000u) == 0x8000u) {  // STRH/LDRH (immediate)
        return access((hw & 0x0800u) == 0, regs[rn3] + ((hw >> 6) & 31u) * 2u, 2, 2);
    }
    if ((hw & 0xF000u) == 0x9000u) {  // STR/LDR (SP plus immediate)
        MemoryAccess a = access((hw & 0x0800u) == 0, regs[kSp] + (hw & 0xFFu) * 4u, 4, 4);
        a.aligned_base = true;
        return a;
    }
    if ((hw & 0xFE00u) == 0xB400u || (hw & 0xFE00u) == 0xBC00u) {  // PUSH, POP
        const bool push = (hw & 0x0800u) == 0;
        const uint32_t count = popcount(hw & 0xFFu) + ((hw >> 8) & 1u);
        MemoryAccess a = access(push, push ? regs[kSp] - 4u * count : regs[kSp], 4u * count, 4);
        a.aligned_base = true;
        a.writes_back = true;
        return a;
    }
    if ((hw & 0xF000u) == 0xC000u) {  // STM, LDM (LDM writes back unless it loads the base)
        const uint32_t rn = (hw >> 8) & 7u;
        const bool store = (hw & 0x0800u) == 0;
        MemoryAccess a = access(store, regs[rn], 4u * popcount(hw & 0xFFu), 4);
        a.writes_back = store || (hw & (1u << rn)) == 0;
        return a;
    }
    return {};
}

// Load/store multiple, dual, exclusive and table branch: hw1 = 1110 100x xxxx xxxx.
MemoryAccess decode_multiple_dual(uint16_t hw1, uint16_t hw2, const uint32_t regs[16]) {
    const uint32_t rn = hw1 & 15u;
    const bool load = (hw1 & 0x0010u) != 0;
    if ((hw1 & 0x0040u) == 0) {  // LDM/STM: op 01 increment after, 10 decrement before
        const uint32_t op = (hw1 >> 7) & 3u;
        if (op != 1 && op != 2) {
            return {};
        }
        const uint32_t bytes = 4u * popcount(hw2);
        MemoryAccess a = access(!load, op == 1 ? regs[rn] : regs[rn] - bytes, bytes, 4);
        a.aligned_base = rn == kSp;
        a.writes_back = (hw1 & 0x0020u) != 0;
        return a;
    }
    const uint32_t op1 = (hw1 >> 7) & 3u;
    const uint32_t op2 = (hw1 >> 4) & 3u;
    if (op1 == 0 && op2 < 2) {  // STREX, LDREX
        return access(op2 == 0, regs[rn] + (hw2 & 0xFFu) * 4u, 4, 4);
    }
    if (op1 == 1 && op2 < 2) {
        const uint32_t op3 = (hw2 >> 4) & 15u;
        if (op3 == 4 || op3 == 5) {  // STREXB/STREXH, LDREXB/LDREXH
            const uint32_t unit = op3 == 4 ? 1u : 2u;
            return access(op2 == 0, regs[rn], unit, unit);
        }
        return {};  // TBB/TBH read the code's own branch tables
    }
    // LDRD/STRD (immediate, or literal for LDRD with Rn = PC).
    const bool p = (hw1 & 0x0100u) != 0;
    const bool u = (hw1 & 0x0080u) != 0;
    const uint32_t base = rn == kPc ? literal_base(regs) : regs[rn];
    const uint32_t offset = (hw2 & 0xFFu) * 4u;
    const uint32_t indexed = u ? base + offset : base - offset;
    MemoryAccess a = access(!load, p ? indexed : base, 8, 4);
    a.aligned_base = rn == kSp || rn == kPc;
    a.writes_back = (hw1 & 0x0020u) != 0;
    return a;
}

// Single loads and stores: hw1 = 1111 100x xxxx xxxx.
MemoryAccess decode_single(uint16_t hw1, uint16_t hw2, const uint32_t regs[16]) {
    const uint32_t size = (hw1 >> 5) & 3u;
    if (size == 3) {
        return {};
    }
    const uint32_t unit = 1u << size;
    const bool load = (hw1 & 0x0010u) != 0;
    const uint32_t rn = hw1 & 15u;
    const uint32_t rt = (hw2 >> 12) & 15u;
    if (load && rt == kPc && size < 2) {
        return {};  // PLD, PLI and the unallocated memory hints: no access
    }
    if (rn == kPc) {  // literal: U is bit 7
        if (!load) {
            return {};
        }
        const uint32_t imm12 = hw2 & 0xFFFu;
        const uint32_t base = literal_base(regs);
        MemoryAccess a =
            access(false, (hw1 & 0x0080u) != 0 ? base + imm12 : base - imm12, unit, unit);
        a.aligned_base = imm12 % 4u == 0;
        return a;
    }
    uint32_t address = 0;
    uint32_t offset = 0;  // of an immediate form, 1 for the register form
    bool writes_back = false;
    if ((hw1 & 0x0080u) != 0) {  // imm12
        offset = hw2 & 0xFFFu;
        address = regs[rn] + offset;
    } else if ((hw2 & 0x0800u) != 0) {  // imm8 with P, U, W
        offset = hw2 & 0xFFu;
        const uint32_t indexed = (hw2 & 0x0200u) != 0 ? regs[rn] + offset : regs[rn] - offset;
        address = (hw2 & 0x0400u) != 0 ? indexed : regs[rn];
        writes_back = (hw2 & 0x0100u) != 0;
    } else if ((hw2 & 0x0FC0u) == 0) {  // register, LSL #imm2
        offset = 1;
        address = regs[rn] + (regs[hw2 & 15u] << ((hw2 >> 4) & 3u));
    } else {
        return {};
    }
    MemoryAccess a = access(!load, address, unit, unit);
    a.aligned_base = rn == kSp && offset % 4u == 0;
    a.writes_back = writes_back;
    return a;
}

// The FPU's loads and stores (VLDR/VSTR, VLDM/VSTM, VPUSH/VPOP): coprocessor load/store with
// CP10 or CP11.
MemoryAccess decode_coprocessor(uint16_t hw1, uint16_t hw2, const uint32_t regs[16]) {
    const bool p = (hw1 & 0x0100u) != 0;
    const bool u = (hw1 & 0x0080u) != 0;
    const bool w = (hw1 & 0x0020u) != 0;
    if (!p && !u && !w) {
        return {};  // the 64-bit register transfers and unallocated encodings
    }
    const bool load = (hw1 & 0x0010u) != 0;
    const uint32_t rn = hw1 & 15u;
    const uint32_t base = rn == kPc ? literal_base(regs) : regs[rn];
    const uint32_t imm8 = hw2 & 0xFFu;
    MemoryAccess a;
    if (p && !w) {  // VLDR, VSTR
        const uint32_t bytes = ((hw2 >> 8) & 15u) == 11 ? 8u : 4u;
        a = access(!load, u ? base + imm8 * 4u : base - imm8 * 4u, bytes, 4);
    } else {  // VLDM/VSTM increment after, or decrement before with write-back
        a = access(!load, u ? base : base - imm8 * 4u, imm8 * 4u, 4);
    }
    a.aligned_base = rn == kSp || rn == kPc;
    a.writes_back = w;
    return a;
}

}  // namespace

MemoryAccess memory_access(uint16_t hw1, uint16_t hw2, const uint32_t regs[16]) {
    if (length(hw1) == 2) {
        return decode16(hw1, regs);
    }
    if ((hw1 & 0xFE00u) == 0xE800u) {
        return decode_multiple_dual(hw1, hw2, regs);
    }
    if ((hw1 & 0xFE00u) == 0xF800u) {
        return decode_single(hw1, hw2, regs);
    }
    if ((hw1 & 0xEE00u) == 0xEC00u && coprocessor(hw1, hw2) >= 10) {
        return decode_coprocessor(hw1, hw2, regs);
    }
    return {};
}

bool is_load_store(uint16_t hw1, uint16_t hw2) {
    const uint32_t zeros[16] = {};
    return memory_access(hw1, hw2, zeros).valid;
}

int divisor_register(uint16_t hw1, uint16_t hw2) {
    if ((hw1 & 0xFFD0u) == 0xFB90u && (hw2 & 0xF0F0u) == 0xF0F0u) {
        return hw2 & 15;
    }
    return -1;
}

int coprocessor(uint16_t hw1, uint16_t hw2) {
    // 111x 11xx xxxx xxxx: coprocessor load/store, register transfers and data processing.
    if (length(hw1) != 4 || (hw1 & 0xEC00u) != 0xEC00u) {
        return -1;
    }
    return (hw2 >> 8) & 15;
}

bool is_hint(uint16_t hw1, uint16_t hw2) {
    if (length(hw1) == 2) {
        return hw1 == 0xBF10u || hw1 == 0xBF20u || hw1 == 0xBF40u;  // YIELD, WFE, SEV
    }
    return hw1 == 0xF3AFu && (hw2 == 0x8001u || hw2 == 0x8002u || hw2 == 0x8004u);
}

bool is_exclusive(uint16_t hw1, uint16_t hw2) {
    if ((hw1 & 0xFE40u) != 0xE840u) {
        return false;
    }
    const uint32_t op1 = (hw1 >> 7) & 3u;
    const uint32_t op2 = (hw1 >> 4) & 3u;
    const uint32_t op3 = (hw2 >> 4) & 15u;
    return op2 < 2 && (op1 == 0 || (op1 == 1 && (op3 == 4 || op3 == 5)));
}

}  // namespace mcu::thumb
