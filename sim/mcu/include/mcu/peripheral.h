// The seam between the emulated Cortex-M4F core and the register-level models of the chip's
// peripherals.
//
// The core side (CPU engine, NVIC/SCB/SysTick, exception entry and return, time from
// instructions, the virtual board) implements ChipHost. The chip side (one model per
// peripheral: SIM, PORT, GPIO, PIT, ADC, UART, WDOG, MCG/OSC/SMC, ...) implements Peripheral
// and reaches the world only through ChipHost: pins, analog samples, serial bytes, interrupt
// lines and the chip's clock. Neither side knows how the other is built.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mbed/PinNames.h"
#include "mcu/register_fields.h"

namespace mcu {

// Time on the emulated chip in picoseconds since power-on. The core computes it from the
// instructions executed and the core clock in force, anchored at each clock change, so it
// never drifts from a rounded cycle length. 2^64 ps is more than 200 days.
using Picos = uint64_t;
constexpr Picos kPicosPerUs = 1000000;
constexpr Picos kPicosPerNs = 1000;

// The result of a register access.
enum class Access {
    kOk,
    kUnclaimed,  // no register at this offset: the run ends, naming the address and the PC
    kBusFault,   // the peripheral's clock gate is closed, or the access is not allowed
};

// What the peripheral models see of the core and of the world around the chip.
class ChipHost {
public:
    virtual ~ChipHost() = default;

    // Current time on the chip.
    virtual Picos now() const = 0;

    // Interrupt request line `irq` (external interrupt number, vector = irq + 16). A level:
    // asserted lines become pending in the NVIC; a peripheral deasserts when its flag clears.
    virtual void set_irq(int irq, bool asserted) = 0;

    // The core or bus clock changed (the MCG/SIM models call this after every change); the
    // core re-anchors its instruction-to-time conversion at now().
    virtual void clocks_changed() = 0;

    // ---- pins ----------------------------------------------------------------------------
    // The chip drives `pin` (GPIO output, UART TX, ...) to `level` (0 or 1), from now on.
    virtual void drive_pin(PinName pin, int level) = 0;
    // The chip stops driving `pin` (input, analog, disabled): its pull or the world decides.
    virtual void release_pin(PinName pin, PinMode pull) = 0;
    // The logic level the chip's input buffer sees at `pin` now.
    virtual int pin_level(PinName pin) const = 0;
    // The analog value (0..65535 of the reference) at `pin` now, taken at the ADC's sampling
    // moment.
    virtual uint16_t sample_analog(PinName pin) = 0;

    // ---- serial --------------------------------------------------------------------------
    // A UART put one 8N1 character on `tx`: its start bit began at `start`, each bit lasts
    // `bit_time` (so the byte ends at start + 10 * bit_time). `uart` is the instance number.
    virtual void uart_byte(int uart, PinName tx, uint8_t value, Picos start, Picos bit_time) = 0;

    // ---- the run -------------------------------------------------------------------------
    // The chip was configured beyond its limits (e.g. a core clock above the run mode's
    // maximum) or the image is unusable: the run ends with this message.
    virtual void fail(const std::string& message) = 0;
    // The watchdog (or a software reset request) resets the chip.
    virtual void request_reset(const char* why) = 0;

    // ---- the bus, for the chip's bus masters (the eDMA) ------------------------------------
    // A `size`-byte access (1, 2 or 4, aligned) at `address` as the CPU's would be: memory
    // (SRAM; flash read-only, a write answers kBusFault) and the peripheral models (their clock
    // gates and Access results); kUnclaimed where nothing answers. It takes no time of the
    // core: the bus master accounts for its own bus cycles.
    virtual Access bus_read(uint32_t address, unsigned size, uint32_t& value) = 0;
    virtual Access bus_write(uint32_t address, unsigned size, uint32_t value) = 0;
    // A model's next_event() moved earlier without a bus write to that model (one model's
    // register write raised a DMA request the eDMA serves now): the core asks every model
    // again before it runs on.
    virtual void events_changed() {}
};

// One memory-mapped peripheral: a block of registers at a fixed base address.
class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual const char* name() const = 0;  // "PIT", "UART1", ...
    virtual uint32_t base() const = 0;
    virtual uint32_t size() const = 0;  // bytes of address space the model claims

    // An access of `size` bytes (1, 2 or 4) at `offset` from base().
    virtual Access read(uint32_t offset, unsigned size, uint32_t& value) = 0;
    virtual Access write(uint32_t offset, unsigned size, uint32_t value) = 0;
    // "UART1.S1" for the register at `offset`, for messages; "" when none is there.
    virtual std::string register_name(uint32_t offset) const {
        (void)offset;
        return "";
    }
    // What the model holds in the register at `offset`, read without the side effects of an
    // access (for traces); nullopt when it cannot tell.
    virtual std::optional<uint32_t> held_value(uint32_t offset) const {
        (void)offset;
        return std::nullopt;
    }
    // The named bit fields of the register at `offset` (for traces); nullptr when it has none.
    virtual const Fields* fields(uint32_t offset) const {
        (void)offset;
        return nullptr;
    }

    // Back to the reset state (power-on, watchdog reset).
    virtual void reset() = 0;

    // The next time at which the model has something to do on its own (a timer expiring, a
    // conversion or a character completing), or kNever. The core runs the CPU no further than
    // the earliest of these before calling advance(); it asks again after every write. An
    // answer later than the time asked at holds, as long as nothing reaches the model (an
    // access, advance(), reset, an input, a clock), until the time reaches it: the core keeps
    // the models' earliest answer instead of asking again while nothing has reached any model.
    static constexpr Picos kNever = ~Picos{0};
    virtual Picos next_event() const { return kNever; }
    // Whether the read of `size` bytes at `offset` just made left every model's next_event() as
    // it was (a register the bus reads as it is held, a counter computed from the time). False
    // when it cannot tell. The answer depends on the register alone: the core asks it once.
    virtual bool read_changed_nothing(uint32_t offset, unsigned size) const {
        (void)offset;
        (void)size;
        return false;
    }
    // False for a model of registers only, which never has anything to do on its own: the core
    // then never asks it for events (it asks every other model after each event, so fewer
    // models to ask is faster).
    virtual bool has_events() const { return true; }
    // Does everything due at or before now (flags, interrupt lines, pin levels).
    virtual void advance(Picos now) { (void)now; }
};

// The earliest next_event() of `models` (kNever when none has one), and advance() of each of
// them to `now`: a chip's models driven on their own, without a core.
inline Picos earliest_event(const std::vector<Peripheral*>& models) {
    Picos next = Peripheral::kNever;
    for (const Peripheral* m : models) {
        next = std::min(next, m->next_event());
    }
    return next;
}

inline void advance_all(const std::vector<Peripheral*>& models, Picos now) {
    for (Peripheral* m : models) {
        m->advance(now);
    }
}

}  // namespace mcu
