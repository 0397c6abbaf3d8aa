// UART0-4 (0x4006A000 + n * 0x1000, UART4 at 0x400EA000). The baud rate comes from the
// module clock (the core clock for UART0/1, the bus clock for UART2-4), SBR and BRFA:
//   baud = clock / (16 * (SBR + BRFA / 32)).
// Enabling the transmitter drives TX high and sends one idle character before any data.
// Each character leaves the transmit buffer (or FIFO) when the shifter is free and is given to
// the host with its start time and bit time; TDRE and TC follow the buffer and the shifter.
// Characters the host delivers to the RX pin land in the receive buffer (RDRF, or OR when
// it is full). With C5.TDMAS/RDMAS, TDRE/RDRF (with TIE/RIE) request the DMA (Soc::dma_request)
// in place of the interrupt.
#pragma once

#include <deque>

#include "register_table.h"

namespace k66f {

class Uart : public RegisterModel<Uart> {
public:
    static constexpr uint32_t kBase0 = 0x4006A000;
    static constexpr uint32_t kBase4 = 0x400EA000;

    Uart(Soc& soc, unsigned instance);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // Does the transmitter hold its TX line (enabled, or still shifting out)?
    bool drives_tx() const;
    // A character arrived on the RX line now.
    void receive(uint8_t value);
    // One bit at the current clock and divisors (0 when the baud generator is off).
    mcu::Picos bit_time() const;

private:
    struct Pending {
        uint8_t value;
        mcu::Picos written;
    };

    unsigned fifo_depth() const;  // FIFO size when enabled (PFIFO), else 1
    unsigned tx_capacity() const;
    unsigned rx_capacity() const;
    unsigned char_bits() const;
    void pump(mcu::Picos now);
    uint8_t status(mcu::Picos now) const;
    void update_irq();
    void tx_pins_changed();

    uint32_t s1_read(unsigned, uint32_t);
    uint32_t d_read(unsigned, uint32_t);
    void d_written(unsigned, const Write& w);
    void bdl_written(unsigned, const Write& w);
    void c2_written(unsigned, const Write& w);
    void irq_config_written(unsigned, const Write& w);
    void cfifo_written(unsigned, const Write& w);
    uint32_t sfifo_read(unsigned, uint32_t stored);
    uint32_t tcfifo_read(unsigned, uint32_t);
    uint32_t rcfifo_read(unsigned, uint32_t);

    unsigned instance_;
    int irq_status_, irq_error_;
    unsigned bdh_, c1_, c2_, c3_, c4_, c5_, pfifo_, twfifo_, rwfifo_, sfifo_;
    uint16_t sbr_ = 4;  // latched when BDL is written
    std::deque<Pending> tx_;
    std::deque<uint8_t> rx_;
    mcu::Picos busy_until_ = 0;  // the shifter (idle character or data) is busy until then
    bool overrun_ = false;
    bool irq_status_on_ = false;
    bool irq_error_on_ = false;
};

}  // namespace k66f
