/*
 * Wraps one Soc behind the chip interface that the emulator drives. Clock rates, pin levels,
 * serial bytes and resets pass straight through to the Soc, which holds the device state. Image
 * checking and the explanation of stray accesses are worked out here, the latter from the slot
 * that the memory map gives for an address.
 */
#include "mcu/k66f_chip.h"

#include <cstdio>
#include <optional>

#include "memory_map.h"
#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kFlashConfigAddress = 0x400;
}

// Resets the Soc at once, so the models have been through a reset before the first call from
// outside.
Chip::Chip(mcu::ChipHost& host) : soc_(std::make_unique<Soc>(host)) {
    soc_->reset();
}

// Defined here because destroying the Soc needs its complete type, which soc.h supplies.
Chip::~Chip() = default;

std::vector<mcu::ChipModels::MemoryRegion> Chip::memory() const {
    return {{"flash", 0, kFlashSize, false}, {"SRAM", kSramBase, kSramSize, true}};
}

const std::vector<mcu::Peripheral*>& Chip::peripherals() {
    return soc_->models;
}

uint64_t Chip::core_clock_hz() const {
    return soc_->clocks().core;
}

// Gathers the 16 configuration bytes from the image and returns the verdict of check_flash_config
// on them.
std::string Chip::check_image(const mcu::ElfImage& image) {
    uint8_t field[16] = {};
    for (uint32_t i = 0; i < 16; ++i) {
        const std::optional<uint8_t> byte = image.byte_at(kFlashConfigAddress + i);
        // Tests whether the image supplies the byte, not its value: a byte of 0x00 is accepted
        // here.
        if (!byte) {
            return "no flash configuration field at 0x400-0x40F (a K66F image must have one)";
        }
        field[i] = *byte;
    }
    return check_flash_config(field);
}
uint32_t Chip::bus_clock_hz() const {
    return soc_->clocks().bus;
}

void Chip::pin_changed(PinName pin, int level) {
    // Pin numbers from kPortPinCount up belong to no port and are dropped.
    if (pin < kPortPinCount) {
        soc_->level_changed(pin, level);
    }
}

void Chip::serial_receive(PinName rx, uint8_t value) {
    soc_->serial_receive(rx, value);
}

void Chip::reset() {
    soc_->reset();
}

bool Chip::is_reserved(uint32_t address) const {
    return find_slot(address).kind == SlotKind::kReserved;
}

std::string Chip::explain_unclaimed(uint32_t address, unsigned size, bool write, bool fetch) const {
    char what[96];
    // A fetch takes precedence over `write`, and its message leaves out the size.
    if (fetch) {
        std::snprintf(what, sizeof what, "instruction fetch at 0x%08x", address);
    } else {
        std::snprintf(what, sizeof what, "%s of %u bytes at 0x%08x", write ? "write" : "read", size,
                      address);
    }
    const SlotLookup found = find_slot(address);
    // Must return before the slot is used: the text below reads the slot's name and base, which it
    // needs only for a known peripheral.
    if (found.kind == SlotKind::kReserved) {
        return std::string("bus error: ") + what +
               ", a reserved address of the K66F's memory map (nothing answers there on the chip)";
    }
    char base[16];
    std::snprintf(base, sizeof base, "0x%08X", found.slot->base);
    return std::string("the program used ") + found.slot->name + " (" + base +
           "), which the emulated K66F does not model (" + what +
           "); run this program on the board, or add a model of it in sim/mcu/k66f";
}

}  // namespace k66f
