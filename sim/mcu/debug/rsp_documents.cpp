// What the server sends back: error and transfer replies, the target description of a
// Cortex-M4F and the memory map.
#include <cstdio>

#include "mcu/rsp.h"

namespace mcu::rsp {

namespace {

// Builds reply payloads as plain strings, with neither checksum nor escaping, which frame() adds.
// reg() and hex32() format the pieces from which the two XML documents are put together, and
// xfer_reply() cuts a document into the chunks a client asks for. Nothing is remembered between
// calls, but the numbers and widths in target_description() have to agree with register_size().
std::string reg(const char* name, unsigned bits, unsigned number, const char* type,
                const char* group = nullptr) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "<reg name=\"%s\" bitsize=\"%u\" regnum=\"%u\" type=\"%s\"%s%s%s/>\n", name, bits,
                  number, type, group != nullptr ? " group=\"" : "", group != nullptr ? group : "",
                  group != nullptr ? "\"" : "");
    return line;
}

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

}  // namespace

// Only the low byte of the code is kept, so the reply has exactly two digits: 0x101 gives "E01".
std::string error_reply(unsigned code) {
    char text[8];
    std::snprintf(text, sizeof text, "E%02x", code & 0xFFu);
    return text;
}

// Stateless: the offset alone says where a chunk starts. "m" means more follows, "l" that this is
// the last. With a 10-byte document and length 4, offset 0 gives "m" and 4 bytes, offset 8 gives
// "l" and the 2 left.
std::string xfer_reply(std::string_view document, uint32_t offset, uint32_t length) {
    if (offset >= document.size()) {
        // Returning here also keeps substr() from throwing for an offset past the end.
        return "l";
    }
    const std::string_view part = document.substr(offset, length);
    return (offset + part.size() < document.size() ? "m" : "l") + std::string(part);
}

std::string console_output(std::string_view text) {
    return "O" + to_hex(text);
}

// Size in bytes, 0 for a number that names no register. Numbers from kFirstDouble up to, but not
// including, kFpscr are 8 bytes wide.
unsigned register_size(unsigned n) {
    if (n >= kRegisterCount) {
        return 0;
    }
    return n >= kFirstDouble && n < kFpscr ? 8u : 4u;
}

std::string target_description() {
    static const char* const kCore[] = {"r0", "r1",  "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                        "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
    std::string x =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n<architecture>arm</architecture>\n"
        "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    // The index is both the register number and the position in kCore, so the order of the names
    // matters and the limit must match their count.
    for (unsigned n = 0; n < 17; ++n) {
        const char* type = n == 13 ? "data_ptr" : n == 15 ? "code_ptr" : "int";
        x += reg(kCore[n], 32, n, type);
    }
    x += "</feature>\n<feature name=\"org.gnu.gdb.arm.vfp\">\n";
    for (unsigned d = 0; d < 16; ++d) {
        const std::string name = "d" + std::to_string(d);
        x += reg(name.c_str(), 64, kFirstDouble + d, "ieee_double", "float");
    }
    x += reg("fpscr", 32, kFpscr, "int", "float");
    x += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
    x += reg("msp", 32, kMsp, "data_ptr", "system");
    x += reg("psp", 32, kMsp + 1, "data_ptr", "system");
    x += "</feature>\n<feature name=\"org.rovik.arm.m-special\">\n";
    x += reg("primask", 32, kMsp + 2, "int", "system");
    x += reg("basepri", 32, kMsp + 3, "int", "system");
    x += reg("faultmask", 32, kMsp + 4, "int", "system");
    x += reg("control", 32, kMsp + 5, "int", "system");
    x += "</feature>\n</target>\n";
    return x;
}

std::string memory_map(const std::vector<MapRegion>& regions) {
    std::string x =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory "
        "Map V1.0//EN\" \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
    for (const MapRegion& r : regions) {
        // The tag is left open here because only flash gets a child element, its erase block size;
        // RAM closes the tag at once.
        x += "<memory type=\"" + std::string(r.flash ? "flash" : "ram") + "\" start=\"" +
             hex32(r.base) + "\" length=\"" + hex32(r.size) + "\"";
        if (r.flash) {
            x +=
                "><property name=\"blocksize\">" + hex32(r.flash_sector) + "</property></memory>\n";
        } else {
            x += "/>\n";
        }
    }
    x += "</memory-map>\n";
    return x;
}

}  // namespace mcu::rsp
