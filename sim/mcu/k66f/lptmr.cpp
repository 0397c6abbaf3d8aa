#include "lptmr.h"

#include "signal_map.h"
#include "soc.h"

namespace k66f {

namespace {
// CSR
constexpr uint32_t kTen = 1u << 0;
constexpr uint32_t kTms = 1u << 1;
constexpr uint32_t kTfc = 1u << 2;
constexpr uint32_t kTpp = 1u << 3;
constexpr unsigned kTpsShift = 4;
constexpr uint32_t kTps = 0x3u << kTpsShift;
constexpr uint32_t kTie = 1u << 6;
constexpr uint32_t kTcf = 1u << 7;
constexpr uint32_t kTdre = 1u << 8;
// What must not change while the timer runs.
constexpr uint32_t kModeBits = kTms | kTfc | kTpp | kTps;
// PSR
constexpr uint32_t kPcs = 0x3u;
constexpr uint32_t kPbyp = 1u << 2;
constexpr unsigned kPrescaleShift = 3;

constexpr uint64_t kCounterRange = 0x10000;
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"CSR", {{"TCF", 7}, {"TIE", 6}, {"TPS", 5, 4}, {"TPP", 3}, {"TFC", 2}, {"TMS", 1}, {"TEN", 0}}},
    {"PSR", {{"PRESCALE", 6, 3}, {"PBYP", 2}, {"PCS", 1, 0}}},
};
// clang-format on
}  // namespace

Lptmr::Lptmr(Soc& soc) : RegisterModel(soc, "LPTMR0", kBase, 0x1000, gates::kLptmr) {
    csr_ = add({0x0, "CSR", 4, 0, 0x17Fu, kTcf, &Lptmr::csr_read, &Lptmr::csr_written});
    unmodelled(csr_, kTdre, "TDRE", "DMA requests at compare match");
    psr_ = add({0x4, "PSR", 4, 0, 0x7Fu, 0, nullptr, &Lptmr::psr_written});
    cmr_ = add({0x8, "CMR", 4, 0, 0xFFFFu, 0, nullptr, &Lptmr::cmr_written});
    // A write latches the counter for reading; the value written is ignored.
    cnr_ = add({0xC, "CNR", 4, 0, 0, 0, nullptr, &Lptmr::cnr_written});
    name_fields(kFields);
}

// Only a power-on reset (or a low-voltage detect) resets the LPTMR: through the other resets it
// keeps counting. The NVIC forgets the line then; advance() raises it again if it is up.
void Lptmr::reset() {
    irq_ = false;
    soc().host.set_irq(kIrq, false);
    if (!soc().power_on_reset()) {
        return;
    }
    RegisterModel::reset();
    stop();
    src_ = {};
}

bool Lptmr::enabled() const {
    return (value(csr_) & kTen) != 0;
}

bool Lptmr::pulse_mode() const {
    return (value(csr_) & kTms) != 0;
}

// ---- clocks ----------------------------------------------------------------------------------

Lptmr::Source Lptmr::selected_source() const {
    switch (value(psr_) & kPcs) {
        case 0:
            return {soc().mcg.mcgirclk_hz(), 0};
        case 1:
            return {kLpoHz, 0};
        case 2:
            return erclk32k();
        default:
            return {oscerclk_hz(), 0};
    }
}

Lptmr::Source Lptmr::erclk32k() const {
    switch (soc().sim.osc32ksel()) {
        case 2: {
            const mcu::Picos start = soc().rtc.clock_out_start();
            return start == kNever ? Source{} : Source{Rtc::kOscHz, start};
        }
        case 3:
            return {kLpoHz, 0};
        default:
            // 0: OSC32KCLK comes only from a 32 kHz crystal on OSC0 in its low range; the board
            // has a 12 MHz one. 1 is reserved (start() refuses it).
            return {};
    }
}

uint32_t Lptmr::oscerclk_hz() const {
    if (!soc().osc.erclk_enabled()) {
        return 0;
    }
    // OSC_DIV.ERPS divides OSCERCLK by 1, 2, 4 or 8.
    uint32_t div = 0;
    soc().osc.read(0x2, 1, div);
    return soc().mcg.osc0_er_hz() >> (div >> 6 & 0x3u);
}

// From `now` on the counter (or the glitch filter) runs on `s`; the first increment comes
// `synchroniser` clocks later than the prescaler alone would make it.
void Lptmr::use_source(const Source& s, mcu::Picos now, uint64_t synchroniser) {
    if ((value(psr_) & kPcs) == 2 && soc().sim.osc32ksel() == 1) {
        soc().host.fail(
            "LPTMR0 counts ERCLK32K (PSR.PCS = 2) and SIM_SOPT1.OSC32KSEL = 1 selects a reserved "
            "source for it");
    }
    src_ = s;
    clk_.restart(s.start, s.hz);
    c0_ = clk_.cycles_at(now);
    off_ = synchroniser;
    const uint32_t psr = value(psr_);
    div_ = (psr & kPbyp) != 0 ? 1 : uint64_t{2} << (psr >> kPrescaleShift & 0xFu);
}

void Lptmr::clock_changed() {
    if (!enabled()) {
        return;
    }
    const Source s = selected_source();
    if (s == src_) {
        return;
    }
    const mcu::Picos now = soc().host.now();
    advance(now);  // what the old clock brought
    const uint64_t inc = increments(now);
    // The prescaler's partial count is lost: the new clock counts whole periods from now.
    // Before the first increment the synchroniser still has its clock to wait.
    use_source(s, now, inc == 0 ? 1 : 0);
    seg_inc_ = inc;
    if (pending_ != kNever) {
        pending_ =
            clk_.time_of(clk_.cycles_at(now) + (1u << (value(psr_) >> kPrescaleShift & 0xFu)));
    }
}

// ---- the counter -----------------------------------------------------------------------------

uint64_t Lptmr::increments(mcu::Picos t) const {
    if (!enabled()) {
        return 0;
    }
    if (pulse_mode()) {
        return pulses_ + (pending_ <= t && !filtered_ ? 1 : 0);
    }
    const uint64_t c = clk_.cycles_at(t);
    const uint64_t first = c0_ + off_;
    return seg_inc_ + (c > first ? (c - first) / div_ : 0);
}

mcu::Picos Lptmr::time_of_increment(uint64_t inc) const {
    return clk_.time_of(c0_ + off_ + (inc - seg_inc_) * div_);
}

// From the anchor the counter climbs from a_cnr_ to CMR (wrapping past 0xFFFF if it started
// above), matches, and then every CMR + 1 increments (65536 when free-running).
uint64_t Lptmr::matches(uint64_t inc) const {
    const uint64_t n = inc - a_inc_;
    const uint64_t first = ((a_cmr_ - a_cnr_) & 0xFFFFu) + 1u;
    const uint64_t period = (value(csr_) & kTfc) != 0 ? kCounterRange : uint64_t{a_cmr_} + 1;
    return n < first ? a_matches_ : a_matches_ + 1 + (n - first) / period;
}

uint16_t Lptmr::counter(uint64_t inc) const {
    const uint64_t n = inc - a_inc_;
    const uint64_t first = ((a_cmr_ - a_cnr_) & 0xFFFFu) + 1u;
    if (n < first) {
        return static_cast<uint16_t>(a_cnr_ + n);
    }
    if ((value(csr_) & kTfc) != 0) {
        return static_cast<uint16_t>(a_cmr_ + 1 + (n - first));
    }
    return static_cast<uint16_t>((n - first) % (uint64_t{a_cmr_} + 1));
}

uint64_t Lptmr::increment_of_match(uint64_t k) const {
    const uint64_t first = ((a_cmr_ - a_cnr_) & 0xFFFFu) + 1u;
    const uint64_t period = (value(csr_) & kTfc) != 0 ? kCounterRange : uint64_t{a_cmr_} + 1;
    return a_inc_ + first + (k - a_matches_ - 1) * period;
}

int Lptmr::input_active() const {
    const LptmrPin* in = lptmr_alt_pin(value(csr_) >> kTpsShift & 0x3u);
    int level = 0;
    if (in != nullptr && soc().port[in->pin / 32]->mux(in->pin % 32) == in->mux) {
        level = soc().host.pin_level(in->pin);
    }
    return (level != 0) != ((value(csr_) & kTpp) != 0) ? 1 : 0;
}

void Lptmr::start(mcu::Picos now) {
    const uint32_t csr = value(csr_);
    const uint32_t psr = value(psr_);
    a_inc_ = 0;
    a_cnr_ = 0;
    a_cmr_ = static_cast<uint16_t>(value(cmr_));
    a_matches_ = 0;
    seen_ = 0;
    pulses_ = 0;
    pending_ = kNever;
    seg_inc_ = 0;
    if (pulse_mode()) {
        if ((csr & kTps) == 0) {
            unmodelled_feature("LPTMR0.CSR.TPS = 0", "the pulse counter counting CMP0's output");
        }
        if ((psr & kPbyp) == 0 && (psr >> kPrescaleShift & 0xFu) == 0) {
            soc().host.fail(
                "LPTMR0.PSR.PRESCALE = 0 with the glitch filter (PBYP = 0) in pulse counter mode: "
                "the glitch filter does not support this configuration");
        }
        raw_ = filtered_ = input_active() != 0;
    }
    use_source(selected_source(), now, 1);
}

// TEN clear: the counter, its latch and TCF go back to 0.
void Lptmr::stop() {
    set(csr_, value(csr_) & ~kTcf);
    set(cnr_, 0);
    a_inc_ = 0;
    a_cnr_ = 0;
    a_matches_ = 0;
    seen_ = 0;
    pulses_ = 0;
    pending_ = kNever;
    seg_inc_ = 0;
}

void Lptmr::sync(mcu::Picos now) {
    if (!enabled()) {
        return;
    }
    const uint64_t m = matches(increments(now));
    if (m > seen_) {
        seen_ = m;
        set(csr_, value(csr_) | kTcf);
    }
    update_irq();
}

void Lptmr::update_irq() {
    const uint32_t csr = value(csr_);
    const bool irq = (csr & kTen) != 0 && (csr & kTcf) != 0 && (csr & kTie) != 0;
    if (irq != irq_) {
        irq_ = irq;
        soc().host.set_irq(kIrq, irq);
    }
}

// ---- registers -------------------------------------------------------------------------------

uint32_t Lptmr::csr_read(unsigned, uint32_t stored) {
    if (enabled() && matches(increments(soc().host.now())) > seen_) {
        stored |= kTcf;  // a match the core has not advanced to yet
    }
    return stored;
}

void Lptmr::csr_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    const bool was_on = (w.before & kTen) != 0;
    const bool on = (w.after & kTen) != 0;
    if (was_on) {
        // Matches up to now came before this write: a 1 written to TCF clears them too.
        sync(now);
        if (w.sets(kTcf)) {
            set(csr_, value(csr_) & ~kTcf);
        }
        if (on && ((w.before ^ w.after) & kModeBits) != 0) {
            soc().host.fail(
                "LPTMR0.CSR: TMS, TFC, TPP or TPS changed while the timer runs (CSR.TEN = 1); "
                "the manual allows it only with the timer disabled");
        }
    }
    if (was_on && !on) {
        stop();
    } else if (!was_on && on) {
        start(now);
    }
    update_irq();
}

void Lptmr::psr_written(unsigned, const Write& w) {
    if (enabled() && w.before != w.after) {
        soc().host.fail(
            "LPTMR0.PSR changed while the timer runs (CSR.TEN = 1); the manual allows it only "
            "with the timer disabled");
    }
}

void Lptmr::cmr_written(unsigned, const Write& w) {
    if (!enabled() || w.before == w.after) {
        return;
    }
    const mcu::Picos now = soc().host.now();
    sync(now);
    if ((value(csr_) & kTcf) == 0) {
        soc().host.fail(
            "LPTMR0.CMR changed while the timer runs with CSR.TCF clear; the manual allows a new "
            "compare value only with the timer disabled or TCF set");
        return;
    }
    const uint64_t inc = increments(now);
    a_matches_ = matches(inc);
    a_cnr_ = counter(inc);
    a_inc_ = inc;
    a_cmr_ = static_cast<uint16_t>(w.after);
}

void Lptmr::cnr_written(unsigned, const Write&) {
    set(cnr_, enabled() ? counter(increments(soc().host.now())) : 0u);
}

// ---- pulse counter input ---------------------------------------------------------------------

void Lptmr::pin_changed(PinName pin, unsigned mux, int level) {
    if (!enabled() || !pulse_mode() ||
        lptmr_alt_at(pin, mux) != static_cast<int>(value(csr_) >> kTpsShift & 0x3u)) {
        return;
    }
    const mcu::Picos now = soc().host.now();
    advance(now);
    const bool active = (level != 0) != ((value(csr_) & kTpp) != 0);
    if ((value(psr_) & kPbyp) != 0) {
        // No glitch filter: the input clocks the counter directly.
        if (active && !filtered_) {
            ++pulses_;
        }
        raw_ = filtered_ = active;
        sync(now);
        return;
    }
    // The filter passes a change once the input has held it for 2^PRESCALE rising edges of
    // the prescaler clock.
    raw_ = active;
    pending_ =
        raw_ == filtered_
            ? kNever
            : clk_.time_of(clk_.cycles_at(now) + (1u << (value(psr_) >> kPrescaleShift & 0xFu)));
}

// ---- time ------------------------------------------------------------------------------------

mcu::Picos Lptmr::next_event() const {
    if (!enabled()) {
        return kNever;
    }
    if (pulse_mode()) {
        return pending_;  // the glitch filter passes a change
    }
    if ((value(csr_) & kTcf) != 0) {
        return kNever;  // a set flag changes nothing when the counter matches again
    }
    return time_of_increment(increment_of_match(seen_ + 1));
}

void Lptmr::advance(mcu::Picos now) {
    if (enabled() && pulse_mode() && pending_ <= now) {
        filtered_ = !filtered_;
        if (filtered_) {
            ++pulses_;
        }
        pending_ = kNever;
    }
    sync(now);
    update_irq();
}

}  // namespace k66f
