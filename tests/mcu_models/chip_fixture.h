// A K66F with a fake world around it: the host records what the chip drives, raises and
// sends, and the test sets the time, the input levels and the analog values.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mcu/k66f_chip.h"

namespace k66f_test {

using mcu::Picos;
constexpr Picos kUs = mcu::kPicosPerUs;
constexpr Picos kMs = 1000 * kUs;

struct UartByte {
    int uart;
    PinName tx;
    uint8_t value;
    Picos start;
    Picos bit_time;
};

class FakeHost : public mcu::ChipHost {
public:
    Picos time = 0;
    std::map<int, bool> irq;
    int clock_changes = 0;
    std::array<int, kPortPinCount> world{};   // level the world puts on each pin
    std::array<int, kPortPinCount> driven{};  // -1: the chip does not drive the pin
    std::array<PinMode, kPortPinCount> pull{};
    std::map<PinName, std::function<uint16_t(Picos)>> analog;
    std::vector<std::pair<PinName, Picos>> samples;  // every sample_analog() call
    std::vector<UartByte> bytes;
    std::vector<std::string> failures;
    std::vector<std::string> resets;

    FakeHost() { driven.fill(-1); }

    Picos now() const override { return time; }
    void set_irq(int n, bool asserted) override { irq[n] = asserted; }
    void clocks_changed() override { ++clock_changes; }
    void drive_pin(PinName pin, int level) override { driven[pin] = level; }
    void release_pin(PinName pin, PinMode p) override {
        driven[pin] = -1;
        pull[pin] = p;
    }
    std::map<PinName, PinName> jumper;  // a pin that reads another's level (a wire)
    int pin_level(PinName pin) const override {
        auto j = jumper.find(pin);
        if (j != jumper.end()) {
            return pin_level(j->second);
        }
        return driven[pin] >= 0 ? driven[pin] : world[pin];
    }
    uint16_t sample_analog(PinName pin) override {
        samples.emplace_back(pin, time);
        auto it = analog.find(pin);
        return it == analog.end() ? 0 : it->second(time);
    }
    void uart_byte(int uart, PinName tx, uint8_t value, Picos start, Picos bit) override {
        bytes.push_back({uart, tx, value, start, bit});
    }
    void fail(const std::string& message) override { failures.push_back(message); }
    void request_reset(const char* why) override { resets.emplace_back(why); }

    // The bus of the chip's bus masters: a small RAM at the SRAM's base, a read-only "flash" at
    // 0, and the chip's models (set by ChipTest).
    static constexpr uint32_t kRamBase = 0x1FFF0000;
    static constexpr uint32_t kFlashSize = 0x1000;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x4000);
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize);
    const std::vector<mcu::Peripheral*>* peripherals = nullptr;
    int events_changes = 0;

    mcu::Access bus_read(uint32_t address, unsigned size, uint32_t& value) override {
        value = 0;
        if (mcu::Peripheral* p = model_at(address)) {
            return p->read(address - p->base(), size, value);
        }
        const uint8_t* bytes = memory_at(address, size);
        if (bytes == nullptr) {
            return mcu::Access::kUnclaimed;
        }
        for (unsigned i = 0; i < size; ++i) {
            value |= uint32_t{bytes[i]} << (8 * i);
        }
        return mcu::Access::kOk;
    }
    mcu::Access bus_write(uint32_t address, unsigned size, uint32_t value) override {
        if (mcu::Peripheral* p = model_at(address)) {
            return p->write(address - p->base(), size, value);
        }
        if (address < kFlashSize) {
            return mcu::Access::kBusFault;
        }
        uint8_t* bytes = const_cast<uint8_t*>(memory_at(address, size));
        if (bytes == nullptr) {
            return mcu::Access::kUnclaimed;
        }
        for (unsigned i = 0; i < size; ++i) {
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        }
        return mcu::Access::kOk;
    }
    void events_changed() override { ++events_changes; }

    mcu::Peripheral* model_at(uint32_t address) const {
        if (peripherals != nullptr) {
            for (mcu::Peripheral* p : *peripherals) {
                if (address - p->base() < p->size()) {
                    return p;
                }
            }
        }
        return nullptr;
    }
    const uint8_t* memory_at(uint32_t address, unsigned size) const {
        if (address - kRamBase < ram.size() && address - kRamBase + size <= ram.size()) {
            return &ram[address - kRamBase];
        }
        if (address < flash.size() && address + size <= flash.size()) {
            return &flash[address];
        }
        return nullptr;
    }
    // Little-endian words in the RAM.
    void poke(uint32_t address, uint32_t value, unsigned size = 4) {
        for (unsigned i = 0; i < size; ++i) {
            ram.at(address - kRamBase + i) = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    uint32_t peek(uint32_t address, unsigned size = 4) const {
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            v |= uint32_t{ram.at(address - kRamBase + i)} << (8 * i);
        }
        return v;
    }

    bool irq_on(int n) const {
        auto it = irq.find(n);
        return it != irq.end() && it->second;
    }
};

// SIM registers the tests use.
constexpr uint32_t kScgc1 = 0x40048028;
constexpr uint32_t kScgc3 = 0x40048030;
constexpr uint32_t kScgc4 = 0x40048034;
constexpr uint32_t kScgc5 = 0x40048038;
constexpr uint32_t kScgc6 = 0x4004803C;
constexpr uint32_t kClkdiv1 = 0x40048044;

// The FLL's output at reset: 32768 Hz * 640.
constexpr uint32_t kResetClockHz = 20971520;

class ChipTest : public ::testing::Test {
protected:
    FakeHost host;
    k66f::Chip chip{host};

    ChipTest() { host.peripherals = &chip.peripherals(); }

    mcu::Peripheral* at(uint32_t address) {
        for (mcu::Peripheral* p : chip.peripherals()) {
            if (address >= p->base() && address - p->base() < p->size()) {
                return p;
            }
        }
        return nullptr;
    }
    mcu::Access try_read(uint32_t address, uint32_t& value, unsigned size = 4) {
        mcu::Peripheral* p = at(address);
        return p == nullptr ? mcu::Access::kUnclaimed : p->read(address - p->base(), size, value);
    }
    mcu::Access try_write(uint32_t address, uint32_t value, unsigned size = 4) {
        mcu::Peripheral* p = at(address);
        return p == nullptr ? mcu::Access::kUnclaimed : p->write(address - p->base(), size, value);
    }
    uint32_t read(uint32_t address, unsigned size = 4) {
        uint32_t v = 0;
        EXPECT_EQ(try_read(address, v, size), mcu::Access::kOk) << std::hex << address;
        return v;
    }
    void write(uint32_t address, uint32_t value, unsigned size = 4) {
        EXPECT_EQ(try_write(address, value, size), mcu::Access::kOk) << std::hex << address;
    }
    void set_bits(uint32_t address, uint32_t bits) { write(address, read(address) | bits); }

    // Opens every clock gate the models have.
    void open_gates() {
        set_bits(kScgc1, 1u << 10);
        set_bits(kScgc3, 1u << 27);
        set_bits(kScgc4, 0xFu << 10);
        set_bits(kScgc5, 0x1Fu << 9);
        set_bits(kScgc6, (1u << 23) | (1u << 27));
    }

    // The chip's next event, and its models advanced to `t`, as the core asks for them.
    Picos next_event() { return mcu::earliest_event(chip.peripherals()); }
    void advance(Picos t) { mcu::advance_all(chip.peripherals(), t); }

    // Runs the chip's own events up to `t`, in order, as the core would.
    void run_to(Picos t) {
        for (int guard = 0; guard < 1000000; ++guard) {
            const Picos next = next_event();
            if (next > t) {
                break;
            }
            if (next > host.time) {
                host.time = next;
            }
            advance(host.time);
            ASSERT_LT(guard, 999999) << "the chip's events do not move on";
        }
        host.time = t;
        advance(t);
    }
    void run_for(Picos dt) { run_to(host.time + dt); }

    // Picoseconds of n cycles of `hz`, rounded up as the models count whole cycles.
    static Picos cycles(uint64_t n, uint32_t hz) {
        return static_cast<Picos>((static_cast<unsigned __int128>(n) * 1000000000000ull + hz - 1) /
                                  hz);
    }

    // The board's usual clock set-up: 12 MHz crystal, PLL x20 / 2 = 120 MHz core, 60 MHz bus.
    void go_pee_120mhz() {
        write(kClkdiv1, 0x01140000);
        write(0x40064001, 0x24, 1);  // MCG_C2: RANGE 2 (very high), EREFS (crystal)
        write(0x40064000, 0xA0, 1);  // MCG_C1: CLKS 2 (external), FRDIV /1024, IREFS 0
        run_for(2 * kMs);
        write(0x40064004, 0x00, 1);  // MCG_C5: PRDIV /1
        write(0x40064005, 0x44, 1);  // MCG_C6: PLLS, VDIV x20
        run_for(1 * kMs);
        write(0x40064000, 0x20, 1);  // MCG_C1: CLKS 0 (PLL)
    }
};

}  // namespace k66f_test
