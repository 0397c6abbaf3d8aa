#include "port.h"

#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kIsf = 1u << 24;
constexpr unsigned kIrqcShift = 16;
constexpr uint32_t kLk = 1u << 15;
constexpr uint32_t kPcrWritable = 0x000F8777u;  // IRQC, LK, MUX, DSE, ODE, PFE, SRE, PE, PS
constexpr uint32_t kPe = 1u << 1;
constexpr uint32_t kPs = 1u << 0;

// IRQC: 1-3 request DMA, 8-12 an interrupt; both set the flag.
enum Irqc : unsigned {
    kDmaRising = 1,
    kDmaFalling = 2,
    kDmaEither = 3,
    kLogicZero = 8,
    kRising = 9,
    kFalling = 10,
    kEither = 11,
    kLogicOne = 12,
};

const char* const kNames[5] = {"PORTA", "PORTB", "PORTC", "PORTD", "PORTE"};

// PTA0-PTA4 leave reset as the debug port (JTAG/SWD, NMI) with their pulls.
uint32_t reset_pcr(unsigned port, unsigned pin) {
    if (port != 0 || pin > 4) {
        return 0;
    }
    return pin == 0 ? 0x00000702u : 0x00000703u;
}
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"PCR#", {{"ISF", 24}, {"IRQC", 19, 16}, {"LK", 15}, {"MUX", 10, 8}, {"DSE", 6}, {"ODE", 5}, {"PFE", 4}, {"SRE", 2}, {"PE", 1}, {"PS", 0}}},
    {"GPCLR", {{"GPWE", 31, 16}, {"GPWD", 15, 0}}},
    {"GPCHR", {{"GPWE", 31, 16}, {"GPWD", 15, 0}}},
    {"DFCR", {{"CS", 0}}},
    {"DFWR", {{"FILT", 4, 0}}},
};
// clang-format on
}  // namespace

Port::Port(Soc& soc, unsigned port)
    : RegisterModel(soc, kNames[port], kBase + 0x1000 * port, 0x1000,
                    Gate{gates::kPortA.reg, static_cast<uint8_t>(gates::kPortA.bit + port)}),
      port_(port) {
    for (unsigned pin = 0; pin < 32; ++pin) {
        add({4 * pin, "PCR" + std::to_string(pin), 4, reset_pcr(port, pin), 0, kIsf, nullptr,
             &Port::pcr_written, pin});
    }
    add({0x80, "GPCLR", 4, 0, 0, 0, nullptr, &Port::global_written, 0});
    add({0x84, "GPCHR", 4, 0, 0, 0, nullptr, &Port::global_written, 1});
    add({0xA0, "ISFR", 4, 0, 0, 0, &Port::isfr_read, &Port::isfr_written});
    add({0xC0, "DFER", 4, 0, 0xFFFFFFFFu});
    add({0xC4, "DFCR", 4, 0, 0x1u});
    add({0xC8, "DFWR", 4, 0, 0x1Fu});
    name_fields(kFields);
}

void Port::reset() {
    RegisterModel::reset();
    level_.fill(-1);
    irq_ = false;
    dma_ = false;
    soc().host.set_irq(kFirstIrq + static_cast<int>(port_), false);
    soc().dma_request(dma_source::port(port_), false);
}

PinMode Port::pull(unsigned pin) const {
    const uint32_t pcr = value(pin);
    if ((pcr & kPe) == 0) {
        return PullNone;
    }
    return (pcr & kPs) != 0 ? PullUp : PullDown;
}

// Stores a PCR's configuration half unless the pin is locked, then applies what changed.
void Port::store_pcr(unsigned pin, uint32_t before, uint32_t after) {
    if ((before & kLk) != 0) {
        after = (after & ~0xFFFFu) | (before & 0xFFFFu);
    }
    set(pin, after);
    const uint32_t changed = before ^ after;
    if ((changed & 0x723u) != 0) {  // MUX, ODE, PE, PS
        soc().update_pin(static_cast<PinName>(32 * port_ + pin));
    }
    if ((changed >> kIrqcShift & 0xFu) != 0) {
        // The edge detector starts from the level at the pin now.
        level_[pin] =
            static_cast<int8_t>(soc().host.pin_level(static_cast<PinName>(32 * port_ + pin)));
    }
    check_level(pin);
    update_irq();
}

void Port::pcr_written(unsigned pin, const Write& w) {
    // The register file stored only the flag clear; the configuration goes through the lock.
    const uint32_t after = (w.after & ~kPcrWritable) | (w.value & w.lanes & kPcrWritable) |
                           (w.before & ~w.lanes & kPcrWritable);
    store_pcr(pin, w.before, after);
}

// GPCLR/GPCHR: the low half goes to PCR[15:0] of every pin whose bit is set in the high half.
void Port::global_written(unsigned half, const Write& w) {
    const uint32_t enables = w.value >> 16;
    for (unsigned bit = 0; bit < 16; ++bit) {
        if ((enables >> bit & 1u) != 0) {
            const unsigned pin = 16 * half + bit;
            const uint32_t before = value(pin);
            store_pcr(pin, before, (before & ~0xFFFFu) | (w.value & 0xFFFFu & kPcrWritable));
        }
    }
}

uint32_t Port::isfr_read(unsigned, uint32_t) {
    uint32_t flags = 0;
    for (unsigned pin = 0; pin < 32; ++pin) {
        if ((value(pin) & kIsf) != 0) {
            flags |= 1u << pin;
        }
    }
    return flags;
}

void Port::isfr_written(unsigned, const Write& w) {
    for (unsigned pin = 0; pin < 32; ++pin) {
        if ((w.value >> pin & 1u) != 0) {
            set(pin, value(pin) & ~kIsf);
            check_level(pin);
        }
    }
    update_irq();
}

// A level-sensitive pin keeps its flag set while the level lasts, even right after a clear.
void Port::check_level(unsigned pin) {
    const unsigned irqc = value(pin) >> kIrqcShift & 0xFu;
    if (level_[pin] < 0 || mux(pin) == 0) {
        return;
    }
    if ((irqc == kLogicZero && level_[pin] == 0) || (irqc == kLogicOne && level_[pin] == 1)) {
        set(pin, value(pin) | kIsf);
    }
}

void Port::level_changed(unsigned pin, int level) {
    const int before = level_[pin];
    level_[pin] = static_cast<int8_t>(level);
    if (before < 0 || before == level || mux(pin) == 0) {
        check_level(pin);
        update_irq();
        return;
    }
    const bool rising = level != 0;
    bool flag = false;
    switch (value(pin) >> kIrqcShift & 0xFu) {
        case kDmaRising:
        case kRising:
            flag = rising;
            break;
        case kDmaFalling:
        case kFalling:
            flag = !rising;
            break;
        case kDmaEither:
        case kEither:
            flag = true;
            break;
        default:
            break;
    }
    if (flag) {
        set(pin, value(pin) | kIsf);
    }
    check_level(pin);
    update_irq();
}

bool Port::dma_pin(unsigned pin) const {
    const unsigned irqc = value(pin) >> kIrqcShift & 0xFu;
    return irqc >= kDmaRising && irqc <= kDmaEither;
}

// The interrupt line and the DMA request: a flag of a pin set for interrupts, for DMA.
void Port::update_irq() {
    bool irq = false;
    bool dma = false;
    for (unsigned pin = 0; pin < 32; ++pin) {
        const uint32_t pcr = value(pin);
        if ((pcr & kIsf) == 0) {
            continue;
        }
        const unsigned irqc = pcr >> kIrqcShift & 0xFu;
        irq = irq || (irqc >= kLogicZero && irqc <= kLogicOne);
        dma = dma || dma_pin(pin);
    }
    if (irq != irq_) {
        irq_ = irq;
        soc().host.set_irq(kFirstIrq + static_cast<int>(port_), irq);
    }
    if (dma != dma_) {
        dma_ = dma;
        soc().dma_request(dma_source::port(port_), dma);
    }
}

// The flags of the pins set for DMA requests clear; the others wait for the program.
void Port::dma_done() {
    for (unsigned pin = 0; pin < 32; ++pin) {
        if (dma_pin(pin)) {
            set(pin, value(pin) & ~kIsf);
        }
    }
    update_irq();
}

}  // namespace k66f
