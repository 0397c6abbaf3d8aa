// DSPI0-2, the serial peripheral interfaces (0x4002C000, 0x4002D000, 0x400AC000; IRQ 26, 27,
// 65), with 4-entry TX and RX FIFOs.
//
// Master: each frame's bit edges are computed when it starts, from the bus clock and the CTAR
// the frame selects (baud rate, CPOL/CPHA, bit order, the PCS-to-SCK, after-SCK and
// between-frames delays); every change of SCK, SOUT and PCSn is an event at its exact bus
// cycle, and SIN is sampled from the pin at the sampling edge. Slave: SCK, SIN and SS come from
// the pins, the model shifts on their edges and drives SOUT while SS is low. Nothing is ticked.
//
// An event is done when the core next advances the models, between two blocks of
// instructions: the pin reaches the board then, up to a block's cycles after its exact time
// (the board itself keeps whole microseconds).
#pragma once

#include <array>
#include <vector>

#include "register_table.h"
#include "signal_map.h"

namespace k66f {

class Dspi : public RegisterModel<Dspi> {
public:
    static constexpr unsigned kFifoDepth = 4;

    Dspi(Soc& soc, unsigned instance);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // The level the DSPI output signal at `pin` (muxed with `mux`) drives, or -1 when this DSPI
    // drives nothing there (a slave's SOUT while SS is high is released).
    int output_at(PinName pin, unsigned mux) const;
    // The level at `pin` (muxed with `mux`) changed: a slave's SCK, SIN and SS.
    void pin_changed(PinName pin, unsigned mux, int level);

    // Bus clocks of one SCK period of `ctar` (PBR prescaler x BR scaler / (1 + DBR)).
    static uint32_t sck_period(uint32_t ctar);
    // Bus clocks of the PCS-to-SCK, after-SCK and after-transfer delays of `ctar`.
    static uint32_t pcs_to_sck(uint32_t ctar);
    static uint32_t after_sck(uint32_t ctar);
    static uint32_t after_transfer(uint32_t ctar);

private:
    enum class Step : uint8_t { kPcsOn, kPcsOff, kSck, kSout, kSample, kDone, kNext };
    struct Event {
        uint64_t cycle;  // bus cycle
        Step step;
        uint8_t arg;  // SCK level, or the bit's index
    };
    struct Fifo {
        std::array<uint32_t, kFifoDepth> entry{};
        unsigned next = 0;  // the entry that leaves next
        unsigned count = 0;
        void clear() { count = 0; }
        void push(uint32_t v) {
            entry[(next + count) % kFifoDepth] = v;
            ++count;
        }
        uint32_t pop() {
            const uint32_t v = entry[next];
            next = (next + 1) % kFifoDepth;
            --count;
            return v;
        }
    };

    // ---- registers -----------------------------------------------------------------------
    void mcr_written(unsigned, const Write& w);
    uint32_t sr_read(unsigned, uint32_t stored);
    void sr_written(unsigned, const Write& w);
    void rser_written(unsigned, const Write& w);
    void pushr_written(unsigned, const Write& w);
    uint32_t popr_read(unsigned, uint32_t stored);
    uint32_t txfr_read(unsigned n, uint32_t stored);
    uint32_t rxfr_read(unsigned n, uint32_t stored);

    bool master() const;
    bool enabled() const;  // MDIS clear
    // Frames may start (the Running state): enabled, HALT and EOQF clear.
    bool running() const;
    unsigned tx_depth() const;
    unsigned rx_depth() const;
    uint32_t bits(unsigned slot, unsigned shift, uint32_t mask) const {
        return value(slot) >> shift & mask;
    }

    // ---- master --------------------------------------------------------------------------
    // Starts the next frame if the master may and nothing is under way.
    void kick(mcu::Picos now);
    void start_frame(uint64_t cycle);
    void do_event(const Event& e);
    void receive(uint32_t data);

    // ---- slave ---------------------------------------------------------------------------
    void slave_load();
    void slave_output_next();
    void slave_sample(int level);

    // ---- pins and flags ------------------------------------------------------------------
    // The pin the signal is muxed to now (the first, if several), or NC.
    PinName pin_of(SpiSignal s, unsigned index) const;
    void refresh(SpiSignal s, unsigned index);
    void refresh_all();
    void update_irq();

    unsigned instance_;
    int irq_;
    unsigned pcs_count_;
    unsigned mcr_, tcr_, ctar0_, ctar1_, sr_, rser_, pushr_, popr_;

    Fifo tx_, rx_;
    std::vector<Event> events_;
    size_t done_ = 0;    // events_ handled
    bool busy_ = false;  // a frame or the delays after it under way

    // The frame being shifted (master or slave).
    uint32_t cmd_ = 0;  // its PUSHR entry
    uint32_t ctar_ = 0;
    unsigned size_ = 0;  // bits
    uint32_t shift_in_ = 0;
    unsigned sampled_ = 0;
    unsigned sent_ = 0;

    // Outputs.
    int sck_ = 0, sout_ = 0;
    uint8_t pcs_active_ = 0;  // PCS signals asserted (master)
    // Slave inputs.
    bool ss_ = false;
    int sck_in_ = 0;
    bool irq_on_ = false;
};

}  // namespace k66f
