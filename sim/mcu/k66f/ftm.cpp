/*
 * Models the FTM timers without simulating each count: work happens at ticks that can change a
 * flag, a buffer or an output. plan() picks the next such tick, and catch_up() replays those that
 * are due through process_tick(), refresh() and update_irq(). A typical write hook puts the old
 * register value back, catches up, applies the new value and ends in settle(), which recomputes
 * outputs, interrupt and DMA requests and plans again. Registers hold what the program wrote; the
 * active copies hold what counter and outputs use, and pending flags or synchronization rules
 * decide when one becomes the other.
 */
#include "ftm.h"

#include <algorithm>

#include "signal_map.h"
#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kBases[4] = {0x40038000, 0x40039000, 0x4003A000, 0x400B9000};
const char* const kNames[4] = {"FTM0", "FTM1", "FTM2", "FTM3"};
constexpr Gate kGates[4] = {gates::kFtm0, gates::kFtm1, gates::kFtm2, gates::kFtm3};
constexpr int kIrqs[4] = {42, 43, 44, 71};

// SC
constexpr uint32_t kTof = 1u << 7;
constexpr uint32_t kToie = 1u << 6;
constexpr uint32_t kCpwms = 1u << 5;
constexpr uint32_t kClks = 3u << 3;
constexpr uint32_t kPs = 7u;
// CnSC
constexpr uint32_t kChf = 1u << 7;
constexpr uint32_t kChie = 1u << 6;
constexpr uint32_t kElsa = 1u << 2;
constexpr uint32_t kDma = 1u << 0;
// MODE
constexpr uint32_t kFaultm = 3u << 5;
constexpr uint32_t kCaptest = 1u << 4;
constexpr uint32_t kPwmsync = 1u << 3;
constexpr uint32_t kWpdis = 1u << 2;
constexpr uint32_t kInit = 1u << 1;
constexpr uint32_t kFtmen = 1u << 0;
// SYNC
constexpr uint32_t kSwsync = 1u << 7;
constexpr uint32_t kSynchom = 1u << 3;
constexpr uint32_t kReinit = 1u << 2;
constexpr uint32_t kCntmax = 1u << 1;
constexpr uint32_t kCntmin = 1u << 0;
// COMBINE, per pair byte
constexpr uint32_t kCombineBit = 1u << 0;
constexpr uint32_t kComp = 1u << 1;
constexpr uint32_t kDecapen = 1u << 2;
constexpr uint32_t kDten = 1u << 4;
constexpr uint32_t kSyncen = 1u << 5;
constexpr uint32_t kFaulten = 1u << 6;
// EXTTRIG
constexpr uint32_t kInittrigen = 1u << 6;
// FMS
constexpr uint32_t kWpen = 1u << 6;
// QDCTRL
constexpr uint32_t kPhafltren = 1u << 7;
constexpr uint32_t kPhbfltren = 1u << 6;
constexpr uint32_t kPhapol = 1u << 5;
constexpr uint32_t kPhbpol = 1u << 4;
constexpr uint32_t kQuadmode = 1u << 3;
constexpr uint32_t kQuadir = 1u << 2;
constexpr uint32_t kTofdir = 1u << 1;
constexpr uint32_t kQuaden = 1u << 0;
// CONF
constexpr uint32_t kNumtof = 0x1Fu;
// SYNCONF
constexpr uint32_t kSwsoc = 1u << 12;
constexpr uint32_t kSwinvc = 1u << 11;
constexpr uint32_t kSwom = 1u << 10;
constexpr uint32_t kSwwrbuf = 1u << 9;
constexpr uint32_t kSwrstcnt = 1u << 8;
constexpr uint32_t kSyncmode = 1u << 7;
constexpr uint32_t kSwoc = 1u << 5;
constexpr uint32_t kInvc = 1u << 4;
constexpr uint32_t kCntinc = 1u << 2;
// PWMLOAD
constexpr uint32_t kLdok = 1u << 9;

// Registers whose write hook only keeps write-protected bits and recomputes the outputs.
enum Guarded : unsigned { kGuardDeadtime, kGuardPol, kGuardFltctrl, kGuardFltpol, kGuardFilter };

// Repeats one pair's bits in each of the low bytes, since COMBINE gives every channel pair a byte
// of its own: per_pair(0x04, 4) is 0x04040404 and per_pair(0x7F, 1) is 0x7F. A 32-bit word has
// room for four pairs at most.
uint32_t per_pair(uint32_t bits, unsigned pairs) {
    uint32_t v = 0;
    for (unsigned p = 0; p < pairs; ++p) {
        v |= bits << (8 * p);
    }
    return v;
}
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"SC", {{"TOF", 7}, {"TOIE", 6}, {"CPWMS", 5}, {"CLKS", 4, 3}, {"PS", 2, 0}}},
    {"C#SC", {{"CHF", 7}, {"CHIE", 6}, {"MSB", 5}, {"MSA", 4}, {"ELSB", 3}, {"ELSA", 2}, {"ICRST", 1}, {"DMA", 0}}},
    {"STATUS", {{"CH7F", 7}, {"CH6F", 6}, {"CH5F", 5}, {"CH4F", 4}, {"CH3F", 3}, {"CH2F", 2}, {"CH1F", 1}, {"CH0F", 0}}},
    {"MODE", {{"FAULTIE", 7}, {"FAULTM", 6, 5}, {"CAPTEST", 4}, {"PWMSYNC", 3}, {"WPDIS", 2}, {"INIT", 1}, {"FTMEN", 0}}},
    {"SYNC", {{"SWSYNC", 7}, {"TRIG2", 6}, {"TRIG1", 5}, {"TRIG0", 4}, {"SYNCHOM", 3}, {"REINIT", 2}, {"CNTMAX", 1}, {"CNTMIN", 0}}},
    {"OUTINIT", {{"CH7OI", 7}, {"CH6OI", 6}, {"CH5OI", 5}, {"CH4OI", 4}, {"CH3OI", 3}, {"CH2OI", 2}, {"CH1OI", 1}, {"CH0OI", 0}}},
    {"OUTMASK", {{"CH7OM", 7}, {"CH6OM", 6}, {"CH5OM", 5}, {"CH4OM", 4}, {"CH3OM", 3}, {"CH2OM", 2}, {"CH1OM", 1}, {"CH0OM", 0}}},
    {"COMBINE", {{"FAULTEN3", 30}, {"SYNCEN3", 29}, {"DTEN3", 28}, {"DECAP3", 27}, {"DECAPEN3", 26}, {"COMP3", 25}, {"COMBINE3", 24},
                 {"FAULTEN2", 22}, {"SYNCEN2", 21}, {"DTEN2", 20}, {"DECAP2", 19}, {"DECAPEN2", 18}, {"COMP2", 17}, {"COMBINE2", 16},
                 {"FAULTEN1", 14}, {"SYNCEN1", 13}, {"DTEN1", 12}, {"DECAP1", 11}, {"DECAPEN1", 10}, {"COMP1", 9}, {"COMBINE1", 8},
                 {"FAULTEN0", 6}, {"SYNCEN0", 5}, {"DTEN0", 4}, {"DECAP0", 3}, {"DECAPEN0", 2}, {"COMP0", 1}, {"COMBINE0", 0}}},
    {"DEADTIME", {{"DTPS", 7, 6}, {"DTVAL", 5, 0}}},
    {"EXTTRIG", {{"TRIGF", 7}, {"INITTRIGEN", 6}, {"CH1TRIG", 5}, {"CH0TRIG", 4}, {"CH5TRIG", 3}, {"CH4TRIG", 2}, {"CH3TRIG", 1}, {"CH2TRIG", 0}}},
    {"POL", {{"POL7", 7}, {"POL6", 6}, {"POL5", 5}, {"POL4", 4}, {"POL3", 3}, {"POL2", 2}, {"POL1", 1}, {"POL0", 0}}},
    {"FMS", {{"FAULTF", 7}, {"WPEN", 6}, {"FAULTIN", 5}, {"FAULTF3", 3}, {"FAULTF2", 2}, {"FAULTF1", 1}, {"FAULTF0", 0}}},
    {"FILTER", {{"CH3FVAL", 15, 12}, {"CH2FVAL", 11, 8}, {"CH1FVAL", 7, 4}, {"CH0FVAL", 3, 0}}},
    {"FLTCTRL", {{"FFVAL", 11, 8}, {"FFLTR3EN", 7}, {"FFLTR2EN", 6}, {"FFLTR1EN", 5}, {"FFLTR0EN", 4}, {"FAULT3EN", 3}, {"FAULT2EN", 2}, {"FAULT1EN", 1}, {"FAULT0EN", 0}}},
    {"QDCTRL", {{"PHAFLTREN", 7}, {"PHBFLTREN", 6}, {"PHAPOL", 5}, {"PHBPOL", 4}, {"QUADMODE", 3}, {"QUADIR", 2}, {"TOFDIR", 1}, {"QUADEN", 0}}},
    {"CONF", {{"GTBEOUT", 10}, {"GTBEEN", 9}, {"BDMMODE", 7, 6}, {"NUMTOF", 4, 0}}},
    {"FLTPOL", {{"FLT3POL", 3}, {"FLT2POL", 2}, {"FLT1POL", 1}, {"FLT0POL", 0}}},
    {"SYNCONF", {{"HWSOC", 20}, {"HWINVC", 19}, {"HWOM", 18}, {"HWWRBUF", 17}, {"HWRSTCNT", 16}, {"SWSOC", 12}, {"SWINVC", 11}, {"SWOM", 10},
                 {"SWWRBUF", 9}, {"SWRSTCNT", 8}, {"SYNCMODE", 7}, {"SWOC", 5}, {"INVC", 4}, {"CNTINC", 2}, {"HWTRIGMODE", 0}}},
    {"INVCTRL", {{"INV3EN", 3}, {"INV2EN", 2}, {"INV1EN", 1}, {"INV0EN", 0}}},
    {"SWOCTRL", {{"CH7OCV", 15}, {"CH6OCV", 14}, {"CH5OCV", 13}, {"CH4OCV", 12}, {"CH3OCV", 11}, {"CH2OCV", 10}, {"CH1OCV", 9}, {"CH0OCV", 8},
                 {"CH7OC", 7}, {"CH6OC", 6}, {"CH5OC", 5}, {"CH4OC", 4}, {"CH3OC", 3}, {"CH2OC", 2}, {"CH1OC", 1}, {"CH0OC", 0}}},
    {"PWMLOAD", {{"LDOK", 9}, {"CH7SEL", 7}, {"CH6SEL", 6}, {"CH5SEL", 5}, {"CH4SEL", 4}, {"CH3SEL", 3}, {"CH2SEL", 2}, {"CH1SEL", 1}, {"CH0SEL", 0}}},
};
// clang-format on
}  // namespace

// The instance number indexes the name, base, gate and interrupt tables, so it must be 0 to 3.
// Instances 1 and 2 get two channels, the others eight. Each add() result is kept as the slot
// through which value() and set() later reach that register.
Ftm::Ftm(Soc& soc, unsigned instance)
    : RegisterModel(soc, kNames[instance], kBases[instance], 0x1000, kGates[instance]),
      instance_(instance),
      channels_(instance == 1 || instance == 2 ? 2 : 8),
      irq_(kIrqs[instance]),
      channel_mask_((1u << channels_) - 1) {
    // The mask is 0x03 for two channels and 0xFF for eight, which makes one pair or four. The
    // register masks below are built from these, so channels that an instance lacks have no bits
    // in them.
    const uint32_t ch = channel_mask_;
    const unsigned pairs = channels_ / 2;
    // The mask 0x7F leaves out bit 7, TOF: sc_written decides on its own, from tof_armed_, whether
    // a write clears it. CnSC below leaves out CHF for the same reason.
    sc_ = add({0x00, "SC", 4, 0, 0x7F, 0, &Ftm::sc_read, &Ftm::sc_written});
    cnt_ = add({0x04, "CNT", 4, 0, 0, 0, &Ftm::cnt_read, &Ftm::cnt_written});
    mod_ = add({0x08, "MOD", 4, 0, 0xFFFF, 0, nullptr, &Ftm::mod_written});
    for (unsigned n = 0; n < channels_; ++n) {
        const std::string c = "C" + std::to_string(n);
        // The channel registers lie 8 bytes apart: channel 7 has its CnSC at 0x44 and its CnV at
        // 0x48, just below CNTIN. The trailing n is what the shared hooks receive as their first
        // argument.
        csc_[n] =
            add({0x0C + 8 * n, c + "SC", 4, 0, 0x7D, 0, &Ftm::csc_read, &Ftm::csc_written, n});
        cv_[n] = add({0x10 + 8 * n, c + "V", 4, 0, 0xFFFF, 0, nullptr, &Ftm::cv_written, n});
    }
    cntin_ = add({0x4C, "CNTIN", 4, 0, 0xFFFF, 0, nullptr, &Ftm::cntin_written});
    status_ = add({0x50, "STATUS", 4, 0, 0, 0, &Ftm::status_read, &Ftm::status_written});
    // The mask 0xF9 leaves out INIT and WPDIS. mode_written acts on INIT without keeping it, and
    // WPDIS mirrors wp_ instead of what was written.
    mode_ = add({0x54, "MODE", 4, kWpdis, 0xF9, 0, &Ftm::mode_read, &Ftm::mode_written});
    unmodelled(mode_, kFaultm, "FAULTM", "fault control");
    unmodelled(mode_, kCaptest, "CAPTEST", "capture test mode");
    sync_ = add({0x58, "SYNC", 4, 0, 0xFF, 0, nullptr, &Ftm::sync_written});
    unmodelled(sync_, 1u << 4, "TRIG0", "PWM synchronization by hardware trigger 0");
    unmodelled(sync_, 1u << 5, "TRIG1", "PWM synchronization by hardware trigger 1");
    unmodelled(sync_, 1u << 6, "TRIG2", "PWM synchronization by hardware trigger 2");
    outinit_ = add({0x5C, "OUTINIT", 4, 0, ch});
    outmask_ = add({0x60, "OUTMASK", 4, 0, ch, 0, nullptr, &Ftm::synced_written, kSyncedOutmask});
    combine_ =
        add({0x64, "COMBINE", 4, 0, per_pair(0x7F, pairs), 0, nullptr, &Ftm::combine_written});
    unmodelled(combine_, per_pair(kDecapen, pairs), "DECAPEN", "dual edge capture");
    unmodelled(combine_, per_pair(kFaulten, pairs), "FAULTEN", "fault control");
    deadtime_ =
        add({0x68, "DEADTIME", 4, 0, 0xFF, 0, nullptr, &Ftm::guarded_written, kGuardDeadtime});
    // TRIGF is set by channel triggers, which end the run: it stays 0.
    exttrig_ = add({0x6C, "EXTTRIG", 4, 0, 0x7F});
    // The trigger bits are not in channel order: bits 0 to 3 belong to channels 2 to 5, bits 4 and
    // 5 to channels 0 and 1.
    static const char* const kTrig[6] = {"CH2TRIG", "CH3TRIG", "CH4TRIG",
                                         "CH5TRIG", "CH0TRIG", "CH1TRIG"};
    for (unsigned b = 0; b < 6; ++b) {
        unmodelled(exttrig_, 1u << b, kTrig[b], "channel match triggers to other modules");
    }
    pol_ = add({0x70, "POL", 4, 0, ch, 0, nullptr, &Ftm::guarded_written, kGuardPol});
    fms_ = add({0x74, "FMS", 4, 0, 0, 0, &Ftm::fms_read, &Ftm::fms_written});
    filter_ = add({0x78, "FILTER", 4, 0, channels_ == 2 ? 0xFFu : 0xFFFFu, 0, nullptr,
                   &Ftm::guarded_written, kGuardFilter});
    // Filter values exist for channels 0 to 3 at most, four bits each, so an eight-channel
    // instance stops at 4 and a two-channel one at 2.
    for (unsigned n = 0; n < std::min(channels_, 4u); ++n) {
        static const char* const kFval[4] = {"CH0FVAL", "CH1FVAL", "CH2FVAL", "CH3FVAL"};
        unmodelled(filter_, 0xFu << (4 * n), kFval[n], "input capture filter");
    }
    fltctrl_ =
        add({0x7C, "FLTCTRL", 4, 0, 0xFFF, 0, nullptr, &Ftm::guarded_written, kGuardFltctrl});
    static const char* const kFault[4] = {"FAULT0EN", "FAULT1EN", "FAULT2EN", "FAULT3EN"};
    static const char* const kFfltr[4] = {"FFLTR0EN", "FFLTR1EN", "FFLTR2EN", "FFLTR3EN"};
    for (unsigned f = 0; f < 4; ++f) {
        unmodelled(fltctrl_, 1u << f, kFault[f], "fault inputs");
        unmodelled(fltctrl_, 1u << (4 + f), kFfltr[f], "fault input filters");
    }
    // QUADIR and TOFDIR, bits 2 and 1, are missing from the mask 0xF9 because the decoder sets
    // them; qdctrl_read puts them in.
    qdctrl_ = add({0x80, "QDCTRL", 4, 0, 0xF9, 0, &Ftm::qdctrl_read, &Ftm::qdctrl_written});
    unmodelled(qdctrl_, kPhafltren, "PHAFLTREN", "quadrature phase A input filter");
    unmodelled(qdctrl_, kPhbfltren, "PHBFLTREN", "quadrature phase B input filter");
    if (channels_ != 2) {
        unmodelled(qdctrl_, kQuaden, "QUADEN",
                   "a quadrature decoder, which only FTM1 and FTM2 have");
    }
    conf_ = add({0x84, "CONF", 4, 0, 0x6DF, 0, nullptr, &Ftm::conf_written});
    unmodelled(conf_, 1u << 9, "GTBEEN", "the global time base input");
    unmodelled(conf_, 1u << 10, "GTBEOUT", "the global time base output");
    fltpol_ = add({0x88, "FLTPOL", 4, 0, 0xF, 0, nullptr, &Ftm::guarded_written, kGuardFltpol});
    syncconf_ = add({0x8C, "SYNCONF", 4, 0, 0x1F1FB5, 0, nullptr, &Ftm::syncconf_written});
    invctrl_ = add({0x90, "INVCTRL", 4, 0, (1u << pairs) - 1, 0, nullptr, &Ftm::synced_written,
                    kSyncedInvctrl});
    swoctrl_ = add(
        {0x94, "SWOCTRL", 4, 0, ch << 8 | ch, 0, nullptr, &Ftm::synced_written, kSyncedSwoctrl});
    pwmload_ = add({0x98, "PWMLOAD", 4, 0, kLdok | ch, 0, nullptr, &Ftm::pwmload_written});
    name_fields(kFields);
}

void Ftm::reset() {
    RegisterModel::reset();
    running_ = false;
    quad_ = false;
    walk_.start(0, false, 0, 0, false);
    src0_ = 0;
    ps_ = 1;
    source_ = 0;
    done_ = 0;
    next_tick_ = kNoTick;
    qcount_ = 0;
    quadir_ = tofdir_ = false;
    phase_a_ = phase_b_ = 0;
    ext_edges_ = 0;
    ext_last_ = 0;
    overflows_ = 0;
    mod_active_ = cntin_active_ = 0;
    cv_active_.fill(0);
    mod_pending_ = cntin_pending_ = false;
    cv_pending_.fill(false);
    sync_pending_ = false;
    outmask_active_ = invctrl_active_ = swoctrl_active_ = 0;
    tof_armed_ = false;
    chf_armed_ = 0;
    wp_ = false;
    wpen_seen_ = false;
    gen_.fill(false);
    pre_.fill(false);
    dt_end_.fill(0);
    dt_wait_.fill(false);
    dt_waiting_ = false;
    // -1 means the channel does not drive its pin, so the first refresh() that finds it driving
    // sees a change and updates the pin.
    level_.fill(-1);
    irq_on_ = false;
    // The line is dropped without looking at its former state, so that it agrees with irq_on_, on
    // which update_irq() relies to report changes alone.
    soc().host.set_irq(irq_, false);
}

// ---- counter -------------------------------------------------------------------------------

bool Ftm::ftmen() const {
    return (value(mode_) & kFtmen) != 0;
}

unsigned Ftm::clks() const {
    return (value(sc_) & kClks) >> 3;
}

bool Ftm::cpwms() const {
    return (value(sc_) & kCpwms) != 0;
}

// Without FTMEN a MOD of 0 (or 0xFFFF) makes the counter free-running over 16 bits.
uint16_t Ftm::effective_mod() const {
    if (!ftmen() && !cpwms() && mod_active_ == 0) {
        return 0xFFFF;
    }
    return mod_active_;
}

// Cycles of the clock selected at the last restart(), not of whatever CLKS holds now. For the
// external clock the count is that of the edges received so far, whatever t is.
uint64_t Ftm::source_cycles(mcu::Picos t) const {
    switch (source_) {
        case 1:
            return soc().bus_cycles().cycles_at(t);
        case 2:
            return soc().ffclk_cycles().cycles_at(t);
        case 3:
            return ext_edges_;
        default:
            return 0;
    }
}

mcu::Picos Ftm::source_time(uint64_t cycle) const {
    switch (source_) {
        case 1:
            return soc().bus_cycles().time_of(cycle);
        case 2:
            return soc().ffclk_cycles().time_of(cycle);
        case 3:
            // The pin's edges come from the world: only those already seen have a time.
            return cycle <= ext_edges_ ? ext_last_ : kNever;
        default:
            return kNever;
    }
}

// Counter ticks since the walk began at source cycle src0_, rounded down to whole prescaler
// periods: with src0_ 100 and ps_ 4, cycle 111 gives 11 / 4 = 2 ticks. A stopped counter stays at
// done_.
uint64_t Ftm::ticks_at(mcu::Picos t) const {
    if (!running_) {
        return done_;
    }
    const uint64_t c = source_cycles(t);
    return c <= src0_ ? 0 : (c - src0_) / ps_;
}

// The inverse of ticks_at(): with src0_ 100 and ps_ 4, tick 2 falls on source cycle 108. A stopped
// counter or kNoTick gives kNever, which catch_up() takes as nothing to do.
mcu::Picos Ftm::tick_time(uint64_t n) const {
    if (!running_ || n == kNoTick) {
        return kNever;
    }
    return source_time(src0_ + n * ps_);
}

uint16_t Ftm::counter_now() {
    if (quad_) {
        return qcount_;
    }
    // The position is worked out from the time and not from done_, because ticks without effect
    // are skipped and done_ may lie well behind the present count.
    return walk_.at(ticks_at(soc().host.now())).value;
}

// Begins a new walk at the given count, taking clock source, prescaler, CNTIN and MOD afresh. The
// prescaler phase starts over at now. In quadrature mode the source is 0, so running_ is false and
// no ticks are planned. The callers must catch up first, because the old walk is lost here, and
// plan afterwards, because next_tick_ still counts in it.
void Ftm::restart(mcu::Picos now, uint16_t count, bool down) {
    source_ = quad_ ? 0 : clks();
    running_ = source_ != 0;
    ps_ = 1u << (value(sc_) & kPs);
    if (source_ == 3 && running_) {
        // FTM_CLKIN0 or 1, as SIM_SOPT4.FTMnCLKSEL chooses.
        ext_edges_ = 0;
    }
    src0_ = running_ ? source_cycles(now) : 0;
    walk_.start(count, down, cntin_active_, effective_mod(), cpwms());
    done_ = 0;
}

// The counter was loaded with CNTIN (CNT written, a synchronization): the channels act as at
// a reload.
void Ftm::reloaded() {
    // Called right after restart(), when done_ is 0 and the walk stands on the count just loaded.
    // mod_next stays false, and the tick goes straight to channels_at(), so a forced load counts
    // as no overflow and is no loading point.
    Tick t;
    t.count = walk_.at(done_);
    t.reload = !walk_.updown();
    t.bottom = walk_.updown();
    t.top = false;
    t.mod_next = false;
    channels_at(t);
}

// Makes tick n of the current walk tick 0 of a new one with the same count and direction but the
// present limits. Moving src0_ by whole prescaler periods keeps the tick times: with ps_ 8, src0_
// 100 and n 3 it becomes 124. next_tick_ is stale afterwards until plan() runs.
void Ftm::rebase(uint64_t n) {
    const FtmCount c = walk_.at(n);
    if (running_) {
        src0_ += n * ps_;
    }
    walk_.start(c.value, c.down, cntin_active_, effective_mod(), cpwms());
    done_ = 0;
}

Ftm::Tick Ftm::tick_at(uint64_t n) const {
    Tick t;
    t.count = walk_.at(n);
    const bool periodic = t.count.periodic;
    const uint32_t pos = t.count.pos;
    // Counting up, position 0 is both the reload and the moment the counter leaves MOD. Counting
    // up and down, these are separate: with top() 4 and period() 8 the bottom is position 0, the
    // top 4, and the step off MOD is position 5. Positions not marked periodic raise none of these
    // events.
    if (!walk_.updown()) {
        t.reload = periodic && pos == 0;
        t.bottom = t.top = false;
        t.mod_next = t.reload;
    } else {
        t.reload = false;
        t.bottom = periodic && pos == 0;
        t.top = periodic && pos == walk_.top();
        t.mod_next = periodic && pos == (walk_.top() + 1) % walk_.period();
    }
    return t;
}

// ---- events --------------------------------------------------------------------------------

mcu::Picos Ftm::next_event() const {
    // The earliest moment at which catch_up() has something to do: the planned tick or the end of
    // a running dead time, or kNever if there is neither.
    mcu::Picos t = tick_time(next_tick_);
    if (!dt_waiting_) {
        return t;  // asked after every model event: most channels wait for no dead time
    }
    for (unsigned n = 0; n < channels_; ++n) {
        if (dt_wait_[n]) {
            t = std::min(t, dt_end_[n]);
        }
    }
    return t;
}

void Ftm::advance(mcu::Picos now) {
    catch_up(now);
}

// Handles every tick and dead-time end due by `now`, in time order, each at its own time.
void Ftm::catch_up(mcu::Picos now) {
    for (;;) {
        const mcu::Picos tick = tick_time(next_tick_);
        mcu::Picos dt = kNever;
        for (unsigned n = 0; n < channels_; ++n) {
            if (dt_wait_[n]) {
                dt = std::min(dt, dt_end_[n]);
            }
        }
        const mcu::Picos next = std::min(tick, dt);
        if (next == kNever || next > now) {
            return;
        }
        // On a tie the tick goes first, and the refresh at that same time also ends the dead time.
        // plan() must follow process_tick(), since a rebase may have restarted the tick numbers.
        // In the other branch refresh(dt) clears the wait, so the loop moves on.
        if (tick <= dt) {
            process_tick(next_tick_);
            refresh(tick);
            update_irq();
            plan();
        } else {
            refresh(dt);
        }
    }
}

void Ftm::process_tick(uint64_t n) {
    // done_ is where plan() searches from. The Tick is worked out before any load, so the channels
    // and the overflow below still judge this tick by the walk it belongs to, even after rebase()
    // has replaced that walk.
    done_ = n;
    const Tick t = tick_at(n);
    const FtmCount& c = t.count;
    // Loading points come first: a buffer loaded at a reload is what the new period compares.
    const uint32_t sync = value(sync_);
    // The last count of a period is the top when counting up and down, otherwise the position
    // before the reload. compute_next_tick() asks for the same positions while a synchronization
    // is pending, so the two must be changed together.
    const bool cntmax = c.periodic && c.pos == (walk_.updown() ? walk_.top() : walk_.period() - 1);
    const bool cntmin = c.periodic && c.pos == 0;
    const bool sync_point =
        sync_pending_ && (((sync & kCntmax) != 0 && cntmax) || ((sync & kCntmin) != 0 && cntmin));
    if (load_at(t, sync_point)) {
        rebase(n);
    }
    const uint32_t matched = channels_at(t);
    // PWMLOAD: a match of a selected channel is a loading point too.
    const uint32_t load = value(pwmload_);
    if (ftmen() && (load & kLdok) != 0 && (matched & load & channel_mask_) != 0 &&
        load_buffers(true)) {
        // n still belongs to the current walk here: had load_at() rebased already, it would have
        // cleared the MOD and CNTIN pending flags, and this second load would return false.
        rebase(n);
    }
    if (t.mod_next) {
        overflow();
    }
}

// Updates the generator state gen_ of each channel for one tick, raises CHF where the count equals
// CnV and returns those channels as a bit mask for PWMLOAD. Dead time, masking and polarity are
// left to refresh().
uint32_t Ftm::channels_at(const Tick& t) {
    const FtmCount& c = t.count;
    uint32_t matched = 0;
    for (unsigned ch = 0; ch < channels_; ++ch) {
        const uint16_t cv = cv_active_[ch];
        const bool match = c.value == cv;
        switch (mode(ch)) {
            case Mode::kCompare:
                if (match) {
                    switch (value(csc_[ch]) >> 2 & 3u) {
                        case 1:
                            gen_[ch] = !gen_[ch];
                            break;
                        case 2:
                            gen_[ch] = false;
                            break;
                        case 3:
                            gen_[ch] = true;
                            break;
                        default:
                            break;  // software compare: the flag only
                    }
                }
                break;
            case Mode::kEpwm:
                // Set at the reload, cleared at the match: high while CNTIN <= CNT < CnV.
                if (t.reload || match) {
                    // With CNTIN 0, MOD 9 and CnV 3 a high-true channel is high for counts 0, 1
                    // and 2, 3 ticks of 10. A CnV above MOD never matches, so the level set at the
                    // reload lasts the whole period.
                    gen_[ch] = (c.value < cv) == high_true(ch);
                }
                break;
            case Mode::kCpwm:
                // Cleared at the match counting up, set at the match counting down: high
                // while CNT < CnV going up and CNT <= CnV going down (0 %: CnV = CNTIN,
                // 100 %: CnV >= MOD).
                if (t.bottom || t.top || match) {
                    // With CNTIN 0, MOD 4 and CnV 2 the counts run 0 1 2 3 4 3 2 1. The output is
                    // high for 2 and 1 going down and for 0 and 1 going up, 4 ticks of 8.
                    gen_[ch] = (c.down ? c.value <= cv : c.value < cv) == high_true(ch);
                }
                break;
            case Mode::kCombine: {
                // Set at the C(n)V match, cleared at the C(n+1)V match and at the reload.
                const uint16_t cv1 = cv_active_[ch + 1];
                if (t.reload || match || c.value == cv1) {
                    // Recomputing from both values covers any order of the two matches: C(n)V 3
                    // and C(n+1)V 7 give high for counts 3 to 6, and a C(n+1)V not above C(n)V
                    // gives no high time at all. The result is kept in the even channel's gen_,
                    // from which pre_deadtime() derives both outputs.
                    gen_[ch] = (cv <= c.value && c.value < cv1) == high_true(ch);
                }
                break;
            }
            default:
                break;
        }
        const Mode m = mode(ch);
        // The odd channel of a combined pair gets its flag here as well, although the switch above
        // leaves its gen_ alone. Capture channels are left out because their CnV holds a result
        // and not a value to compare.
        if (match && m != Mode::kOff && m != Mode::kCapture) {
            matched |= 1u << ch;
            channel_event(ch);
        }
    }
    return matched;
}

void Ftm::plan() {
    next_tick_ = compute_next_tick();
}

// Finds the nearest tick after which flags, buffers or outputs may differ. Ticks not offered to
// take() are never processed, so an effect added to process_tick() or channels_at() needs its own
// take() here. The choice depends on flags, modes and pending loads, which is why plan() runs
// again after they change.
uint64_t Ftm::compute_next_tick() const {
    if (!running_ || walk_.period() == 0) {
        return kNoTick;
    }
    const uint64_t from = done_;
    const bool updown = walk_.updown();
    const uint32_t period = walk_.period();
    const uint32_t top = walk_.top();
    const uint32_t mod_next = updown ? (top + 1) % period : 0;
    uint64_t best = kNoTick;
    auto take = [&best](uint64_t n) { best = std::min(best, n); };
    const uint32_t load = value(pwmload_);
    const bool ldok = ftmen() && (load & kLdok) != 0;
    // A TOF already set changes nothing at the next overflow, unless the TOF ratio counts it.
    if ((value(sc_) & kTof) == 0 || (value(conf_) & kNumtof) != 0 || load_pending()) {
        // This tick also carries the MOD, CNTIN and CnV loads, so a pending load keeps it in the
        // plan even when TOF is already set.
        take(walk_.next_pos(from, mod_next));
    }
    if (sync_pending_) {
        const uint32_t sync = value(sync_);
        if ((sync & kCntmax) != 0) {
            take(walk_.next_pos(from, updown ? top : period - 1));
        }
        if ((sync & kCntmin) != 0) {
            take(walk_.next_pos(from, 0));
        }
    }
    for (unsigned ch = 0; ch < channels_; ++ch) {
        const uint16_t cv = cv_active_[ch];
        switch (mode(ch)) {
            case Mode::kCompare:
                // A compare channel whose CHF is already set and which drives no pin would change
                // nothing at its next match, so that tick is skipped until the flag is cleared.
                if ((value(csc_[ch]) & kChf) == 0 || drives(ch)) {
                    take(walk_.next_value(from, cv));
                }
                break;
            case Mode::kEpwm:
                take(walk_.next_pos(from, 0));
                take(walk_.next_value(from, cv));
                break;
            case Mode::kCpwm:
                take(walk_.next_pos(from, 0));
                take(walk_.next_pos(from, top));
                take(walk_.next_value(from, cv));
                break;
            case Mode::kCombine:
                // The C(n+1)V match, which ends the pulse, is not asked for here: the odd channel
                // takes it in its own kCombined case.
                take(walk_.next_pos(from, 0));
                take(walk_.next_value(from, cv));
                break;
            case Mode::kCombined:
                take(walk_.next_value(from, cv));
                break;
            default:
                break;
        }
        // Needed for channels whose match the switch did not plan, such as a flagged compare
        // channel without output: selected in PWMLOAD, that match is still a loading point.
        if (ldok && (load >> ch & 1u) != 0 && load_pending()) {
            take(walk_.next_value(from, cv));
        }
    }
    return best;
}

// ---- buffered registers --------------------------------------------------------------------

bool Ftm::load_pending() const {
    if (mod_pending_ || cntin_pending_) {
        return true;
    }
    for (unsigned ch = 0; ch < channels_; ++ch) {
        if (cv_pending_[ch]) {
            return true;
        }
    }
    return false;
}

// Loads the buffers if this tick is a loading point and tells process_tick() whether the limits of
// the walk changed, in which case it must rebase. A sync point loads regardless of LDOK and also
// completes the waiting software trigger, so that SWSYNC reads 0 again.
bool Ftm::load_at(const Tick& t, bool sync_point) {
    bool changed = false;
    if (!ftmen()) {
        // TPM-compatible buffers: MOD and the PWM channels' CnV load when the counter leaves
        // MOD (at the reload; in up-down counting, MOD -> MOD - 1).
        return t.mod_next && load_buffers(false);
    }
    if ((value(pwmload_) & kLdok) != 0 && t.mod_next) {
        changed |= load_buffers(true);
    }
    if (sync_point) {
        changed |= load_buffers(true);
        sync_pending_ = false;
        set(sync_, value(sync_) & ~kSwsync);
    }
    return changed;
}

// The synchronization buffers MOD, CNTIN (with CNTINC) and the CnV of pairs with SYNCEN; the
// legacy buffers have no CNTIN.
bool Ftm::load_buffers(bool with_cntin) {
    // True means that MOD or CNTIN changed and the walk must be rebuilt. New CnV values do not
    // count, because the walk holds none and channels_at() reads them afresh at each tick.
    bool changed = false;
    if (mod_pending_) {
        mod_active_ = static_cast<uint16_t>(value(mod_));
        mod_pending_ = false;
        changed = true;
    }
    if (with_cntin && cntin_pending_) {
        cntin_active_ = static_cast<uint16_t>(value(cntin_));
        cntin_pending_ = false;
        changed = true;
    }
    for (unsigned ch = 0; ch < channels_; ++ch) {
        if (cv_pending_[ch]) {
            cv_active_[ch] = static_cast<uint16_t>(value(cv_[ch]));
            cv_pending_[ch] = false;
        }
    }
    return changed;
}

// SYNC.SWSYNC written with 1.
void Ftm::software_trigger(mcu::Picos now) {
    // Sorts the trigger into what happens now and what waits, then acts in that order. The callers
    // must have caught up, since a counter reset discards the old walk.
    const uint32_t conf = value(syncconf_);
    const uint32_t sync = value(sync_);
    bool reset_counter = false;
    bool load_now = false;
    bool load_later = false;
    bool outmask = false;
    bool invctrl = false;
    bool swoctrl = false;
    if (ftmen() && (conf & kSyncmode) != 0) {
        // Enhanced: SWRSTCNT reloads the counter and the buffers now; SWWRBUF alone loads
        // the buffers at the next loading point.
        reset_counter = (conf & kSwrstcnt) != 0;
        load_now = (conf & kSwwrbuf) != 0 && reset_counter;
        load_later = (conf & kSwwrbuf) != 0 && !reset_counter;
        outmask = (conf & kSwom) != 0;
        invctrl = (conf & kSwinvc) != 0;
        swoctrl = (conf & kSwsoc) != 0;
    } else {
        // Legacy: with MODE.PWMSYNC the software trigger only synchronizes MOD and CnV.
        const bool pwmsync = (value(mode_) & kPwmsync) != 0;
        reset_counter = (sync & kReinit) != 0 && !pwmsync;
        load_now = ftmen() && reset_counter;
        load_later = ftmen() && !reset_counter;
        outmask = !pwmsync;
    }
    if (outmask && (sync & kSynchom) != 0) {
        // Without SYNCHOM the mask was already copied by take_unsynced() when it was written, so
        // only the synchronized case is left to do here. The same goes for INVCTRL with INVC and
        // SWOCTRL with SWOC.
        outmask_active_ = value(outmask_);
    }
    if (invctrl && (conf & kInvc) != 0) {
        invctrl_active_ = value(invctrl_);
    }
    if (swoctrl && (conf & kSwoc) != 0) {
        swoctrl_active_ = value(swoctrl_);
    }
    // The buffers must be loaded before the restart below, which starts from cntin_active_ and
    // effective_mod(); the other way round the new period would run on the old limits.
    if (load_now) {
        load_buffers(true);
    }
    if (reset_counter) {
        overflows_ = 0;
        if (quad_) {
            qcount_ = cntin_active_;
        } else {
            restart(now, cntin_active_, false);
            reloaded();
        }
    } else if (load_now) {
        rebase(ticks_at(now));
    }
    // While the load waits, SWSYNC stays set and load_at() clears it at the loading point. A new
    // trigger replaces the earlier decision instead of adding to it.
    sync_pending_ = load_later;
    if (!load_later) {
        set(sync_, value(sync_) & ~kSwsync);
    }
}

void Ftm::overflow() {
    // CONF.NUMTOF: TOF at the first overflow of every NUMTOF + 1.
    if (overflows_ == 0) {
        set(sc_, value(sc_) | kTof);
        // A read made before this overflow must not let the next write of 0 clear it: the program
        // has to see the new TOF first.
        tof_armed_ = false;
    }
    // With NUMTOF 2 the count runs 0, 1, 2, 0, so the first, fourth and seventh overflows set TOF.
    // With NUMTOF 0 it stays 0 and each overflow does.
    overflows_ = (overflows_ + 1) % ((value(conf_) & kNumtof) + 1);
}

// ---- channels ------------------------------------------------------------------------------

bool Ftm::pair_combined(unsigned pair) const {
    return (value(combine_) >> (8 * pair) & kCombineBit) != 0 && !cpwms();
}

// The order of the tests is the precedence: combine settings override the channel's own mode bits,
// then CPWMS does, and only then do MSB and MSA count. An MSB:MSA of 2 or 3 gives edge-aligned
// PWM.
Ftm::Mode Ftm::mode(unsigned n) const {
    const uint32_t csc = value(csc_[n]);
    const unsigned ms = csc >> 4 & 3u;
    const unsigned els = csc >> 2 & 3u;
    if (pair_combined(n / 2)) {
        return n % 2 == 0 ? Mode::kCombine : Mode::kCombined;
    }
    if (cpwms()) {
        return els != 0 ? Mode::kCpwm : Mode::kOff;
    }
    if (ms == 0) {
        return els != 0 ? Mode::kCapture : Mode::kOff;
    }
    if (ms == 1) {
        return Mode::kCompare;
    }
    return els != 0 ? Mode::kEpwm : Mode::kOff;
}

// ELSnB:ELSnA = 1:0 is high-true, x:1 low-true.
bool Ftm::high_true(unsigned n) const {
    return (value(csc_[n]) & kElsa) == 0;
}

void Ftm::channel_event(unsigned n) {
    set(csc_[n], value(csc_[n]) | kChf);
    // Disarming makes an earlier read useless for clearing this event, so a match between the
    // program's read and its write of 0 is not lost.
    chf_armed_ &= ~(1u << n);
}

void Ftm::capture(unsigned n) {
    const uint16_t count = counter_now();
    set(cv_[n], count);
    // The active copy follows the register, so a later switch to compare or PWM mode does not
    // compare against a value from before the capture.
    cv_active_[n] = count;
    channel_event(n);
}

// A channel input from SIM_SOPT4 other than its pin (a comparator, USB start of frame, an
// exclusive OR of channels) is not modelled.
void Ftm::check_input_source(unsigned n) const {
    // Asked both when a channel is put into capture mode and at each captured edge, since SOPT4
    // may be written in between.
    const uint32_t sopt4 = soc().sim.sopt4();
    if (instance_ == 1 && n == 0 && (sopt4 >> 18 & 3u) != 0) {
        unmodelled_feature("SIM.SOPT4.FTM1CH0SRC", "FTM1 channel 0 input from CMP0, CMP1 or USB");
    } else if (instance_ == 2 && n == 0 && (sopt4 >> 20 & 3u) != 0) {
        unmodelled_feature("SIM.SOPT4.FTM2CH0SRC", "FTM2 channel 0 input from CMP0, CMP1 or USB");
    } else if (instance_ == 2 && n == 1 && (sopt4 >> 22 & 1u) != 0) {
        unmodelled_feature("SIM.SOPT4.FTM2CH1SRC", "FTM2 channel 1 input from an exclusive OR");
    }
}

// The quadrature decoder counts phase edges: PWM generation has no time base there.
void Ftm::check_quad_channels() const {
    if (!quad_) {
        return;
    }
    for (unsigned n = 0; n < channels_; ++n) {
        const Mode m = mode(n);
        // kCombined needs no test, because its even partner reports kCombine.
        if (m == Mode::kEpwm || m == Mode::kCpwm || m == Mode::kCombine) {
            unmodelled_feature(std::string(name()) + ".QDCTRL.QUADEN with C" + std::to_string(n) +
                                   "SC in a PWM mode",
                               "PWM outputs from the quadrature count");
            return;
        }
    }
}

int Ftm::phase_input(bool a) const {
    // A phase may arrive on its own signal or on channel 0 (A) or 1 (B). The first table entry
    // whose pin is currently muxed to it gives the level; with no such pin the phase reads as 0.
    for (const FtmPin* f = ftm_pins_begin(); f != ftm_pins_end(); ++f) {
        const bool is_a =
            f->signal == FtmSignal::kPhaseA || (f->signal == FtmSignal::kChannel && f->index == 0);
        const bool is_b =
            f->signal == FtmSignal::kPhaseB || (f->signal == FtmSignal::kChannel && f->index == 1);
        if (f->ftm == instance_ && (a ? is_a : is_b) &&
            soc().port[f->pin / 32]->mux(f->pin % 32) == f->mux) {
            return soc().host.pin_level(f->pin) != 0 ? 1 : 0;
        }
    }
    return 0;
}

void Ftm::quad_input(bool a, int level) {
    int& stored = a ? phase_a_ : phase_b_;
    // A level equal to the stored one is no edge and must not count. The stored levels are the raw
    // ones; polarity is applied on use.
    if (stored == level) {
        return;
    }
    stored = level;
    const uint32_t q = value(qdctrl_);
    // With both phases counted, the levels A,B going 00, 10, 11, 01, 00 give four steps up: an
    // edge on A counts up when the levels then differ, an edge on B when they are equal. The
    // reverse order counts down.
    const int pa = phase_a_ ^ ((q & kPhapol) != 0 ? 1 : 0);
    const int pb = phase_b_ ^ ((q & kPhbpol) != 0 ? 1 : 0);
    if ((q & kQuadmode) != 0) {
        // Count and direction: phase A's rising edges count, phase B high counts up.
        if (a && pa == 1) {
            quad_step(pb == 1);
        }
    } else {
        // Phase A and B: every edge counts, up while A leads B.
        quad_step(a ? pa != pb : pa == pb);
    }
}

void Ftm::quad_step(bool up) {
    quadir_ = up;
    if (up) {
        // The wrap is tested for equality before stepping, so MOD and CNTIN both belong to the
        // range: from MOD the next step up gives CNTIN, and from CNTIN the next step down gives
        // MOD. Either wrap is an overflow, and TOFDIR remembers its direction.
        if (qcount_ == mod_active_) {
            qcount_ = cntin_active_;
            tofdir_ = true;
            overflow();
        } else {
            ++qcount_;
        }
    } else {
        if (qcount_ == cntin_active_) {
            qcount_ = mod_active_;
            tofdir_ = false;
            overflow();
        } else {
            --qcount_;
        }
    }
    // The tick machinery stands still in quadrature mode, so compare matches are raised here at
    // each step, with the same toggle, clear and set choices as in channels_at().
    for (unsigned ch = 0; ch < channels_; ++ch) {
        if (mode(ch) == Mode::kCompare && qcount_ == cv_active_[ch]) {
            const unsigned els = value(csc_[ch]) >> 2 & 3u;
            gen_[ch] = els == 1 ? !gen_[ch] : (els == 3 ? true : (els == 2 ? false : gen_[ch]));
            channel_event(ch);
        }
    }
}

void Ftm::pin_changed(PinName pin, unsigned mux, int level) {
    const FtmPin* f = ftm_signal_at(pin, mux);
    // A pin function that is not in the table, or a module whose clock gate is closed, leaves the
    // state alone.
    if (f == nullptr || !gate_open()) {
        return;
    }
    const mcu::Picos now = soc().host.now();
    if (f->signal == FtmSignal::kClkin) {
        // The clock input is tested before f->ftm because the selection comes from SOPT4, where
        // this instance's bit is 24 + instance_: FTM2 looks at bit 26, which picks CLKIN0 or
        // CLKIN1.
        const unsigned clkin = soc().sim.sopt4() >> (24 + instance_) & 1u;
        if (running_ && source_ == 3 && f->index == clkin && level != 0) {
            // Work already due is finished under the old edge count. The new edge then gives its
            // tick a time, and the second catch_up() processes it if it was the planned one.
            // Rising edges alone count.
            catch_up(now);
            ++ext_edges_;
            ext_last_ = now;
            catch_up(now);
            settle(now);
        }
        return;
    }
    if (f->ftm != instance_) {
        return;
    }
    // Overdue ticks must run before the edge acts, so that captures and decoder steps meet the
    // flags and buffers as they stand at this time.
    catch_up(now);
    if (quad_ && (f->signal != FtmSignal::kChannel || f->index < 2)) {
        const bool a =
            f->signal == FtmSignal::kPhaseA || (f->signal == FtmSignal::kChannel && f->index == 0);
        quad_input(a, level != 0 ? 1 : 0);
        settle(now);
        return;
    }
    if (f->signal != FtmSignal::kChannel || mode(f->index) != Mode::kCapture) {
        return;
    }
    const unsigned n = f->index;
    const unsigned els = value(csc_[n]) >> 2 & 3u;
    const bool rising = level != 0;
    // ELSB:ELSA of 1 captures rising edges, 2 falling ones and 3 both.
    if ((els == 1 && rising) || (els == 2 && !rising) || els == 3) {
        check_input_source(n);
        capture(n);
        settle(now);
    }
}

// ---- outputs -------------------------------------------------------------------------------

bool Ftm::drives(unsigned n) const {
    const unsigned els = value(csc_[n]) >> 2 & 3u;
    switch (mode(n)) {
        case Mode::kCompare:
        case Mode::kEpwm:
        case Mode::kCpwm:
        case Mode::kCombine:
        case Mode::kCombined:
            return els != 0;
        default:
            return false;
    }
}

// Channel n's output through complement, inversion and software control, before dead time.
bool Ftm::pre_deadtime(unsigned n) const {
    const unsigned pair = n / 2;
    bool g = gen_[n];
    // In a combined pair both outputs come from the even channel's generator. COMP makes the odd
    // one its complement, and INVCTRL then swaps the two, which takes effect only with COMP and
    // FTMEN set.
    if (pair_combined(pair)) {
        const uint32_t comb = value(combine_) >> (8 * pair);
        const bool comp = (comb & kComp) != 0;
        bool even = gen_[2 * pair];
        bool odd = comp ? !even : even;
        if (comp && ftmen() && (invctrl_active_ >> pair & 1u) != 0) {
            std::swap(even, odd);
        }
        g = n % 2 == 0 ? even : odd;
    }
    // Software control comes last and overrides the generator: the low byte of SWOCTRL selects the
    // channel, the high byte gives its value. 0x0101 forces channel 0 high, 0x0001 forces it low.
    if ((swoctrl_active_ >> n & 1u) != 0) {
        g = (swoctrl_active_ >> (8 + n) & 1u) != 0;
    }
    return g;
}

// DEADTIME: DTVAL system clocks, times 1, 4 or 16 by DTPS.
uint32_t Ftm::deadtime_cycles() const {
    const uint32_t d = value(deadtime_);
    static constexpr uint32_t kScale[4] = {1, 1, 4, 16};
    // A value of 0x8A has DTPS 2 and DTVAL 10, hence 10 * 4 = 40 cycles. DTPS 0 and 1 both mean a
    // factor of 1.
    return (d & 0x3Fu) * kScale[d >> 6 & 3u];
}

// Recomputes the pin levels at time t in a fixed order: generator and software control, dead time,
// OUTMASK, then POL. POL must come after the mask so that a masked channel rests at its inactive
// level, which POL may make high.
void Ftm::refresh(mcu::Picos t) {
    uint32_t changed = 0;
    const uint32_t dt_cycles = deadtime_cycles();
    for (unsigned n = 0; n < channels_; ++n) {
        const bool p = pre_deadtime(n);
        const bool dt = (value(combine_) >> (8 * (n / 2)) & kDten) != 0 && dt_cycles != 0;
        if (!dt || !p) {
            dt_wait_[n] = false;
        } else if (!pre_[n]) {
            // A rising edge waits out the dead time; a falling one passes at once.
            const CycleCounter& bus = soc().bus_cycles();
            // pre_ was low and p is high, so this is a fresh edge: rising at bus cycle 1000 with
            // 40 cycles of dead time, the output follows at cycle 1040. While p stays high, later
            // calls leave this end time alone.
            dt_end_[n] = bus.time_of(bus.cycles_at(t) + dt_cycles);
            dt_wait_[n] = true;
        }
        pre_[n] = p;
        if (dt_wait_[n] && t >= dt_end_[n]) {
            dt_wait_[n] = false;
        }
        bool level = p && !dt_wait_[n];
        if ((outmask_active_ >> n & 1u) != 0) {
            level = false;  // the inactive state, which POL turns high
        }
        level ^= (value(pol_) >> n & 1u) != 0;
        const int8_t out = drives(n) ? static_cast<int8_t>(level ? 1 : 0) : int8_t{-1};
        if (out != level_[n]) {
            level_[n] = out;
            changed |= 1u << n;
        }
    }
    // next_event() tests this one flag instead of looking through the channels.
    dt_waiting_ = std::any_of(dt_wait_.begin(), dt_wait_.begin() + channels_,
                              [](bool waiting) { return waiting; });
    if (changed == 0) {
        return;
    }
    // The pins are updated after all of level_ is filled, since output_at() answers from it;
    // updating inside the loop above could show one channel's new level beside another's old one.
    for (const FtmPin* f = ftm_pins_begin(); f != ftm_pins_end(); ++f) {
        if (f->ftm == instance_ && f->signal == FtmSignal::kChannel &&
            (changed >> f->index & 1u) != 0 &&
            soc().port[f->pin / 32]->mux(f->pin % 32) == f->mux) {
            soc().update_pin(f->pin);
        }
    }
}

int Ftm::output_at(PinName pin, unsigned mux) const {
    const FtmPin* f = ftm_signal_at(pin, mux);
    if (f == nullptr || f->ftm != instance_ || f->signal != FtmSignal::kChannel ||
        f->index >= channels_) {
        // -1 says that this instance does not drive the pin, the same value that level_ holds for
        // a channel whose mode has no output.
        return -1;
    }
    return level_[f->index];
}

// With CHnIE and DMA both set, CHnF requests the channel's DMA slot instead of the interrupt;
// DMA without CHnIE gives neither.
void Ftm::update_irq() {
    bool on = (value(sc_) & (kTof | kToie)) == (kTof | kToie);
    for (unsigned n = 0; n < channels_; ++n) {
        const uint32_t csc = value(csc_[n]);
        const bool flagged = (csc & (kChf | kChie)) == (kChf | kChie);
        const bool dma = (csc & kDma) != 0;
        on = on || (flagged && !dma);
        soc().dma_request(dma_source::ftm_channel(instance_, n), flagged && dma);
    }
    // The interrupt line is reported on changes alone, while the DMA request above is passed on at
    // each call with its present level.
    if (on != irq_on_) {
        irq_on_ = on;
        soc().host.set_irq(irq_, on);
    }
}

void Ftm::settle(mcu::Picos now) {
    // The closing step after a change of registers or inputs. plan() has to run even if no output
    // moved: clearing TOF or CHF, for example, makes ticks matter that were skipped while the flag
    // was set.
    refresh(now);
    update_irq();
    plan();
}

mcu::Picos Ftm::next_init_trigger(mcu::Picos after) const {
    if ((value(exttrig_) & kInittrigen) == 0 || !running_) {
        return kNever;
    }
    // The tick is counted from after, which need not be the present, and the trigger falls on the
    // next position 0 of the walk. Nothing in the model is changed by asking.
    const uint64_t c = source_cycles(after);
    const uint64_t from = c <= src0_ ? 0 : (c - src0_) / ps_;
    return tick_time(walk_.next_pos(from, 0));
}

// ---- register hooks ------------------------------------------------------------------------

void Ftm::catch_up_before(unsigned slot, const Write& w, uint32_t flags) {
    set(slot, w.before);
    // Ticks due before the write must see the old value, which is why it was put back first. If SC
    // is written with 0x08 and TOF gets set during this catch-up, the result is 0x88 and the
    // overflow is not lost.
    catch_up(soc().host.now());
    // Flags the hardware set meanwhile stay set.
    set(slot, (w.after & ~flags) | (value(slot) & flags));
}

void Ftm::protect(unsigned slot, const Write& w, uint32_t mask) {
    // Runs after catch_up_before() and undoes the write for the protected bits. With protection
    // on, SC holding 0x08 and written with 0x49 ends as 0x48: TOIE changes, while the clock,
    // prescaler and CPWMS bits keep their values.
    if (wp_) {
        set(slot, (value(slot) & ~mask) | (w.before & mask));
    }
}

uint32_t Ftm::sc_read(unsigned, uint32_t) {
    catch_up(soc().host.now());
    // A read arms the clearing only if it shows the flag set; sc_written() needs that before it
    // accepts a 0.
    if ((value(sc_) & kTof) != 0) {
        tof_armed_ = true;
    }
    return value(sc_);
}

void Ftm::sc_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(sc_, w, kTof);
    protect(sc_, w, kCpwms | kClks | kPs);
    // TOF clears with a 0 written after a read that saw it set.
    if ((w.lanes & kTof) != 0 && (w.value & kTof) == 0 && tof_armed_) {
        set(sc_, value(sc_) & ~kTof);
        tof_armed_ = false;
    }
    if (((value(sc_) ^ w.before) & (kCpwms | kClks | kPs)) != 0 && !quad_) {
        // The walk so far ran on the old settings (its source and prescaler are kept apart).
        const FtmCount c = walk_.at(ticks_at(now));
        // The count and direction carry on, but under the new source and prescaler, and a
        // prescaler period already begun starts over. In quadrature mode the block is skipped,
        // since the clock settings do not drive the counter there.
        restart(now, c.value, c.down);
    }
    check_quad_channels();
    settle(now);
}

uint32_t Ftm::cnt_read(unsigned, uint32_t) {
    catch_up(soc().host.now());
    return counter_now();
}

// Any write to CNT loads CNTIN into the counter.
void Ftm::cnt_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(cnt_, w);
    // A loaded counter begins a new TOF ratio, so the next overflow sets TOF whatever NUMTOF is.
    overflows_ = 0;
    if (quad_) {
        qcount_ = cntin_active_;
    } else {
        restart(now, cntin_active_, false);
        reloaded();
    }
    settle(now);
}

// MOD, CNTIN and CnV are written to buffers; a stopped counter (CLKS = 0) takes them at once,
// a running one at its loading point.
void Ftm::mod_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(mod_, w);
    // The quadrature decoder also leaves running_ false, so MOD takes effect at once there too.
    if (!running_) {
        mod_active_ = static_cast<uint16_t>(value(mod_));
        mod_pending_ = false;
        rebase(done_);
    } else {
        // The pending flag makes settle() plan the loading tick, even if TOF is already set and
        // the overflow would otherwise be skipped.
        mod_pending_ = true;
    }
    settle(now);
}

void Ftm::cntin_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(cntin_, w);
    const bool synced =
        ftmen() && (value(syncconf_) & (kSyncmode | kCntinc)) == (kSyncmode | kCntinc);
    if (running_ && synced) {
        cntin_pending_ = true;
    } else {
        // Otherwise CNTIN takes effect at the next system clock.
        cntin_active_ = static_cast<uint16_t>(value(cntin_));
        cntin_pending_ = false;
        // The walk continues from the present count and merely gets the new reload value.
        // ticks_at() is needed because done_ may lie behind now.
        rebase(ticks_at(now));
    }
    settle(now);
}

void Ftm::cv_written(unsigned n, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(cv_[n], w);
    const Mode m = mode(n);
    if (m == Mode::kCapture) {
        set(cv_[n], w.before);  // input capture ignores writes
        return;
    }
    bool buffered = false;
    if (running_) {
        if (!ftmen()) {
            buffered =
                m == Mode::kEpwm || m == Mode::kCpwm || m == Mode::kCombine || m == Mode::kCombined;
        } else {
            // With FTMEN set the channel's mode no longer matters, only the SYNCEN bit of its
            // pair: channel 5 belongs to pair 2 and looks at bit 21.
            buffered = (value(combine_) >> (8 * (n / 2)) & kSyncen) != 0;
        }
    }
    if (buffered) {
        cv_pending_[n] = true;
    } else {
        // Compare mode (and FTMEN without SYNCEN): from the next counter change, which is
        // the next tick the model looks at.
        cv_active_[n] = static_cast<uint16_t>(value(cv_[n]));
        cv_pending_[n] = false;
    }
    settle(now);
}

uint32_t Ftm::csc_read(unsigned n, uint32_t) {
    catch_up(soc().host.now());
    // Arms this channel alone. chf_armed_ is shared with STATUS, so a flag seen through either
    // register can be cleared through the other.
    if ((value(csc_[n]) & kChf) != 0) {
        chf_armed_ |= 1u << n;
    }
    return value(csc_[n]);
}

void Ftm::csc_written(unsigned n, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(csc_[n], w, kChf);
    // The byte holding CHF must be part of the write: a narrower access that does not touch it is
    // no 0 written to the flag.
    if ((w.lanes & kChf) != 0 && (w.value & kChf) == 0 && (chf_armed_ >> n & 1u) != 0) {
        set(csc_[n], value(csc_[n]) & ~kChf);
        chf_armed_ &= ~(1u << n);
    }
    if (mode(n) == Mode::kCapture) {
        check_input_source(n);
    }
    check_quad_channels();
    settle(now);
}

// The acknowledge of the eDMA's transfer clears the flag, the read-then-write-0 sequence not
// needed.
void Ftm::dma_done(unsigned ch, mcu::Picos t) {
    catch_up(t);
    if ((value(csc_[ch]) & (kChie | kDma)) != (kChie | kDma)) {
        return;  // the channel no longer asks the DMA: its flag is the program's to clear
    }
    set(csc_[ch], value(csc_[ch]) & ~kChf);
    // Removes any earlier read's permission along with the flag. The outputs are unaffected, so
    // the interrupt and DMA state and the plan are enough here.
    chf_armed_ &= ~(1u << ch);
    update_irq();
    plan();
}

uint32_t Ftm::status_read(unsigned, uint32_t) {
    catch_up(soc().host.now());
    uint32_t flags = 0;
    for (unsigned n = 0; n < channels_; ++n) {
        if ((value(csc_[n]) & kChf) != 0) {
            flags |= 1u << n;
        }
    }
    // STATUS stores nothing itself and gathers the CHF bits from CnSC. One read arms all the flags
    // it showed, and only those.
    chf_armed_ |= flags;
    return flags;
}

void Ftm::status_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up(now);
    for (unsigned n = 0; n < channels_; ++n) {
        const uint32_t bit = 1u << n;
        // If a read showed 0x3 and channel 2 matched afterwards, writing 0 clears channels 0 and 1
        // and leaves channel 2, whose event was never armed.
        if ((w.lanes & bit) != 0 && (w.value & bit) == 0 && (chf_armed_ & bit) != 0) {
            set(csc_[n], value(csc_[n]) & ~kChf);
            chf_armed_ &= ~bit;
        }
    }
    settle(now);
}

uint32_t Ftm::mode_read(unsigned, uint32_t) {
    return (value(mode_) & ~kWpdis) | (wp_ ? 0 : kWpdis);
}

void Ftm::mode_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(mode_, w);
    // Comes before WPDIS is looked at, so a single write that lifts the protection cannot also
    // change FTMEN: that takes a second write.
    protect(mode_, w, kFaultm | kCaptest | kFtmen);
    // WPDIS: a 1 after FMS was read with WPEN set lifts the protection; a 0 does nothing.
    if (w.sets(kWpdis) && wpen_seen_) {
        wp_ = false;
        wpen_seen_ = false;
    }
    if (w.sets(kInit)) {
        // The channel outputs take OUTINIT.
        for (unsigned n = 0; n < channels_; ++n) {
            // This sets the generator state and not the pins, so software control, dead time, mask
            // and polarity still apply when settle() refreshes, and the next match may change it
            // again.
            gen_[n] = (value(outinit_) >> n & 1u) != 0;
        }
    }
    if (((value(mode_) ^ w.before) & kFtmen) != 0) {
        rebase(ticks_at(now));  // the free-running MOD of 0 depends on FTMEN
    }
    set(mode_, (value(mode_) & ~(kInit | kWpdis)) | (wp_ ? 0 : kWpdis));
    settle(now);
}

void Ftm::sync_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(sync_, w);
    // Tested after the catch-up, which may just have reached the loading point and cleared both
    // the flag and SWSYNC.
    if (sync_pending_) {
        set(sync_, value(sync_) | kSwsync);  // the trigger waits for its loading point
    }
    // SYNCHOM lies in this register: once it is cleared, an OUTMASK value that was waiting for a
    // synchronization takes effect now.
    take_unsynced(kSyncedOutmask);
    if (w.sets(kSwsync)) {
        software_trigger(now);
    }
    settle(now);
}

void Ftm::combine_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(combine_, w);
    // SYNCEN and DECAPEN are not in this mask, so they stay writable under write protection.
    protect(combine_, w, per_pair(kCombineBit | kComp | kDten | kFaulten, channels_ / 2));
    for (unsigned pair = 0; pair < channels_ / 2; ++pair) {
        const uint32_t comb = value(combine_) >> (8 * pair);
        if ((comb & kComp) != 0 && (comb & kCombineBit) == 0) {
            unmodelled_feature(std::string(name()) + ".COMBINE.COMP" + std::to_string(pair) +
                                   " without COMBINE" + std::to_string(pair),
                               "complementary outputs outside combine mode");
            return;
        }
    }
    check_quad_channels();
    settle(now);
}

void Ftm::guarded_written(unsigned which, const Write& w) {
    // The order must be that of enum Guarded, whose value arrives as which: kGuardPol is 1 and
    // picks pol_.
    static constexpr unsigned Ftm::*kSlots[] = {&Ftm::deadtime_, &Ftm::pol_, &Ftm::fltctrl_,
                                                &Ftm::fltpol_, &Ftm::filter_};
    const mcu::Picos now = soc().host.now();
    const unsigned slot = this->*kSlots[which];
    catch_up_before(slot, w);
    protect(slot, w, 0xFFFFFFFFu);  // each is write-protected whole
    settle(now);
}

uint32_t Ftm::fms_read(unsigned, uint32_t) {
    if (wp_) {
        // Reading FMS while protected is the first half of the unlock; mode_written() accepts
        // WPDIS only after it.
        wpen_seen_ = true;
    }
    return wp_ ? kWpen : 0;
}

// FMS.WPEN: a 1 turns write protection on (MODE.WPDIS reads 0); a 0 does nothing.
void Ftm::fms_written(unsigned, const Write& w) {
    if (w.sets(kWpen)) {
        wp_ = true;
        // Turning the protection on cancels an FMS read made before, so the unlock has to start
        // over.
        wpen_seen_ = false;
        set(mode_, value(mode_) & ~kWpdis);
    }
}

uint32_t Ftm::qdctrl_read(unsigned, uint32_t stored) {
    return (stored & ~(kQuadir | kTofdir)) | (quadir_ ? kQuadir : 0) | (tofdir_ ? kTofdir : 0);
}

void Ftm::qdctrl_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(qdctrl_, w);
    protect(qdctrl_, w, kQuaden | kPhafltren | kPhbfltren);
    const bool on = (value(qdctrl_) & kQuaden) != 0 && channels_ == 2;
    if (on != quad_) {
        if (on) {
            // counter_now() must run before quad_ is set, as it still has to read the walk. quad_
            // must be set before restart(), which then picks source 0. The decoder thus goes on
            // from the timer's count.
            qcount_ = counter_now();
            quad_ = true;
            restart(now, qcount_, false);
            // The present pin levels are the starting point; without them the first edge would be
            // judged against outdated phases and could be missed or counted the wrong way.
            phase_a_ = phase_input(true);
            phase_b_ = phase_input(false);
        } else {
            // Cleared before restart(), so that CLKS selects the clock again and the timer goes on
            // from the decoder's count.
            quad_ = false;
            restart(now, qcount_, false);
        }
    }
    check_quad_channels();
    settle(now);
}

void Ftm::conf_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(conf_, w);
    if (((value(conf_) ^ w.before) & kNumtof) != 0) {
        // A new ratio starts with the next overflow, which therefore sets TOF.
        overflows_ = 0;
    }
    settle(now);
}

// OUTMASK, INVCTRL and SWOCTRL take effect at once, or at a synchronization when SYNCHOM,
// SYNCONF.INVC or SYNCONF.SWOC say so.
const Ftm::SyncedRule Ftm::kSyncedRules[3] = {
    {&Ftm::outmask_, &Ftm::sync_, kSynchom, &Ftm::outmask_active_},
    {&Ftm::invctrl_, &Ftm::syncconf_, kInvc, &Ftm::invctrl_active_},
    {&Ftm::swoctrl_, &Ftm::syncconf_, kSwoc, &Ftm::swoctrl_active_},
};

void Ftm::take_unsynced(unsigned which) {
    const SyncedRule& r = kSyncedRules[which];
    // The table row names the register that holds the wait bit. While that bit is set the written
    // value stays in its slot, until software_trigger() copies it or a later write clears the bit
    // and comes back here.
    if ((value(this->*r.gate) & r.wait) == 0) {
        this->*r.active = value(this->*r.slot);
    }
}

void Ftm::synced_written(unsigned which, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(this->*kSyncedRules[which].slot, w);
    take_unsynced(which);
    settle(now);
}

void Ftm::syncconf_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(syncconf_, w);
    // INVC and SWOC may just have been cleared, and INVCTRL and SWOCTRL values held back by them
    // must then take effect without another write.
    take_unsynced(kSyncedInvctrl);
    take_unsynced(kSyncedSwoctrl);
    settle(now);
}

void Ftm::pwmload_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    catch_up_before(pwmload_, w);
    // Setting LDOK loads nothing by itself, but the new plan includes the matches of the selected
    // channels if a load is pending.
    settle(now);
}

}  // namespace k66f
