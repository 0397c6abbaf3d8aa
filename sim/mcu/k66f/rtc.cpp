#include "rtc.h"

#include <algorithm>

#include "soc.h"

namespace k66f {

namespace {
// CR
constexpr uint32_t kSwr = 1u << 0;
constexpr uint32_t kWpe = 1u << 1;
constexpr uint32_t kUm = 1u << 3;
constexpr uint32_t kOsce = 1u << 8;
constexpr uint32_t kClko = 1u << 9;
// SR
constexpr uint32_t kTif = 1u << 0;
constexpr uint32_t kTof = 1u << 1;
constexpr uint32_t kTaf = 1u << 2;
constexpr uint32_t kTce = 1u << 4;
// LR
constexpr uint32_t kTcl = 1u << 3;
constexpr uint32_t kCrl = 1u << 4;
constexpr uint32_t kSrl = 1u << 5;
constexpr uint32_t kLrl = 1u << 6;
constexpr uint32_t kLocks = kTcl | kCrl | kSrl | kLrl;
// IER
constexpr uint32_t kTiie = 1u << 0;
constexpr uint32_t kToie = 1u << 1;
constexpr uint32_t kTaie = 1u << 2;
constexpr uint32_t kTsie = 1u << 4;
constexpr uint32_t kWpon = 1u << 7;

constexpr uint64_t kSecond = Rtc::kOscHz;  // TPR counts per TSR increment
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"TCR", {{"CIC", 31, 24}, {"TCV", 23, 16}, {"CIR", 15, 8}, {"TCR", 7, 0}}},
    {"CR", {{"SC2P", 13}, {"SC4P", 12}, {"SC8P", 11}, {"SC16P", 10}, {"CLKO", 9}, {"OSCE", 8}, {"WPS", 4}, {"UM", 3}, {"SUP", 2},
            {"WPE", 1}, {"SWR", 0}}},
    {"SR", {{"TCE", 4}, {"TAF", 2}, {"TOF", 1}, {"TIF", 0}}},
    {"LR", {{"LRL", 6}, {"SRL", 5}, {"CRL", 4}, {"TCL", 3}}},
    {"IER", {{"WPON", 7}, {"TSIE", 4}, {"TAIE", 2}, {"TOIE", 1}, {"TIIE", 0}}},
};
// clang-format on
}  // namespace

Rtc::Rtc(Soc& soc) : RegisterModel(soc, "RTC", kBase, 0x1000, gates::kRtc) {
    const auto r = &Rtc::read_reg;
    const auto w = &Rtc::written;
    slot_[kTsrI] = add({0x00, "TSR", 4, 0, 0xFFFFFFFFu, 0, r, w, kTsrI});
    slot_[kTprI] = add({0x04, "TPR", 4, 0, 0xFFFFu, 0, r, w, kTprI});
    slot_[kTarI] = add({0x08, "TAR", 4, 0, 0xFFFFFFFFu, 0, r, w, kTarI});
    // TCR and CIR are written; TCV and CIC read 0, as without compensation.
    slot_[kTcrI] = add({0x0C, "TCR", 4, 0, 0xFFFFu, 0, r, w, kTcrI});
    // SUP matters only to user-mode code: these programs run privileged. The load capacitors
    // (SC2P-SC16P) pull the crystal by a few ppm; the model's oscillator is exact. WPS chooses
    // what the wakeup pin outputs, which only WPE (not modelled) would switch on.
    slot_[kCrI] = add({0x10, "CR", 4, 0, 0x3F1Fu, 0, r, w, kCrI});
    slot_[kSrI] = add({0x14, "SR", 4, kTif, kTce, 0, r, w, kSrI});
    slot_[kLrI] = add({0x18, "LR", 4, 0xFFu, kLocks, 0, r, w, kLrI});
    slot_[kIerI] = add({0x1C, "IER", 4, kTiie | kToie | kTaie, 0x97u, 0, r, w, kIerI});
    slot_[kWarI] = add({0x800, "WAR", 4, 0xFFu, 0xFFu, 0, r, w, kWarI});
    slot_[kRarI] = add({0x804, "RAR", 4, 0xFFu, 0xFFu, 0, r, w, kRarI});
    name_fields(kFields);
}

// The chip's reset clears the NVIC's lines; advance() raises them again where they are up.
void Rtc::reset() {
    irq_ = false;
    seconds_line_ = false;
    seconds_fall_ = kNever;
    soc().host.set_irq(kIrq, false);
    soc().host.set_irq(kSecondsIrq, false);
    if (soc().power_on_reset()) {
        vbat_reset();
    }
    set(slot_[kWarI], 0xFFu);
    set(slot_[kRarI], 0xFFu);
}

// Everything in the VBAT domain to its power-on state: the time invalid, the oscillator off.
void Rtc::vbat_reset() {
    const uint32_t war = value(slot_[kWarI]);
    const uint32_t rar = value(slot_[kRarI]);
    RegisterModel::reset();
    set(slot_[kWarI], war);
    set(slot_[kRarI], rar);
    osc_on_ = false;
    osc_start_ = kNever;
    osc_.restart(0, 0);
    running_ = false;
    anchor_ = 0;
    done_ = 0;
    watch_ = kNever;
    set_seconds_line(false);
}

mcu::Picos Rtc::clock_out_start() const {
    return osc_on_ && (value(slot_[kCrI]) & kClko) == 0 ? osc_start_ : kNever;
}

// ---- the time counter ------------------------------------------------------------------------

uint64_t Rtc::overflow_increment() const {
    return (uint64_t{1} << 32) - value(slot_[kTsrI]);
}

// TAF sets as TSR increments from the value in TAR.
uint64_t Rtc::alarm_increment() const {
    return uint64_t{static_cast<uint32_t>(value(slot_[kTarI]) - value(slot_[kTsrI]))} + 1;
}

uint64_t Rtc::seconds(mcu::Picos t) const {
    if (!running_) {
        return 0;
    }
    const uint64_t c = osc_.cycles_at(t);
    const uint64_t tpr0 = value(slot_[kTprI]);
    const uint64_t ticks = c > anchor_ ? c - anchor_ : 0;
    return std::min((tpr0 + ticks) / kSecond - tpr0 / kSecond, overflow_increment());
}

// TSR increments when TPR's bit 14 falls, at TPR = 0x8000 and at its wrap to 0.
mcu::Picos Rtc::time_of_increment(uint64_t k) const {
    const uint64_t tpr0 = value(slot_[kTprI]);
    return osc_.time_of(anchor_ + (tpr0 / kSecond + k) * kSecond - tpr0);
}

uint32_t Rtc::due_flags(mcu::Picos now) const {
    const uint64_t k = seconds(now);
    if (k <= done_) {
        return 0;
    }
    uint32_t flags = 0;
    const uint64_t alarm = alarm_increment();
    if (alarm > done_ && alarm <= k) {
        flags |= kTaf;
    }
    if (k >= overflow_increment()) {
        flags |= kTof;
    }
    return flags;
}

void Rtc::sync(mcu::Picos now) {
    const uint64_t k = seconds(now);
    if (!running_ || k <= done_) {
        return;
    }
    const uint32_t flags = due_flags(now);
    set(slot_[kSrI], value(slot_[kSrI]) | flags);
    if ((value(slot_[kIerI]) & kTsie) != 0) {
        // An edge for every increment, even one the core comes to late.
        set_seconds_line(false);
        set_seconds_line(true);
        const uint64_t tpr0 = value(slot_[kTprI]);
        seconds_fall_ = osc_.time_of(anchor_ + (tpr0 / kSecond + k) * kSecond - tpr0 + 1);
    }
    done_ = k;
    if ((flags & kTof) != 0) {
        // The time is invalid: the counter stops, TSR and TPR read 0 until TSR is written.
        set(slot_[kTsrI], 0);
        set(slot_[kTprI], 0);
        running_ = false;
    }
    update_irq();
}

void Rtc::freeze(mcu::Picos now) {
    sync(now);
    if (!running_) {
        return;
    }
    const uint64_t c = osc_.cycles_at(now);
    const uint64_t tpr0 = value(slot_[kTprI]);
    set(slot_[kTsrI], static_cast<uint32_t>(value(slot_[kTsrI]) + done_));
    set(slot_[kTprI], static_cast<uint32_t>((tpr0 + (c > anchor_ ? c - anchor_ : 0)) & 0xFFFFu));
    anchor_ = c;
    done_ = 0;
}

void Rtc::restart(mcu::Picos now) {
    const uint32_t sr = value(slot_[kSrI]);
    running_ = osc_on_ && (sr & kTce) != 0 && (sr & (kTif | kTof)) == 0;
    anchor_ = osc_.cycles_at(now);
    done_ = 0;
    watch_ = kNever;
    if (!running_) {
        set_seconds_line(false);
    }
}

void Rtc::update_irq() {
    const uint32_t sr = value(slot_[kSrI]);
    const uint32_t ier = value(slot_[kIerI]);
    const bool irq = ((sr & kTif) != 0 && (ier & kTiie) != 0) ||
                     ((sr & kTof) != 0 && (ier & kToie) != 0) ||
                     ((sr & kTaf) != 0 && (ier & kTaie) != 0);
    if (irq != irq_) {
        irq_ = irq;
        soc().host.set_irq(kIrq, irq);
    }
}

// The seconds interrupt is edge-sensitive: a pulse of one oscillator clock at each increment.
void Rtc::set_seconds_line(bool on) {
    if (!on) {
        seconds_fall_ = kNever;
    }
    if (on != seconds_line_) {
        seconds_line_ = on;
        soc().host.set_irq(kSecondsIrq, on);
    }
}

// ---- registers -------------------------------------------------------------------------------

uint32_t Rtc::read_reg(unsigned index, uint32_t stored) {
    if (index < kWarI && (value(slot_[kRarI]) >> index & 1u) == 0) {
        return 0;  // RAR blocks reads of this register
    }
    const mcu::Picos now = soc().host.now();
    const bool invalid = (value(slot_[kSrI]) & (kTif | kTof)) != 0;
    switch (index) {
        case kTsrI:
        case kTprI: {
            if (!running_) {
                return invalid ? 0 : stored;
            }
            const uint64_t k = seconds(now);
            if (k >= overflow_increment()) {
                return 0;
            }
            const uint64_t c = osc_.cycles_at(now);
            watch_ =
                std::min(watch_, index == kTsrI ? time_of_increment(k + 1) : osc_.time_of(c + 1));
            if (index == kTsrI) {
                return static_cast<uint32_t>(stored + k);
            }
            return static_cast<uint32_t>((stored + (c > anchor_ ? c - anchor_ : 0)) & 0xFFFFu);
        }
        case kSrI:
            return stored | (running_ ? due_flags(now) : 0);
        default:
            return stored;
    }
}

void Rtc::written(unsigned index, const Write& w) {
    const unsigned slot = slot_[index];
    if (index < kWarI && (value(slot_[kWarI]) >> index & 1u) == 0) {
        set(slot, w.before);  // WAR blocks writes to this register
        return;
    }
    const mcu::Picos now = soc().host.now();
    switch (index) {
        case kTsrI:
        case kTprI:
            // Read-only while the time counter is enabled.
            if ((value(slot_[kSrI]) & kTce) != 0) {
                set(slot, w.before);
                return;
            }
            if (index == kTsrI) {
                set(slot_[kSrI], value(slot_[kSrI]) & ~(kTif | kTof));  // the time is valid
                restart(now);
                update_irq();
            }
            return;
        case kTarI:
            // The alarm compares against the old TAR up to now; the write clears TAF.
            set(slot, w.before);
            sync(now);
            set(slot, w.after);
            set(slot_[kSrI], value(slot_[kSrI]) & ~kTaf);
            update_irq();
            return;
        case kTcrI:
            if ((value(slot_[kLrI]) & kTcl) == 0) {
                set(slot, w.before);
            } else if ((w.after & 0xFFu) != 0) {
                unmodelled_feature("RTC.TCR.TCR", "time compensation");
            }
            return;
        case kCrI:
            cr_written(w, now);
            return;
        case kSrI:
            sr_written(w, now);
            return;
        case kLrI:
            // Lock bits only clear; a cleared LRL locks LR itself.
            set(slot, (w.before & kLrl) == 0 ? w.before : w.before & (w.after | ~kLocks));
            return;
        case kIerI:
            if ((w.after & kWpon) != 0) {
                unmodelled_feature("RTC.IER.WPON", "the wakeup pin");
            }
            if ((w.after & kTsie) == 0) {
                set_seconds_line(false);
            }
            update_irq();
            return;
        default:
            // WAR and RAR bits only clear, until the next chip reset.
            set(slot, w.before & w.after);
            return;
    }
}

void Rtc::cr_written(const Write& w, mcu::Picos now) {
    const unsigned cr = slot_[kCrI];
    if ((value(slot_[kLrI]) & kCrl) == 0) {
        set(cr, w.before);
        return;
    }
    if ((w.after & kSwr) != 0) {
        // Every register but SWR, WAR and RAR to its reset value, the oscillator included.
        vbat_reset();
        set(cr, kSwr);
        update_irq();
        soc().lptmr.clock_changed();
        return;
    }
    if ((w.after & kWpe) != 0) {
        unmodelled_feature("RTC.CR.WPE", "the wakeup pin");
    }
    const uint32_t changed = w.before ^ w.after;
    if ((changed & kOsce) != 0) {
        freeze(now);
        osc_on_ = (w.after & kOsce) != 0;
        osc_start_ = osc_on_ ? now + kOscStartup : kNever;
        osc_.restart(osc_on_ ? osc_start_ : now, osc_on_ ? kOscHz : 0);
        restart(now);
    }
    if ((changed & (kOsce | kClko)) != 0) {
        soc().lptmr.clock_changed();
    }
}

void Rtc::sr_written(const Write& w, mcu::Picos now) {
    const unsigned sr = slot_[kSrI];
    // A locked SR takes TCE only in update mode, and then only while the time is invalid or
    // the counter is disabled.
    const bool unlocked = (value(slot_[kLrI]) & kSrl) != 0;
    const bool update_mode = (value(slot_[kCrI]) & kUm) != 0 &&
                             ((w.before & (kTif | kTof)) != 0 || (w.before & kTce) == 0);
    if (!unlocked && !update_mode) {
        set(sr, w.before);
        return;
    }
    if (((w.before ^ w.after) & kTce) == 0) {
        return;
    }
    set(sr, w.before);
    freeze(now);
    set(sr, (value(sr) & ~kTce) | (w.after & kTce));
    restart(now);
}

// ---- time ------------------------------------------------------------------------------------

mcu::Picos Rtc::next_event() const {
    mcu::Picos next = kNever;
    if (osc_on_ && osc_start_ > soc().host.now()) {
        next = osc_start_;  // the oscillator starts: TPR counts, ERCLK32K runs
    }
    if (seconds_line_) {
        next = std::min(next, seconds_fall_);
    }
    next = std::min(next, watch_);
    if (running_) {
        uint64_t k = overflow_increment();
        if ((value(slot_[kIerI]) & kTsie) != 0) {
            k = std::min(k, done_ + 1);
        }
        const uint64_t alarm = alarm_increment();
        if ((value(slot_[kSrI]) & kTaf) == 0 && alarm > done_) {
            k = std::min(k, alarm);
        }
        next = std::min(next, time_of_increment(k));
    }
    return next;
}

void Rtc::advance(mcu::Picos now) {
    if (now >= watch_) {
        watch_ = kNever;
    }
    sync(now);
    if (seconds_line_ && now >= seconds_fall_) {
        set_seconds_line(false);
    }
    update_irq();
}

}  // namespace k66f
