// An input pin whose edges call back in the pin port's interrupt.
#pragma once

#include "Callback.h"
#include "hal.h"

namespace mbed {

class InterruptIn {
public:
    // An input with the board's default pull (pull-up).
    explicit InterruptIn(PinName pin) : InterruptIn(pin, PullDefault) {}
    InterruptIn(PinName pin, PinMode pull) : _pin(pin) {
        hal::gpio_input_init(pin, pull);
        _irq.handler = &InterruptIn::on_edge;
        _irq.owner = this;
        hal::gpio_irq_attach(pin, &_irq);
    }
    ~InterruptIn() { hal::gpio_irq_detach(_pin, &_irq); }

    InterruptIn(const InterruptIn&) = delete;
    InterruptIn& operator=(const InterruptIn&) = delete;

    int read() const { return hal::gpio_read(_pin); }
    operator int() const { return read(); }
    void mode(PinMode pull) { hal::gpio_mode(_pin, pull); }

    // Calls `func` at every rising edge; an empty callback disables the rising-edge interrupt.
    void rise(Callback<void()> func) {
        hal::critical_enter();
        _rise = func;
        _irq.rise_enabled = static_cast<bool>(func);
        hal::gpio_irq_edges_changed(_pin, &_irq);
        hal::critical_exit();
    }

    // Calls `func` at every falling edge; an empty callback disables the falling-edge interrupt.
    void fall(Callback<void()> func) {
        hal::critical_enter();
        _fall = func;
        _irq.fall_enabled = static_cast<bool>(func);
        hal::gpio_irq_edges_changed(_pin, &_irq);
        hal::critical_exit();
    }

private:
    static void on_edge(void* owner, bool rising) {
        auto* self = static_cast<InterruptIn*>(owner);
        const Callback<void()>& func = rising ? self->_rise : self->_fall;
        if (func) {
            func();
        }
    }

    PinName _pin;
    hal::PinIrq _irq;
    Callback<void()> _rise;
    Callback<void()> _fall;
};

}  // namespace mbed
