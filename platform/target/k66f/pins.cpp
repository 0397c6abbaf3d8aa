// Digital pins and pin interrupts on PORTA-E and GPIOA-E: clock gate and mux for every pin the
// firmware opens, pull resistors for PinMode, and edge interrupts for InterruptIn.
#include <cstdint>

#include "driver.h"
#include "mbed/hal.h"
#include "regs.h"

namespace k66f {

namespace {

hal::PinIrq* g_pin_irqs[kPortPinCount] = {};

void check_pin(PinName pin) {
    if (pin >= kPortPinCount) {
        fatal_message(Message().add("pin: ").add(pin).add(" is not a port pin of this board"));
    }
}

volatile uint32_t& pcr(PinName pin) {
    return reg32(port_pcr(pin / 32, pin % 32));
}

volatile uint32_t& gpio(PinName pin, uint32_t offset) {
    return reg32(gpio_base(pin / 32) + offset);
}

uint32_t bit(PinName pin) {
    return 1u << (pin % 32);
}

uint32_t pull_bits(PinMode mode) {
    switch (mode) {
        case PullUp:
            return PORT_PCR_PE | PORT_PCR_PS;
        case PullDown:
            return PORT_PCR_PE;
        default:
            return 0;
    }
}

constexpr uint32_t kMuxGpio = 1;

// A pin interrupts on the edges its PinIrq enables, and on no other: an encoder counted on its
// rising edges costs one interrupt a period, not two. An edge flagged under the pin's previous
// setting is dropped when the setting changes (its direction could no longer be told).
void set_pin_irq_mode(PinName pin, const hal::PinIrq* irq) {
    uint32_t irqc = 0;
    if (irq != nullptr && irq->rise_enabled && irq->fall_enabled) {
        irqc = PORT_PCR_IRQC_EITHER_EDGE;
    } else if (irq != nullptr && irq->rise_enabled) {
        irqc = PORT_PCR_IRQC_RISING_EDGE;
    } else if (irq != nullptr && irq->fall_enabled) {
        irqc = PORT_PCR_IRQC_FALLING_EDGE;
    }
    const uint32_t now = pcr(pin);
    if ((now & PORT_PCR_IRQC_MASK) != irqc) {
        pcr(pin) = (now & ~PORT_PCR_IRQC_MASK) | PORT_PCR_ISF | irqc;
    }
}

}  // namespace

void pin_select_mux(PinName pin, uint32_t mux) {
    check_pin(pin);
    reg32(SIM_SCGC5) = reg32(SIM_SCGC5) | (SIM_SCGC5_PORTA << (pin / 32));
    // ISF is write-one-to-clear: written as 0 so that a pending edge stays pending.
    pcr(pin) = (pcr(pin) & ~(PORT_PCR_MUX_MASK | PORT_PCR_PE | PORT_PCR_PS | PORT_PCR_ISF)) |
               mux << PORT_PCR_MUX_SHIFT;
}

// The edge's direction: the one edge a pin interrupts on, or, on either edge, the pin's level
// when the handler reads it.
void port_irq(uint32_t port) {
    const uint32_t isfr = PORTA_BASE + PORT_STRIDE * port + PORT_ISFR;
    const uint32_t flags = reg32(isfr);
    reg32(isfr) = flags;
    // Only the flagged pins, lowest first: an encoder edge is one flag of 32.
    for (uint32_t pending = flags; pending != 0; pending &= pending - 1) {
        const auto pin = static_cast<uint32_t>(__builtin_ctz(pending));
        hal::PinIrq* irq = g_pin_irqs[port * 32 + pin];
        if (irq != nullptr && irq->handler != nullptr) {
            const bool rising = irq->rise_enabled && irq->fall_enabled
                                    ? (reg32(gpio_base(port) + GPIO_PDIR) & (1u << pin)) != 0
                                    : irq->rise_enabled;
            if ((rising && irq->rise_enabled) || (!rising && irq->fall_enabled)) {
                irq->handler(irq->owner, rising);
            }
        }
    }
}

}  // namespace k66f

// ---- interrupt handlers (named in the vector table of target/k66f) --------------------------

extern "C" void PORTA_IRQHandler() {
    k66f::port_irq(0);
}
extern "C" void PORTB_IRQHandler() {
    k66f::port_irq(1);
}
extern "C" void PORTC_IRQHandler() {
    k66f::port_irq(2);
}
extern "C" void PORTD_IRQHandler() {
    k66f::port_irq(3);
}
extern "C" void PORTE_IRQHandler() {
    k66f::port_irq(4);
}

// ---- the platform's pin functions ---------------------------------------------------------

namespace hal {

using namespace k66f;

void gpio_output_init(PinName pin, int level, const void* owner) {
    (void)owner;
    pin_select_mux(pin, kMuxGpio);
    gpio_write(pin, level);
    gpio(pin, GPIO_PDDR) = gpio(pin, GPIO_PDDR) | bit(pin);
}

void gpio_output_release(PinName pin, const void* owner) {
    (void)pin;
    (void)owner;
}

void gpio_write(PinName pin, int level) {
    gpio(pin, level != 0 ? GPIO_PSOR : GPIO_PCOR) = bit(pin);
}

int gpio_read(PinName pin) {
    return (gpio(pin, GPIO_PDIR) & bit(pin)) != 0 ? 1 : 0;
}

void gpio_input_init(PinName pin, PinMode mode) {
    pin_select_mux(pin, kMuxGpio);
    pcr(pin) = (pcr(pin) & ~PORT_PCR_ISF) | pull_bits(mode);
    gpio(pin, GPIO_PDDR) = gpio(pin, GPIO_PDDR) & ~bit(pin);
}

void gpio_mode(PinName pin, PinMode mode) {
    check_pin(pin);
    pcr(pin) = (pcr(pin) & ~(PORT_PCR_PE | PORT_PCR_PS | PORT_PCR_ISF)) | pull_bits(mode);
}

void gpio_irq_attach(PinName pin, PinIrq* irq) {
    check_pin(pin);
    critical_enter();
    g_pin_irqs[pin] = irq;
    set_pin_irq_mode(pin, irq);
    nvic_enable(IRQ_PORTA + pin / 32);
    critical_exit();
}

void gpio_irq_detach(PinName pin, const PinIrq* irq) {
    check_pin(pin);
    critical_enter();
    if (g_pin_irqs[pin] == irq) {
        g_pin_irqs[pin] = nullptr;
        set_pin_irq_mode(pin, nullptr);
    }
    critical_exit();
}

void gpio_irq_edges_changed(PinName pin, const PinIrq* irq) {
    check_pin(pin);
    if (g_pin_irqs[pin] == irq) {
        set_pin_irq_mode(pin, irq);
    }
}

}  // namespace hal
