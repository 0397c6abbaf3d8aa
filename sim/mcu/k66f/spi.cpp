/*
 * Models the DSPI as a master that plays out a timetable and as a slave that follows the pins. For
 * a master, kick() starts a queued word when the module is idle; start_frame() lays out the frame
 * as events in bus clock cycles, and advance() plays them through do_event(), which moves the pins
 * and samples SIN. A slave has no timetable: pin_changed() shifts bits on the edges of SCK while
 * SS is asserted. Both put finished words into rx_ through receive() and share the shift state.
 * Changes to the FIFOs or flags must be followed by update_irq(), which derives the interrupt and
 * DMA requests.
 */
#include "spi.h"

#include "soc.h"

namespace k66f {

namespace {

// These tables run in parallel, indexed by the instance number, and must keep the same order.
constexpr uint32_t kBases[] = {0x4002C000, 0x4002D000, 0x400AC000};
constexpr int kIrqs[] = {26, 27, 65};
constexpr Gate kGates[] = {gates::kSpi0, gates::kSpi1, gates::kSpi2};
constexpr const char* kNames[] = {"SPI0", "SPI1", "SPI2"};
constexpr unsigned kPcsCounts[] = {6, 4, 2};

// MCR
constexpr uint32_t kMstr = 1u << 31;
constexpr uint32_t kContScke = 1u << 30;
constexpr uint32_t kDconf = 3u << 28;
constexpr uint32_t kMtfe = 1u << 26;
constexpr uint32_t kMdis = 1u << 14;
constexpr uint32_t kDisTxf = 1u << 13;
constexpr uint32_t kDisRxf = 1u << 12;
constexpr uint32_t kClrTxf = 1u << 11;
constexpr uint32_t kClrRxf = 1u << 10;
constexpr uint32_t kHalt = 1u << 0;
// SR (and the RSER enables at the same positions)
constexpr uint32_t kTcf = 1u << 31;
constexpr uint32_t kTxrxs = 1u << 30;
constexpr uint32_t kEoqf = 1u << 28;
constexpr uint32_t kTfuf = 1u << 27;
constexpr uint32_t kTfff = 1u << 25;
constexpr uint32_t kRfof = 1u << 19;
constexpr uint32_t kRfdf = 1u << 17;
// These flags are stored in SR. TFFF and RFDF are not: sr_read() works them out from the FIFOs.
constexpr uint32_t kLatched = kTcf | kEoqf | kTfuf | kRfof;
constexpr uint32_t kFlags = kLatched | kTfff | kRfdf;
constexpr uint32_t kTfffDirs = 1u << 24;
constexpr uint32_t kRfdfDirs = 1u << 16;
// PUSHR
constexpr uint32_t kCont = 1u << 31;
constexpr uint32_t kEoq = 1u << 27;
constexpr uint32_t kCtcnt = 1u << 26;

// The prescalers and scalers of a CTAR's 2-bit and 4-bit fields.
constexpr uint32_t kPrescaler[] = {1, 3, 5, 7};
constexpr uint32_t kPbr[] = {2, 3, 5, 7};
constexpr uint32_t kBr[] = {2,   4,   6,    8,    16,   32,   64,    128,
                            256, 512, 1024, 2048, 4096, 8192, 16384, 32768};

// The result is in bus clock cycles. A prescaler field of 1 and a scaler field of 2 give 3 * (2 <<
// 2) = 24 cycles; with both fields 0 it is 2, so a delay is never zero.
uint32_t delay(uint32_t ctar, unsigned pre_shift, unsigned scale_shift) {
    return kPrescaler[ctar >> pre_shift & 3u] * (2u << (ctar >> scale_shift & 0xFu));
}

}  // namespace

// In bus clock cycles: PBR 0 and BR 1 give 2 * 4 = 8, and DBR halves that to 4. The shortest
// period is 2, so half of it is at least one cycle.
uint32_t Dspi::sck_period(uint32_t ctar) {
    return kPbr[ctar >> 16 & 3u] * kBr[ctar & 0xFu] / ((ctar >> 31) + 1u);
}
uint32_t Dspi::pcs_to_sck(uint32_t ctar) {
    return delay(ctar, 22, 12);  // PCSSCK x CSSCK
}
uint32_t Dspi::after_sck(uint32_t ctar) {
    return delay(ctar, 20, 8);  // PASC x ASC
}
uint32_t Dspi::after_transfer(uint32_t ctar) {
    return delay(ctar, 18, 4);  // PDT x DT
}

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"MCR", {{"MSTR", 31}, {"CONT_SCKE", 30}, {"DCONF", 29, 28}, {"FRZ", 27}, {"MTFE", 26}, {"PCSSE", 25}, {"ROOE", 24}, {"PCSIS", 21, 16},
             {"DOZE", 15}, {"MDIS", 14}, {"DIS_TXF", 13}, {"DIS_RXF", 12}, {"CLR_TXF", 11}, {"CLR_RXF", 10}, {"SMPL_PT", 9, 8}, {"HALT", 0}}},
    {"TCR", {{"SPI_TCNT", 31, 16}}},
    // The master's layout; a slave reads FMSZ, CPOL and CPHA at the same places.
    {"CTAR#", {{"DBR", 31}, {"FMSZ", 30, 27}, {"CPOL", 26}, {"CPHA", 25}, {"LSBFE", 24}, {"PCSSCK", 23, 22}, {"PASC", 21, 20}, {"PDT", 19, 18},
               {"PBR", 17, 16}, {"CSSCK", 15, 12}, {"ASC", 11, 8}, {"DT", 7, 4}, {"BR", 3, 0}}},
    {"SR", {{"TCF", 31}, {"TXRXS", 30}, {"EOQF", 28}, {"TFUF", 27}, {"TFFF", 25}, {"RFOF", 19}, {"RFDF", 17}, {"TXCTR", 15, 12},
            {"TXNXTPTR", 11, 8}, {"RXCTR", 7, 4}, {"POPNXTPTR", 3, 0}}},
    {"RSER", {{"TCF_RE", 31}, {"EOQF_RE", 28}, {"TFUF_RE", 27}, {"TFFF_RE", 25}, {"TFFF_DIRS", 24}, {"RFOF_RE", 19}, {"RFDF_RE", 17},
              {"RFDF_DIRS", 16}}},
    {"PUSHR", {{"CONT", 31}, {"CTAS", 30, 28}, {"EOQ", 27}, {"CTCNT", 26}, {"PCS", 21, 16}, {"TXDATA", 15, 0}}},
};
// clang-format on
}  // namespace

Dspi::Dspi(Soc& soc, unsigned instance)
    : RegisterModel(soc, kNames[instance], kBases[instance], 0x1000, kGates[instance]),
      instance_(instance),
      irq_(kIrqs[instance]),
      pcs_count_(kPcsCounts[instance]) {
    // The reset value sets MDIS and HALT, so the module starts disabled and stopped, and software
    // must clear both before a frame can run.
    mcr_ = add({0x00, "MCR", 4, 0x00004001u, 0xFD3FFF01u, 0, nullptr, &Dspi::mcr_written});
    unmodelled(mcr_, kContScke, "CONT_SCKE", "continuous SCK");
    unmodelled(mcr_, kDconf, "DCONF", "a configuration other than SPI");
    unmodelled(mcr_, kMtfe, "MTFE", "the modified transfer format");
    tcr_ = add({0x08, "TCR", 4, 0, 0xFFFF0000u});
    // In slave mode CTAR0 is CTAR0_SLAVE (FMSZ 31-27, CPOL, CPHA), the same storage.
    ctar0_ = add({0x0C, "CTAR0", 4, 0x78000000u, 0xFFFFFFFFu});
    // The reset value holds 15 in FMSZ, which means 16-bit frames.
    ctar1_ = add({0x10, "CTAR1", 4, 0x78000000u, 0xFFFFFFFFu});
    sr_ = add({0x2C, "SR", 4, kTfff, 0, kFlags, &Dspi::sr_read, &Dspi::sr_written});
    rser_ = add({0x30, "RSER", 4, 0, 0x9B0B0000u, 0, nullptr, &Dspi::rser_written});
    pushr_ = add({0x34, "PUSHR", 4, 0, 0xFFFFFFFFu, 0, nullptr, &Dspi::pushr_written});
    popr_ = add({0x38, "POPR", 4, 0, 0, 0, &Dspi::popr_read});
    // The last field hands the slot number to the shared read handlers.
    for (unsigned n = 0; n < kFifoDepth; ++n) {
        const std::string c = std::to_string(n);
        add({0x3C + 4 * n, "TXFR" + c, 4, 0, 0, 0, &Dspi::txfr_read, nullptr, n});
        add({0x7C + 4 * n, "RXFR" + c, 4, 0, 0, 0, &Dspi::rxfr_read, nullptr, n});
    }
    name_fields(kFields);
}

void Dspi::reset() {
    RegisterModel::reset();
    tx_ = Fifo{};
    rx_ = Fifo{};
    // Dropping the timetable keeps the steps of an interrupted frame from playing after the reset.
    events_.clear();
    done_ = 0;
    busy_ = false;
    cmd_ = ctar_ = shift_in_ = 0;
    size_ = sampled_ = sent_ = 0;
    sck_ = sout_ = 0;
    pcs_active_ = 0;
    ss_ = false;
    sck_in_ = 0;
    irq_on_ = false;
    // Lowered directly: irq_on_ has just been made false, so update_irq() would see no change and
    // leave a raised line up. The pins need no refresh here, because Soc::reset() recomputes them
    // after the models.
    soc().host.set_irq(irq_, false);
}

// ---- registers ---------------------------------------------------------------------------

bool Dspi::master() const {
    return (value(mcr_) & kMstr) != 0;
}
bool Dspi::enabled() const {
    return (value(mcr_) & kMdis) == 0;
}
// EOQF stops the queue as HALT does, until software clears it. SR.TXRXS reports this same
// condition.
bool Dspi::running() const {
    return enabled() && (value(mcr_) & kHalt) == 0 && (value(sr_) & kEoqf) == 0;
}
// A disabled FIFO still holds one word, so the push and pop paths need no special case.
unsigned Dspi::tx_depth() const {
    return (value(mcr_) & kDisTxf) != 0 ? 1 : kFifoDepth;
}
unsigned Dspi::rx_depth() const {
    return (value(mcr_) & kDisRxf) != 0 ? 1 : kFifoDepth;
}

void Dspi::mcr_written(unsigned, const Write& w) {
    if ((w.after & kClrTxf) != 0) {
        tx_.clear();
    }
    if ((w.after & kClrRxf) != 0) {
        rx_.clear();
    }
    set(mcr_, w.after & ~(kClrTxf | kClrRxf));  // the clear bits read 0
    if (((w.before ^ w.after) & (kMstr | kMdis)) != 0) {
        // A change of mode abandons whatever the other mode was doing.
        ss_ = false;
        pcs_active_ = 0;
        sck_ = static_cast<int>(value(ctar0_) >> 26 & 1u);
    }
    // MSTR, MDIS and PCSIS change what output_at() answers, so the pins are recomputed even if no
    // frame follows. kick() then covers words queued while the module was halted or disabled.
    refresh_all();
    kick(soc().host.now());
    update_irq();
}

// Also used by update_irq(), so the flags software reads and those that interrupt cannot disagree.
uint32_t Dspi::sr_read(unsigned, uint32_t stored) {
    uint32_t v = stored & kLatched;
    if (running()) {
        v |= kTxrxs;
    }
    // TFFF and RFDF follow the FIFOs: set while there is room / something to pop.
    if (tx_.count < tx_depth()) {
        v |= kTfff;
    }
    if (rx_.count > 0) {
        v |= kRfdf;
    }
    // With one word queued, tx_.next at 1 and an empty receive FIFO whose next is 0, the low half
    // reads 0x1100.
    return v | tx_.count << 12 | tx_.next << 8 | rx_.count << 4 | rx_.next;
}

void Dspi::sr_written(unsigned, const Write&) {
    kick(soc().host.now());  // clearing EOQF lets the queue run again
    update_irq();
}

void Dspi::rser_written(unsigned, const Write&) {
    update_irq();
}

void Dspi::pushr_written(unsigned, const Write& w) {
    // Checked for a master only: a slave's frame can be up to 32 bits long, so these bits may be
    // data there.
    if (master() && (w.after >> 28 & 7u) > 1) {
        soc().host.fail(std::string(kNames[instance_]) +
                        ".PUSHR.CTAS selects a CTAR beyond CTAR1, which the K66F's DSPI lacks");
        return;
    }
    if (tx_.count >= tx_depth()) {
        return;  // the FIFO is full: the manual ignores the write
    }
    tx_.push(w.after);
    // Does nothing while a frame is running; its kNext step then picks the word up.
    kick(soc().host.now());
    update_irq();
}

uint32_t Dspi::popr_read(unsigned, uint32_t stored) {
    // An empty FIFO returns the word popped last, which the register keeps.
    if (rx_.count == 0) {
        return stored;
    }
    const uint32_t v = rx_.pop();
    set(popr_, v);
    // Popping the last word ends RFDF, and with it the interrupt or DMA request.
    update_irq();
    return v;
}

// Reads a slot of the FIFO without popping it, so looking at the queue leaves it unchanged.
uint32_t Dspi::txfr_read(unsigned n, uint32_t) {
    return tx_.entry[n];
}
uint32_t Dspi::rxfr_read(unsigned n, uint32_t) {
    return rx_.entry[n];
}

// ---- master ------------------------------------------------------------------------------

void Dspi::kick(mcu::Picos now) {
    // busy_ protects the running frame, whose timetable start_frame() would overwrite. The new one
    // begins on the next bus cycle, the current one having already started.
    if (!busy_ && master() && running() && tx_.count > 0) {
        start_frame(soc().bus_cycles().cycles_at(now) + 1);
    }
}

// Takes the word and a copy of its CTAR, so later writes to the CTAR do not disturb this frame.
// Example: 8 bits, CPHA 0, a period of 8, delays of 2 and no PCS active, starting at cycle 100.
// PCS asserts at 100, the samples fall at 102, 110 and so on to 158, the last edge and kDone at
// 162, PCS negates at 164 and the next frame may start at 166.
void Dspi::start_frame(uint64_t c) {
    cmd_ = tx_.pop();
    ctar_ = value((cmd_ >> 28 & 1u) != 0 ? ctar1_ : ctar0_);
    size_ = (ctar_ >> 27 & 0xFu) + 1;
    const uint8_t cpol = ctar_ >> 26 & 1u;
    const bool cpha = (ctar_ >> 25 & 1u) != 0;
    const uint8_t pcs = cmd_ >> 16 & 0x3Fu;
    // The count is cleared before this frame is added, so it reads 1 afterwards. It sits in the
    // upper half of TCR and wraps from 65535 to 0.
    if ((cmd_ & kCtcnt) != 0) {
        set(tcr_, 0);
    }
    set(tcr_, value(tcr_) + 0x10000u);
    shift_in_ = 0;
    sampled_ = 0;
    events_.clear();
    done_ = 0;
    busy_ = true;

    // PCS stays asserted from a frame with CONT into one selecting the same signals; any other
    // frame negates them first and waits the delay after transfer.
    const bool continuous = pcs_active_ != 0 && pcs_active_ == pcs;
    if (pcs_active_ != 0 && !continuous) {
        events_.push_back({c, Step::kPcsOff, 0});
        c += after_transfer(ctar_);
    }
    // SCK takes this frame's idle level before PCS asserts, so a change of CPOL between frames is
    // not seen as an edge by the newly selected device. Events of the same cycle play in the order
    // they are pushed.
    events_.push_back({c, Step::kSck, cpol});
    if (!continuous) {
        events_.push_back({c, Step::kPcsOn, pcs});
    }
    // With CPHA 0 the first edge already samples, so the first bit must be out before it.
    if (!cpha) {
        events_.push_back({c, Step::kSout, 0});
    }
    const uint64_t period = sck_period(ctar_);
    // An odd period makes the first half the shorter one: 3 cycles split into 1 and 2.
    const uint64_t half = period / 2;
    const uint64_t first = c + pcs_to_sck(ctar_);
    const uint8_t active = cpol ^ 1u;
    for (unsigned i = 0; i < size_; ++i) {
        const uint64_t lead = first + i * period;
        const uint8_t bit = static_cast<uint8_t>(i);
        if (cpha) {
            events_.push_back({lead, Step::kSck, active});
            events_.push_back({lead, Step::kSout, bit});
            // The sample goes ahead of the edge of the same cycle, so SIN is read before a device
            // reacting to that edge can change it. The CPHA 0 branch keeps the same order.
            events_.push_back({lead + half, Step::kSample, bit});
            events_.push_back({lead + half, Step::kSck, cpol});
        } else {
            events_.push_back({lead, Step::kSample, bit});
            events_.push_back({lead, Step::kSck, active});
            events_.push_back({lead + half, Step::kSck, cpol});
            if (i + 1 < size_) {
                events_.push_back({lead + half, Step::kSout, static_cast<uint8_t>(i + 1)});
            }
        }
    }
    const uint64_t last = first + (size_ - 1) * period + half;
    events_.push_back({last, Step::kDone, 0});
    const uint64_t asc_end = last + after_sck(ctar_);
    // With CONT the select stays asserted and the delay after transfer is left out; the next frame
    // decides whether it can keep the select.
    if ((cmd_ & kCont) == 0) {
        events_.push_back({asc_end, Step::kPcsOff, 0});
        events_.push_back({asc_end + after_transfer(ctar_), Step::kNext, 0});
    } else {
        events_.push_back({asc_end, Step::kNext, 0});
    }
    update_irq();  // TFFF: the FIFO has room again
}

void Dspi::do_event(const Event& e) {
    const bool lsb_first = (ctar_ >> 24 & 1u) != 0;
    switch (e.step) {
        case Step::kPcsOn:
            pcs_active_ = e.arg;
            // The index does not matter here: refresh() covers the pins of all the select lines.
            refresh(SpiSignal::kPcs, 0);
            break;
        case Step::kPcsOff:
            pcs_active_ = 0;
            refresh(SpiSignal::kPcs, 0);
            break;
        case Step::kSck:
            sck_ = e.arg;
            refresh(SpiSignal::kSck, 0);
            break;
        case Step::kSout: {
            // The argument counts bits in the order sent. In an 8-bit frame, step 0 is bit 7 with
            // the most significant bit first and bit 0 with LSBFE set.
            const unsigned n = lsb_first ? e.arg : size_ - 1 - e.arg;
            sout_ = static_cast<int>(cmd_ >> n & 1u);
            refresh(SpiSignal::kSout, 0);
            break;
        }
        case Step::kSample: {
            const PinName sin = pin_of(SpiSignal::kSin, 0);
            // With no pin muxed to SIN the bit reads 0.
            const uint32_t level = sin == NC ? 0u : (soc().host.pin_level(sin) != 0 ? 1u : 0u);
            const unsigned n = lsb_first ? e.arg : size_ - 1 - e.arg;
            shift_in_ |= level << n;
            break;
        }
        case Step::kDone:
            receive(shift_in_);
            // EOQF makes running() false, so the kNext step that follows starts nothing even if
            // words are queued.
            if ((cmd_ & kEoq) != 0) {
                set(sr_, value(sr_) | kEoqf);  // the queue stops after this frame
            }
            update_irq();
            break;
        case Step::kNext:
            busy_ = false;
            if (master() && running() && tx_.count > 0) {
                // The next frame counts from the cycle of this event, not from the current time,
                // so frames keep their spacing even when advance() is called late.
                start_frame(e.cycle);
            }
            break;
    }
}

// Serves both modes. TCF is set even for a lost frame, since the transfer itself did complete.
void Dspi::receive(uint32_t data) {
    if (rx_.count >= rx_depth()) {
        set(sr_, value(sr_) | kRfof);  // the frame is lost (ROOE only picks which copy)
    } else {
        rx_.push(data);
    }
    set(sr_, value(sr_) | kTcf);
}

// The time is worked out from the cycle at each call, so the remaining steps follow the bus
// counter when it is retimed.
mcu::Picos Dspi::next_event() const {
    return done_ < events_.size() ? soc().bus_cycles().time_of(events_[done_].cycle) : kNever;
}

void Dspi::advance(mcu::Picos now) {
    while (done_ < events_.size() && soc().bus_cycles().time_of(events_[done_].cycle) <= now) {
        // The event is copied and done_ moved on first, because a kNext step may clear events_ and
        // set done_ back to 0 for the new frame. The loop then goes on with that frame's steps if
        // they are due too.
        const Event e = events_[done_++];
        do_event(e);  // may start the next frame, replacing events_
    }
}

// ---- slave -------------------------------------------------------------------------------

void Dspi::slave_load() {
    ctar_ = value(ctar0_);  // CTAR0_SLAVE
    // A slave's size field has five bits, one more than a master's, giving frames of up to 32
    // bits.
    size_ = (ctar_ >> 27 & 0x1Fu) + 1;
    if (tx_.count > 0) {
        cmd_ = tx_.pop();
    } else {
        // An empty queue sends zeros; the frame is still received as usual.
        cmd_ = 0;
        set(sr_, value(sr_) | kTfuf);  // the master clocks a frame nobody queued
    }
    sent_ = 0;
    sampled_ = 0;
    shift_in_ = 0;
    update_irq();
}

void Dspi::slave_output_next() {
    // All bits sampled while the clock goes on means SS was held for another frame. With CPHA 0
    // the trailing edge of the last bit gets here, and puts out the next frame's first bit.
    if (sampled_ == size_) {
        slave_load();  // the next frame of a continuous selection
    }
    if (sent_ < size_) {
        sout_ = static_cast<int>(cmd_ >> (size_ - 1 - sent_) & 1u);
        ++sent_;
        refresh(SpiSignal::kSout, 0);
    }
}

void Dspi::slave_sample(int level) {
    if (sampled_ == size_) {
        slave_load();
    }
    // Bits enter from the right, most significant first: 1, 0, 1, 1 gives 0xB.
    shift_in_ = shift_in_ << 1 | (level != 0 ? 1u : 0u);
    // The word is delivered on its last sampling edge, without waiting for SS to be released.
    if (++sampled_ == size_) {
        receive(shift_in_);
        set(tcr_, value(tcr_) + 0x10000u);
        update_irq();
    }
}

void Dspi::pin_changed(PinName pin, unsigned mux, int level) {
    const SpiPin* s = spi_signal_at(pin, mux);
    if (s == nullptr || s->spi != instance_ || master() || !running()) {
        return;
    }
    const uint32_t ctar = value(ctar0_);
    const int cpol = static_cast<int>(ctar >> 26 & 1u);
    const bool cpha = (ctar >> 25 & 1u) != 0;
    // Only PCS0 acts as the slave's select input.
    if (s->signal == SpiSignal::kPcs && s->index == 0) {
        const bool asserted = level == 0;  // SS is active low
        if (asserted == ss_) {
            return;
        }
        ss_ = asserted;
        if (asserted) {
            // Loading starts a fresh frame, so the bits of one cut short by an early release of SS
            // are discarded.
            slave_load();
            if (!cpha) {
                slave_output_next();  // the first bit is out before the first edge
            }
        }
        // output_at() drives SOUT only while ss_ is set, so the pin must be recomputed on release
        // as well as on selection.
        refresh(SpiSignal::kSout, 0);
    } else if (s->signal == SpiSignal::kSck) {
        if (level == sck_in_) {
            return;
        }
        // Followed even while not selected, so that the first edge after selection is compared
        // with the true level.
        sck_in_ = level;
        if (!ss_) {
            return;
        }
        const bool leading = level != cpol;
        const PinName sin = pin_of(SpiSignal::kSin, 0);
        const int in = sin == NC ? 0 : soc().host.pin_level(sin);
        // CPHA 0 samples on the leading edge and shifts on the trailing one; CPHA 1 does the
        // opposite. With CPOL 1 and CPHA 0, a fall to 0 leaves the idle level, so it is leading
        // and samples.
        if (leading == !cpha) {
            slave_sample(in);
        } else {
            slave_output_next();
        }
    }
}

// ---- pins and flags ----------------------------------------------------------------------

int Dspi::output_at(PinName pin, unsigned mux) const {
    const SpiPin* s = spi_signal_at(pin, mux);
    if (s == nullptr || s->spi != instance_ || !enabled()) {
        // A disabled module lets go of its pins, so update_pin() falls back to their pulls.
        return -1;
    }
    if (!master()) {
        // An unselected slave leaves SOUT undriven, so that several slaves can share the line.
        return s->signal == SpiSignal::kSout && ss_ ? sout_ : -1;
    }
    switch (s->signal) {
        case SpiSignal::kSck:
            return sck_;
        case SpiSignal::kSout:
            return sout_;
        case SpiSignal::kPcs: {
            if (s->index >= pcs_count_) {
                return -1;
            }
            // PCSIS holds each select's inactive level, and asserting it gives the opposite: a 1
            // there makes the select active low.
            const int inactive = static_cast<int>(value(mcr_) >> (16 + s->index) & 1u);
            return (pcs_active_ >> s->index & 1u) != 0 ? inactive ^ 1 : inactive;
        }
        default:
            return -1;
    }
}

// Searched at each use because software can move a signal to another pin at any time. The first
// match in the table is returned.
PinName Dspi::pin_of(SpiSignal signal, unsigned index) const {
    for (const SpiPin* s = spi_pins_begin(); s != spi_pins_end(); ++s) {
        if (s->spi == instance_ && s->signal == signal && s->index == index &&
            soc().port[s->pin / 32]->mux(s->pin % 32) == s->mux) {
            return s->pin;
        }
    }
    return NC;
}

// Unlike pin_of(), this goes through every matching pin, since a signal may be muxed to more than
// one. For PCS the index is ignored, as one step can change several selects.
void Dspi::refresh(SpiSignal signal, unsigned index) {
    for (const SpiPin* s = spi_pins_begin(); s != spi_pins_end(); ++s) {
        if (s->spi == instance_ && s->signal == signal &&
            (signal == SpiSignal::kPcs || s->index == index) &&
            soc().port[s->pin / 32]->mux(s->pin % 32) == s->mux) {
            soc().update_pin(s->pin);
        }
    }
}

void Dspi::refresh_all() {
    refresh(SpiSignal::kSck, 0);
    refresh(SpiSignal::kSout, 0);
    refresh(SpiSignal::kPcs, 0);
}

// TFFF and RFDF with their DIRS bits request the DMA instead of the interrupt (SPI0 has a slot
// for each, SPI1 and SPI2 one for both). The flags follow the FIFOs, so the eDMA's writes of
// PUSHR (until the TX FIFO is full) and reads of POPR (until the RX FIFO is empty) end the
// requests, as the acknowledge does on the chip.
void Dspi::update_irq() {
    const uint32_t rser = value(rser_);
    const uint32_t raised = sr_read(0, value(sr_)) & rser & kFlags;
    const bool tx_dma = (raised & kTfff) != 0 && (rser & kTfffDirs) != 0;
    const bool rx_dma = (raised & kRfdf) != 0 && (rser & kRfdfDirs) != 0;
    // With a shared slot the two conditions must go out as one level; in separate calls the second
    // would overwrite the first.
    if (dma_source::spi_tx(instance_) == dma_source::spi_rx(instance_)) {
        soc().dma_request(dma_source::spi_tx(instance_), tx_dma || rx_dma);
    } else {
        soc().dma_request(dma_source::spi_tx(instance_), tx_dma);
        soc().dma_request(dma_source::spi_rx(instance_), rx_dma);
    }
    // A flag routed to the DMA must not interrupt as well. With TFFF_RE, TFFF_DIRS and RFDF_RE
    // set, room in the TX FIFO requests the DMA while a received word raises the interrupt.
    const uint32_t dma = (tx_dma ? kTfff : 0) | (rx_dma ? kRfdf : 0);
    const bool on = (raised & ~dma) != 0;
    if (on != irq_on_) {
        irq_on_ = on;
        soc().host.set_irq(irq_, on);
    }
}

}  // namespace k66f
