/*
 * Models how the clock generator derives its output, reference and internal clocks from the
 * register fields, with frequencies computed on demand rather than stored. A write to a register
 * that steers the clocks reaches controls_written, which starts or stops the crystal and PLL
 * timers and then tells the Soc that clocks changed. osc_ready_ and pll_locked_ hold absolute
 * times, kNever while their part is off; next_event reports them while they lie ahead, and advance
 * refreshes the stored status. The crystal's timer must be settled before the PLL's, because lock
 * is counted from a running reference.
 */
#include "mcg.h"

#include <cstdio>

#include "soc.h"

namespace k66f {

namespace {
// C1
constexpr unsigned kClksShift = 6;
constexpr unsigned kFrdivShift = 3;
constexpr uint8_t kIrefs = 1u << 2;
constexpr uint8_t kIrclken = 1u << 1;
// C2
constexpr unsigned kRangeShift = 4;
constexpr uint8_t kErefs = 1u << 2;
constexpr uint8_t kIrcs = 1u << 0;
// C4
constexpr uint8_t kDmx32 = 1u << 7;
constexpr unsigned kDrsShift = 5;
// C5
constexpr uint8_t kPllClkEn = 1u << 6;
// C6
constexpr uint8_t kPlls = 1u << 6;
// C11
constexpr uint8_t kPllcs = 1u << 4;
// S
constexpr uint8_t kIrcst = 1u << 0;
constexpr uint8_t kOscinit0 = 1u << 1;
constexpr unsigned kClkstShift = 2;
constexpr uint8_t kIrefst = 1u << 4;
constexpr uint8_t kPllst = 1u << 5;
constexpr uint8_t kLock0 = 1u << 6;

constexpr uint32_t kFllRefMinHz = 31250;
// 39.0625 kHz rounded up to a whole hertz, so that the integer range check does not cut the limit
// short.
constexpr uint32_t kFllRefMaxHz = 39063;
constexpr uint32_t kPllRefMinHz = 8000000;
constexpr uint32_t kPllRefMaxHz = 16000000;
constexpr uint64_t kVcoMinHz = 180000000;
constexpr uint64_t kVcoMaxHz = 360000000;

std::string mhz(uint64_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f MHz", static_cast<double>(hz) / 1e6);
    return text;
}
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"C1", {{"CLKS", 7, 6}, {"FRDIV", 5, 3}, {"IREFS", 2}, {"IRCLKEN", 1}, {"IREFSTEN", 0}}},
    {"C2", {{"LOCRE0", 7}, {"FCFTRIM", 6}, {"RANGE", 5, 4}, {"HGO", 3}, {"EREFS", 2}, {"LP", 1}, {"IRCS", 0}}},
    {"C4", {{"DMX32", 7}, {"DRST_DRS", 6, 5}, {"FCTRIM", 4, 1}, {"SCFTRIM", 0}}},
    {"C5", {{"PLLCLKEN", 6}, {"PLLSTEN", 5}, {"PRDIV", 2, 0}}},
    {"C6", {{"LOLIE0", 7}, {"PLLS", 6}, {"CME0", 5}, {"VDIV", 4, 0}}},
    {"S", {{"LOLS0", 7}, {"LOCK0", 6}, {"PLLST", 5}, {"IREFST", 4}, {"CLKST", 3, 2}, {"OSCINIT0", 1}, {"IRCST", 0}}},
    {"SC", {{"ATME", 7}, {"ATMS", 6}, {"ATMF", 5}, {"FLTPRSRV", 4}, {"FCRDIV", 3, 1}, {"LOCS0", 0}}},
    {"C7", {{"OSCSEL", 1, 0}}},
    {"C8", {{"LOCRE1", 7}, {"LOLRE", 6}, {"CME1", 5}, {"LOCS1", 0}}},
    {"C11", {{"PLLCS", 4}}},
};
// clang-format on
}  // namespace

Mcg::Mcg(Soc& soc) : RegisterModel(soc, "MCG", kBase, 0x1000) {
    const auto controls = &Mcg::controls_written;
    c1_ = add({0x0, "C1", 1, 0x04, 0xFF, 0, nullptr, controls});
    c2_ = add({0x1, "C2", 1, 0x80, 0xFF, 0, nullptr, controls});
    add({0x2, "C3", 1, 0x80, 0xFF});  // slow IRC trim: the model's IRC is exact
    c4_ = add({0x3, "C4", 1, 0x00, 0xFF, 0, nullptr, controls});
    // The trailing 5 here and 6 for C6 are the numbers controls_written compares with `reg` to
    // spot a new PRDIV or VDIV; they must stay in step with it.
    c5_ = add({0x4, "C5", 1, 0x00, 0x67, 0, nullptr, controls, 5});
    c6_ = add({0x5, "C6", 1, 0x00, 0xFF, 0, nullptr, controls, 6});
    s_ = add({0x6, "S", 1, 0x10, 0x00, 0, &Mcg::status_read});
    sc_ = add({0x8, "SC", 1, 0x02, 0xDE, 0x21, nullptr, controls});
    add({0xA, "ATCVH", 1, 0x00, 0xFF});
    add({0xB, "ATCVL", 1, 0x00, 0xFF});
    c7_ = add({0xC, "C7", 1, 0x00, 0x03, 0, nullptr, controls});
    add({0xD, "C8", 1, 0x80, 0xE0, 0x01});
    add({0xE, "C9", 1, 0x00, 0xFF});
    add({0xF, "C10", 1, 0x00, 0xFF});
    c11_ = add({0x10, "C11", 1, 0x00, 0xFF, 0, nullptr, controls});
    add({0x11, "C12", 1, 0x00, 0xFF});
    add({0x12, "S2", 1, 0x00, 0x00});
    add({0x13, "T3", 1, 0x00, 0xFF});
    name_fields(kFields);
}

// No timer needs starting here: the reset values select the FLL on the slow IRC (C1.IREFS set) and
// leave the PLL off.
void Mcg::reset() {
    RegisterModel::reset();
    osc_on_ = false;
    osc_ready_ = kNever;
    pll_was_on_ = false;
    pll_locked_ = kNever;
}

uint32_t Mcg::ext_ref_hz() const {
    switch (value(c7_) & 0x3u) {
        case 0:
            return kOsc0Hz;
        case 1:
            return kRtcOscHz;
        default:
            return kIrc48mHz;
    }
}

// Gives the full frequency from the moment the oscillator is switched on, without waiting for
// osc_ready_.
uint32_t Mcg::osc0_er_hz() const {
    return osc_on_ ? kOsc0Hz : 0;
}

uint32_t Mcg::mcgirclk_hz() const {
    if ((value(c1_) & kIrclken) == 0) {
        return 0;
    }
    // FCRDIV is a power of two: the reset value 0x02 of SC holds FCRDIV 1, so the fast IRC gives 4
    // MHz >> 1 = 2 MHz.
    return (value(c2_) & kIrcs) != 0 ? kFastIrcHz >> (value(sc_) >> 1 & 0x7u) : kSlowIrcHz;
}

// The FLL's reference, which the FTMs also take as their fixed-frequency clock: the slow IRC, or
// the external reference divided by C1.FRDIV (by 32 more in the high ranges).
uint32_t Mcg::mcgffclk_hz() const {
    const uint8_t c1 = static_cast<uint8_t>(value(c1_));
    if ((c1 & kIrefs) != 0) {
        return kSlowIrcHz;
    }
    const unsigned frdiv = c1 >> kFrdivShift & 0x7u;
    const bool low_range = (value(c2_) >> kRangeShift & 0x3u) == 0 || (value(c7_) & 0x3u) == 1;
    uint32_t divider = 1u << frdiv;
    if (!low_range) {
        // FRDIV 0 to 5 give 32 to 1024, but 6 and 7 break the doubling. With the 48 MHz reference,
        // FRDIV 7 gives 48 MHz / 1536 = 31250 Hz, just inside the FLL's range.
        divider = frdiv < 6 ? 32u << frdiv : (frdiv == 6 ? 1280u : 1536u);
    }
    return ext_ref_hz() / divider;
}

uint32_t Mcg::pll_ref_hz() const {
    return kOsc0Hz / ((value(c5_) & 0x7u) + 1);
}

uint64_t Mcg::vco_hz() const {
    return uint64_t{pll_ref_hz()} * ((value(c6_) & 0x1Fu) + 16);
}

bool Mcg::pll_on() const {
    return (value(c6_) & kPlls) != 0 || (value(c5_) & kPllClkEn) != 0;
}

// With the 12 MHz crystal PRDIV must be 0, as 1 already gives 6 MHz, below the minimum. VDIV may
// then run from 0 (192 MHz) to 14 (360 MHz).
bool Mcg::pll_in_range() const {
    const uint32_t ref = pll_ref_hz();
    const uint64_t vco = vco_hz();
    return ref >= kPllRefMinHz && ref <= kPllRefMaxHz && vco >= kVcoMinHz && vco <= kVcoMaxHz;
}

// `error` is written only when something is wrong and never cleared, so the caller must pass it in
// empty to tell the cases apart. The oscillator and lock timers play no part: the result is the
// frequency the fields select, even while the PLL is still locking.
uint32_t Mcg::mcgout_hz(std::string& error) const {
    const uint8_t c1 = static_cast<uint8_t>(value(c1_));
    const uint8_t c2 = static_cast<uint8_t>(value(c2_));
    switch (c1 >> kClksShift) {
        case 0:
            break;
        case 1:
            if ((c2 & kIrcs) != 0) {
                return kFastIrcHz >> (value(sc_) >> 1 & 0x7u);
            }
            return kSlowIrcHz;
        case 2:
            return ext_ref_hz();
        default:
            error = "MCG_C1.CLKS = 3 is reserved";
            return 0;
    }
    if ((value(c6_) & kPlls) != 0) {
        if ((value(c11_) & kPllcs) != 0) {
            error = "MCG_C11.PLLCS selects the USB PLL as system clock, which is not modelled";
        }
        // The VCO is halved on its way out: PRDIV 0 and VDIV 14 give 12 MHz * 30 = 360 MHz, hence
        // 180 MHz.
        const uint32_t out = static_cast<uint32_t>(vco_hz() / 2);
        if (!pll_in_range()) {
            error = "PLL engaged with reference " + mhz(pll_ref_hz()) + " (8-16 MHz) and VCO " +
                    mhz(vco_hz()) + " (180-360 MHz)";
        }
        return out;
    }
    // FLL: its reference (MCGFFCLK) times the DCO factor.
    const uint32_t ref = mcgffclk_hz();
    // Rows are chosen by DMX32, columns by DRST_DRS. After reset both are 0 and the reference is
    // 32768 Hz, so the output is 32768 * 640 = 20971520 Hz.
    static constexpr uint32_t kFactor[2][4] = {{640, 1280, 1920, 2560}, {732, 1464, 2197, 2929}};
    const unsigned drs = value(c4_) >> kDrsShift & 0x3u;
    const uint32_t out = ref * kFactor[(value(c4_) & kDmx32) != 0][drs];
    if (ref < kFllRefMinHz || ref > kFllRefMaxHz) {
        error = "FLL engaged with reference " + std::to_string(ref) +
                " Hz (31.25-39.0625 kHz: check MCG_C1.FRDIV and MCG_C2.RANGE)";
    }
    return out;
}

// The clock selection bits follow the controls at once; OSCINIT0 and LOCK0 alone depend on `now`.
// LOCK0 also needs the PLL's frequencies in range, so a badly configured PLL never reports lock,
// however long the program waits.
uint8_t Mcg::status(mcu::Picos now) const {
    const uint8_t c1 = static_cast<uint8_t>(value(c1_));
    uint8_t s = 0;
    if ((value(c2_) & kIrcs) != 0) {
        s |= kIrcst;
    }
    if (osc_on_ && (value(c2_) & kErefs) != 0 && now >= osc_ready_) {
        s |= kOscinit0;
    }
    unsigned clkst = c1 >> kClksShift;
    // CLKS 0 stands for both the FLL and the PLL, and CLKST tells them apart: 0 for the FLL, 3 for
    // the PLL.
    if (clkst == 0 && (value(c6_) & kPlls) != 0) {
        clkst = 3;
    }
    s |= static_cast<uint8_t>(clkst << kClkstShift);
    if ((c1 & kIrefs) != 0) {
        s |= kIrefst;
    }
    if ((value(c6_) & kPlls) != 0) {
        s |= kPllst;
    }
    if (pll_on() && pll_in_range() && now >= pll_locked_) {
        s |= kLock0;
    }
    return s;
}

// Computes the status at the time of the read instead of returning the stored value, so a polling
// loop sees a bit rise as soon as its time has come.
uint32_t Mcg::status_read(unsigned, uint32_t) {
    return status(soc().host.now());
}

void Mcg::oscillator_request_changed() {
    // Must come before the LPTMR is told, since osc0_er_hz depends on osc_on_, which is updated
    // here.
    update_timers();
    soc().lptmr.clock_changed();  // OSC_CR.ERCLKEN switches OSCERCLK
}

// Starts the crystal and the PLL lock timers when they are switched on, stops them when off.
void Mcg::update_timers() {
    const uint8_t c1 = static_cast<uint8_t>(value(c1_));
    const bool uses_osc0 =
        (value(c7_) & 0x3u) == 0 && ((c1 >> kClksShift) == 2 || (c1 & kIrefs) == 0 || pll_on());
    // The PLL keeps OSC0 on whatever C7.OSCSEL says, because pll_ref_hz always divides the
    // crystal.
    const bool osc_on = soc().osc_requested() || uses_osc0 || pll_on();
    const mcu::Picos now = soc().host.now();
    // Only the switch from off to on starts the start-up time; a later write that leaves the
    // crystal running keeps osc_ready_ as it is.
    if (osc_on && !osc_on_) {
        osc_ready_ = now + kOscStartup;
    } else if (!osc_on) {
        osc_ready_ = kNever;
    }
    osc_on_ = osc_on;
    set(s_, status(now));
}

void Mcg::controls_written(unsigned reg, const Write& w) {
    const mcu::Picos now = soc().host.now();
    const bool on = pll_on();
    // A new divider (C5.PRDIV) or multiplier (C6.VDIV) makes a running PLL lock again.
    const uint32_t changed = w.before ^ w.after;
    const bool retuned =
        (reg == 5 && (changed & 0x7u) != 0) || (reg == 6 && (changed & 0x1Fu) != 0);
    // Brings osc_ready_ up to date first. With the PLL on the oscillator is on too, so osc_ready_
    // is a real time below and not kNever.
    update_timers();
    if (on && (!pll_was_on_ || retuned)) {
        // The PLL locks once its reference runs: 150 us plus 1075 reference periods
        // (datasheet, tpll_lock).
        const mcu::Picos start = osc_ready_ > now ? osc_ready_ : now;
        // At 12 MHz the 1075 periods take about 89.6 us, so lock comes about 239.6 us after the
        // reference is ready, or about 1240 us after a write that also starts the crystal.
        pll_locked_ = start + 150 * mcu::kPicosPerUs + picos_of_cycles(1075, pll_ref_hz());
    } else if (!on) {
        pll_locked_ = kNever;
    }
    // Remembered for the next control write, so that a write to an unrelated field does not
    // restart a lock in progress.
    pll_was_on_ = on;
    soc().clocks_changed();
}

// Times at or before now are left out, so an event that has passed is not reported again; with
// nothing ahead the result is kNever.
mcu::Picos Mcg::next_event() const {
    const mcu::Picos now = soc().host.now();
    mcu::Picos next = kNever;
    if (osc_on_ && osc_ready_ > now) {
        next = osc_ready_;
    }
    if (pll_on() && pll_locked_ > now && pll_locked_ < next) {
        next = pll_locked_;
    }
    return next;
}

void Mcg::advance(mcu::Picos now) {
    set(s_, status(now));
}

}  // namespace k66f
