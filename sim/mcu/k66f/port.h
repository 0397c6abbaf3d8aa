// PORTA-E, the pin control and interrupt modules (0x40049000 + n * 0x1000): each pin's mux,
// pull, and interrupt configuration (PCR), the global writes (GPCLR/GPCHR), the interrupt
// flags (ISFR) and the port's interrupt line (IRQ 59 + n). A pin whose IRQC asks for DMA
// requests (1-3: rising, falling, either edge) sets its flag at the edge and requests the
// port's DMAMUX slot (49 + n) instead of the interrupt; the eDMA's acknowledge at the end of
// the minor loop it serves clears those flags.
#pragma once

#include <array>

#include "register_table.h"

namespace k66f {

class Port : public RegisterModel<Port> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x40049000;
    static constexpr int kFirstIrq = 59;

    Port(Soc& soc, unsigned port);
    void reset() override;

    // PCR[pin].MUX: 0 analog (digital input off), 1 GPIO, 2-7 other functions.
    unsigned mux(unsigned pin) const { return value(pin) >> 8 & 0x7u; }
    PinMode pull(unsigned pin) const;
    bool open_drain(unsigned pin) const { return (value(pin) >> 5 & 1u) != 0; }
    // The level at `pin` changed (the world, or the chip's own output): interrupt flags.
    void level_changed(unsigned pin, int level);
    // The eDMA finished the transfer the port's DMA request asked for.
    void dma_done();

private:
    void pcr_written(unsigned pin, const Write& w);
    void global_written(unsigned half, const Write& w);
    uint32_t isfr_read(unsigned, uint32_t);
    void isfr_written(unsigned, const Write& w);
    void store_pcr(unsigned pin, uint32_t before, uint32_t after);
    void check_level(unsigned pin);
    void update_irq();
    bool dma_pin(unsigned pin) const;  // IRQC asks for DMA requests

    unsigned port_;
    std::array<int8_t, 32> level_{};  // last level seen at each pin, -1 before the first
    bool irq_ = false;
    bool dma_ = false;
};

}  // namespace k66f
