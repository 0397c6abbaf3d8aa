/*
 * Emulates four two-wire serial bus modules, each able to act as master or slave. Register writes
 * set up a master event, and advance() runs it at its bus cycle through step(), which moves SCL or
 * SDA with pull_scl() and pull_sda(). Those two end in observe(), which compares the levels with
 * the last ones seen and calls the START, STOP, SCL-rise and slave handlers. Handlers can
 * therefore run nested inside a pull, so state has to be updated before a line is moved. After
 * each byte SCL stays low until the program touches D or C1, and update_irq() derives the
 * interrupt line from the flags.
 */
#include "i2c.h"

#include <algorithm>

#include "soc.h"

namespace k66f {

namespace {

constexpr uint32_t kBases[] = {0x40066000, 0x40067000, 0x400E6000, 0x400E7000};
constexpr int kIrqs[] = {24, 25, 74, 91};
constexpr Gate kGates[] = {gates::kI2c0, gates::kI2c1, gates::kI2c2, gates::kI2c3};
constexpr const char* kNames[] = {"I2C0", "I2C1", "I2C2", "I2C3"};

// C1
constexpr uint8_t kIicen = 0x80;
constexpr uint8_t kIicie = 0x40;
constexpr uint8_t kMst = 0x20;
constexpr uint8_t kTx = 0x10;
constexpr uint8_t kTxak = 0x08;
constexpr uint8_t kRsta = 0x04;
// S
constexpr uint8_t kTcf = 0x80;
constexpr uint8_t kIaas = 0x40;
constexpr uint8_t kBusy = 0x20;
constexpr uint8_t kArbl = 0x10;
constexpr uint8_t kSrw = 0x04;
constexpr uint8_t kIicif = 0x02;
constexpr uint8_t kRxak = 0x01;
// C2
constexpr uint8_t kGcaen = 0x80;
// FLT
constexpr uint8_t kStopf = 0x40;
constexpr uint8_t kSsie = 0x20;
constexpr uint8_t kStartf = 0x10;

// The manual's I2C divider and hold values, by F.ICR: SCL divider, SDA hold, SCL hold at
// START, SCL hold at STOP.
constexpr I2c::Divider kDividers[64] = {
    {20, 7, 6, 11},          {22, 7, 7, 12},          {24, 8, 8, 13},
    {26, 8, 9, 14},          {28, 9, 10, 15},         {30, 9, 11, 16},
    {34, 10, 13, 18},        {40, 10, 16, 21},        {28, 7, 10, 15},
    {32, 7, 12, 17},         {36, 9, 14, 19},         {40, 9, 16, 21},
    {44, 11, 18, 23},        {48, 11, 20, 25},        {56, 13, 24, 29},
    {68, 13, 30, 35},        {48, 9, 18, 25},         {56, 9, 22, 29},
    {64, 13, 26, 33},        {72, 13, 30, 37},        {80, 17, 34, 41},
    {88, 17, 38, 45},        {104, 21, 46, 53},       {128, 21, 58, 65},
    {80, 9, 38, 41},         {96, 9, 46, 49},         {112, 17, 54, 57},
    {128, 17, 62, 65},       {144, 25, 70, 73},       {160, 25, 78, 81},
    {192, 33, 94, 97},       {240, 33, 118, 121},     {160, 17, 78, 81},
    {192, 17, 94, 97},       {224, 33, 110, 113},     {256, 33, 126, 129},
    {288, 49, 142, 145},     {320, 49, 158, 161},     {384, 65, 190, 193},
    {480, 65, 238, 241},     {320, 33, 158, 161},     {384, 33, 190, 193},
    {448, 65, 222, 225},     {512, 65, 254, 257},     {576, 97, 286, 289},
    {640, 97, 318, 321},     {768, 129, 382, 385},    {960, 129, 478, 481},
    {640, 65, 318, 321},     {768, 65, 382, 385},     {896, 129, 446, 449},
    {1024, 129, 510, 513},   {1152, 193, 574, 577},   {1280, 193, 638, 641},
    {1536, 257, 766, 769},   {1920, 257, 958, 961},   {1280, 129, 638, 641},
    {1536, 129, 766, 769},   {1792, 257, 894, 897},   {2048, 257, 1022, 1025},
    {2304, 385, 1150, 1153}, {2560, 385, 1278, 1281}, {3072, 513, 1534, 1537},
    {3840, 513, 1918, 1921},
};

}  // namespace

// The mask keeps the index inside the 64 entries whatever is passed, so 0x54 selects entry 0x14.
I2c::Divider I2c::divider(unsigned icr) {
    return kDividers[icr & 0x3Fu];
}

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"A1", {{"AD", 7, 1}}},
    {"F", {{"MULT", 7, 6}, {"ICR", 5, 0}}},
    {"C1", {{"IICEN", 7}, {"IICIE", 6}, {"MST", 5}, {"TX", 4}, {"TXAK", 3}, {"RSTA", 2}, {"WUEN", 1}, {"DMAEN", 0}}},
    {"S", {{"TCF", 7}, {"IAAS", 6}, {"BUSY", 5}, {"ARBL", 4}, {"RAM", 3}, {"SRW", 2}, {"IICIF", 1}, {"RXAK", 0}}},
    {"C2", {{"GCAEN", 7}, {"ADEXT", 6}, {"HDRS", 5}, {"SBRC", 4}, {"RMEN", 3}, {"AD", 2, 0}}},
    {"FLT", {{"SHEN", 7}, {"STOPF", 6}, {"SSIE", 5}, {"STARTF", 4}, {"FLT", 3, 0}}},
    {"RA", {{"RAD", 7, 1}}},
    {"SMB", {{"FACK", 7}, {"ALERTEN", 6}, {"SIICAEN", 5}, {"TCKSEL", 4}, {"SLTF", 3}, {"SHTF1", 2}, {"SHTF2", 1}, {"SHTF2IE", 0}}},
    {"A2", {{"SAD", 7, 1}}},
};
// clang-format on
}  // namespace

I2c::I2c(Soc& soc, unsigned instance)
    : RegisterModel(soc, kNames[instance], kBases[instance], 0x1000, kGates[instance]),
      instance_(instance),
      irq_(kIrqs[instance]) {
    // Each row gives offset, name, size in bytes, reset value, writable bits, bits cleared by
    // writing 1, and then the optional read and write handlers.
    a1_ = add({0x0, "A1", 1, 0, 0xFE});
    f_ = add({0x1, "F", 1, 0, 0xFF, 0, nullptr, &I2c::f_written});
    c1_ = add({0x2, "C1", 1, 0, 0xFF, 0, nullptr, &I2c::c1_written});
    unmodelled(c1_, 0x02, "WUEN", "wake-up from stop modes on an address match");
    unmodelled(c1_, 0x01, "DMAEN", "DMA transfers");
    // S has no plainly writable bits: a program can only clear ARBL and IICIF by writing 1 to
    // them. TCF starts set because no byte is in progress.
    s_ = add({0x3, "S", 1, kTcf, 0, kArbl | kIicif, nullptr, &I2c::flag_written});
    d_ = add({0x4, "D", 1, 0, 0xFF, 0, &I2c::d_read, &I2c::d_written});
    c2_ = add({0x5, "C2", 1, 0, 0xFF});
    unmodelled(c2_, 0x40, "ADEXT", "10-bit slave addresses");
    unmodelled(c2_, 0x08, "RMEN", "range address matching");
    // The writable mask 0xAF leaves out STOPF and STARTF, which are cleared by writing 1 instead.
    flt_ = add({0x6, "FLT", 1, 0, 0xAF, kStopf | kStartf, nullptr, &I2c::flag_written});
    unmodelled(flt_, 0x80, "SHEN", "stop hold (waiting for the bus before a stop mode)");
    add({0x7, "RA", 1, 0, 0xFE});
    smb_ = add({0x8, "SMB", 1, 0, 0xFF, 0x0A, nullptr, &I2c::flag_written});
    unmodelled(smb_, 0x80, "FACK", "acknowledges sent by software after reading data");
    unmodelled(smb_, 0x40, "ALERTEN", "the SMBus alert response address");
    unmodelled(smb_, 0x20, "SIICAEN", "the second I2C address (A2)");
    unmodelled(smb_, 0x01, "SHTF2IE", "the SCL high timeout interrupt");
    add({0x9, "A2", 1, 0xC2, 0xFE});
    const unsigned slth = add({0xA, "SLTH", 1, 0, 0xFF});
    const unsigned sltl = add({0xB, "SLTL", 1, 0, 0xFF});
    unmodelled(slth, 0xFF, "SSLT", "the SCL low timeout");
    unmodelled(sltl, 0xFF, "SSLT", "the SCL low timeout");
    name_fields(kFields);
}

// The line flags are assigned directly rather than through pull_scl() and pull_sda(), so a reset
// is not observed as a bus edge. m_cycle_ needs no reset because it is read only for a pending
// event, and m_tx_ is set by begin_byte() before each byte.
void I2c::reset() {
    RegisterModel::reset();
    scl_low_ = sda_low_ = false;
    seen_scl_ = seen_sda_ = 1;
    m_ = Master::kIdle;
    m_pending_ = m_waiting_ = m_queued_ = false;
    m_bit_ = 0;
    m_byte_ = m_in_ = 0;
    m_fall_ = 0;
    sl_ = Slave::kIdle;
    sl_bits_ = 0;
    sl_in_ = sl_out_ = 0;
    irq_on_ = false;
    soc().host.set_irq(irq_, false);
}

// ---- registers ---------------------------------------------------------------------------

bool I2c::enabled() const {
    return (value(c1_) & kIicen) != 0;
}

uint32_t I2c::mul() const {
    return 1u << (value(f_) >> 6);
}

// Scales the table entry by MULT. With F = 0x54, ICR is 20 and MULT is 1, so {80, 17, 34, 41}
// becomes {160, 34, 68, 82}. Even the largest divider, 3840, times 8 still fits in 16 bits.
I2c::Divider I2c::timing() const {
    Divider d = divider(value(f_) & 0x3Fu);
    const uint32_t m = mul();
    d.scl = static_cast<uint16_t>(d.scl * m);
    d.sda_hold = static_cast<uint16_t>(d.sda_hold * m);
    d.start_hold = static_cast<uint16_t>(d.start_hold * m);
    d.stop_hold = static_cast<uint16_t>(d.stop_hold * m);
    return d;
}

void I2c::set_s(uint8_t bits, bool on) {
    set(s_, on ? (value(s_) | bits) : (value(s_) & ~uint32_t{bits}));
}

void I2c::f_written(unsigned, const Write& w) {
    if ((w.after >> 6) == 3) {
        soc().host.fail(std::string(kNames[instance_]) + ".F.MULT is 3, a reserved value");
    }
}

// Writing 1 to a flag, or changing SSIE, can end or create the interrupt condition, so the line is
// evaluated again after such a write.
void I2c::flag_written(unsigned, const Write&) {
    update_irq();
}

// Turns changes of MST into bus conditions: 0 to 1 requests a START, 1 to 0 a STOP, and RSTA with
// MST kept set a repeated START. The last two are accepted only in kHeld, where the master is
// holding SCL low between bytes. RSTA is tested in w.after because the stored register has already
// dropped it.
void I2c::c1_written(unsigned, const Write& w) {
    set(c1_, w.after & ~uint32_t{kRsta});  // RSTA reads 0
    set_s(kIaas, false);                   // any write of C1 clears IAAS
    // Disabling abandons both roles at once. The stored C1 already has IICEN clear, so the
    // observe() calls inside the pulls only record levels and do not report a STOP.
    if ((w.after & kIicen) == 0) {
        m_ = Master::kIdle;
        m_pending_ = m_waiting_ = false;
        sl_ = Slave::kIdle;
        pull_scl(false);
        pull_sda(false);
        update_irq();
        return;
    }
    const bool was = (w.before & kMst) != 0;
    const bool is = (w.after & kMst) != 0;
    if (!was && is) {
        // The state test matters as well as BUSY: after MST is cleared the STOP still takes
        // several events, and a new START must not overwrite them.
        if ((value(s_) & kBusy) != 0 || m_ != Master::kIdle) {
            set(c1_, value(c1_) & ~uint32_t{kMst});  // the bus is taken: no START
            set_s(kArbl | kIicif, true);
        } else {
            sl_ = Slave::kIdle;
            schedule(Master::kStartSda, cycle_now() + 1);
        }
    } else if (was && !is && m_ == Master::kHeld) {
        // SDA may not move until the hold time after the last SCL fall has passed. If it already
        // has, the next bus cycle is used, so the event always lies in the future.
        schedule(Master::kStopSda, std::max(cycle_now() + 1, m_fall_ + timing().sda_hold));
    } else if (is && (w.after & kRsta) != 0 && m_ == Master::kHeld) {
        schedule(Master::kRestartSda, std::max(cycle_now() + 1, m_fall_ + timing().sda_hold));
    }
    update_irq();
}

// Returns the byte stored before the read; the transfer that the read starts replaces D only when
// it completes. A master's first read after switching to receive therefore just starts the clocks,
// and the byte comes with the following read.
uint32_t I2c::d_read(unsigned, uint32_t stored) {
    if (!enabled()) {
        return stored;
    }
    if ((value(c1_) & kMst) != 0) {
        if (m_ == Master::kHeld && (value(c1_) & kTx) == 0) {
            begin_byte(false);  // reading D in receive mode clocks in the next byte
        }
    } else if (sl_ == Slave::kRxWait) {
        // The bit counter must be cleared before SCL is released, because pull_scl() can see the
        // rise at once and slave_scl_rise() then counts the first bit.
        sl_ = Slave::kRx;
        sl_bits_ = 0;
        sl_in_ = 0;
        set_s(kTcf, false);
        pull_scl(false);
    } else if (sl_ == Slave::kTxWait) {
        sl_ = Slave::kIgnore;  // the master said NAK, or the program switched to receive
        pull_scl(false);
    }
    return stored;
}

void I2c::d_written(unsigned, const Write& w) {
    if (!enabled()) {
        return;
    }
    if ((value(c1_) & kMst) != 0) {
        if ((value(c1_) & kTx) != 0) {
            m_byte_ = static_cast<uint8_t>(w.after);
            if (m_ == Master::kHeld) {
                begin_byte(true);
            } else {
                // Written while the START is still on the lines (the usual sequence: MST, then
                // the address at once): the byte goes out when the START is done.
                m_queued_ = true;
                set_s(kTcf, false);
            }
        }
    } else if (sl_ == Slave::kTxWait && (value(c1_) & kTx) != 0) {
        // Bit 7 goes on SDA while SCL is still held low, and only then is the clock released. In
        // the other order the SDA change could fall in the high phase and look like a START or
        // STOP. The remaining bits follow in slave_scl_fall().
        sl_ = Slave::kTx;
        sl_out_ = static_cast<uint8_t>(w.after);
        sl_bits_ = 0;
        set_s(kTcf, false);
        pull_sda((sl_out_ & 0x80) == 0);
        pull_scl(false);
    }
}

// ---- master ------------------------------------------------------------------------------

uint64_t I2c::cycle_now() const {
    return soc().bus_cycles().cycles_at(soc().host.now());
}

// There is room for one pending event only, so a second call replaces the first.
void I2c::schedule(Master next, uint64_t cycle) {
    m_ = next;
    m_cycle_ = cycle;
    m_pending_ = true;
}

// Starts the nine clocks of a byte. With an SDA hold of 7 and the last SCL fall at cycle 1000, a
// call at cycle 1003 sets SDA at 1007, while a call at 1050 sets it at 1051.
void I2c::begin_byte(bool transmit) {
    m_tx_ = transmit;
    m_bit_ = 0;
    m_in_ = 0;
    set_s(kTcf, false);
    schedule(Master::kBitSda, std::max(cycle_now() + 1, m_fall_ + timing().sda_hold));
}

// While a released SCL is still held low by another device there is no time to give: observe()
// continues the transfer when the line rises.
mcu::Picos I2c::next_event() const {
    return m_pending_ ? soc().bus_cycles().time_of(m_cycle_) : kNever;
}

void I2c::advance(mcu::Picos now) {
    // One call may cover several due events. The pending mark is cleared before step(), which sets
    // it again if it schedules a successor.
    while (m_pending_ && soc().bus_cycles().time_of(m_cycle_) <= now) {
        m_pending_ = false;
        step();
    }
}

void I2c::step() {
    const Divider t = timing();
    const uint64_t half = t.scl / 2;
    // Successors are timed from the cycle the event was due, not from the current time, so late
    // servicing does not stretch these intervals.
    const uint64_t c = m_cycle_;
    switch (m_) {
        case Master::kStartSda:
            // The successor is scheduled before the line moves, since the pull runs observe().
            // That is also how the module's own START sets BUSY, through start_seen().
            schedule(Master::kStartScl, c + t.start_hold);
            pull_sda(true);
            break;
        case Master::kStartScl:
            m_ = Master::kHeld;
            m_fall_ = c;
            pull_scl(true);
            // A byte written to D during the START goes out now; otherwise SCL stays low until the
            // program acts.
            if (m_queued_ && m_ == Master::kHeld) {
                m_queued_ = false;
                begin_byte(true);
            }
            break;
        case Master::kBitSda: {
            bool release = true;
            // Data goes out most significant bit first: for 0xA0 SDA is released, pulled,
            // released, then pulled five times. A receiver leaves SDA alone for these eight bits.
            if (m_bit_ < 8) {
                release = !m_tx_ || ((m_byte_ >> (7 - m_bit_)) & 1u) != 0;
            } else {
                // In the ninth bit the roles swap: the transmitter lets go so the other side can
                // answer, and the receiver pulls SDA low to acknowledge unless TXAK is set.
                release = m_tx_ || (value(c1_) & kTxak) != 0;
            }
            // SDA was due one hold time after the fall, so subtracting the hold puts the rise half
            // a period after the fall. With divider 20 and hold 7, SDA changes at 7, SCL rises at
            // 10 and falls at 20.
            schedule(Master::kBitRise, c + half - t.sda_hold);
            pull_sda(!release);
            break;
        }
        case Master::kBitRise:
        case Master::kStopRise:
        case Master::kRestartRise:
            // Must be set before the release: if nothing else holds SCL, the rise is handled
            // inside pull_scl(), and observe() calls scl_rose() only while this is true.
            m_waiting_ = true;
            pull_scl(false);  // observe() calls scl_rose() once the line is high
            break;
        case Master::kBitFall:
            m_fall_ = c;
            if (++m_bit_ < 9) {
                schedule(Master::kBitSda, c + t.sda_hold);
                pull_scl(true);
            } else {
                // No event is scheduled after the ninth fall, so the clock rests low until D is
                // accessed or C1 requests a STOP or repeated START.
                m_ = Master::kHeld;
                pull_scl(true);
                byte_done();
            }
            break;
        case Master::kStopSda:
            schedule(Master::kStopRise, c + half - t.sda_hold);
            pull_sda(true);
            break;
        case Master::kStopEnd:
            // The state goes idle first, then the released SDA reaches stop_seen(), which clears
            // BUSY and so allows the next START.
            m_ = Master::kIdle;
            pull_sda(false);  // SDA rising while SCL is high: the STOP
            break;
        case Master::kRestartSda:
            schedule(Master::kRestartRise, c + half - t.sda_hold);
            pull_sda(false);
            break;
        case Master::kIdle:
        case Master::kHeld:
            break;
    }
}

// Runs when SCL is really high, so the high phase is counted from the actual rise and a stretched
// clock lengthens the bit instead of shortening its high time.
void I2c::scl_rose() {
    m_waiting_ = false;
    const Divider t = timing();
    const uint64_t rise = cycle_now();
    switch (m_) {
        case Master::kBitRise: {
            const int sda = line(true);
            if (m_bit_ < 8) {
                // Only data bits being transmitted are compared. In the acknowledge bit, and while
                // receiving, a low SDA is the other side's normal answer.
                if (m_tx_ && !sda_low_ && sda == 0) {
                    lose_arbitration();  // another master holds SDA low where we send 1
                    return;
                }
                m_in_ = static_cast<uint8_t>(m_in_ << 1 | (sda != 0 ? 1 : 0));
            } else if (m_tx_) {
                set_s(kRxak, sda != 0);
            }
            schedule(Master::kBitFall, rise + t.scl / 2);
            break;
        }
        case Master::kStopRise:
            schedule(Master::kStopEnd, rise + t.stop_hold);
            break;
        case Master::kRestartRise:
            // After half a period with both lines high, the repeated START continues through the
            // same steps as a first one.
            schedule(Master::kStartSda, rise + t.scl / 2);
            break;
        default:
            break;
    }
}

void I2c::byte_done() {
    if (!m_tx_) {
        set(d_, m_in_);
    }
    set_s(kTcf | kIicif, true);
    update_irq();
}

void I2c::lose_arbitration() {
    // The states change before the lines are released because observe() runs in each pull. With
    // MST clear the slave side is active again, and kIgnore makes it skip the edges of this
    // transfer until the next START or STOP.
    m_ = Master::kIdle;
    m_queued_ = false;
    m_pending_ = m_waiting_ = false;
    sl_ = Slave::kIgnore;  // this transfer is the other master's
    set(c1_, value(c1_) & ~uint32_t{kMst});
    set_s(kArbl | kIicif, true);
    pull_scl(false);
    pull_sda(false);
    update_irq();
}

// ---- lines -------------------------------------------------------------------------------

PinName I2c::pin_of(bool sda) const {
    // The pin multiplexer is consulted on each call, so routing may change at run time. The first
    // pin currently switched to this signal wins, and NC means there is none.
    for (const I2cPin* p = i2c_pins_begin(); p != i2c_pins_end(); ++p) {
        if (p->i2c == instance_ && p->sda == sda &&
            soc().port[p->pin / 32]->mux(p->pin % 32) == p->mux) {
            return p->pin;
        }
    }
    return NC;
}

int I2c::line(bool sda) const {
    const PinName pin = pin_of(sda);
    if (pin == NC) {
        // With no pin routed the module sees just its own drive. A transmitted byte then still
        // completes, with RXAK set because nobody pulls the acknowledge bit low.
        return (sda ? sda_low_ : scl_low_) ? 0 : 1;
    }
    return soc().host.pin_level(pin) != 0 ? 1 : 0;
}

void I2c::pull_scl(bool low) {
    if (scl_low_ != low) {
        scl_low_ = low;
        const PinName pin = pin_of(false);
        if (pin != NC) {
            soc().update_pin(pin);
        }
    }
    // Called even if no pin was updated, so that transfers also advance on an unrouted line. If
    // the update has already led here through pin_changed(), the levels match the seen ones and
    // nothing happens twice.
    observe();
}

void I2c::pull_sda(bool low) {
    if (sda_low_ != low) {
        sda_low_ = low;
        const PinName pin = pin_of(true);
        if (pin != NC) {
            soc().update_pin(pin);
        }
    }
    observe();
}

int I2c::output_at(PinName pin, unsigned mux) const {
    const I2cPin* p = i2c_signal_at(pin, mux);
    if (p == nullptr || p->i2c != instance_) {
        return -1;
    }
    return (p->sda ? sda_low_ : scl_low_) ? 0 : Soc::kReleased;
}

void I2c::pin_changed(PinName pin, unsigned mux, int) {
    const I2cPin* p = i2c_signal_at(pin, mux);
    if (p != nullptr && p->i2c == instance_) {
        observe();
    }
}

void I2c::observe() {
    // The levels are tracked while disabled, so that enabling the module does not take an old
    // change for a START or STOP.
    if (!enabled()) {
        seen_scl_ = line(false);
        seen_sda_ = line(true);
        return;
    }
    const int scl = line(false);
    const int sda = line(true);
    // MST alone is not enough: it is already 0 while the master is still putting its STOP on the
    // lines. The value is taken before any handler runs, so losing arbitration in scl_rose() does
    // not also make the slave process that same rise.
    const bool slave = (value(c1_) & kMst) == 0 && m_ == Master::kIdle;
    // An SCL edge takes precedence. If SDA changed since the last look as well, the change is
    // absorbed here and not taken for a START or STOP. The seen levels are stored before the
    // handlers, which may enter this method again.
    if (scl != seen_scl_) {
        seen_scl_ = scl;
        seen_sda_ = sda;
        if (scl != 0) {
            if (m_waiting_) {
                scl_rose();
            }
            if (slave) {
                slave_scl_rise();
            }
        } else if (slave) {
            slave_scl_fall();
        }
    } else if (sda != seen_sda_) {
        // While SCL is low an SDA change is ordinary data set-up and is only recorded.
        seen_sda_ = sda;
        if (scl != 0) {
            if (sda == 0) {
                start_seen();
            } else {
                stop_seen();
            }
        }
    }
}

void I2c::start_seen() {
    set_s(kBusy, true);
    set(flt_, value(flt_) | kStartf);
    // A START restarts address reception from whatever slave state came before, which covers
    // repeated STARTs. The module's own START sets the flags but does not make it listen to
    // itself.
    if ((value(c1_) & kMst) == 0 && m_ == Master::kIdle) {
        sl_ = Slave::kAddr;
        sl_bits_ = 0;
        sl_in_ = 0;
    }
    update_irq();
}

void I2c::stop_seen() {
    set_s(kBusy, false);
    set(flt_, value(flt_) | kStopf);
    // A STOP may arrive in the middle of a byte, so anything the slave still holds is released.
    if (sl_ != Slave::kIdle) {
        sl_ = Slave::kIdle;
        pull_scl(false);
        pull_sda(false);
    }
    update_irq();
}

// Samples on the rising edge. When receiving, the ninth rise is only counted, since that bit is
// this module's own acknowledge; when transmitting, it gives the master's answer.
void I2c::slave_scl_rise() {
    switch (sl_) {
        case Slave::kAddr:
        case Slave::kRx:
            if (sl_bits_ < 8) {
                sl_in_ = static_cast<uint8_t>(sl_in_ << 1 | line(true));
            }
            ++sl_bits_;
            break;
        case Slave::kTx:
            if (++sl_bits_ == 9) {
                set_s(kRxak, line(true) != 0);
            }
            break;
        default:
            break;
    }
}

// Moves SDA after the falling edge, when a change cannot be a START or STOP. The count is of rises
// so far, so 8 means the byte is complete and the acknowledge comes next, and 9 means that bit is
// over.
void I2c::slave_scl_fall() {
    switch (sl_) {
        case Slave::kAddr:
            if (sl_bits_ == 8) {
                const bool general = sl_in_ == 0 && (value(c2_) & kGcaen) != 0;
                // Bit 0 is the direction, so seven bits are compared: received 0xA1 matches A1 =
                // 0xA0, sets SRW and leads to kTxWait after the acknowledge. A general call is the
                // all-zero byte, so it leads to kRxWait.
                if ((sl_in_ >> 1) == (value(a1_) >> 1) || general) {
                    set_s(kIaas, true);
                    set_s(kSrw, (sl_in_ & 1u) != 0);
                    pull_sda(true);  // ACK the address
                } else {
                    sl_ = Slave::kIgnore;
                }
            } else if (sl_bits_ == 9) {
                sl_ = (sl_in_ & 1u) != 0 ? Slave::kTxWait : Slave::kRxWait;
                // The interrupt waits for the end of the acknowledge bit, by which time IAAS and
                // SRW are already valid for the program.
                set_s(kTcf | kIicif, true);
                pull_sda(false);
                pull_scl(true);  // wait for the program
                update_irq();
            }
            break;
        case Slave::kRx:
            if (sl_bits_ == 8) {
                // TXAK is read here, at the eighth fall, so it has to be set before then to refuse
                // this byte.
                pull_sda((value(c1_) & kTxak) == 0);
            } else if (sl_bits_ == 9) {
                sl_ = Slave::kRxWait;
                set(d_, sl_in_);
                set_s(kTcf | kIicif, true);
                pull_sda(false);
                pull_scl(true);
                update_irq();
            }
            break;
        case Slave::kTx:
            if (sl_bits_ < 8) {
                // d_written() already sent bit 7, so after one rise bit 6 follows: for 0xA5 SDA is
                // pulled low here.
                pull_sda(((sl_out_ >> (7 - sl_bits_)) & 1u) == 0);
            } else if (sl_bits_ == 8) {
                pull_sda(false);  // the master acknowledges
            } else {
                // The slave waits here whether or not the master acknowledged. The program looks
                // at RXAK, then writes D to send another byte or reads D to let go of the bus.
                sl_ = Slave::kTxWait;
                set_s(kTcf | kIicif, true);
                pull_scl(true);
                update_irq();
            }
            break;
        default:
            break;
    }
}

// The line is a level that follows the flags: it stays up until they are cleared or the interrupt
// or module is disabled. The host is told only about changes, so this may be called after any flag
// update.
void I2c::update_irq() {
    const uint32_t flt = value(flt_);
    const bool pending =
        (value(s_) & kIicif) != 0 || ((flt & kSsie) != 0 && (flt & (kStopf | kStartf)) != 0);
    const bool on = enabled() && (value(c1_) & kIicie) != 0 && pending;
    if (on != irq_on_) {
        irq_on_ = on;
        soc().host.set_irq(irq_, on);
    }
}

}  // namespace k66f
