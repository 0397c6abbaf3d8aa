// What the emulated core pays per register access and per scheduling question: the car's
// image toggles motor pins through GPIO set/clear, reads timers and status registers, and asks
// the chip for its next event before every slice of instructions.
#include <benchmark/benchmark.h>

#include <vector>

#include "mcu/k66f_chip.h"

namespace {

class QuietHost : public mcu::ChipHost {
public:
    mcu::Picos time = 0;
    mcu::Picos now() const override { return time; }
    void set_irq(int, bool) override {}
    void clocks_changed() override {}
    void drive_pin(PinName, int) override {}
    void release_pin(PinName, PinMode) override {}
    int pin_level(PinName) const override { return 0; }
    uint16_t sample_analog(PinName) override { return 0x8000; }
    void uart_byte(int, PinName, uint8_t, mcu::Picos, mcu::Picos) override {}
    void fail(const std::string&) override {}
    void request_reset(const char*) override {}
    // No DMA runs in these benchmarks: nothing reaches memory.
    mcu::Access bus_read(uint32_t, unsigned, uint32_t& value) override {
        value = 0;
        return mcu::Access::kUnclaimed;
    }
    mcu::Access bus_write(uint32_t, unsigned, uint32_t) override { return mcu::Access::kUnclaimed; }
};

mcu::Peripheral* at(k66f::Chip& chip, uint32_t address) {
    for (mcu::Peripheral* p : chip.peripherals()) {
        if (address - p->base() < p->size()) {
            return p;
        }
    }
    return nullptr;
}

void write(k66f::Chip& chip, uint32_t address, uint32_t value, unsigned size = 4) {
    mcu::Peripheral* p = at(chip, address);
    p->write(address - p->base(), size, value);
}

// A chip with its gates open, PIT channel 0 running, PTC2 a GPIO output, UART1 on.
void set_up(k66f::Chip& chip) {
    write(chip, 0x40048034, 0xF0100030u | 0xFu << 10);  // SCGC4: UART0-3
    write(chip, 0x40048038, 0x00040182u | 0x1Fu << 9);  // SCGC5: PORTA-E
    write(chip, 0x4004803C, 0x40000001u | 1u << 23);    // SCGC6: PIT
    write(chip, 0x40037000, 0);                         // PIT on
    write(chip, 0x40037100, 59999);
    write(chip, 0x40037108, 3);
    write(chip, 0x4004B008, 1u << 8);  // PTC2 GPIO
    write(chip, 0x400FF094, 1u << 2);  // GPIOC_PDDR
    write(chip, 0x4006B003, 0x0C, 1);  // UART1 TE | RE
}

void BM_GpioSetClear(benchmark::State& state) {
    QuietHost host;
    k66f::Chip chip(host);
    set_up(chip);
    mcu::Peripheral* gpio = at(chip, 0x400FF000);
    for (auto _ : state) {
        gpio->write(0x84, 4, 1u << 2);  // GPIOC_PSOR
        gpio->write(0x88, 4, 1u << 2);  // GPIOC_PCOR
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_GpioSetClear);

void BM_PitCurrentValue(benchmark::State& state) {
    QuietHost host;
    k66f::Chip chip(host);
    set_up(chip);
    mcu::Peripheral* pit = at(chip, 0x40037000);
    uint32_t v = 0;
    for (auto _ : state) {
        host.time += 1000;
        pit->read(0x104, 4, v);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PitCurrentValue);

void BM_UartStatus(benchmark::State& state) {
    QuietHost host;
    k66f::Chip chip(host);
    set_up(chip);
    mcu::Peripheral* uart = at(chip, 0x4006B000);
    uint32_t v = 0;
    for (auto _ : state) {
        uart->read(0x4, 1, v);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UartStatus);

void BM_NextEvent(benchmark::State& state) {
    QuietHost host;
    k66f::Chip chip(host);
    set_up(chip);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mcu::earliest_event(chip.peripherals()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextEvent);

}  // namespace
