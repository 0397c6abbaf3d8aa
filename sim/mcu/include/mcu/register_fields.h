// The named bit fields of the chip's registers, as the reference manual names them, for the
// I/O trace: a write is shown as the fields it changed ("TE=1 RE=1") rather than a bare mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mcu {

// Bits lsb..msb of a register.
struct Field {
    const char* name;
    uint8_t msb;
    uint8_t lsb;
    Field(const char* n, unsigned bit) : name(n), msb(uint8_t(bit)), lsb(uint8_t(bit)) {}
    Field(const char* n, unsigned high, unsigned low)
        : name(n), msb(uint8_t(high)), lsb(uint8_t(low)) {}
    uint32_t mask() const {
        const unsigned width = msb - lsb + 1u;
        return (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << lsb;
    }
    uint32_t of(uint32_t value) const { return (value & mask()) >> lsb; }
};

using Fields = std::vector<Field>;

// The fields of the registers whose names match `pattern`: a register's name, where '#' stands
// for the digits that number registers alike ("PCR#", "C#SC", "TCD#_CSR").
struct RegisterFields {
    const char* pattern;
    Fields fields;
};
using FieldTable = std::vector<RegisterFields>;

// Whether the register name `name` matches `pattern` as above.
bool name_matches(const char* pattern, const std::string& name);

// The fields of `fields` whose bits differ between `before` and `after`, with their new values
// ("TE=1 RE=1 SBR=0x1a"), then the changed bits no field covers ("bits 0x00000100"); "" when
// nothing changed.
std::string describe_change(const Fields& fields, uint32_t before, uint32_t after);

}  // namespace mcu
