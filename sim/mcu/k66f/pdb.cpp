#include "pdb.h"

#include "soc.h"

namespace k66f {

namespace {
// SC
constexpr unsigned kLdmodShift = 18;
constexpr uint32_t kPdbeie = 1u << 17;
constexpr uint32_t kSwtrig = 1u << 16;
constexpr uint32_t kDmaen = 1u << 15;
constexpr unsigned kPrescalerShift = 12;
constexpr unsigned kTrgselShift = 8;
constexpr uint32_t kPdben = 1u << 7;
constexpr uint32_t kPdbif = 1u << 6;
constexpr uint32_t kPdbie = 1u << 5;
constexpr unsigned kMultShift = 2;
constexpr uint32_t kCont = 1u << 1;
constexpr uint32_t kLdok = 1u << 0;
// What a write stores; SWTRIG, PDBIF (write 0 to clear) and LDOK (write 1 to set) act instead.
constexpr uint32_t kScStored = 0x000EFFAEu;
// LDMOD: when a set LDOK loads the buffers.
constexpr uint32_t kLoadAtOnce = 0;
constexpr uint32_t kLoadAtEnd = 1;      // at the end of the period (3: this or the next)
constexpr uint32_t kLoadAtTrigger = 2;  // at the next trigger input (3: this or the last)
// TRGSEL
constexpr unsigned kTrgselPit0 = 4;
constexpr unsigned kTrgselFtm0 = 8;
constexpr unsigned kTrgselSoftware = 15;
// CHnC1: EN (bits 1:0), TOS (9:8) and BB (17:16), a bit per pre-trigger.
constexpr uint32_t kChc1Stored = 0x00030303u;
constexpr unsigned kTosShift = 8;
constexpr unsigned kBbShift = 16;
// CHnS: ERR (1:0) and CF (17:16), written 0 to clear.
constexpr uint32_t kErr = 0x3u;
constexpr unsigned kCfShift = 16;

constexpr uint32_t kMultFactor[4] = {1, 10, 20, 40};

// The trigger inputs the model does not have (TRGSEL: the K66F's PDB trigger connections).
const char* unmodelled_trigger(unsigned trgsel) {
    switch (trgsel) {
        case 0:
            return "trigger input from the PDB0_EXTRG pin";
        case 1:
            return "trigger input from comparator CMP0";
        case 2:
            return "trigger input from comparator CMP1";
        case 3:
            return "trigger input from comparator CMP2";
        case 12:
            return "trigger input from the RTC alarm";
        case 13:
            return "trigger input from the RTC seconds counter";
        case 14:
            return "trigger input from LPTMR0";
        default:
            return nullptr;
    }
}
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"SC", {{"LDMOD", 19, 18}, {"PDBEIE", 17}, {"SWTRIG", 16}, {"DMAEN", 15}, {"PRESCALER", 14, 12}, {"TRGSEL", 11, 8}, {"PDBEN", 7},
            {"PDBIF", 6}, {"PDBIE", 5}, {"MULT", 3, 2}, {"CONT", 1}, {"LDOK", 0}}},
    {"CH#C1", {{"BB", 23, 16}, {"TOS", 15, 8}, {"EN", 7, 0}}},
    {"CH#S", {{"CF", 23, 16}, {"ERR", 7, 0}}},
    {"DACINTC#", {{"EXT", 1}, {"TOE", 0}}},
};
// clang-format on
}  // namespace

Pdb::Pdb(Soc& soc) : RegisterModel(soc, "PDB0", kBase, 0x1000, gates::kPdb) {
    const auto buffered = &Pdb::buffer_written;
    const auto in_effect = &Pdb::loaded_read;
    sc_ = add({0x000, "SC", 4, 0, kScStored, 0, nullptr, &Pdb::sc_written});
    buffer_[kMod] = add({0x004, "MOD", 4, 0xFFFF, 0xFFFF, 0, in_effect, buffered, kMod});
    add({0x008, "CNT", 4, 0, 0, 0, &Pdb::cnt_read});
    buffer_[kIdly] = add({0x00C, "IDLY", 4, 0xFFFF, 0xFFFF, 0, in_effect, buffered, kIdly});
    for (unsigned n = 0; n < 2; ++n) {
        const uint32_t b = 0x010 + 0x28 * n;
        const std::string c = "CH" + std::to_string(n);
        chc1_[n] = add({b, c + "C1", 4, 0, kChc1Stored, 0, nullptr, &Pdb::chc1_written, n});
        chs_[n] = add({b + 0x4, c + "S", 4, 0, 0, 0, nullptr, &Pdb::chs_written, n});
        for (unsigned m = 0; m < 2; ++m) {
            const unsigned i = kDly + 2 * n + m;
            buffer_[i] = add({b + 0x8 + 4 * m, c + "DLY" + std::to_string(m), 4, 0, 0xFFFF, 0,
                              in_effect, buffered, i});
        }
    }
    for (unsigned n = 0; n < 2; ++n) {
        const uint32_t b = 0x150 + 0x8 * n;
        const std::string c = std::to_string(n);
        const unsigned intc = add({b, "DACINTC" + c, 4, 0, 0x3});
        unmodelled(intc, 0x1, "TOE", "DAC interval triggers");  // the DACs are not modelled
        buffer_[kDacint + n] =
            add({b + 0x4, "DACINT" + c, 4, 0, 0xFFFF, 0, in_effect, buffered, kDacint + n});
    }
    const unsigned poen = add({0x190, "POEN", 4, 0, 0xFF});
    unmodelled(poen, 0xFF, "POEN", "pulse-outs to the comparators' window inputs");
    for (unsigned n = 0; n < 4; ++n) {
        buffer_[kPodly + n] = add({0x194 + 4 * n, "PO" + std::to_string(n) + "DLY", 4, 0,
                                   0xFFFFFFFFu, 0, in_effect, buffered, kPodly + n});
    }
    name_fields(kFields);
}

void Pdb::reset() {
    RegisterModel::reset();
    for (unsigned i = 0; i < kBuffered; ++i) {
        loaded_[i] = value(buffer_[i]);
    }
    running_ = false;
    anchor_ = 0;
    anchor_count_ = 0;
    bypass_pending_ = false;
    cursor_ = 0;
    trigger_seen_ = 0;
    irq_ = false;
    soc().host.set_irq(kIrq, false);
}

// ---- the counter ------------------------------------------------------------------------------

uint64_t Pdb::bus_cycle(mcu::Picos t) const {
    return soc().bus_cycles().cycles_at(t);
}

uint64_t Pdb::prescaled_period() const {
    const uint32_t sc = value(sc_);
    return (uint64_t{1} << (sc >> kPrescalerShift & 0x7u)) * kMultFactor[sc >> kMultShift & 0x3u];
}

bool Pdb::enabled() const {
    return (value(sc_) & kPdben) != 0;
}

uint32_t Pdb::count_at(uint64_t c) const {
    if (!running_) {
        return 0;
    }
    if (c < anchor_) {
        return anchor_count_;  // the bus clock after the trigger, before the first count
    }
    const uint64_t k = anchor_count_ + (c - anchor_) / prescaled_period();
    return static_cast<uint32_t>(std::min<uint64_t>(k, loaded_[kMod]));
}

uint64_t Pdb::period_end() const {
    return anchor_ + (uint64_t{loaded_[kMod]} + 1 - anchor_count_) * prescaled_period();
}

uint64_t Pdb::cycle_of_count(uint32_t v) const {
    if (v < anchor_count_ || v > loaded_[kMod]) {
        return kNoCycle;
    }
    return anchor_ + uint64_t{v - anchor_count_} * prescaled_period();
}

uint64_t Pdb::next_own_cycle() const {
    if (!running_) {
        return kNoCycle;
    }
    uint64_t next = period_end();
    const auto consider = [&](uint32_t v) {
        const uint64_t c = cycle_of_count(v);
        if (c != kNoCycle && c >= cursor_) {
            next = std::min(next, c);
        }
    };
    consider(loaded_[kIdly]);
    for (unsigned ch = 0; ch < 2; ++ch) {
        const uint32_t c1 = value(chc1_[ch]);
        for (unsigned m = 0; m < 2; ++m) {
            if ((c1 >> m & 1u) == 0 || (c1 >> (kBbShift + m) & 1u) != 0) {
                continue;  // off, or asserted by the conversion before it
            }
            if ((c1 >> (kTosShift + m) & 1u) != 0) {
                consider(dly(ch, m));
            } else if (bypass_pending_ && anchor_ >= cursor_) {
                next = std::min(next, anchor_);
            }
        }
    }
    return next;
}

mcu::Picos Pdb::next_trigger_input() const {
    if (!enabled()) {
        return kNever;
    }
    const unsigned trgsel = value(sc_) >> kTrgselShift & 0xFu;
    if (trgsel >= kTrgselPit0 && trgsel < kTrgselPit0 + 4) {
        return soc().pit.next_expiry_after(trgsel - kTrgselPit0, trigger_seen_);
    }
    if (trgsel >= kTrgselFtm0 && trgsel < kTrgselFtm0 + 4) {
        return soc().ftm[trgsel - kTrgselFtm0]->next_init_trigger(trigger_seen_);
    }
    return kNever;  // the software trigger comes from a write
}

mcu::Picos Pdb::next_event() const {
    if (!enabled()) {
        return kNever;
    }
    const uint64_t own = next_own_cycle();
    const mcu::Picos t = own == kNoCycle ? kNever : soc().bus_cycles().time_of(own);
    return std::min(t, next_trigger_input());
}

void Pdb::advance(mcu::Picos now) {
    sync(now);
}

// The counter's events and the trigger inputs up to `now`, one bus cycle at a time: at one
// cycle the period's end comes first (a continuous counter's next period starts there), then
// the matches of the counter value, then a trigger input, which restarts the counter.
void Pdb::sync(mcu::Picos now) {
    const uint64_t limit = bus_cycle(now);
    for (;;) {
        const uint64_t own = next_own_cycle();
        const mcu::Picos input = next_trigger_input();
        const uint64_t input_cycle = input == kNever ? kNoCycle : bus_cycle(input);
        const uint64_t c = std::min(own, input_cycle);
        if (c == kNoCycle || c > limit) {
            break;
        }
        if (own == c) {
            do_cycle(c);
        }
        if (input_cycle == c) {
            trigger_seen_ = input;
            trigger(c);
        }
    }
    cursor_ = std::max(cursor_, limit + 1);
}

void Pdb::do_cycle(uint64_t c) {
    if (running_ && c >= period_end()) {
        end_period(c);
    }
    const uint64_t period = prescaled_period();
    if (running_ && c >= anchor_ && (c - anchor_) % period == 0) {
        const uint64_t k = anchor_count_ + (c - anchor_) / period;
        const mcu::Picos t = soc().bus_cycles().time_of(c);
        for (unsigned ch = 0; ch < 2; ++ch) {
            const uint32_t c1 = value(chc1_[ch]);
            for (unsigned m = 0; m < 2; ++m) {
                if ((c1 >> m & 1u) == 0 || (c1 >> (kBbShift + m) & 1u) != 0) {
                    continue;
                }
                if ((c1 >> (kTosShift + m) & 1u) != 0) {
                    if (dly(ch, m) == k) {
                        set(chs_[ch], value(chs_[ch]) | 1u << (kCfShift + m));
                        pre_trigger(ch, m, t);
                    }
                } else if (bypass_pending_ && c == anchor_) {
                    pre_trigger(ch, m, t);
                }
            }
        }
        if (c == anchor_) {
            bypass_pending_ = false;
        }
        if (k == loaded_[kIdly]) {
            set(sc_, value(sc_) | kPdbif);
        }
        update_irq();
    }
    cursor_ = c + 1;
}

// The counter has counted MOD: back to zero, and on (continuous) or stopped (one-shot).
void Pdb::end_period(uint64_t c) {
    const uint32_t sc = value(sc_);
    bypass_pending_ = false;
    if ((sc & kCont) != 0) {
        anchor_ = c;
        anchor_count_ = 0;
    } else {
        running_ = false;
    }
    if ((sc & kLdok) != 0 && ((sc >> kLdmodShift) & kLoadAtEnd) != 0) {
        load(c);
    }
}

// A trigger input (a rising edge of the selected source, or SWTRIG): the counter restarts from
// zero one bus clock later.
void Pdb::trigger(uint64_t c) {
    running_ = true;
    anchor_ = c + 1;
    anchor_count_ = 0;
    bypass_pending_ = true;
    cursor_ = c + 1;
    const uint32_t sc = value(sc_);
    if ((sc & kLdok) != 0 && ((sc >> kLdmodShift) & kLoadAtTrigger) != 0) {
        load(c);
    }
}

void Pdb::load(uint64_t c) {
    for (unsigned i = 0; i < kBuffered; ++i) {
        loaded_[i] = value(buffer_[i]);
    }
    set(sc_, value(sc_) & ~kLdok);
    if (running_ && c >= anchor_) {
        const uint64_t period = prescaled_period();
        const uint64_t k = anchor_count_ + (c - anchor_) / period;
        if (k > loaded_[kMod]) {
            // A counter already past the new modulus ends its period at its next count.
            anchor_ += (c - anchor_) / period * period;
            anchor_count_ = loaded_[kMod];
        }
    }
}

void Pdb::pre_trigger(unsigned ch, unsigned m, mcu::Picos t) {
    if (soc().adc[ch]->hardware_trigger(m, t) == Adc::Trigger::kBusy) {
        set(chs_[ch], value(chs_[ch]) | 1u << m);  // sequence error: the ADC was converting
        update_irq();
    }
}

// The back-to-back ring: ADC0's A completes -> ADC0's B, ADC0's B -> ADC1's A, ADC1's A ->
// ADC1's B, ADC1's B -> ADC0's A; a pre-trigger with BB set asserts when the one before it
// completes.
void Pdb::conversion_done(unsigned adc, unsigned sc1, mcu::Picos t) {
    if (!enabled()) {
        return;
    }
    const unsigned next = (2 * adc + sc1 + 1) % 4;
    const unsigned ch = next / 2;
    const unsigned m = next % 2;
    const uint32_t c1 = value(chc1_[ch]);
    if ((c1 >> m & 1u) != 0 && (c1 >> (kBbShift + m) & 1u) != 0) {
        pre_trigger(ch, m, t);
    }
}

// One line for the delay interrupt (PDBIF with PDBIE) and the sequence errors (PDBEIE);
// with DMAEN the delay event requests the DMA instead of the interrupt.
void Pdb::update_irq() {
    const uint32_t sc = value(sc_);
    const bool dma = (sc & kDmaen) != 0;
    soc().dma_request(dma_source::kPdb, dma && (sc & kPdbif) != 0);
    bool irq = !dma && (sc & kPdbif) != 0 && (sc & kPdbie) != 0;
    if ((sc & kPdbeie) != 0) {
        for (unsigned s : chs_) {
            irq = irq || (value(s) & kErr) != 0;
        }
    }
    if (irq != irq_) {
        irq_ = irq;
        soc().host.set_irq(kIrq, irq);
    }
}

void Pdb::dma_done(mcu::Picos t) {
    sync(t);
    if ((value(sc_) & kDmaen) != 0) {
        set(sc_, value(sc_) & ~kPdbif);
        update_irq();
    }
}

bool Pdb::check_trigger_source() {
    const unsigned trgsel = value(sc_) >> kTrgselShift & 0xFu;
    if (const char* what = unmodelled_trigger(trgsel)) {
        unmodelled_feature("PDB0.SC.TRGSEL = " + std::to_string(trgsel), what);
        return false;
    }
    return true;
}

// ---- registers --------------------------------------------------------------------------------

void Pdb::sc_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    set(sc_, w.before);  // what was due before the write happens with the old settings
    sync(now);
    const uint64_t c = bus_cycle(now);
    const uint32_t count = count_at(c);
    const uint64_t old_period = prescaled_period();
    uint32_t sc = (w.after & kScStored) | (value(sc_) & (kPdbif | kLdok));
    if ((w.lanes & kPdbif) != 0 && (w.value & kPdbif) == 0) {
        sc &= ~kPdbif;
    }
    set(sc_, sc);
    if ((sc & kPdben) == 0) {
        // Off: the counter stops at zero and a pending load is dropped.
        running_ = false;
        bypass_pending_ = false;
        set(sc_, sc & ~kLdok);
        update_irq();
        return;
    }
    if (!check_trigger_source()) {
        return;
    }
    if ((w.before & kPdben) == 0 || ((w.before ^ sc) >> kTrgselShift & 0xFu) != 0) {
        trigger_seen_ = now;  // the newly selected input's edges count from here
    }
    if (running_ && prescaled_period() != old_period && c >= anchor_) {
        // A new prescaler or multiplier: the count goes on from its value at the new rate.
        anchor_ = c;
        anchor_count_ = count;
    }
    if (w.sets(kLdok)) {
        set(sc_, value(sc_) | kLdok);
        if ((sc >> kLdmodShift & 0x3u) == kLoadAtOnce) {
            load(c);
        }
    }
    if (w.sets(kSwtrig) && (sc >> kTrgselShift & 0xFu) == kTrgselSoftware) {
        trigger(c);
    }
    update_irq();
}

void Pdb::chc1_written(unsigned n, const Write& w) {
    set(chc1_[n], w.before);
    sync(soc().host.now());
    set(chc1_[n], w.after);
}

void Pdb::chs_written(unsigned n, const Write& w) {
    sync(soc().host.now());
    const uint32_t flags = kErr | kErr << kCfShift;
    set(chs_[n], value(chs_[n]) & ~(w.lanes & ~w.value & flags));
    update_irq();
}

// The buffers cannot be written while LDOK waits to load them.
void Pdb::buffer_written(unsigned i, const Write& w) {
    if ((value(sc_) & kLdok) != 0) {
        set(buffer_[i], w.before);
    }
}

uint32_t Pdb::loaded_read(unsigned i, uint32_t) {
    return loaded_[i];
}

uint32_t Pdb::cnt_read(unsigned, uint32_t) {
    const mcu::Picos now = soc().host.now();
    sync(now);
    return count_at(bus_cycle(now));
}

}  // namespace k66f
