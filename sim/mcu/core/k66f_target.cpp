/*
 * Presents the K66F model to Machine, forwarding most calls to the one k66f::Chip that it creates
 * on the given host and owns. The memory map and the collection of the flash configuration field
 * are its own work. Questions about reserved or unclaimed addresses go to static functions, so
 * their answers don't depend on the chip's state.
 */
#include "mcu/k66f_target.h"

#include "mcu/k66f_chip.h"

namespace mcu {

namespace {
constexpr uint32_t kFlashConfigAddress = 0x400;
}

K66f::K66f(ChipHost& host) : chip_(std::make_unique<k66f::Chip>(host)) {}

K66f::~K66f() = default;

std::vector<ChipModels::MemoryRegion> K66f::memory() const {
    return {{"flash", 0, kFlashSize, false}, {"SRAM", kSramBase, kSramSize, true}};
}

std::vector<Peripheral*> K66f::peripherals() {
    return chip_->peripherals();
}

uint64_t K66f::core_clock_hz() const {
    return chip_->core_clock_hz();
}

// An empty result accepts the image. All 16 bytes must be present in it, since a gap ends the
// check before Chip judges their values.
std::string K66f::check_image(const ElfImage& image) {
    uint8_t field[16] = {};
    for (uint32_t i = 0; i < 16; ++i) {
        const std::optional<uint8_t> byte = image.byte_at(kFlashConfigAddress + i);
        if (!byte) {
            return "no flash configuration field at 0x400-0x40F (a K66F image must have one)";
        }
        field[i] = *byte;
    }
    return k66f::Chip::check_flash_config(field);
}

void K66f::pin_changed(PinName pin, int level) {
    chip_->input_changed(pin, level);
}

void K66f::serial_receive(PinName rx, uint8_t value) {
    chip_->serial_receive(rx, value);
}

void K66f::reset() {
    chip_->reset();
}

bool K66f::is_reserved(uint32_t address) const {
    return k66f::Chip::is_reserved(address);
}

std::string K66f::explain_unclaimed(uint32_t address, unsigned size, bool write, bool fetch) const {
    return k66f::Chip::explain_unclaimed(address, size, write, fetch);
}

}  // namespace mcu
