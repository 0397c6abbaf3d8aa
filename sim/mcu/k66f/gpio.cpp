/*
 * Maps five ports' registers 0x40 bytes apart and turns writes to them into pin updates. Data
 * writes, direct or through set, clear and toggle, compare old and new PDOR and pass on just the
 * changed pins that PDDR makes outputs. PDIR reads go the other way, gathering pin levels from the
 * host.
 */
#include "gpio.h"

#include "soc.h"

namespace k66f {

namespace {
const char* const kPortLetters[5] = {"A", "B", "C", "D", "E"};
}

Gpio::Gpio(Soc& soc) : RegisterModel(soc, "GPIO", kBase, 0x1000) {
    for (unsigned port = 0; port < 5; ++port) {
        const uint32_t base = 0x40 * port;
        const std::string p = std::string("GPIO") + kPortLetters[port] + "_";
        pdor_[port] = add(
            {base + 0x00, p + "PDOR", 4, 0, 0xFFFFFFFFu, 0, nullptr, &Gpio::pdor_written, port});
        // Set, clear and toggle are write-only and read as zero.
        add({base + 0x04, p + "PSOR", 4, 0, 0, 0, nullptr, &Gpio::psor_written, port});
        add({base + 0x08, p + "PCOR", 4, 0, 0, 0, nullptr, &Gpio::pcor_written, port});
        add({base + 0x0C, p + "PTOR", 4, 0, 0, 0, nullptr, &Gpio::ptor_written, port});
        add({base + 0x10, p + "PDIR", 4, 0, 0, 0, &Gpio::pdir_read, nullptr, port});
        pddr_[port] = add(
            {base + 0x14, p + "PDDR", 4, 0, 0xFFFFFFFFu, 0, nullptr, &Gpio::pddr_written, port});
    }
}

// Bit n of `pins` selects pin n. Pins are numbered 32 to a port, so port 2, pin 5 is 69.
void Gpio::output_changed(unsigned port, uint32_t pins) {
    for (unsigned pin = 0; pins != 0; ++pin, pins >>= 1) {
        if ((pins & 1u) != 0) {
            soc().update_pin(static_cast<PinName>(32 * port + pin));
        }
    }
}

void Gpio::set_output(unsigned port, uint32_t pdor) {
    // Must come before set(), which overwrites the old value.
    const uint32_t changed = value(pdor_[port]) ^ pdor;
    set(pdor_[port], pdor);
    // PDOR going from 5 to 6 changes bits 0 and 1; with PDDR 2, pin 1 alone is updated.
    output_changed(port, changed & value(pddr_[port]));
}

void Gpio::pdor_written(unsigned port, const Write& w) {
    output_changed(port, (w.before ^ w.after) & value(pddr_[port]));
}
void Gpio::psor_written(unsigned port, const Write& w) {
    // Bits outside `w.lanes` count as 0, so their pins keep their state.
    set_output(port, value(pdor_[port]) | (w.value & w.lanes));
}
void Gpio::pcor_written(unsigned port, const Write& w) {
    set_output(port, value(pdor_[port]) & ~(w.value & w.lanes));
}
void Gpio::ptor_written(unsigned port, const Write& w) {
    set_output(port, value(pdor_[port]) ^ (w.value & w.lanes));
}
void Gpio::pddr_written(unsigned port, const Write& w) {
    // Not masked with PDDR: a pin that stops being an output needs its update too.
    output_changed(port, w.before ^ w.after);
}

// A pin whose mux is analog (or disabled) has its input buffer off and reads 0.
uint32_t Gpio::pdir_read(unsigned port, uint32_t) {
    uint32_t levels = 0;
    const Port& p = *soc().port[port];
    for (unsigned pin = 0; pin < 32; ++pin) {
        if (p.mux(pin) != 0 && soc().host.pin_level(static_cast<PinName>(32 * port + pin)) != 0) {
            levels |= 1u << pin;
        }
    }
    return levels;
}

}  // namespace k66f
