// DMA, the enhanced direct memory access controller (registers at 0x40008000, the 32 transfer
// control descriptors at 0x40009000): 32 channels, each a TCD that describes a major loop of
// CITER minor loops of NBYTES, read in SSIZE pieces from SADDR (stepping SOFF, within a SMOD
// window) and written in DSIZE pieces to DADDR (DOFF, DMOD); minor-loop offsets (EMLM: SMLOE,
// DMLOE, MLOFF), SLAST/DLAST at the end of the major loop, scatter-gather (ESG: the next TCD
// from DLAST_SGA), minor and major channel links, software start (CSR.START, SSRT) and
// hardware requests through the DMAMUX (ERQ; DREQ clears it at the end of the major loop),
// each minor loop begun on one acknowledged to its source when the loop's last write is done.
// Interrupts: INT at the end of the major loop (INTMAJOR) or half way (INTHALF), on IRQ n for
// channels n and n + 16; errors (configuration, bus) in ES and ERR, on IRQ 16 with EEI.
//
// One engine serves one channel's minor loop at a time. Arbitration is fixed priority, as the
// manual's fixed arbitration gives it: the group with the higher CR.GRPnPRI first, then the
// channel with the higher DCHPRIn.CHPRI (at reset: channel 31 over 30 ... over 0); it happens
// between minor loops, and a channel is never preempted (ECP is not modelled).
//
// Nothing is ticked: a running transfer is a chain of steps with their times, each one access
// of the bus (the same memory and register models as the CPU's, through ChipHost::bus_read/
// bus_write), so that next_event() announces every change the CPU could see (a byte written,
// a flag set). Bus time, chosen for a crossbar master at the system (core) clock:
//   - a channel's activation (arbitration, the TCD read into the engine): 4 core clocks;
//   - a read or write of memory (SRAM, flash): 1 core clock, the crossbar's zero-wait data
//     phase (a 32-bit copy moves a word every 2 clocks, the engine's peak rate);
//   - a read or write of a peripheral register: 2 bus clocks, the peripheral bridge's
//     minimum access;
//   - the TCD written back at the end of a minor loop: 2 core clocks (a scatter-gather load
//     adds its eight word reads of memory);
//   - CSR.BWC stalls the engine 4 or 8 core clocks after each read or write, as the manual says.
// The CPU's own accesses do not contend with the engine's: neither slows the other.
#pragma once

#include <array>
#include <cstdint>

#include "register_table.h"

namespace k66f {

class Edma : public RegisterModel<Edma> {
public:
    static constexpr uint32_t kBase = 0x40008000;
    static constexpr uint32_t kTcdBase = 0x40009000;
    static constexpr unsigned kChannels = 32;
    static constexpr int kErrorIrq = 16;  // channel n and n + 16 share IRQ n

    static constexpr unsigned kActivationCycles = 4;
    static constexpr unsigned kMemoryCycles = 1;
    static constexpr unsigned kPeripheralBusCycles = 2;
    static constexpr unsigned kRetireCycles = 2;

    explicit Edma(Soc& soc);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;
    // Register accesses see the engine as it is at the access: it catches up first.
    mcu::Access read(uint32_t offset, unsigned size, uint32_t& value) override;
    mcu::Access write(uint32_t offset, unsigned size, uint32_t value) override;
    // The catching up of a read may change the engine, whatever the register.
    bool read_changed_nothing(uint32_t, unsigned) const override { return false; }

    // The DMAMUX's output for channel `ch` changed at `t`.
    void hardware_request(unsigned ch, bool asserted, mcu::Picos t);

private:
    // The TCD's registers of one channel (slots in the table).
    struct TcdSlots {
        unsigned saddr, soff, attr, nbytes, slast, daddr, doff, citer, dlast_sga, csr, biter;
    };
    enum class Phase : uint8_t {
        kIdle,       // nothing requested
        kArbitrate,  // at `at_` the next channel is chosen and activated
        kTransfer,   // at `at_` the planned read or write completes
        kRetire,     // at `at_` the minor loop's TCD is written back
    };
    // The channel the engine serves: its working copy of the TCD during a minor loop.
    struct Work {
        unsigned ch = 0;
        uint32_t saddr = 0, daddr = 0;
        uint32_t ssize = 1, dsize = 1;  // bytes per read and per write
        int32_t soff = 0, doff = 0;
        uint32_t smask = 0, dmask = 0;  // the SMOD/DMOD windows (0: none)
        uint32_t to_read = 0, to_write = 0;
        std::array<uint8_t, 32> buffer{};  // read and not yet written
        uint32_t buffered = 0;
        bool requested = false;   // begun on the DMAMUX's request (not START or a link)
        bool write_next = false;  // the planned step
        bool cancel = false;      // CR.CX or ECX: retire after the current write
        bool cancel_error = false;
    };

    bool requesting(unsigned ch) const;
    bool hardware_requesting(unsigned ch) const;
    int arbitrate() const;
    void wake(mcu::Picos t);
    void step();
    void activate(unsigned ch);
    uint32_t configuration_errors(unsigned ch) const;
    void transfer();
    void retire();
    void finish_major_loop(unsigned ch);
    void error(unsigned ch, uint32_t es_bits);
    void start_channel(unsigned ch);
    void update_irqs();
    mcu::Picos access_time(uint32_t address, unsigned size) const;
    mcu::Picos core_cycles(unsigned n) const;
    uint32_t bwc_stall_cycles() const;

    uint32_t cr_read(unsigned, uint32_t stored);
    void cr_written(unsigned, const Write& w);
    uint32_t es_read(unsigned, uint32_t stored);
    void erq_written(unsigned, const Write& w);
    void irq_reg_written(unsigned, const Write& w);
    uint32_t hrs_read(unsigned, uint32_t);
    void helper_written(unsigned which, const Write& w);
    uint32_t dchpri_read(unsigned ch, uint32_t stored);
    void csr_written(unsigned ch, const Write& w);

    unsigned cr_, es_, erq_, eei_, int_, err_;
    std::array<unsigned, kChannels> dchpri_{};
    std::array<TcdSlots, kChannels> tcd_{};
    uint32_t hw_ = 0;  // the DMAMUX's outputs, a bit per channel
    Phase phase_ = Phase::kIdle;
    mcu::Picos at_ = 0;          // the time of the next step
    mcu::Picos idle_since_ = 0;  // the engine went idle then
    Work work_;
    bool stepping_ = false;
    std::array<bool, 17> irq_{};
};

}  // namespace k66f
