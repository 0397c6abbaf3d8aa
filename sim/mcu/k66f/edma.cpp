/*
 * Models the eDMA as a state machine driven by simulated time: a request wakes the idle engine,
 * which then arbitrates, activates a channel, moves its data one access at a time and retires the
 * minor loop, before arbitrating again. Register slots hold the architectural state, while work_
 * holds the running minor loop's private copy, which reaches the TCD only in retire(). The time
 * at_ belongs to the next step, and advance() runs the steps that are due, so register accesses
 * call it before they touch the table. The write hooks and the DMAMUX input feed wake(), which
 * acts only on an idle, unhalted engine; a busy one finds new requests at its next arbitration.
 */
#include "edma.h"

#include <string>

#include "soc.h"

namespace k66f {

namespace {
// CR
constexpr uint32_t kEdbg = 1u << 1;
constexpr uint32_t kErca = 1u << 2;
constexpr uint32_t kErga = 1u << 3;
constexpr uint32_t kHoe = 1u << 4;
constexpr uint32_t kHalt = 1u << 5;
constexpr uint32_t kClm = 1u << 6;
constexpr uint32_t kEmlm = 1u << 7;
constexpr uint32_t kGrp0pri = 1u << 8;
constexpr uint32_t kGrp1pri = 1u << 10;
constexpr uint32_t kEcx = 1u << 16;
constexpr uint32_t kCx = 1u << 17;
constexpr uint32_t kCrActive = 1u << 31;
// ES
constexpr uint32_t kDbe = 1u << 0;
constexpr uint32_t kSbe = 1u << 1;
constexpr uint32_t kSge = 1u << 2;
constexpr uint32_t kNce = 1u << 3;
constexpr uint32_t kDoe = 1u << 4;
constexpr uint32_t kDae = 1u << 5;
constexpr uint32_t kSoe = 1u << 6;
constexpr uint32_t kSae = 1u << 7;
constexpr uint32_t kCpe = 1u << 14;
constexpr uint32_t kGpe = 1u << 15;
constexpr uint32_t kEsEcx = 1u << 16;
constexpr uint32_t kVld = 1u << 31;
// The write-only helpers (CEEI ... CINT)
constexpr uint32_t kNop = 1u << 7;
constexpr uint32_t kAll = 1u << 6;
// DCHPRIn
constexpr uint32_t kEcp = 1u << 7;
constexpr uint32_t kGrppri = 3u << 4;
// TCDn_NBYTES with EMLM
constexpr uint32_t kSmloe = 1u << 31;
constexpr uint32_t kDmloe = 1u << 30;
// TCDn_CITER / BITER
constexpr uint32_t kElink = 1u << 15;
// TCDn_CSR
constexpr uint32_t kStart = 1u << 0;
constexpr uint32_t kIntmajor = 1u << 1;
constexpr uint32_t kInthalf = 1u << 2;
constexpr uint32_t kDreq = 1u << 3;
constexpr uint32_t kEsg = 1u << 4;
constexpr uint32_t kMajorelink = 1u << 5;
constexpr uint32_t kActive = 1u << 6;
constexpr uint32_t kDone = 1u << 7;

// Bytes per access of an ATTR SSIZE/DSIZE code; 0 for the reserved codes.
uint32_t size_of(uint32_t code) {
    // The result is also used as a divisor and an alignment mask, so callers must test for 0
    // before using it.
    switch (code) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        case 4:
            return 16;  // a 16-byte burst of four words
        case 5:
            return 32;  // a 32-byte burst of eight words
        default:
            return 0;
    }
}

// addr + off, where only the low bits `mask` may change (SMOD/DMOD: a circular buffer).
uint32_t step_address(uint32_t addr, int32_t off, uint32_t mask) {
    // The unsigned sum wraps, which makes negative offsets work. With SMOD 5 the mask is 0x1F, so
    // 0x1000001C plus 4 gives 0x10000020, of which only the low five bits are kept: the address
    // returns to 0x10000000.
    const uint32_t next = addr + static_cast<uint32_t>(off);
    return mask == 0 ? next : (addr & ~mask) | (next & mask);
}

// The loop count in a CITER or BITER value. With ELINK set, bits 9 to 13 hold the linked channel
// and only nine bits are left for the count: 0x8A03 means 3 loops and a link to channel 5.
uint32_t count_of(uint32_t iter) {
    return (iter & kElink) != 0 ? iter & 0x1FFu : iter & 0x7FFFu;
}

// The order matters: the index is both the byte offset from 0x018 and the `which` that
// helper_written() switches on.
const char* const kHelperNames[8] = {"CEEI", "SEEI", "CERQ", "SERQ",
                                     "CDNE", "SSRT", "CERR", "CINT"};
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"CR", {{"CX", 17}, {"ECX", 16}, {"GRP1PRI", 10}, {"GRP0PRI", 8}, {"EMLM", 7}, {"CLM", 6}, {"HALT", 5}, {"HOE", 4}, {"ERGA", 3},
            {"ERCA", 2}, {"EDBG", 1}}},
    {"ES", {{"VLD", 31}, {"ECX", 16}, {"GPE", 15}, {"CPE", 14}, {"ERRCHN", 12, 8}, {"SAE", 7}, {"SOE", 6}, {"DAE", 5}, {"DOE", 4},
            {"NCE", 3}, {"SGE", 2}, {"SBE", 1}, {"DBE", 0}}},
    {"DCHPRI#", {{"ECP", 7}, {"DPA", 6}, {"GRPPRI", 5, 4}, {"CHPRI", 3, 0}}},
    {"TCD#_ATTR", {{"SMOD", 15, 11}, {"SSIZE", 10, 8}, {"DMOD", 7, 3}, {"DSIZE", 2, 0}}},
    {"TCD#_CITER_ELINKNO", {{"ELINK", 15}, {"CITER", 14, 0}}},
    {"TCD#_CSR", {{"BWC", 15, 14}, {"MAJORLINKCH", 12, 8}, {"DONE", 7}, {"ACTIVE", 6}, {"MAJORELINK", 5}, {"ESG", 4}, {"DREQ", 3},
                  {"INTHALF", 2}, {"INTMAJOR", 1}, {"START", 0}}},
    {"TCD#_BITER_ELINKNO", {{"ELINK", 15}, {"BITER", 14, 0}}},
};
// clang-format on
}  // namespace

Edma::Edma(Soc& soc) : RegisterModel(soc, "DMA", kBase, 0x2000, gates::kDma) {
    // CR's ACTIVE bit is left out of the writable bits because cr_read() derives it from the
    // phase. The reset value sets GRP1PRI alone, so the two groups start with different
    // priorities, as configuration_errors() demands.
    cr_ =
        add({0x000, "CR", 4, kGrp1pri,
             kEdbg | kErca | kErga | kHoe | kHalt | kClm | kEmlm | kGrp0pri | kGrp1pri | kEcx | kCx,
             0, &Edma::cr_read, &Edma::cr_written});
    unmodelled(cr_, kErca, "ERCA", "round-robin channel arbitration");
    unmodelled(cr_, kErga, "ERGA", "round-robin group arbitration");
    unmodelled(cr_, kClm, "CLM", "continuous link mode");
    es_ = add({0x004, "ES", 4, 0, 0, 0, &Edma::es_read});
    erq_ = add({0x00C, "ERQ", 4, 0, 0xFFFFFFFFu, 0, nullptr, &Edma::erq_written});
    eei_ = add({0x014, "EEI", 4, 0, 0xFFFFFFFFu, 0, nullptr, &Edma::irq_reg_written});
    for (unsigned i = 0; i < 8; ++i) {
        add({0x018 + i, kHelperNames[i], 1, 0, 0, 0, nullptr, &Edma::helper_written, i});
    }
    int_ = add({0x024, "INT", 4, 0, 0, 0xFFFFFFFFu, nullptr, &Edma::irq_reg_written});
    err_ = add({0x02C, "ERR", 4, 0, 0, 0xFFFFFFFFu, nullptr, &Edma::irq_reg_written});
    add({0x034, "HRS", 4, 0, 0, 0, &Edma::hrs_read});
    // Asynchronous requests in stop modes: the emulated chip has no stop mode to use them in.
    add({0x044, "EARS", 4, 0, 0xFFFFFFFFu});
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        // Four 8-bit registers to a word, in reverse: DCHPRI3 at 0x100, DCHPRI0 at 0x103.
        const uint32_t offset = 0x100 + (ch & ~3u) + (3 - (ch & 3u));
        // The offset formula puts channel 5 at 0x100 + 4 + 2 = 0x106. The mask 0xCF leaves out
        // GRPPRI, which dchpri_read() fills in from CR, and the reset priority is the channel's
        // number within its group, so no two channels of a group start out equal.
        dchpri_[ch] = add({offset, "DCHPRI" + std::to_string(ch), 1, ch & 0xFu, 0xCFu, 0,
                           &Edma::dchpri_read, nullptr, ch});
        unmodelled(dchpri_[ch], kEcp, "ECP", "channel preemption");
    }
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        const uint32_t b = 0x1000 + 0x20 * ch;
        const std::string t = "TCD" + std::to_string(ch) + "_";
        TcdSlots& s = tcd_[ch];
        s.saddr = add({b + 0x00, t + "SADDR", 4, 0, 0xFFFFFFFFu});
        s.soff = add({b + 0x04, t + "SOFF", 2, 0, 0xFFFFu});
        s.attr = add({b + 0x06, t + "ATTR", 2, 0, 0xFFFFu});
        s.nbytes = add({b + 0x08, t + "NBYTES_MLNO", 4, 0, 0xFFFFFFFFu});
        s.slast = add({b + 0x0C, t + "SLAST", 4, 0, 0xFFFFFFFFu});
        s.daddr = add({b + 0x10, t + "DADDR", 4, 0, 0xFFFFFFFFu});
        s.doff = add({b + 0x14, t + "DOFF", 2, 0, 0xFFFFu});
        s.citer = add({b + 0x16, t + "CITER_ELINKNO", 2, 0, 0xFFFFu});
        s.dlast_sga = add({b + 0x18, t + "DLASTSGA", 4, 0, 0xFFFFFFFFu});
        // ACTIVE is kept out of the writable bits: only the engine sets and clears it.
        s.csr = add(
            {b + 0x1C, t + "CSR", 2, 0, 0xFFFFu & ~kActive, 0, nullptr, &Edma::csr_written, ch});
        s.biter = add({b + 0x1E, t + "BITER_ELINKNO", 2, 0, 0xFFFFu});
    }
    name_fields(kFields);
}

// Puts the engine back to idle and drops whatever minor loop was running, without writing its
// progress back.
void Edma::reset() {
    RegisterModel::reset();
    hw_ = 0;
    phase_ = Phase::kIdle;
    at_ = 0;
    idle_since_ = soc().host.now();
    work_ = Work{};
    stepping_ = false;
    // Each line is driven low whatever irq_ held, so that the cached levels and the host's agree
    // afterwards; update_irqs() reports only differences from this cache.
    for (int n = 0; n <= kErrorIrq; ++n) {
        irq_[n] = false;
        soc().host.set_irq(n, false);
    }
}

// ---- requests and arbitration -------------------------------------------------------------------

bool Edma::hardware_requesting(unsigned ch) const {
    // ERQ gates the level from the DMAMUX here, so a request that arrives while its ERQ bit is
    // clear stays in hw_ and counts as soon as the bit is set.
    return ((value(erq_) & hw_) >> ch & 1u) != 0;
}

bool Edma::requesting(unsigned ch) const {
    // START bypasses ERQ: software starts and channel links run even with hardware requests
    // disabled.
    return hardware_requesting(ch) || (value(tcd_[ch].csr) & kStart) != 0;
}

// Fixed priority: the group with the higher GRPnPRI, then the higher CHPRI.
int Edma::arbitrate() const {
    const uint32_t cr = value(cr_);
    const unsigned group_pri[2] = {(cr & kGrp0pri) != 0 ? 1u : 0u, (cr & kGrp1pri) != 0 ? 1u : 0u};
    int best = -1;
    unsigned best_key = 0;
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        if (!requesting(ch)) {
            continue;
        }
        // The group priority outweighs any CHPRI because CHPRI is at most 15. With GRP1PRI set and
        // GRP0PRI clear, channel 20 at CHPRI 4 has key 20 and beats channel 15 at CHPRI 15, whose
        // key is 15.
        const unsigned key = group_pri[ch / 16] * 16 + (value(dchpri_[ch]) & 0xFu);
        // The comparison is strict, so on equal keys the lower channel number wins; activate()
        // then reports the equal priorities as a configuration error.
        if (best < 0 || key > best_key) {
            best = static_cast<int>(ch);
            best_key = key;
        }
    }
    return best;
}

// Moves an idle engine to arbitration if some channel wants service. It does not pick the channel:
// that waits for the step at at_, so requests arriving by then compete on priority, not on order
// of arrival.
void Edma::wake(mcu::Picos t) {
    if (phase_ != Phase::kIdle || (value(cr_) & kHalt) != 0) {
        return;
    }
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        if (requesting(ch)) {
            phase_ = Phase::kArbitrate;
            // A request may carry a time before the engine last went idle; the later of the two is
            // used so that the new work does not overlap the old.
            at_ = std::max(t, idle_since_);
            // The host must hear of this because next_event() has just changed from kNever to a
            // real time.
            soc().host.events_changed();
            return;
        }
    }
}

void Edma::hardware_request(unsigned ch, bool asserted, mcu::Picos t) {
    const uint32_t bit = 1u << ch;
    hw_ = asserted ? hw_ | bit : hw_ & ~bit;
    // Dropping a request needs no wake. If it was the only one and arbitration is already planned,
    // arbitrate() finds nothing and the engine goes idle again.
    if (asserted) {
        wake(t);
    }
}

// Used for links from retire(), which has already set the phase to kArbitrate, so no wake() is
// needed for the START bit to be seen.
void Edma::start_channel(unsigned ch) {
    set(tcd_[ch].csr, value(tcd_[ch].csr) | kStart);
}

// ---- the engine ---------------------------------------------------------------------------------

mcu::Picos Edma::core_cycles(unsigned n) const {
    const uint32_t hz = soc().clocks().core;
    // A core clock of 0 Hz gives a duration of 0 instead of passing a zero rate on.
    return hz == 0 ? 0 : picos_of_cycles(n, hz);
}

mcu::Picos Edma::access_time(uint32_t address, unsigned size) const {
    // Accesses wider than a word are charged per word: a 16-byte burst is four beats, so 8 bus
    // clocks on a peripheral and 4 core clocks in memory. Bytes and halfwords cost one whole beat.
    const unsigned beats = size > 4 ? size / 4 : 1;
    if (address >= 0x40000000u && address < 0x60000000u) {
        const uint32_t bus = soc().clocks().bus;
        return bus == 0 ? 0 : picos_of_cycles(uint64_t{beats} * kPeripheralBusCycles, bus);
    }
    return core_cycles(beats * kMemoryCycles);
}

uint32_t Edma::bwc_stall_cycles() const {
    // The setting is read from the live CSR after each access, so a change of BWC during a minor
    // loop takes effect at the next access.
    const uint32_t bwc = value(tcd_[work_.ch].csr) >> 14 & 3u;
    return bwc == 2 ? 4 : (bwc == 3 ? 8 : 0);
}

mcu::Picos Edma::next_event() const {
    return phase_ == Phase::kIdle ? kNever : at_;
}

void Edma::advance(mcu::Picos now) {
    // The engine may read or write its own registers through the bus, which leads back through
    // read() or write(). Without this guard a step would start inside another that is still using
    // work_.
    if (stepping_) {
        return;  // an access of the engine's own came back here
    }
    stepping_ = true;
    // One call may run many steps, across several minor loops and channels, until the next one
    // lies beyond `now`. Each step moves at_ itself.
    while (phase_ != Phase::kIdle && at_ <= now) {
        step();
    }
    stepping_ = false;
}

mcu::Access Edma::read(uint32_t offset, unsigned size, uint32_t& value) {
    // Catching up first lets the access see flags, addresses and counts as they stand now; in
    // write() it also keeps a new value from affecting steps that were due earlier.
    advance(soc().host.now());
    return RegisterModel::read(offset, size, value);
}

mcu::Access Edma::write(uint32_t offset, unsigned size, uint32_t value) {
    advance(soc().host.now());
    return RegisterModel::write(offset, size, value);
}

void Edma::step() {
    if (!gate_open()) {
        unmodelled_feature("SIM.SCGC7.DMA", "the eDMA's clock gated off while a channel runs");
        phase_ = Phase::kIdle;
        return;
    }
    switch (phase_) {
        case Phase::kArbitrate: {
            // HALT is tested only here, so a minor loop already running goes on to its end and no
            // new one starts.
            const int ch = (value(cr_) & kHalt) != 0 ? -1 : arbitrate();
            if (ch < 0) {
                phase_ = Phase::kIdle;
                // Remembered so that wake() does not plan an arbitration before this moment.
                idle_since_ = at_;
                return;
            }
            activate(static_cast<unsigned>(ch));
            break;
        }
        case Phase::kTransfer:
            transfer();
            break;
        case Phase::kRetire:
            retire();
            break;
        case Phase::kIdle:
            break;
    }
}

// Collects the ES bits for all the faults it finds rather than stopping at the first. The result
// is 0 if the channel may run.
uint32_t Edma::configuration_errors(unsigned ch) const {
    const TcdSlots& s = tcd_[ch];
    const uint32_t attr = value(s.attr);
    const uint32_t ssize = size_of(attr >> 8 & 7u);
    const uint32_t dsize = size_of(attr & 7u);
    uint32_t es = 0;
    // The reserved size is tested first, which also keeps the remainder from dividing by zero.
    if (ssize == 0 || value(s.saddr) % ssize != 0) {
        es |= kSae;
    }
    // Sizes are powers of two, so masking the raw 16-bit offset works for negative values too: -4
    // is stored as 0xFFFC, whose low two bits are clear, and fits a 4-byte size.
    if (ssize != 0 && (value(s.soff) & (ssize - 1)) != 0) {
        es |= kSoe;
    }
    if (dsize == 0 || value(s.daddr) % dsize != 0) {
        es |= kDae;
    }
    if (dsize != 0 && (value(s.doff) & (dsize - 1)) != 0) {
        es |= kDoe;
    }
    const uint32_t nbytes = value(s.nbytes);
    uint32_t minor = nbytes;
    if ((value(cr_) & kEmlm) != 0) {
        // With either minor-loop offset enabled, the offset takes up bits 10 to 29 and NBYTES
        // shrinks to ten bits, at most 1023.
        minor = (nbytes & (kSmloe | kDmloe)) != 0 ? nbytes & 0x3FFu : nbytes & 0x3FFFFFFFu;
    }
    const uint32_t citer = value(s.citer);
    // NBYTES must be a multiple of both sizes, because transfer() counts down by whole accesses
    // and ends when exactly zero bytes remain to be written.
    if ((ssize != 0 && minor % ssize != 0) || (dsize != 0 && minor % dsize != 0) ||
        count_of(citer) == 0 || (citer & kElink) != (value(s.biter) & kElink)) {
        es |= kNce;
    }
    // Fixed arbitration needs distinct group priorities and distinct channel priorities
    // within the group.
    const uint32_t cr = value(cr_);
    if (((cr & kGrp0pri) != 0) == ((cr & kGrp1pri) != 0)) {
        es |= kGpe;
    }
    const unsigned group = ch / 16 * 16;
    // All sixteen channels of the group are compared, including those that request nothing, so an
    // unused channel with the same CHPRI still stops this one.
    for (unsigned other = group; other < group + 16; ++other) {
        if (other != ch && (value(dchpri_[other]) & 0xFu) == (value(dchpri_[ch]) & 0xFu)) {
            es |= kCpe;
        }
    }
    return es;
}

// Takes the chosen channel from request to first planned access: updates its CSR, checks its TCD,
// then copies the working values into work_. The activation time is charged even when the check
// fails.
void Edma::activate(unsigned ch) {
    const TcdSlots& s = tcd_[ch];
    const uint32_t csr = value(s.csr);
    // START takes precedence over a hardware request pending at the same time. Such a loop is not
    // counted as requested, so the DMAMUX gets no acknowledgement for it and the hardware request
    // remains to be served.
    if ((csr & kStart) == 0) {
        soc().dmamux.serviced(ch, at_);  // a triggered channel waits for its next trigger
    }
    set(s.csr, (csr & ~(kStart | kDone)) | kActive);
    const uint32_t errors = configuration_errors(ch);
    at_ += core_cycles(kActivationCycles);
    if (errors != 0) {
        error(ch, errors);
        return;  // the next arbitration follows
    }
    const uint32_t attr = value(s.attr);
    uint32_t minor = value(s.nbytes);
    if ((value(cr_) & kEmlm) != 0) {
        minor &= (minor & (kSmloe | kDmloe)) != 0 ? 0x3FFu : 0x3FFFFFFFu;
    }
    if (minor == 0) {
        unmodelled_feature("DMA.TCD" + std::to_string(ch) + "_NBYTES_MLNO.NBYTES",
                           "a minor loop of 4 GB (NBYTES 0)");
        phase_ = Phase::kIdle;
        return;
    }
    Work w;
    w.ch = ch;
    w.requested = (csr & kStart) == 0;
    w.saddr = value(s.saddr);
    w.daddr = value(s.daddr);
    w.ssize = size_of(attr >> 8 & 7u);
    w.dsize = size_of(attr & 7u);
    // The cast sign-extends the 16-bit register: 0xFFFC becomes -4.
    w.soff = static_cast<int16_t>(value(s.soff));
    w.doff = static_cast<int16_t>(value(s.doff));
    const uint32_t smod = attr >> 11 & 0x1Fu;
    const uint32_t dmod = attr >> 3 & 0x1Fu;
    w.smask = smod == 0 ? 0 : (1u << smod) - 1;
    w.dmask = dmod == 0 ? 0 : (1u << dmod) - 1;
    w.to_read = minor;
    w.to_write = minor;
    work_ = w;
    phase_ = Phase::kTransfer;
    at_ += access_time(work_.saddr, work_.ssize);
}

// Performs the one access planned for at_, then plans the next. The phase stays kTransfer until
// the last write is done or an error or cancel ends the loop.
void Edma::transfer() {
    Work& w = work_;
    if (!w.write_next) {
        // Bursts go over the bus as words, and the bytes are buffered lowest address first, so
        // reads and writes of different sizes still keep the byte order.
        const unsigned beat = w.ssize > 4 ? 4 : w.ssize;
        for (unsigned done = 0; done < w.ssize; done += beat) {
            uint32_t v = 0;
            if (soc().host.bus_read(w.saddr + done, beat, v) != mcu::Access::kOk) {
                // A failed access gives up the minor loop. The TCD's addresses and CITER keep
                // their values from before the loop, since only retire() writes them back,
                // although data already written stays written.
                error(w.ch, kSbe);
                phase_ = Phase::kArbitrate;
                return;
            }
            for (unsigned i = 0; i < beat; ++i) {
                w.buffer[w.buffered++] = static_cast<uint8_t>(v >> (8 * i));
            }
        }
        w.saddr = step_address(w.saddr, w.soff, w.smask);
        w.to_read -= w.ssize;
    } else {
        const unsigned beat = w.dsize > 4 ? 4 : w.dsize;
        for (unsigned done = 0; done < w.dsize; done += beat) {
            uint32_t v = 0;
            for (unsigned i = 0; i < beat; ++i) {
                v |= uint32_t{w.buffer[done + i]} << (8 * i);
            }
            if (soc().host.bus_write(w.daddr + done, beat, v) != mcu::Access::kOk) {
                error(w.ch, kDbe);
                phase_ = Phase::kArbitrate;
                return;
            }
        }
        // Moves the unwritten bytes to the front, where the next write expects them. With SSIZE 4
        // and DSIZE 1, a single read is drained by four writes, with this shift after each.
        std::copy(w.buffer.begin() + w.dsize, w.buffer.begin() + w.buffered, w.buffer.begin());
        w.buffered -= w.dsize;
        w.daddr = step_address(w.daddr, w.doff, w.dmask);
        w.to_write -= w.dsize;
    }
    const mcu::Picos stall = core_cycles(bwc_stall_cycles());
    // A cancelled loop stops only after a write that empties the buffer, so no bytes already read
    // are lost.
    if (w.to_write == 0 || (w.cancel && w.write_next && w.buffered == 0)) {
        phase_ = Phase::kRetire;
        at_ += stall + core_cycles(kRetireCycles);
        return;
    }
    // Writes go first whenever enough bytes are buffered. SSIZE 1 with DSIZE 4 gives four reads
    // and then one write. As reading resumes only below DSIZE, the 32-byte buffer cannot overflow.
    w.write_next = w.buffered >= w.dsize;
    at_ += stall + (w.write_next ? access_time(w.daddr, w.dsize) : access_time(w.saddr, w.ssize));
}

// The end of a minor loop: the TCD written back, the major loop counted, links and interrupts.
void Edma::retire() {
    const unsigned ch = work_.ch;
    const TcdSlots& s = tcd_[ch];
    uint32_t saddr = work_.saddr;
    uint32_t daddr = work_.daddr;
    const uint32_t nbytes = value(s.nbytes);
    if ((value(cr_) & kEmlm) != 0 && (nbytes & (kSmloe | kDmloe)) != 0) {
        // MLOFF, bits 29-10, signed.
        const uint32_t mloff = static_cast<uint32_t>(static_cast<int32_t>(nbytes << 2) >> 12);
        saddr += (nbytes & kSmloe) != 0 ? mloff : 0;
        daddr += (nbytes & kDmloe) != 0 ? mloff : 0;
    }
    const uint32_t citer = value(s.citer);
    const uint32_t biter = value(s.biter);
    const uint32_t csr = value(s.csr);
    const uint32_t count = count_of(citer) - 1;
    const uint32_t count_mask = (citer & kElink) != 0 ? 0x1FFu : 0x7FFFu;
    // The count compared is the one after this loop: with BITER 8, the flag rises when the fourth
    // loop ends and 4 remain.
    if ((csr & kInthalf) != 0 && count == count_of(biter) >> 1) {
        set(int_, value(int_) | 1u << ch);
    }
    // Set before the links and the scatter-gather load, so that a START bit either of them leaves
    // behind is met by the coming arbitration.
    phase_ = Phase::kArbitrate;
    if (count != 0) {
        set(s.saddr, saddr);
        set(s.daddr, daddr);
        set(s.citer, (citer & ~count_mask) | count);
        set(s.csr, csr & ~kActive);
        // The minor link is taken only while loops remain; at the end of the major loop MAJORELINK
        // decides instead.
        if ((citer & kElink) != 0) {
            start_channel(citer >> 9 & 0x1Fu);  // the minor loop's channel link
        }
    } else {
        // The major loop is done: CITER reloads from BITER, the addresses move by SLAST and
        // DLAST (DLAST_SGA is the next TCD's address with ESG).
        set(s.saddr, saddr + value(s.slast));
        set(s.daddr, (csr & kEsg) != 0 ? daddr : daddr + value(s.dlast_sga));
        set(s.citer, biter);
        set(s.csr, (csr & ~kActive) | kDone);
        if ((csr & kIntmajor) != 0) {
            set(int_, value(int_) | 1u << ch);
        }
        if ((csr & kDreq) != 0) {
            set(erq_, value(erq_) & ~(1u << ch));
        }
        // The load comes after DONE and the reloaded values are stored, because it overwrites the
        // whole TCD, and before the major link, so a channel linked to itself keeps its START bit
        // in the new TCD. The link itself uses the CSR read before the load.
        if ((csr & kEsg) != 0) {
            finish_major_loop(ch);
        }
        if ((csr & kMajorelink) != 0) {
            start_channel(csr >> 8 & 0x1Fu);
        }
    }
    // The cancel bits clear themselves once the loop has stopped. ECX also records the stop as an
    // error, where CX leaves no trace in ES or ERR.
    if (work_.cancel) {
        set(cr_, value(cr_) & ~(kCx | kEcx));
        if (work_.cancel_error) {
            error(ch, kEsEcx);
        }
    }
    // Worked out before work_ is cleared. A cancelled loop is not acknowledged, nor is one begun
    // by START or a link.
    const bool acknowledge = work_.requested && !work_.cancel;
    work_ = Work{};
    update_irqs();
    if (acknowledge) {
        soc().dmamux.acknowledge(ch, at_);  // the request was served: the source may drop it
    }
}

// Scatter-gather: the next TCD, eight words at DLAST_SGA, replaces the channel's.
void Edma::finish_major_loop(unsigned ch) {
    const TcdSlots& s = tcd_[ch];
    const uint32_t from = value(s.dlast_sga);
    // The descriptor must lie on a 32-byte boundary; otherwise the old TCD stays in place and SGE
    // is reported.
    if (from % 32 != 0) {
        error(ch, kSge);
        return;
    }
    // All eight words are read before any register changes, so a bus error part way leaves the old
    // TCD whole. The 16-bit registers come in pairs, the lower address in the low half: word 1
    // holds SOFF and then ATTR.
    uint32_t words[8];
    for (unsigned i = 0; i < 8; ++i) {
        if (soc().host.bus_read(from + 4 * i, 4, words[i]) != mcu::Access::kOk) {
            error(ch, kSbe);
            return;
        }
    }
    at_ += core_cycles(8 * kMemoryCycles);
    set(s.saddr, words[0]);
    set(s.soff, words[1] & 0xFFFFu);
    set(s.attr, words[1] >> 16);
    set(s.nbytes, words[2]);
    set(s.slast, words[3]);
    set(s.daddr, words[4]);
    set(s.doff, words[5] & 0xFFFFu);
    set(s.citer, words[5] >> 16);
    set(s.dlast_sga, words[6]);
    set(s.csr, words[7] & 0xFFFFu & ~kActive);
    set(s.biter, words[7] >> 16);
}

// Records a fault and stops the channel, but leaves the phase to the caller. ES keeps only the
// latest error, with the channel from bit 8 up: a count error (NCE) on channel 5 stores 0x508. ERR
// gathers a bit per channel until cleared.
void Edma::error(unsigned ch, uint32_t es_bits) {
    if (work_.cancel && es_bits != kEsEcx) {
        set(cr_, value(cr_) & ~(kCx | kEcx));  // the channel a cancel was for has stopped
        work_.cancel = false;
    }
    set(es_, es_bits | ch << 8);
    set(err_, value(err_) | 1u << ch);
    set(tcd_[ch].csr, value(tcd_[ch].csr) & ~kActive);
    // With HOE set, the error raises HALT, so the next arbitration sends the engine idle until
    // software clears HALT.
    if ((value(cr_) & kHoe) != 0) {
        set(cr_, value(cr_) | kHalt);
    }
    update_irqs();
}

void Edma::update_irqs() {
    const uint32_t flags = value(int_);
    for (int n = 0; n < 16; ++n) {
        const bool on = ((flags >> n | flags >> (n + 16)) & 1u) != 0;
        // The host is told only of changes, which makes this cheap to call after every flag or
        // mask update.
        if (on != irq_[n]) {
            irq_[n] = on;
            soc().host.set_irq(n, on);
        }
    }
    const bool err = (value(err_) & value(eei_)) != 0;
    if (err != irq_[kErrorIrq]) {
        irq_[kErrorIrq] = err;
        soc().host.set_irq(kErrorIrq, err);
    }
}

// ---- register hooks -----------------------------------------------------------------------------

uint32_t Edma::cr_read(unsigned, uint32_t stored) {
    const bool busy = phase_ == Phase::kTransfer || phase_ == Phase::kRetire;
    return busy ? stored | kCrActive : stored;
}

void Edma::cr_written(unsigned, const Write& w) {
    // A cancel takes effect by phase: during a transfer it marks work_ and the bits stay readable
    // until the loop retires; otherwise they are cleared here.
    const uint32_t cancel = w.after & (kCx | kEcx);
    if (cancel != 0) {
        if (phase_ == Phase::kTransfer) {
            work_.cancel = true;
            work_.cancel_error = work_.cancel_error || (cancel & kEcx) != 0;
            // Nothing is buffered and a read is planned, so the loop can retire in place of that
            // read, at the time already in at_.
            if (!work_.write_next && work_.buffered == 0) {
                phase_ = Phase::kRetire;  // between two read/write sequences: no new read
            }
        } else {
            set(cr_, w.after & ~(kCx | kEcx));  // nothing runs: honoured at once
        }
    }
    // Requests that arrived during HALT were not acted on, so they are looked for again whenever
    // CR is written with HALT clear.
    if ((w.after & kHalt) == 0) {
        wake(soc().host.now());
    }
}

uint32_t Edma::es_read(unsigned, uint32_t stored) {
    // VLD is derived rather than stored: it shows while any ERR bit is set, so clearing ERR clears
    // it without touching ES.
    return value(err_) != 0 ? stored | kVld : stored;
}

void Edma::erq_written(unsigned, const Write&) {
    wake(soc().host.now());
}

void Edma::irq_reg_written(unsigned, const Write&) {
    update_irqs();
}

uint32_t Edma::hrs_read(unsigned, uint32_t) {
    return hw_;
}

void Edma::helper_written(unsigned which, const Write& w) {
    const uint32_t v = w.value & 0xFFu;
    // The NOP bit lets one word-wide write address some of four neighbouring helpers and leave the
    // others alone.
    if ((v & kNop) != 0) {
        return;
    }
    const bool all = (v & kAll) != 0;
    // The all-channels bit overrides the number: 0x05 selects channel 5 alone, while 0x45 selects
    // all 32.
    const uint32_t bits = all ? 0xFFFFFFFFu : 1u << (v & 0x1Fu);
    switch (which) {
        case 0:  // CEEI
            set(eei_, value(eei_) & ~bits);
            break;
        case 1:  // SEEI
            set(eei_, value(eei_) | bits);
            break;
        case 2:  // CERQ
            set(erq_, value(erq_) & ~bits);
            break;
        case 3:  // SERQ
            set(erq_, value(erq_) | bits);
            break;
        case 4:  // CDNE
        case 5:  // SSRT
            for (unsigned ch = 0; ch < kChannels; ++ch) {
                if ((bits >> ch & 1u) != 0) {
                    const uint32_t csr = value(tcd_[ch].csr);
                    set(tcd_[ch].csr, which == 4 ? csr & ~kDone : csr | kStart);
                }
            }
            break;
        case 6:  // CERR
            set(err_, value(err_) & ~bits);
            break;
        case 7:  // CINT
            set(int_, value(int_) & ~bits);
            break;
        default:
            break;
    }
    // Run for every helper, since any of them may have changed a flag, a mask or a request; both
    // calls do nothing when there is no change to act on.
    update_irqs();
    wake(soc().host.now());
}

uint32_t Edma::dchpri_read(unsigned ch, uint32_t stored) {
    const uint32_t cr = value(cr_);
    const uint32_t group = (ch < 16 ? cr & kGrp0pri : cr & kGrp1pri) != 0 ? 1u : 0u;
    return (stored & ~kGrppri) | group << 4;
}

// DONE is cleared by writing 0 (never set by a write); while it is set, ESG and MAJORELINK keep
// their values.
void Edma::csr_written(unsigned ch, const Write& w) {
    uint32_t csr = w.after;
    // DONE survives only if it was set before and its bit was either written as 1 or lay outside
    // the bytes written, so a byte write to the upper half of CSR does not clear it.
    csr = (csr & ~kDone) | (w.before & kDone & (w.value | ~w.lanes));
    // The test uses the old DONE, so a write that clears DONE still cannot change ESG or
    // MAJORELINK; that takes a second write.
    if ((w.before & kDone) != 0) {
        csr = (csr & ~(kEsg | kMajorelink)) | (w.before & (kEsg | kMajorelink));
    }
    set(tcd_[ch].csr, csr);
    if ((csr & kStart) != 0) {
        wake(soc().host.now());
    }
}

}  // namespace k66f
