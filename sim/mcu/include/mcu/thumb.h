// What a Thumb instruction of an ARMv7-M core touches, decoded from its halfwords: the memory a
// load or store reaches with given registers, whether it divides, whether it is a coprocessor
// (floating-point) instruction. The core's checks that the engine does not make (alignment
// traps, divide-by-zero traps, the FPU's access control) and the search for the instruction
// behind an I/O access use it; it knows nothing of the engine.
#pragma once

#include <cstdint>

namespace mcu::thumb {

// 4 for a 32-bit instruction (first halfword 0xE800 and up), 2 otherwise.
inline uint32_t length(uint16_t first) {
    return first >= 0xE800 ? 4u : 2u;
}

// The memory a load or store reaches: `bytes` from `address` in accesses of `unit` bytes.
struct MemoryAccess {
    bool valid = false;  // false: the instruction does not load or store
    bool write = false;
    uint32_t address = 0;
    uint32_t bytes = 0;
    uint32_t unit = 0;
    // The address is the stack pointer or the word-aligned PC plus a multiple of 4 (PUSH/POP,
    // SP-relative words, literals): the core keeps SP word-aligned, so it is never unaligned.
    bool aligned_base = false;
    // The instruction also writes the base register back (PUSH, POP, LDM/STM, the pre- and
    // post-indexed forms): the access is not all it does.
    bool writes_back = false;
};

// `regs` are R0-R12, SP, LR and the instruction's own address in [15] (the decoder adds the
// pipeline offset where the architecture reads PC).
MemoryAccess memory_access(uint16_t hw1, uint16_t hw2, const uint32_t regs[16]);

// Whether the instruction loads or stores at all (without registers: for choosing which
// instructions a check must watch).
bool is_load_store(uint16_t hw1, uint16_t hw2);

// UDIV or SDIV: the divisor's register number, or -1.
int divisor_register(uint16_t hw1, uint16_t hw2);

// An instruction of coprocessor space (CP10/CP11 are the FPU): the coprocessor number, or -1.
int coprocessor(uint16_t hw1, uint16_t hw2);

// A hint the engine stops at (WFE, YIELD, SEV), which the core may take as a no-operation.
bool is_hint(uint16_t hw1, uint16_t hw2);

// LDREX/STREX and their byte and halfword forms.
bool is_exclusive(uint16_t hw1, uint16_t hw2);

// The xPSR with its IT state moved on by one instruction (ITAdvance), for an instruction that
// the core completes outside the engine.
inline uint32_t it_advance(uint32_t xpsr) {
    uint32_t it = ((xpsr >> 8) & 0xFCu) | ((xpsr >> 25) & 3u);
    it = (it & 7u) == 0 ? 0u : ((it & 0xE0u) | ((it << 1) & 0x1Fu));
    return (xpsr & ~0x0600FC00u) | ((it & 0xFCu) << 8) | ((it & 3u) << 25);
}

}  // namespace mcu::thumb
