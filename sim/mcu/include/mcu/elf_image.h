// A Cortex-M firmware image read from an ELF file: what to load where, and the symbols that
// turn an address into a function name for diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mcu {

class ElfImage {
public:
    struct Segment {
        uint32_t address;  // where the bytes go: the load (physical) address
        std::vector<uint8_t> bytes;
    };
    struct Symbol {
        uint32_t address;  // Thumb bit cleared for functions
        uint32_t size;
        std::string name;  // demangled
        bool function;
    };

    // Reads `path`. Returns nullopt and says why in `error` for anything but a 32-bit
    // little-endian ARM executable with loadable segments.
    static std::optional<ElfImage> load(const std::string& path, std::string* error);
    static std::optional<ElfImage> parse(const std::vector<uint8_t>& file, const std::string& name,
                                         std::string* error);

    const std::string& name() const { return name_; }
    uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }

    // The image's byte at `address` from its segments (flash contents), if it has one.
    std::optional<uint8_t> byte_at(uint32_t address) const;
    // "main+0x1c", or "0x00001234" when no symbol covers the address.
    std::string describe(uint32_t address) const;
    // The function or object that covers `address`.
    const Symbol* symbol_at(uint32_t address) const;
    // The address of a symbol by its (mangled or demangled) name.
    std::optional<uint32_t> address_of(const std::string& name) const;
    // The start and end of the code of the image (for telling return addresses on a stack).
    bool in_code(uint32_t address) const;

private:
    std::string name_;
    uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;                              // sorted by address
    std::vector<std::pair<std::string, uint32_t>> raw_names_;  // mangled name -> address
    std::vector<std::pair<uint32_t, uint32_t>> code_;          // executable ranges
};

}  // namespace mcu
