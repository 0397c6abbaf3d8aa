// What the emulated core needs of a chip: its memory, its peripheral models and interrupt
// controller's size, its clock, the check of an image, the world's inputs, reset, and what its
// memory map says of an address nothing answers. k66f::Chip is the K66F's; the core's tests
// have a small one of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mbed/PinNames.h"
#include "mcu/elf_image.h"
#include "mcu/peripheral.h"

namespace mcu {

// The chip's models as a whole (the K66F's, or a test's).
class ChipModels {
public:
    struct MemoryRegion {
        const char* name;
        uint32_t base;
        uint32_t size;
        bool writable;  // false: flash
    };
    virtual ~ChipModels() = default;
    virtual std::vector<MemoryRegion> memory() const = 0;
    virtual const std::vector<Peripheral*>& peripherals() = 0;
    virtual int irq_count() const = 0;
    virtual int priority_bits() const = 0;
    virtual uint64_t core_clock_hz() const = 0;
    // An image that must not run (a flash configuration field that would lock the chip):
    // the reason, or "" when it may.
    virtual std::string check_image(const ElfImage& image) = 0;
    // The world changed the level at `pin` (an input).
    virtual void pin_changed(PinName pin, int level) = 0;
    // A whole character arrived on the serial line at `rx`.
    virtual void serial_receive(PinName rx, uint8_t value) = 0;
    // Every model back to its reset state.
    virtual void reset() = 0;
    // Whether `address` is reserved in the chip's memory map: nothing answers there, and an
    // access is a bus error on the chip, a fault the program may handle. False for what the
    // chip has but the emulation does not model, and when the chip cannot tell.
    virtual bool is_reserved(uint32_t address) const {
        (void)address;
        return false;
    }
    // Why nothing answers a `size`-byte access at `address` (no model, nothing mapped), for the
    // message that ends the run: the unmodelled peripheral or region it belongs to, or the
    // reserved address. "" when the chip cannot tell.
    virtual std::string explain_unclaimed(uint32_t address, unsigned size, bool write,
                                          bool fetch) const {
        (void)address;
        (void)size;
        (void)write;
        (void)fetch;
        return "";
    }
};

}  // namespace mcu
