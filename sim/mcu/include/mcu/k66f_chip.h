// The K66F (MK66FN2M0VMD18) as the emulated core sees it: its memory, its interrupt
// controller's size, and every peripheral model the chip's programs touch, wired to one
// ChipHost. The one adapter between the models (Soc) and the core.
//
// The core maps each Peripheral's base()/size() and forwards accesses to it; it asks each one's
// next_event() how far it may run the CPU and calls advance() when it gets there; it tells the
// chip about the world through pin_changed() and serial_receive(). The chip reports back
// through the ChipHost (pins, interrupt lines, serial bytes, clock changes, failure, reset).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mbed/PinNames.h"
#include "mcu/chip_models.h"
#include "mcu/peripheral.h"

namespace k66f {

class Soc;

class Chip final : public mcu::ChipModels {
public:
    // 2 MB of flash at 0; SRAM_L (64 KB) and SRAM_U (192 KB) side by side from 0x1FFF0000.
    static constexpr uint32_t kFlashSize = 2u << 20;
    static constexpr uint32_t kSramBase = 0x1FFF0000u;
    static constexpr uint32_t kSramSize = 256u << 10;
    static constexpr int kIrqs = 100;
    static constexpr int kPriorityBits = 4;

    // Builds every model in its reset state. `host` must outlive the chip.
    explicit Chip(mcu::ChipHost& host);
    ~Chip() override;
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // ---- mcu::ChipModels -------------------------------------------------------------------
    std::vector<MemoryRegion> memory() const override;
    // Every model, for mapping: each claims [base(), base() + size()), all disjoint.
    const std::vector<mcu::Peripheral*>& peripherals() override;
    int irq_count() const override { return kIrqs; }
    int priority_bits() const override { return kPriorityBits; }
    // Clocks in force now (MCG output through SIM_CLKDIV1).
    uint64_t core_clock_hz() const override;
    // The flash configuration field at 0x400: a secured or mass-erase-disabled image is
    // refused, as is an image without one.
    std::string check_image(const mcu::ElfImage& image) override;
    // The world changed the level of an input pin (0 or 1): pin interrupt flags, PDIR.
    void pin_changed(PinName pin, int level) override;
    // A whole character arrived on `rx` now: the UART whose RX is muxed there receives it
    // (ignored when none is, or its receiver is off).
    void serial_receive(PinName rx, uint8_t value) override;
    // Every model back to its reset state (power-on, or after a watchdog reset, which the
    // reset control module then reports).
    void reset() override;
    // Whether `address` is reserved in the chip's memory map (no slot there): an access is a
    // bus error on the chip.
    bool is_reserved(uint32_t address) const override;
    // Why nothing answers an access at `address` (no model there): the peripheral or region of
    // the chip's map the emulation does not model, or a reserved address.
    std::string explain_unclaimed(uint32_t address, unsigned size, bool write,
                                  bool fetch) const override;

    uint32_t bus_clock_hz() const;

    // Checks the flash configuration field (image bytes 0x400-0x40F): empty when the image may
    // be flashed as it is, otherwise why a real chip would be locked by it.
    static std::string check_flash_config(const uint8_t field[16]);

private:
    std::unique_ptr<Soc> soc_;
};

}  // namespace k66f
