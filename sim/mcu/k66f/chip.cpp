#include "mcu/k66f_chip.h"

#include "soc.h"

namespace k66f {

Chip::Chip(mcu::ChipHost& host) : soc_(std::make_unique<Soc>(host)) {
    soc_->reset();
}

Chip::~Chip() = default;

const std::vector<mcu::Peripheral*>& Chip::peripherals() const {
    return soc_->models;
}

uint32_t Chip::core_clock_hz() const {
    return soc_->clocks().core;
}
uint32_t Chip::bus_clock_hz() const {
    return soc_->clocks().bus;
}

void Chip::input_changed(PinName pin, int level) {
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

mcu::Picos Chip::next_event() const {
    mcu::Picos next = mcu::Peripheral::kNever;
    for (const mcu::Peripheral* m : soc_->models) {
        next = std::min(next, m->next_event());
    }
    return next;
}

void Chip::advance(mcu::Picos now) {
    for (mcu::Peripheral* m : soc_->models) {
        m->advance(now);
    }
}

}  // namespace k66f
