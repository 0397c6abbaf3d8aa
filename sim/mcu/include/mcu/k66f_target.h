// The K66F (MK66FN2M0VMD18) for the emulated core: its memory, its interrupt controller's size
// and the peripheral models of k66f::Chip.
#pragma once

#include <memory>

#include "mcu/machine.h"

namespace k66f {
class Chip;
}

namespace mcu {

class K66f final : public ChipModels {
public:
    // 2 MB of flash at 0; SRAM_L (64 KB) and SRAM_U (192 KB) side by side from 0x1FFF0000.
    static constexpr uint32_t kFlashSize = 2u << 20;
    static constexpr uint32_t kSramBase = 0x1FFF0000u;
    static constexpr uint32_t kSramSize = 256u << 10;
    static constexpr int kIrqs = 100;
    static constexpr int kPriorityBits = 4;

    explicit K66f(ChipHost& host);
    ~K66f() override;

    std::vector<MemoryRegion> memory() const override;
    std::vector<Peripheral*> peripherals() override;
    int irq_count() const override { return kIrqs; }
    int priority_bits() const override { return kPriorityBits; }
    uint64_t core_clock_hz() const override;
    // The flash configuration field at 0x400: a secured or mass-erase-disabled image is
    // refused, as is an image without one.
    std::string check_image(const ElfImage& image) override;
    void pin_changed(PinName pin, int level) override;
    void serial_receive(PinName rx, uint8_t value) override;
    void reset() override;
    bool is_reserved(uint32_t address) const override;
    std::string explain_unclaimed(uint32_t address, unsigned size, bool write,
                                  bool fetch) const override;

    k66f::Chip& chip() { return *chip_; }

private:
    std::unique_ptr<k66f::Chip> chip_;
};

}  // namespace mcu
