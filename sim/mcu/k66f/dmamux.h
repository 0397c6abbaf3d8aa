// DMAMUX0, the DMA request multiplexer (0x40021000): CHCFG0-31 route one of 64 request sources
// to each of the eDMA's 32 channels (ENBL, SOURCE). Channels 0-3 can be gated by the PIT's
// channels 0-3 (TRIG): each expiry of the PIT channel lets one request of the source through,
// which with an always-on source (58-63) makes a periodic transfer.
//
// The models that make requests tell Soc::dma_request(source, level); the request is a level,
// high while the peripheral wants service (a UART's TDRE with TDMAS and TIE, an ADC's COCO with
// DMAEN). The eDMA sees each channel's output through Edma::hardware_request(). When the eDMA
// finishes a minor loop it began on a hardware request it acknowledges the request
// (acknowledge(), Soc::dma_done()): the sources whose flag the transfer itself does not clear
// (an FTM channel's CHnF, a PORT's ISF, the PDB's PDBIF) clear it then.
#pragma once

#include <array>
#include <cstdint>

#include "register_table.h"

namespace k66f {

// The DMAMUX request sources of the K66F (reference manual, DMA request multiplexer
// configuration: the chip's DMA request sources).
namespace dma_source {
constexpr unsigned kDisabled = 0;
constexpr unsigned kUart0Rx = 2;  // UARTn receive: 2 + 2n, transmit: 3 + 2n (n < 4)
constexpr unsigned kUart0Tx = 3;
constexpr unsigned kUart4 = 10;  // transmit or receive
constexpr unsigned kSpi0Rx = 14;
constexpr unsigned kSpi0Tx = 15;
constexpr unsigned kSpi1 = 16;  // transmit or receive
constexpr unsigned kSpi2 = 17;
constexpr unsigned kFtm0Ch0 = 20;  // FTM0 channels 0-7: 20-27
constexpr unsigned kFtm1Ch0 = 28;  // FTM1 channels 0-1: 28-29
constexpr unsigned kFtm2Ch0 = 30;  // FTM2 channels 0-1: 30-31
constexpr unsigned kFtm3Ch0 = 32;  // FTM3 channels 0-7: 32-39
constexpr unsigned kAdc0 = 40;
constexpr unsigned kAdc1 = 41;
constexpr unsigned kPdb = 48;
constexpr unsigned kPortA = 49;      // PORTA-E: 49-53
constexpr unsigned kAlwaysOn0 = 58;  // always enabled: 58-63
constexpr unsigned kCount = 64;

constexpr unsigned uart_rx(unsigned n) {
    return n < 4 ? kUart0Rx + 2 * n : kUart4;
}
constexpr unsigned uart_tx(unsigned n) {
    return n < 4 ? kUart0Tx + 2 * n : kUart4;
}
// SPI0 has a slot for each FIFO; SPI1 and SPI2 one for both.
constexpr unsigned spi_rx(unsigned n) {
    return n == 0 ? kSpi0Rx : kSpi1 + (n - 1);
}
constexpr unsigned spi_tx(unsigned n) {
    return n == 0 ? kSpi0Tx : kSpi1 + (n - 1);
}
constexpr unsigned ftm_channel(unsigned ftm, unsigned ch) {
    constexpr unsigned kFirst[4] = {kFtm0Ch0, kFtm1Ch0, kFtm2Ch0, kFtm3Ch0};
    return kFirst[ftm] + ch;
}
constexpr unsigned port(unsigned n) {
    return kPortA + n;
}

// Every source by number, for messages.
extern const char* const kNames[kCount];
}  // namespace dma_source

class Dmamux : public RegisterModel<Dmamux> {
public:
    static constexpr uint32_t kBase = 0x40021000;
    static constexpr unsigned kChannels = 32;
    static constexpr unsigned kTriggered = 4;  // channels with a PIT trigger

    explicit Dmamux(Soc& soc);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // A source's request level changed (Soc::dma_request).
    void source_changed(unsigned source, bool asserted);
    // The eDMA began a minor loop of channel `ch` at `t` on its hardware request: a triggered
    // channel waits for the next trigger.
    void serviced(unsigned ch, mcu::Picos t);
    // The eDMA finished, at `t`, a minor loop of channel `ch` that a hardware request began:
    // the source routed to the channel gets the acknowledge.
    void acknowledge(unsigned ch, mcu::Picos t);
    // Does channel `ch` pass a request to the eDMA now?
    bool output(unsigned ch) const { return out_[ch]; }

private:
    void chcfg_written(unsigned ch, const Write& w);
    // Recomputes channel `ch`'s output; a change reaches the eDMA as of time `t`.
    void update(unsigned ch, mcu::Picos t);

    std::array<unsigned, kChannels> chcfg_{};
    std::array<bool, dma_source::kCount> source_{};
    std::array<bool, kChannels> out_{};
    std::array<bool, kTriggered> armed_{};
    std::array<mcu::Picos, kTriggered> waiting_since_{};  // the trigger seen last, or the start
};

}  // namespace k66f
