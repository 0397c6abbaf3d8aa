// FTM0-FTM3, the FlexTimers (0x40038000, 0x40039000, 0x4003A000, 0x400B9000; IRQ 42, 43, 44,
// 71). FTM0 and FTM3 have eight channels, FTM1 and FTM2 two and the quadrature decoder.
//
// The counter runs on the system (bus) clock, MCGFFCLK or an FTM_CLKIN pin, through a
// prescaler of 1-128, up or up-down between CNTIN and MOD. Nothing is ticked: the counter is a
// closed-form walk (ftm_counter.h) from the source cycle it last started at, and the model
// handles only the ticks at which something happens (a match, an overflow, a reload point),
// which next_event() gives exactly. Channels capture inputs, compare, or generate edge-aligned,
// centre-aligned and combined PWM; the outputs go through complement, inversion, software
// control, dead time, masking and polarity to their pins, each edge at its time.
#pragma once

#include <array>

#include "ftm_counter.h"
#include "register_table.h"

namespace k66f {

class Ftm : public RegisterModel<Ftm> {
public:
    Ftm(Soc& soc, unsigned instance);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // The level FTM channel output signal at `pin` (muxed with `mux`) drives, or -1 when this
    // FTM drives nothing there.
    int output_at(PinName pin, unsigned mux) const;
    // The level at `pin` (muxed with `mux`) changed: input capture, quadrature, clock input.
    void pin_changed(PinName pin, unsigned mux, int level);

    // The next time after `after` at which the counter reloads to CNTIN with
    // EXTTRIG.INITTRIGEN set (the initialization trigger other modules may take), or kNever.
    // It takes the counter's settings as they are now.
    mcu::Picos next_init_trigger(mcu::Picos after) const;

    unsigned channels() const { return channels_; }
    // The eDMA finished, at `t`, the transfer channel `ch`'s DMA request asked for: CHnF clears.
    void dma_done(unsigned ch, mcu::Picos t);

private:
    static constexpr uint64_t kNoTick = FtmWalk::kNoTick;
    static constexpr unsigned kMaxChannels = 8;

    enum class Mode : uint8_t {
        kOff,      // no pin, no flag
        kCapture,  // input capture
        kCompare,  // output compare (with ELS 00: flags only)
        kEpwm,
        kCpwm,
        kCombine,  // channel n of a combined pair (n + 1 follows it)
        kCombined  // channel n + 1 of a combined pair
    };

    // What happens at a tick, from the counter's position.
    struct Tick {
        FtmCount count;
        bool reload;    // up counting: MOD -> CNTIN
        bool bottom;    // up-down: at CNTIN
        bool top;       // up-down: at MOD
        bool mod_next;  // the counter leaves MOD (up: reload; up-down: MOD -> MOD - 1)
    };

    // ---- registers -----------------------------------------------------------------------
    void sc_written(unsigned, const Write& w);
    uint32_t sc_read(unsigned, uint32_t stored);
    uint32_t cnt_read(unsigned, uint32_t);
    void cnt_written(unsigned, const Write& w);
    void mod_written(unsigned, const Write& w);
    void cntin_written(unsigned, const Write& w);
    uint32_t csc_read(unsigned n, uint32_t stored);
    void csc_written(unsigned n, const Write& w);
    void cv_written(unsigned n, const Write& w);
    uint32_t status_read(unsigned, uint32_t);
    void status_written(unsigned, const Write& w);
    uint32_t mode_read(unsigned, uint32_t stored);
    void mode_written(unsigned, const Write& w);
    void sync_written(unsigned, const Write& w);
    void combine_written(unsigned, const Write& w);
    // DEADTIME, POL, FLTCTRL, FLTPOL, FILTER: write protection, then the outputs.
    void guarded_written(unsigned which, const Write& w);
    uint32_t fms_read(unsigned, uint32_t stored);
    void fms_written(unsigned, const Write& w);
    uint32_t qdctrl_read(unsigned, uint32_t stored);
    void qdctrl_written(unsigned, const Write& w);
    void conf_written(unsigned, const Write& w);
    // OUTMASK, INVCTRL, SWOCTRL: in force at once unless a synchronization loads them.
    enum Synced : unsigned { kSyncedOutmask, kSyncedInvctrl, kSyncedSwoctrl };
    struct SyncedRule {
        unsigned Ftm::*slot;
        unsigned Ftm::*gate;  // the register whose bit `wait` defers the load to a sync
        uint32_t wait;
        uint32_t Ftm::*active;
    };
    static const SyncedRule kSyncedRules[3];
    void synced_written(unsigned which, const Write& w);
    // Puts register `which` in force unless its load waits for a synchronization.
    void take_unsynced(unsigned which);
    void syncconf_written(unsigned, const Write& w);
    void pwmload_written(unsigned, const Write& w);

    // Brings the model up to now with the register's old value, then stores the new one
    // (hooks run after the store; what happened before the write must see the old value).
    void catch_up_before(unsigned slot, const Write& w, uint32_t flags = 0);
    // Keeps the write-protected bits `mask` of `slot` when protection is on.
    void protect(unsigned slot, const Write& w, uint32_t mask);

    // ---- counter -------------------------------------------------------------------------
    bool ftmen() const;
    unsigned clks() const;
    bool cpwms() const;
    bool quad() const { return quad_; }
    uint16_t effective_mod() const;
    uint64_t source_cycles(mcu::Picos t) const;
    mcu::Picos source_time(uint64_t cycle) const;
    uint64_t ticks_at(mcu::Picos t) const;
    mcu::Picos tick_time(uint64_t n) const;
    uint16_t counter_now();
    // Starts a new walk at `now` from `value` (prescaler restarted), or stops the counter.
    void restart(mcu::Picos now, uint16_t count, bool down);
    // Restarts the walk at tick `n` with the settings in force (the prescaler keeps its phase).
    void rebase(uint64_t n);
    Tick tick_at(uint64_t n) const;

    // ---- events --------------------------------------------------------------------------
    void catch_up(mcu::Picos now);
    void process_tick(uint64_t n);
    // The channels at tick `t`: flags and generator outputs; returns the channels that matched.
    uint32_t channels_at(const Tick& t);
    void reloaded();
    // The next tick at which anything happens (kNoTick when none), cached in next_tick_.
    void plan();
    uint64_t compute_next_tick() const;

    // ---- buffered registers --------------------------------------------------------------
    bool load_pending() const;
    // Loads what the legacy rules or a synchronization load at tick `t`; true when MOD or
    // CNTIN changed.
    bool load_at(const Tick& t, bool sync_point);
    // The buffered MOD (CNTIN too when `with_cntin`) and CnV that wait; true when MOD or CNTIN
    // changed.
    bool load_buffers(bool with_cntin);
    void software_trigger(mcu::Picos now);
    void overflow();

    // ---- channels ------------------------------------------------------------------------
    Mode mode(unsigned n) const;
    bool pair_combined(unsigned pair) const;
    bool high_true(unsigned n) const;
    void channel_event(unsigned n);
    void capture(unsigned n);
    void check_input_source(unsigned n) const;
    void check_quad_channels() const;
    // The level at the pin muxed to phase A (or B), 0 when none is.
    int phase_input(bool a) const;
    void quad_input(bool a, int level);
    void quad_step(bool up);

    // ---- outputs -------------------------------------------------------------------------
    bool drives(unsigned n) const;
    bool pre_deadtime(unsigned n) const;
    uint32_t deadtime_cycles() const;
    // Recomputes every output at `t` and tells the pins that changed.
    void refresh(mcu::Picos t);
    // The interrupt line and the channels' DMA requests (CHnF with CHnIE and DMA).
    void update_irq();
    // After a change: outputs, interrupt line, next event.
    void settle(mcu::Picos now);

    unsigned instance_;
    unsigned channels_;
    int irq_;
    uint32_t channel_mask_;
    unsigned sc_, cnt_, mod_, cntin_, status_, mode_, sync_, outinit_, outmask_, combine_,
        deadtime_, exttrig_, pol_, fms_, filter_, fltctrl_, fltpol_, qdctrl_, conf_, syncconf_,
        invctrl_, swoctrl_, pwmload_;
    std::array<unsigned, kMaxChannels> csc_{}, cv_{};

    // Counter.
    bool running_ = false;  // counting ticks of its clock (not stopped, not quadrature)
    bool quad_ = false;
    FtmWalk walk_;
    uint64_t src0_ = 0;  // source cycle of the walk's tick 0
    uint32_t ps_ = 1;    // source cycles per tick
    unsigned source_ = 0;
    uint64_t done_ = 0;  // ticks of the walk handled
    uint64_t next_tick_ = kNoTick;
    uint16_t qcount_ = 0;  // the counter in quadrature decoder mode
    bool quadir_ = false;
    bool tofdir_ = false;
    int phase_a_ = 0, phase_b_ = 0;
    uint64_t ext_edges_ = 0;  // rising edges seen on the FTM_CLKIN pin
    mcu::Picos ext_last_ = 0;
    uint32_t overflows_ = 0;  // since the TOF ratio counter (CONF.NUMTOF) restarted

    // Registers in force, behind their write buffers.
    uint16_t mod_active_ = 0, cntin_active_ = 0;
    std::array<uint16_t, kMaxChannels> cv_active_{};
    bool mod_pending_ = false, cntin_pending_ = false;
    std::array<bool, kMaxChannels> cv_pending_{};
    bool sync_pending_ = false;  // a software trigger waits for its loading point
    uint32_t outmask_active_ = 0, invctrl_active_ = 0, swoctrl_active_ = 0;

    // Flags: cleared by a write of 0 after a read that saw them set.
    bool tof_armed_ = false;
    uint32_t chf_armed_ = 0;
    bool wp_ = false;         // write protection (FMS.WPEN, the inverse of MODE.WPDIS)
    bool wpen_seen_ = false;  // FMS was read with WPEN set

    // Outputs.
    std::array<bool, kMaxChannels> gen_{};  // each channel's generator output
    std::array<bool, kMaxChannels> pre_{};  // before dead time
    std::array<mcu::Picos, kMaxChannels> dt_end_{};
    std::array<bool, kMaxChannels> dt_wait_{};
    bool dt_waiting_ = false;                   // a channel of dt_wait_ is set
    std::array<int8_t, kMaxChannels> level_{};  // at the pin, -1 when not driven
    bool irq_on_ = false;
};

}  // namespace k66f
