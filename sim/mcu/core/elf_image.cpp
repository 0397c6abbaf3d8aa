/*
 * Reads a 32-bit little-endian ARM ELF file into load segments, executable ranges and symbols, and
 * answers questions about addresses from them. load() reads the whole file and hands it to
 * parse(), which returns no image when a check fails and puts the reason in *error. Segments are
 * keyed by load address, code ranges by run address. The address lookups rely on parse() leaving
 * the symbols sorted, with the Thumb bit cleared from functions.
 */
#include "mcu/elf_image.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace mcu {

namespace {

constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kLoad = 1;         // PT_LOAD
constexpr uint32_t kSymtab = 2;       // SHT_SYMTAB
constexpr uint32_t kFlagExecute = 1;  // PF_X
constexpr uint8_t kTypeFunction = 2;  // STT_FUNC
constexpr uint8_t kTypeObject = 1;    // STT_OBJECT
constexpr uint8_t kTypeNone = 0;      // STT_NOTYPE: linker script symbols

struct Reader {
    const std::vector<uint8_t>& data;
    // The order matters: once offset is known to lie within the data, the subtraction cannot wrap.
    // u32() and u16() check nothing themselves, so callers establish the range here first.
    bool ok(uint64_t offset, uint64_t size) const {
        return offset <= data.size() && size <= data.size() - offset;
    }
    uint32_t u32(uint64_t offset) const {
        uint32_t v = 0;
        std::memcpy(&v, &data[offset], 4);
        return v;
    }
    uint16_t u16(uint64_t offset) const {
        uint16_t v = 0;
        std::memcpy(&v, &data[offset], 2);
        return v;
    }
};

std::string demangle(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc(), hence the free() below. A name it rejects,
    // such as main, is returned unchanged.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || out == nullptr) {
        return name;
    }
    std::string result(out);
    std::free(out);
    return result;
}

std::string hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return buf;
}

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be opened";
        return std::nullopt;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return parse(file, path, error);
}

std::optional<ElfImage> ElfImage::parse(const std::vector<uint8_t>& file, const std::string& name,
                                        std::string* error) {
    const Reader r{file};
    auto fail = [&](const std::string& why) -> std::optional<ElfImage> {
        *error = name + ": " + why;
        return std::nullopt;
    };
    // 52 bytes is the size of the 32-bit ELF header, so the fixed-offset reads below stay inside
    // the file.
    if (!r.ok(0, 52) || std::memcmp(file.data(),
                                    "\x7f"
                                    "ELF",
                                    4) != 0) {
        return fail("not an ELF file");
    }
    if (file[4] != 1 || file[5] != 1) {
        return fail("not a 32-bit little-endian ELF file (a Cortex-M image is one)");
    }
    if (r.u16(18) != kMachineArm) {
        return fail("not an ARM image (ELF machine " + std::to_string(r.u16(18)) + ")");
    }
    ElfImage image;
    image.name_ = name;
    image.entry_ = r.u32(24);
    const uint32_t phoff = r.u32(28);
    const uint32_t shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42);
    const uint16_t phnum = r.u16(44);
    const uint16_t shentsize = r.u16(46);
    const uint16_t shnum = r.u16(48);
    // The product is 64-bit so that it cannot wrap. Entries may be longer than the standard 32
    // bytes, which is why the loop strides by phentsize.
    if (phnum == 0 || phentsize < 32 || !r.ok(phoff, uint64_t{phentsize} * phnum)) {
        return fail("no program headers, or they lie outside the file");
    }
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t{phentsize} * i;
        if (r.u32(ph) != kLoad) {
            continue;
        }
        const uint32_t offset = r.u32(ph + 4);
        const uint32_t vaddr = r.u32(ph + 8);
        const uint32_t paddr = r.u32(ph + 12);
        const uint32_t filesz = r.u32(ph + 16);
        const uint32_t flags = r.u32(ph + 24);
        if (!r.ok(offset, filesz)) {
            return fail("segment " + std::to_string(i) + " lies outside the file");
        }
        // Recorded before the filesz test, so an executable region without file bytes still counts
        // for in_code(). The range uses the run address and the size in memory, at offset 20, not
        // the size in the file.
        if ((flags & kFlagExecute) != 0) {
            image.code_.emplace_back(vaddr, vaddr + r.u32(ph + 20));
        }
        if (filesz == 0) {
            continue;  // .bss and stacks: the reset code clears what it needs
        }
        // Bytes are kept at the address they are stored at, not the one they run at: initialised
        // data linked to RAM normally sits in flash until startup code copies it.
        image.segments_.push_back(
            {paddr, std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + filesz)});
    }
    if (image.segments_.empty()) {
        return fail("no loadable bytes");
    }
    // Symbols, when the image has them (a stripped image runs, with addresses in messages).
    if (shnum != 0 && shentsize >= 40 && r.ok(shoff, uint64_t{shentsize} * shnum)) {
        for (uint16_t i = 0; i < shnum; ++i) {
            const uint64_t sh = shoff + uint64_t{shentsize} * i;
            if (r.u32(sh + 4) != kSymtab) {
                continue;
            }
            const uint32_t offset = r.u32(sh + 16);
            const uint32_t size = r.u32(sh + 20);
            const uint32_t link = r.u32(sh + 24);
            const uint32_t entsize = r.u32(sh + 36);
            // link is the index of the string table's section header, read next, so it must be in
            // range. 16 bytes is one whole symbol entry.
            if (link >= shnum || entsize < 16 || !r.ok(offset, size)) {
                return fail("corrupt symbol table");
            }
            const uint64_t str_sh = shoff + uint64_t{shentsize} * link;
            const uint32_t str_off = r.u32(str_sh + 16);
            const uint32_t str_size = r.u32(str_sh + 20);
            if (!r.ok(str_off, str_size)) {
                return fail("corrupt string table");
            }
            for (uint32_t s = 0; s + entsize <= size; s += entsize) {
                const uint64_t sym = offset + s;
                const uint32_t name_off = r.u32(sym);
                const uint8_t type = file[sym + 12] & 0xF;
                if ((type != kTypeFunction && type != kTypeObject && type != kTypeNone) ||
                    name_off >= str_size) {
                    continue;
                }
                const char* raw = reinterpret_cast<const char*>(&file[str_off + name_off]);
                // raw is used as a C string from here on, so its terminator must lie inside the
                // string table.
                if (std::memchr(raw, 0, str_size - name_off) == nullptr) {
                    return fail("corrupt string table");
                }
                uint32_t value = r.u32(sym + 4);
                // Bit 0 of a Thumb function's symbol marks the instruction set and is not part of
                // the address: 0x401 means code at 0x400.
                if (type == kTypeFunction) {
                    value &= ~1u;
                }
                image.raw_names_.emplace_back(raw, value);
                if (type == kTypeNone) {
                    continue;  // found by name (stack limits), never used to describe an address
                }
                image.symbols_.push_back(
                    {value, r.u32(sym + 8), demangle(raw), type == kTypeFunction});
            }
        }
    }
    std::sort(image.symbols_.begin(), image.symbols_.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    return image;
}

std::optional<uint8_t> ElfImage::byte_at(uint32_t address) const {
    for (const Segment& s : segments_) {
        if (address >= s.address && address - s.address < s.bytes.size()) {
            return s.bytes[address - s.address];
        }
    }
    return std::nullopt;
}

// Starts at the last symbol at or below the address and walks down, since a short symbol can lie
// inside a longer one. With 0x1000 of size 0x20 and 0x1008 of size 4, 0x1010 misses the second and
// finds the first. A symbol of size 0 covers one byte. The walk gives up after a miss more than 64
// KiB below the address.
const ElfImage::Symbol* ElfImage::symbol_at(uint32_t address) const {
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    while (it != symbols_.begin()) {
        --it;
        if (address - it->address < std::max<uint32_t>(it->size, 1)) {
            return &*it;
        }
        if (it->address + 0x10000 < address) {
            break;
        }
    }
    return nullptr;
}

std::string ElfImage::describe(uint32_t address) const {
    const Symbol* s = symbol_at(address);
    if (s == nullptr) {
        return hex(address);
    }
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", address - s->address);
    return hex(address) + " " + s->name + (address != s->address ? offset : "");
}

// Raw names go first, as they include the untyped linker script symbols that symbols_ leaves out;
// demangled names are the fallback. Of duplicate raw names the first in file order wins, of
// demangled ones the lowest address.
std::optional<uint32_t> ElfImage::address_of(const std::string& name) const {
    for (const auto& [raw, address] : raw_names_) {
        if (raw == name) {
            return address;
        }
    }
    for (const Symbol& s : symbols_) {
        if (s.name == name) {
            return s.address;
        }
    }
    return std::nullopt;
}

bool ElfImage::in_code(uint32_t address) const {
    for (const auto& [from, to] : code_) {
        if (address >= from && address < to) {
            return true;
        }
    }
    return false;
}

}  // namespace mcu
