/*
 * Works out counter values, flags and interrupts from a cycle count whenever a register is
 * accessed or the core asks. Host time becomes module cycles, which a chained channel replaces
 * with the expiry count of the channel before it, and position within the current segment then
 * gives both the count and the number of expiries. Writes that change a running channel first call
 * sync() with the old settings, so that expiries already due are flagged before the segment is
 * altered. Changes that can move the next event must also call forget_next(), or next_event()
 * would return a stale cached time.
 */
#include "pit.h"

#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kMdis = 1u << 1;
constexpr uint32_t kTen = 1u << 0;
constexpr uint32_t kTie = 1u << 1;
constexpr uint32_t kChn = 1u << 2;
constexpr uint32_t kTif = 1u << 0;
constexpr uint64_t kNoCycle = ~uint64_t{0};
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"MCR", {{"MDIS", 1}, {"FRZ", 0}}},
    {"TCTRL#", {{"CHN", 2}, {"TIE", 1}, {"TEN", 0}}},
    {"TFLG#", {{"TIF", 0}}},
};
// clang-format on
}  // namespace

Pit::Pit(Soc& soc) : RegisterModel(soc, "PIT", kBase, 0x1000, gates::kPit) {
    mcr_ = add({0x000, "MCR", 4, 0x00000006u, 0x3u, 0, nullptr, &Pit::mcr_written});
    add({0x0E0, "LTMR64H", 4, 0, 0, 0, &Pit::ltmr64h_read});
    ltmr64l_ = add({0x0E4, "LTMR64L", 4, 0, 0});
    for (unsigned n = 0; n < 4; ++n) {
        const uint32_t b = 0x100 + 0x10 * n;
        const std::string c = std::to_string(n);
        ldval_[n] =
            add({b + 0x0, "LDVAL" + c, 4, 0, 0xFFFFFFFFu, 0, nullptr, &Pit::ldval_written, n});
        add({b + 0x4, "CVAL" + c, 4, 0, 0, 0, &Pit::cval_read, nullptr, n});
        tctrl_[n] = add({b + 0x8, "TCTRL" + c, 4, 0, 0x7u, 0, nullptr, &Pit::tctrl_written, n});
        tflg_[n] =
            add({b + 0xC, "TFLG" + c, 4, 0, 0, kTif, &Pit::tflg_read, &Pit::tflg_written, n});
    }
    name_fields(kFields);
}

void Pit::reset() {
    RegisterModel::reset();
    forget_next();
    ch_ = {};
    // Must agree with the MCR reset value 0x6, which has kMdis set, because mcr_written() acts
    // only when the bit differs from disabled_.
    disabled_ = true;
    frozen_cycles_ = 0;
    offset_ = soc().bus_cycles().cycles_at(soc().host.now());
    for (unsigned n = 0; n < 4; ++n) {
        irq_[n] = false;
        // Driven unconditionally, since update_irq() reports only changes against irq_.
        soc().host.set_irq(kFirstIrq + static_cast<int>(n), false);
    }
}

uint64_t Pit::module_cycles(mcu::Picos now) const {
    return disabled_ ? frozen_cycles_ : soc().bus_cycles().cycles_at(now) - offset_;
}

// The recursion through expiries() ends at channel 0 at the latest, because start() never marks
// that channel as chained.
uint64_t Pit::source(unsigned n, uint64_t cycles) const {
    return ch_[n].chained ? expiries(n - 1, cycles) : cycles;
}

uint64_t Pit::expiries(unsigned n, uint64_t cycles) const {
    const Channel& c = ch_[n];
    if (!c.on) {
        return c.expiries_before;
    }
    const uint64_t src = source(n, cycles);
    if (src < c.src_start) {
        return c.expiries_before;  // a moment before the channel's current run began
    }
    const uint64_t pos = src - c.src_start;
    // The old period covers the first pending_at expiries and the new one covers the rest. With
    // period 100, pending_at 3 and pending_period 50, position 420 leaves a rest of 120, giving 3
    // + 2 = 5 expiries.
    if (c.pending && pos >= c.pending_at * c.period) {
        const uint64_t rest = pos - c.pending_at * c.period;
        return c.expiries_before + c.pending_at + rest / c.pending_period;
    }
    return c.expiries_before + pos / c.period;
}

uint32_t Pit::current(unsigned n, uint64_t cycles) const {
    const Channel& c = ch_[n];
    if (!c.on) {
        return c.frozen_cval;
    }
    uint64_t pos = source(n, cycles) - c.src_start;
    uint64_t period = c.period;
    if (c.pending && pos >= c.pending_at * c.period) {
        pos -= c.pending_at * c.period;
        period = c.pending_period;
    }
    // Counts down from period - 1 to 0: with period 10, position 0 reads 9, position 9 reads 0 and
    // position 10 reads 9 again.
    return static_cast<uint32_t>(period - 1 - pos % period);
}

uint64_t Pit::cycle_of_expiry(unsigned n, uint64_t count) const {
    const Channel& c = ch_[n];
    if (!c.on || count <= c.expiries_before) {
        return kNoCycle;
    }
    // In 128 bits: a chained 64-bit lifetime timer's far expiries lie beyond 2^64 cycles.
    using Wide = unsigned __int128;
    const uint64_t k = count - c.expiries_before;
    Wide pos = Wide{k} * c.period;
    if (c.pending && k > c.pending_at) {
        pos = Wide{c.pending_at} * c.period + Wide{k - c.pending_at} * c.pending_period;
    }
    const Wide src = c.src_start + pos;
    if (src >= kNoCycle) {
        return kNoCycle;
    }
    // For a chained channel src is an expiry count of the channel before it, so that channel is
    // asked when it gets there. If channel 1 has period 3 and channel 0 period 100, both starting
    // from zero, channel 1 first expires at channel 0's third expiry, cycle 300.
    return c.chained ? cycle_of_expiry(n - 1, static_cast<uint64_t>(src))
                     : static_cast<uint64_t>(src);
}

// Brings flags and segments up to `cycles`: a pending LDVAL that has taken over becomes the
// segment's period, and every channel that expired since the last look raises its flag.
void Pit::sync(uint64_t cycles) {
    for (unsigned n = 0; n < 4; ++n) {
        Channel& c = ch_[n];
        if (!c.on) {
            continue;
        }
        // Folding moves src_start and expiries_before together, so expiries() gives the same total
        // before and after, and channels chained to this one see no jump.
        if (c.pending && source(n, cycles) - c.src_start >= c.pending_at * c.period) {
            forget_next();
            c.src_start += c.pending_at * c.period;
            c.expiries_before += c.pending_at;
            c.period = c.pending_period;
            c.pending = false;
        }
        const uint64_t e = expiries(n, cycles);
        // Several expiries since the last call raise the flag once, and seen skips straight to the
        // latest.
        if (e > c.seen) {
            forget_next();
            c.seen = e;
            set(tflg_[n], kTif);
            update_irq(n);
        }
    }
}

void Pit::start(unsigned n, uint64_t cycles) {
    forget_next();
    Channel& c = ch_[n];
    // Set before source() is called, which uses it to choose between module cycles and the
    // previous channel's expiries.
    c.chained = n > 0 && (value(tctrl_[n]) & kChn) != 0;
    c.src_start = source(n, cycles);
    // Widened before adding, so LDVAL 0xFFFFFFFF gives 2^32 instead of wrapping to a zero divisor.
    c.period = uint64_t{value(ldval_[n])} + 1;
    c.pending = false;
    c.seen = c.expiries_before;
    c.on = true;
}

void Pit::stop(unsigned n, uint64_t cycles) {
    forget_next();
    Channel& c = ch_[n];
    // Both results need the live segment, so they are taken before pending and on are cleared.
    // Keeping the expiry total stops a chained channel's source from running backwards.
    c.frozen_cval = current(n, cycles);
    c.expiries_before = expiries(n, cycles);
    c.seen = c.expiries_before;
    c.pending = false;
    c.on = false;
}

void Pit::update_irq(unsigned n) {
    const bool irq = (value(tflg_[n]) & kTif) != 0 && (value(tctrl_[n]) & kTie) != 0;
    if (irq != irq_[n]) {
        irq_[n] = irq;
        soc().host.set_irq(kFirstIrq + static_cast<int>(n), irq);
    }
}

void Pit::mcr_written(unsigned, const Write& w) {
    forget_next();
    const mcu::Picos now = soc().host.now();
    const bool disable = (w.after & kMdis) != 0;
    if (disable == disabled_) {
        return;
    }
    const uint64_t bus = soc().bus_cycles().cycles_at(now);
    if (disable) {
        frozen_cycles_ = bus - offset_;
        sync(frozen_cycles_);
    } else {
        // Excludes the time spent off: frozen at 800 and enabled at bus cycle 1500, the offset
        // becomes 700 and module time resumes at 800.
        offset_ = bus - frozen_cycles_;
    }
    disabled_ = disable;
}

void Pit::ldval_written(unsigned n, const Write& w) {
    forget_next();
    Channel& c = ch_[n];
    // A stopped channel needs nothing here, as start() reads LDVAL itself.
    if (!c.on || w.before == w.after) {
        return;
    }
    // A running timer keeps its period until it next expires, then reloads the new value.
    const uint64_t cycles = module_cycles(soc().host.now());
    sync(cycles);
    const uint64_t pos = source(n, cycles) - c.src_start;
    c.pending = true;
    // Position 250 with period 100 gives 3, so the old period lasts until 300. Another write
    // before then replaces only the pending period.
    c.pending_at = pos / c.period + 1;
    c.pending_period = uint64_t{w.after} + 1;
}

uint32_t Pit::cval_read(unsigned n, uint32_t) {
    return current(n, module_cycles(soc().host.now()));
}

void Pit::tctrl_written(unsigned n, const Write& w) {
    forget_next();
    const uint64_t cycles = module_cycles(soc().host.now());
    sync(cycles);
    const uint32_t changed = w.before ^ w.after;
    // Changing CHN on a running channel switches its source, so it is stopped and restarted with a
    // full period; changing TIE alone leaves the count undisturbed.
    if ((w.before & kTen) != 0 && (changed & (kTen | kChn)) != 0) {
        stop(n, cycles);
    }
    if ((w.after & kTen) != 0 && !ch_[n].on) {
        start(n, cycles);
    }
    update_irq(n);
}

uint32_t Pit::tflg_read(unsigned n, uint32_t) {
    sync(module_cycles(soc().host.now()));
    return value(tflg_[n]);
}

void Pit::tflg_written(unsigned n, const Write&) {
    forget_next();  // TIF may have been cleared
    update_irq(n);
}

// Reading the upper half latches channel 0 into LTMR64L, so the two reads form one value.
uint32_t Pit::ltmr64h_read(unsigned, uint32_t) {
    const uint64_t cycles = module_cycles(soc().host.now());
    set(ltmr64l_, current(0, cycles));
    return current(1, cycles);
}

mcu::Picos Pit::next_event() const {
    if (disabled_) {
        return kNever;
    }
    // The cached time also depends on the bus clock, so a changed clock forces a new computation.
    if (next_known_ && next_clock_.same_as(soc().bus_cycles())) {
        return next_;
    }
    uint64_t next = kNoCycle;
    for (unsigned n = 0; n < 4; ++n) {
        // A flag already set changes nothing when the channel expires again.
        if (ch_[n].on && (value(tflg_[n]) & kTif) == 0) {
            next = std::min(next, cycle_of_expiry(n, ch_[n].seen + 1));
        }
    }
    next_ = next == kNoCycle ? kNever : soc().bus_cycles().time_of(next + offset_);
    next_clock_ = soc().bus_cycles();
    next_known_ = true;
    return next_;
}

mcu::Picos Pit::next_expiry_after(unsigned ch, mcu::Picos after) const {
    if (disabled_ || !ch_[ch].on) {
        return kNever;
    }
    const uint64_t bus = soc().bus_cycles().cycles_at(after);
    const uint64_t cycles = bus > offset_ ? bus - offset_ : 0;
    // An expiry exactly at `after` is already counted, so adding one finds a strictly later one:
    // with period 100 from zero, cycle 200 gives count 3 and cycle 300.
    const uint64_t next = cycle_of_expiry(ch, expiries(ch, cycles) + 1);
    return next == kNoCycle ? kNever : soc().bus_cycles().time_of(next + offset_);
}

void Pit::advance(mcu::Picos now) {
    sync(module_cycles(now));
}

}  // namespace k66f
