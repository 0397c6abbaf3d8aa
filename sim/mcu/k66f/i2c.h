// I2C0-3, the inter-integrated circuit modules (0x40066000, 0x40067000, 0x400E6000,
// 0x400E7000; IRQ 24, 25, 74, 91).
//
// The lines are open drain: the model pulls SCL and SDA low or releases them, and reads their
// levels from the pins (a pull-up, the world or another device decides a released line). A
// master's bit timing comes from the SCL divider table (F.MULT, F.ICR) in bus clocks; each
// change of SCL or SDA is an event at its exact cycle, and a released SCL that another device
// holds low waits for it (clock stretching). Every enabled module watches both lines for START
// and STOP (BUSY) and, when not the master, answers its address as a slave, holding SCL low
// after each byte until the program reads or writes D.
//
// An event is done when the core next advances the models, between two blocks of
// instructions: the pin reaches the board then, up to a block's cycles after its exact time
// (the board itself keeps whole microseconds).
#pragma once

#include <cstdint>

#include "register_table.h"
#include "signal_map.h"

namespace k66f {

class I2c : public RegisterModel<I2c> {
public:
    I2c(Soc& soc, unsigned instance);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // At `pin` (muxed with `mux`): 0 when this module pulls the line low, Soc::kReleased when it
    // lets go of it, -1 when the pin is not this module's.
    int output_at(PinName pin, unsigned mux) const;
    void pin_changed(PinName pin, unsigned mux, int level);

    // The SCL divider and the SDA hold, START hold and STOP hold times (bus clocks, before
    // MULT) of F.ICR value `icr` (0-63), from the manual's divider table.
    struct Divider {
        uint16_t scl, sda_hold, start_hold, stop_hold;
    };
    static Divider divider(unsigned icr);

private:
    // What the master does at its next event.
    enum class Master : uint8_t {
        kIdle,
        kStartSda,    // START: SDA low (SCL high)
        kStartScl,    // then SCL low; held
        kBitSda,      // a bit: SDA set while SCL is low
        kBitRise,     // SCL released (waits while another device holds it low)
        kBitFall,     // SCL low again
        kHeld,        // SCL held low after a byte, until the program acts
        kStopSda,     // STOP: SDA low while SCL is low
        kStopRise,    // SCL released
        kStopEnd,     // SDA released while SCL is high
        kRestartSda,  // repeated START: SDA released while SCL is low,
        kRestartRise  // then SCL released, and a START from there
    };
    enum class Slave : uint8_t { kIdle, kAddr, kRx, kRxWait, kTx, kTxWait, kIgnore };

    void c1_written(unsigned, const Write& w);
    uint32_t d_read(unsigned, uint32_t stored);
    void d_written(unsigned, const Write& w);
    void f_written(unsigned, const Write& w);
    void flag_written(unsigned, const Write& w);

    bool enabled() const;
    uint32_t mul() const;
    Divider timing() const;  // multiplied by MULT
    uint8_t flags(uint8_t mask) const { return static_cast<uint8_t>(value(s_) & mask); }
    void set_s(uint8_t bits, bool on);

    // ---- master --------------------------------------------------------------------------
    uint64_t cycle_now() const;
    void schedule(Master next, uint64_t cycle);
    void begin_byte(bool transmit);
    void step();
    void scl_rose();  // the master's released SCL reached high
    void lose_arbitration();
    void byte_done();

    // ---- lines ---------------------------------------------------------------------------
    PinName pin_of(bool sda) const;
    int line(bool sda) const;
    void pull_scl(bool low);
    void pull_sda(bool low);
    // Looks at both lines and acts on what changed: START, STOP, SCL edges.
    void observe();
    void slave_scl_rise();
    void slave_scl_fall();
    void start_seen();
    void stop_seen();
    void update_irq();

    unsigned instance_;
    int irq_;
    unsigned a1_, f_, c1_, s_, d_, c2_, flt_, smb_;

    bool scl_low_ = false, sda_low_ = false;  // what this module does to the lines
    int seen_scl_ = 1, seen_sda_ = 1;         // the levels last observed

    Master m_ = Master::kIdle;
    uint64_t m_cycle_ = 0;    // of the next master event (none in kIdle, kHeld and while waiting)
    bool m_waiting_ = false;  // SCL released, another device holds it low
    bool m_pending_ = false;
    bool m_queued_ = false;  // D was written during the START
    bool m_tx_ = false;      // the byte is sent (else received)
    unsigned m_bit_ = 0;     // 0-8, the 9th being the acknowledge
    uint8_t m_byte_ = 0;
    uint8_t m_in_ = 0;
    uint64_t m_fall_ = 0;  // when SCL last went low by the master

    Slave sl_ = Slave::kIdle;
    unsigned sl_bits_ = 0;  // SCL rises of the byte
    uint8_t sl_in_ = 0;
    uint8_t sl_out_ = 0;
    bool irq_on_ = false;
};

}  // namespace k66f
