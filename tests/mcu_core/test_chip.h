// A small chip for the core's tests: flash and RAM with reserved holes around them, and one test
// device whose registers let an image print, raise and lower interrupt lines, and start a timer.
#pragma once

#include <string>
#include <vector>

#include "mcu/machine.h"

namespace mcu_test {

using mcu::Access;
using mcu::Picos;

class TestDevice final : public mcu::Peripheral {
public:
    explicit TestDevice(mcu::ChipHost& host) : host_(host) {}
    const char* name() const override { return "TEST"; }
    uint32_t base() const override { return 0x40000000u; }
    uint32_t size() const override { return 0x100; }
    Access read(uint32_t offset, unsigned, uint32_t& value) override {
        switch (offset) {
            case 0x10:
                value = status_;
                return Access::kOk;
            case 0x14:
                value = scenario;
                return Access::kOk;
            default:
                return Access::kUnclaimed;
        }
    }
    // The status and scenario registers read as they are held: the machine keeps the device's
    // next event over a poll of them.
    bool read_changed_nothing(uint32_t offset, unsigned) const override {
        return offset == 0x10 || offset == 0x14;
    }
    Access write(uint32_t offset, unsigned, uint32_t value) override {
        switch (offset) {
            case 0x00:
                output += static_cast<char>(value);
                return Access::kOk;
            case 0x04:
                host_.set_irq(static_cast<int>(value), true);
                return Access::kOk;
            case 0x08:
                host_.set_irq(static_cast<int>(value), false);
                return Access::kOk;
            case 0x0C:
                due_ = host_.now() + uint64_t{value} * 1000u;
                return Access::kOk;
            case 0x10:
                status_ = 0;
                host_.set_irq(0, false);
                return Access::kOk;
            default:
                return Access::kUnclaimed;
        }
    }
    void reset() override {
        status_ = 0;
        due_ = kNever;
    }
    Picos next_event() const override { return due_; }
    void advance(Picos now) override {
        if (due_ <= now) {
            due_ = kNever;
            status_ = 1;
            expired_at = now;
            host_.set_irq(0, true);
        }
    }

    uint32_t scenario = 0;
    std::string output;
    Picos expired_at = 0;

private:
    mcu::ChipHost& host_;
    uint32_t status_ = 0;
    Picos due_ = kNever;
};

class TestChip final : public mcu::ChipModels {
public:
    static constexpr uint64_t kHz = 100000000;  // 10 ns a cycle
    explicit TestChip(mcu::ChipHost& host) : device(host), models{&device} {}
    std::vector<MemoryRegion> memory() const override {
        return {{"flash", 0, 256 * 1024, false}, {"ram", 0x20000000u, 64 * 1024, true}};
    }
    const std::vector<mcu::Peripheral*>& peripherals() override { return models; }
    int irq_count() const override { return 32; }
    int priority_bits() const override { return 4; }
    uint64_t core_clock_hz() const override { return kHz; }
    std::string check_image(const mcu::ElfImage&) override { return refusal; }
    // The holes between flash and RAM and between RAM and the test device are reserved (a bus
    // error); the rest of the test device's page is not (no model claims it).
    bool is_reserved(uint32_t address) const override {
        return (address >= 0x00040000u && address < 0x20000000u) ||
               (address >= 0x20010000u && address < 0x40000000u);
    }
    void pin_changed(PinName, int) override {}
    void serial_receive(PinName, uint8_t) override {}
    void reset() override { device.reset(); }

    TestDevice device;
    std::vector<mcu::Peripheral*> models;
    std::string refusal;
};

}  // namespace mcu_test
