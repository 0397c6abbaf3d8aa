// The machine behind the debug server (machine_debug.h).
#include "mcu/machine_debug.h"

#include <cstdio>

namespace mcu {

namespace {

// The core registers 0-16 of the target description, in the Cpu's names.
constexpr Reg kCore[17] = {Reg::kR0,  Reg::kR1, Reg::kR2, Reg::kR3, Reg::kR4,  Reg::kR5,
                           Reg::kR6,  Reg::kR7, Reg::kR8, Reg::kR9, Reg::kR10, Reg::kR11,
                           Reg::kR12, Reg::kSp, Reg::kLr, Reg::kPc, Reg::kXpsr};
// fpscr, msp, psp, primask, basepri, faultmask, control (33-39).
constexpr Reg kSystem[7] = {Reg::kFpscr,   Reg::kMsp,       Reg::kPsp,    Reg::kPrimask,
                            Reg::kBasepri, Reg::kFaultmask, Reg::kControl};

}  // namespace

// Numbers run in ascending blocks: 0-16 core, then sixteen doubles, then 33-39 system, so the
// tests must keep this order. A number past the last returns false and leaves *value untouched.
bool MachineDebugTarget::read_register(unsigned n, uint64_t* value) {
    Cpu& cpu = machine_.cpu();
    if (n < 17) {
        *value = cpu.reg(kCore[n]);
    } else if (n < rsp::kFpscr) {
        uint32_t s[32];
        cpu.read_sregs(s);
        // Double d overlays single registers 2d (low half) and 2d + 1 (high half): number 18 gives
        // d = 1, built from s[2] and s[3].
        const unsigned d = n - rsp::kFirstDouble;
        *value = uint64_t{s[2 * d]} | uint64_t{s[2 * d + 1]} << 32;
    } else if (n < rsp::kRegisterCount) {
        *value = cpu.reg(kSystem[n - rsp::kFpscr]);
    } else {
        return false;
    }
    return true;
}

bool MachineDebugTarget::write_register(unsigned n, uint64_t value) {
    Cpu& cpu = machine_.cpu();
    const auto word = static_cast<uint32_t>(value);
    if (n < 17) {
        // Bit 0 of a code address marks Thumb state and is not part of the instruction's address,
        // so writing 0x1001 sets the PC to 0x1000.
        cpu.set_reg(kCore[n], kCore[n] == Reg::kPc ? word & ~1u : word);
    } else if (n < rsp::kFpscr) {
        uint32_t s[32];
        // The whole bank is written back below, so it is read first; otherwise the other thirty
        // registers would receive indeterminate values.
        cpu.read_sregs(s);
        const unsigned d = n - rsp::kFirstDouble;
        s[2 * d] = word;
        s[2 * d + 1] = static_cast<uint32_t>(value >> 32);
        cpu.write_sregs(s, 32);
    } else if (n < rsp::kRegisterCount) {
        cpu.set_reg(kSystem[n - rsp::kFpscr], word);
    } else {
        return false;
    }
    return true;
}

// Words where address and length allow, as a debugger's reads of registers are; halfwords or
// bytes otherwise: the size of the access at `address` with `left` bytes to go.
unsigned MachineDebugTarget::unit_at(uint32_t address, uint32_t left) {
    // Seven bytes at 0x1002 go as a halfword at 0x1002, a word at 0x1004 and a byte at 0x1008.
    return (address % 4 == 0 && left >= 4) ? 4u : (address % 2 == 0 && left >= 2) ? 2u : 1u;
}

// Stops at the first refused access, with the bytes before it already stored. A size of zero
// succeeds without touching memory.
bool MachineDebugTarget::read_memory(uint32_t address, uint8_t* bytes, uint32_t size) {
    for (uint32_t i = 0; i < size;) {
        const unsigned unit = unit_at(address + i, size - i);
        uint32_t value = 0;
        if (machine_.debug_read(address + i, unit, value) != Access::kOk) {
            return false;
        }
        for (unsigned b = 0; b < unit; ++b) {
            // Bytes come out lowest first, the target's little-endian order: 0x11223344 is stored
            // as 44 33 22 11.
            bytes[i + b] = static_cast<uint8_t>(value >> (8 * b));
        }
        i += unit;
    }
    return true;
}

// Not atomic: when a later unit is refused, those before it stay written.
bool MachineDebugTarget::write_memory(uint32_t address, const uint8_t* bytes, uint32_t size) {
    for (uint32_t i = 0; i < size;) {
        const unsigned unit = unit_at(address + i, size - i);
        uint32_t value = 0;
        for (unsigned b = 0; b < unit; ++b) {
            value |= uint32_t{bytes[i + b]} << (8 * b);
        }
        if (machine_.debug_write(address + i, unit, value) != Access::kOk) {
            return false;
        }
        i += unit;
    }
    return true;
}

bool MachineDebugTarget::set_point(rsp::Command::Point point, uint32_t address, uint32_t length,
                                   bool on) {
    using Point = rsp::Command::Point;
    if (point == Point::kSoftware || point == Point::kHardware) {
        // Both breakpoint kinds end in the same machine breakpoint, so the debugger's choice makes
        // no difference. Bit 0 is cleared to match an instruction address.
        machine_.set_breakpoint(address & ~1u, on);
        return true;
    }
    if (length == 0) {
        return false;
    }
    // The two flags ask for stops on reads and on writes. Each is ruled out by the opposite kind,
    // so a point that is neither kRead nor kWrite sets both.
    machine_.set_watchpoint(
        Watchpoint{address, length, point != Point::kWrite, point != Point::kRead}, on);
    return true;
}

// Takes the first region the chip marks as not writable; empty without a chip or without such a
// region.
std::optional<ChipModels::MemoryRegion> MachineDebugTarget::flash() const {
    if (machine_.chip() != nullptr) {
        for (const ChipModels::MemoryRegion& r : machine_.chip()->memory()) {
            if (!r.writable) {
                return r;
            }
        }
    }
    return std::nullopt;
}

bool MachineDebugTarget::flash_erase(uint32_t address, uint32_t size) {
    const std::optional<ChipModels::MemoryRegion> f = flash();
    // The subtraction is unsigned, so an address below the region wraps to a large offset and
    // fails the same test as one past the end. The presence test comes first because the others
    // dereference f.
    if (!f || address % kFlashSector != 0 || size % kFlashSector != 0 ||
        address - f->base >= f->size || size > f->base + f->size - address) {
        return false;
    }
    // Nothing reaches the machine yet: erased bytes wait in staged_ until flash_done.
    for (uint32_t i = 0; i < size; ++i) {
        staged_[address + i] = 0xFF;
    }
    return true;
}

bool MachineDebugTarget::flash_write(uint32_t address, const uint8_t* bytes, uint32_t size) {
    const std::optional<ChipModels::MemoryRegion> f = flash();
    // Unlike an erase, a write needs no sector alignment. Size is compared with the room left: in
    // a region of 0x1000 bytes at 0, 0x20 bytes at 0xFF0 are refused because 0x10 remain.
    if (!f || address - f->base >= f->size || size > f->base + f->size - address) {
        return false;
    }
    for (uint32_t i = 0; i < size; ++i) {
        // A later write replaces what is staged for the same address, including the 0xFF of an
        // erase.
        staged_[address + i] = bytes[i];
    }
    return true;
}

bool MachineDebugTarget::flash_done() {
    bool ok = true;
    for (const auto& [address, byte] : staged_) {
        // The load stands before && so that it still runs after an earlier failure; the result
        // reports whether all the bytes went in.
        ok = machine_.cpu().load(address, &byte, 1) && ok;
    }
    // Cleared after a failure too, so the next programming session starts empty.
    staged_.clear();
    return ok;
}

void MachineDebugTarget::reset() {
    machine_.reset();
}

std::optional<std::string> MachineDebugTarget::monitor(const std::string& command) {
    if (command == "time") {
        char text[64];
        // now() counts picoseconds: 1500000000 prints as "0.001500000 s". An unknown command
        // returns nullopt instead of text.
        std::snprintf(text, sizeof text, "%.9f s\n", static_cast<double>(machine_.now()) * 1e-12);
        return std::string(text);
    }
    return std::nullopt;
}

std::vector<rsp::MapRegion> MachineDebugTarget::memory_regions() const {
    std::vector<rsp::MapRegion> map;
    if (machine_.chip() != nullptr) {
        for (const ChipModels::MemoryRegion& r : machine_.chip()->memory()) {
            map.push_back({r.base, r.size, !r.writable, kFlashSector});
        }
    }
    // The peripheral bridges and the private peripheral bus: registers the debugger may read.
    map.push_back({0x40000000u, 0x00100000u, false, 0});
    map.push_back({0xE0000000u, 0x00100000u, false, 0});
    return map;
}

}  // namespace mcu
