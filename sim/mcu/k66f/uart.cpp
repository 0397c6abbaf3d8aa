/*
 * Models a UART at the level of whole characters, with no work per bit. A write to D queues the
 * character with its time; pump() later passes it to the host with its start time and bit length,
 * and moves busy_until_, the end of the character being shifted, forward. Received characters
 * arrive whole through receive() and wait in rx_ until D is read. Status flags are not stored but
 * derived from the two queues, busy_until_ and overrun_, so code that reads them calls pump()
 * first, and code that changes them ends with update_irq(), which sets the interrupt and DMA
 * request lines.
 */
#include "uart.h"

#include "signal_map.h"
#include "soc.h"

namespace k66f {

namespace {
// C1
constexpr uint32_t kM = 1u << 4;
// C2
constexpr uint32_t kTie = 1u << 7;
constexpr uint32_t kTcie = 1u << 6;
constexpr uint32_t kRie = 1u << 5;
constexpr uint32_t kTe = 1u << 3;
constexpr uint32_t kRe = 1u << 2;
// S1
constexpr uint8_t kTdre = 1u << 7;
constexpr uint8_t kTc = 1u << 6;
constexpr uint8_t kRdrf = 1u << 5;
constexpr uint8_t kOr = 1u << 3;
// BDH
constexpr uint32_t kSbns = 1u << 5;
// C3
constexpr uint32_t kOrie = 1u << 3;
// C4
constexpr uint32_t kM10 = 1u << 5;
// C5
constexpr uint32_t kTdmas = 1u << 7;
constexpr uint32_t kRdmas = 1u << 5;
// PFIFO
constexpr uint32_t kTxfe = 1u << 7;
constexpr uint32_t kRxfe = 1u << 3;
// CFIFO
constexpr uint32_t kTxflush = 1u << 7;
constexpr uint32_t kRxflush = 1u << 6;
// SFIFO
constexpr uint32_t kTxempt = 1u << 7;
constexpr uint32_t kRxempt = 1u << 6;

const char* const kNames[5] = {"UART0", "UART1", "UART2", "UART3", "UART4"};
// The error interrupt of each UART is the next number up, so UART0 has 31 for status and 32 for
// errors.
constexpr int kStatusIrq[5] = {31, 33, 35, 37, 66};
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"BDH", {{"LBKDIE", 7}, {"RXEDGIE", 6}, {"SBNS", 5}, {"SBR", 4, 0}}},
    {"BDL", {{"SBR", 7, 0}}},
    {"C1", {{"LOOPS", 7}, {"UARTSWAI", 6}, {"RSRC", 5}, {"M", 4}, {"WAKE", 3}, {"ILT", 2}, {"PE", 1}, {"PT", 0}}},
    {"C2", {{"TIE", 7}, {"TCIE", 6}, {"RIE", 5}, {"ILIE", 4}, {"TE", 3}, {"RE", 2}, {"RWU", 1}, {"SBK", 0}}},
    {"S1", {{"TDRE", 7}, {"TC", 6}, {"RDRF", 5}, {"IDLE", 4}, {"OR", 3}, {"NF", 2}, {"FE", 1}, {"PF", 0}}},
    {"S2", {{"LBKDIF", 7}, {"RXEDGIF", 6}, {"MSBF", 5}, {"RXINV", 4}, {"RWUID", 3}, {"BRK13", 2}, {"LBKDE", 1}, {"RAF", 0}}},
    {"C3", {{"R8", 7}, {"T8", 6}, {"TXDIR", 5}, {"TXINV", 4}, {"ORIE", 3}, {"NEIE", 2}, {"FEIE", 1}, {"PEIE", 0}}},
    {"C4", {{"MAEN1", 7}, {"MAEN2", 6}, {"M10", 5}, {"BRFA", 4, 0}}},
    {"C5", {{"TDMAS", 7}, {"RDMAS", 5}, {"LBKDDMAS", 3}}},
    {"MODEM", {{"RXRTSE", 3}, {"TXRTSPOL", 2}, {"TXRTSE", 1}, {"TXCTSE", 0}}},
    {"IR", {{"IREN", 2}, {"TNP", 1, 0}}},
    {"PFIFO", {{"TXFE", 7}, {"TXFIFOSIZE", 6, 4}, {"RXFE", 3}, {"RXFIFOSIZE", 2, 0}}},
    {"CFIFO", {{"TXFLUSH", 7}, {"RXFLUSH", 6}, {"RXOFE", 2}, {"TXOFE", 1}, {"RXUFE", 0}}},
    {"SFIFO", {{"TXEMPT", 7}, {"RXEMPT", 6}, {"RXOF", 2}, {"TXOF", 1}, {"RXUF", 0}}},
};
// clang-format on
}  // namespace

// UART0-3 lie 0x1000 apart and their gates are consecutive bits: instance 2 is at kBase0 + 0x2000
// with SCGC4 bit 12. UART4 follows neither pattern and has its own base and gate.
Uart::Uart(Soc& soc, unsigned instance)
    : RegisterModel(
          soc, kNames[instance], instance < 4 ? kBase0 + 0x1000 * instance : kBase4, 0x1000,
          instance < 4 ? Gate{gates::kUart0.reg, static_cast<uint8_t>(gates::kUart0.bit + instance)}
                       : gates::kUart4),
      instance_(instance),
      irq_status_(kStatusIrq[instance]),
      irq_error_(kStatusIrq[instance] + 1) {
    // Shared by the registers that hold only enables, DMA selection or watermarks: a write to them
    // may raise or drop a request at once, with no character moving.
    const auto irq_config = &Uart::irq_config_written;
    // BDH has no write handler: its SBR bits take effect when BDL is written.
    bdh_ = add({0x00, "BDH", 1, 0x00, 0xFF});
    add({0x01, "BDL", 1, 0x04, 0xFF, 0, nullptr, &Uart::bdl_written});
    c1_ = add({0x02, "C1", 1, 0x00, 0xFF});
    c2_ = add({0x03, "C2", 1, 0x00, 0xFF, 0, nullptr, &Uart::c2_written});
    add({0x04, "S1", 1, 0xC0, 0x00, 0, &Uart::s1_read});
    add({0x05, "S2", 1, 0x00, 0x3E, 0xC0});
    c3_ = add({0x06, "C3", 1, 0x00, 0x7F, 0, nullptr, irq_config});
    add({0x07, "D", 1, 0x00, 0x00, 0, &Uart::d_read, &Uart::d_written});
    add({0x08, "MA1", 1, 0x00, 0xFF});
    add({0x09, "MA2", 1, 0x00, 0xFF});
    c4_ = add({0x0A, "C4", 1, 0x00, 0xFF});
    c5_ = add({0x0B, "C5", 1, 0x00, 0xFF, 0, nullptr, irq_config});
    add({0x0C, "ED", 1, 0x00, 0x00});
    const unsigned modem = add({0x0D, "MODEM", 1, 0x00, 0x0F});
    const unsigned ir = add({0x0E, "IR", 1, 0x00, 0x07});
    // What the model leaves out fails loudly instead of being stored and ignored.
    unmodelled(c1_, 1u << 7, "LOOPS", "loop or single-wire mode");
    unmodelled(c1_, 1u << 4, "M", "9-bit characters");
    unmodelled(c1_, 1u << 1, "PE", "parity");
    unmodelled(c2_, 1u << 1, "RWU", "receiver wake-up");
    unmodelled(c2_, 1u << 0, "SBK", "break characters");
    unmodelled(c3_, 1u << 4, "TXINV", "inverted transmit data");
    unmodelled(c4_, 3u << 6, "MAEN", "match address mode");
    unmodelled(c4_, 1u << 5, "M10", "10-bit characters");
    unmodelled(modem, 0x0Fu, "RXRTSE/TXRTSPOL/TXRTSE/TXCTSE", "hardware flow control");
    unmodelled(ir, 1u << 2, "IREN", "infrared encoding");
    // UART0 and UART1 have 8-word FIFOs, the others a single word.
    pfifo_ = add({0x10, "PFIFO", 1, instance < 2 ? 0x22u : 0x00u, 0x88});
    add({0x11, "CFIFO", 1, 0x00, 0x07, 0, nullptr, &Uart::cfifo_written});
    sfifo_ = add({0x12, "SFIFO", 1, 0xC0, 0x00, 0x07, &Uart::sfifo_read});
    twfifo_ = add({0x13, "TWFIFO", 1, 0x00, 0xFF, 0, nullptr, irq_config});
    add({0x14, "TCFIFO", 1, 0x00, 0x00, 0, &Uart::tcfifo_read});
    rwfifo_ = add({0x15, "RWFIFO", 1, 0x01, 0xFF, 0, nullptr, irq_config});
    add({0x16, "RCFIFO", 1, 0x00, 0x00, 0, &Uart::rcfifo_read});
    name_fields(kFields);
}

void Uart::reset() {
    RegisterModel::reset();
    // Matches the reset value of BDL (0x04) with BDH at 0; sbr_ is a separate copy and has to be
    // kept in step with them.
    sbr_ = 4;
    tx_.clear();
    rx_.clear();
    busy_until_ = 0;
    overrun_ = false;
    irq_status_on_ = false;
    irq_error_on_ = false;
    soc().host.set_irq(irq_status_, false);
    soc().host.set_irq(irq_error_, false);
}

// The length of one bit, or 0 when the divisor or the clock is 0, which callers take to mean that
// nothing can be sent.
mcu::Picos Uart::bit_time() const {
    const uint32_t clock = instance_ < 2 ? soc().clocks().core : soc().clocks().bus;
    const uint64_t thirty_seconds = uint64_t{sbr_} * 32 + (value(c4_) & 0x1Fu);
    if (sbr_ == 0 || clock == 0) {
        return 0;
    }
    // 16 * (SBR + BRFA/32) clocks = thirty_seconds / 2 clocks.
    const unsigned __int128 p =
        static_cast<unsigned __int128>(thirty_seconds) * CycleCounter::kPicosPerSecond + clock;
    // Adding one clock before dividing by two clocks rounds to the nearest picosecond. At 120 MHz
    // with SBR 65 and BRFA 3 there are 65 * 32 + 3 = 2083 thirty-seconds, giving 8679167 ps, about
    // 115200 baud.
    return static_cast<mcu::Picos>(p / (2 * uint64_t{clock}));
}

unsigned Uart::fifo_depth() const {
    // The transmit size field serves both directions, since PFIFO resets with equal sizes and its
    // write mask leaves them fixed. Code 2 gives 2 << 2 = 8 words; code 0 is the exception, a
    // single word.
    const unsigned code = value(pfifo_) >> 4 & 0x7u;
    return code == 0 ? 1u : 2u << code;
}
unsigned Uart::tx_capacity() const {
    return (value(pfifo_) & kTxfe) != 0 ? fifo_depth() : 1u;
}
unsigned Uart::rx_capacity() const {
    return (value(pfifo_) & kRxfe) != 0 ? fifo_depth() : 1u;
}

// Start bit, data (8, 9 with M, 10 with M10; parity is one of them), one or two stop bits.
unsigned Uart::char_bits() const {
    unsigned data = (value(c1_) & kM) != 0 ? 9 : 8;
    if ((value(c4_) & kM10) != 0) {
        data = 10;
    }
    // With the default 8 data bits and one stop bit this is 1 + 8 + 1 = 10.
    return 1 + data + ((value(bdh_) & kSbns) != 0 ? 2 : 1);
}

bool Uart::drives_tx() const {
    // Clearing TE does not cut off a character under way: the line stays driven until busy_until_,
    // and advance() then has the pin recomputed.
    return (value(c2_) & kTe) != 0 || busy_until_ > soc().host.now();
}

// Moves characters from the buffer into the shifter as it frees up, up to `now`.
void Uart::pump(mcu::Picos now) {
    const mcu::Picos bit = bit_time();
    if ((value(c2_) & kTe) == 0 || bit == 0) {
        return;
    }
    while (!tx_.empty()) {
        // A character starts when the previous one ends, or when it was written if the line was
        // already idle. The start may lie before `now`, so timing stays exact however late pump()
        // is called.
        const mcu::Picos start = std::max(busy_until_, tx_.front().written);
        if (start > now) {
            break;
        }
        soc().host.uart_byte(static_cast<int>(instance_), soc().uart_tx_pin(instance_),
                             tx_.front().value, start, bit);
        tx_.pop_front();
        busy_until_ = start + char_bits() * bit;
    }
}

uint8_t Uart::status(mcu::Picos now) const {
    uint8_t s = 0;
    // Without the FIFO the watermark counts as 0, so TDRE means an empty buffer. With it, a TWFIFO
    // of 2 sets TDRE while two or fewer characters wait.
    const unsigned watermark = (value(pfifo_) & kTxfe) != 0 ? value(twfifo_) : 0;
    if (tx_.size() <= watermark) {
        s |= kTdre;
    }
    // An empty queue is not enough, as the last character leaves tx_ when its first bit starts.
    if (tx_.empty() && busy_until_ <= now) {
        s |= kTc;
    }
    // A watermark of 0 is raised to 1; otherwise RDRF would be set with nothing received.
    const unsigned rx_mark = (value(pfifo_) & kRxfe) != 0 ? std::max(1u, value(rwfifo_)) : 1u;
    if (rx_.size() >= rx_mark) {
        s |= kRdrf;
    }
    if (overrun_) {
        s |= kOr;
    }
    return s;
}

void Uart::update_irq() {
    const uint8_t s = status(soc().host.now());
    const uint32_t c2 = value(c2_);
    const uint32_t c5 = value(c5_);
    // With C5.TDMAS (RDMAS) the TDRE (RDRF) of an enabled TIE (RIE) requests the DMA instead
    // of an interrupt.
    const bool tx_dma = (c5 & kTdmas) != 0;
    const bool rx_dma = (c5 & kRdmas) != 0;
    const bool tdre = (c2 & kTie) != 0 && (s & kTdre) != 0;
    const bool rdrf = (c2 & kRie) != 0 && (s & kRdrf) != 0;
    const bool on = (tdre && !tx_dma) || ((c2 & kTcie) != 0 && (s & kTc) != 0) || (rdrf && !rx_dma);
    if (instance_ < 4) {
        // Sent on every call, whether or not the level changed, since dma_request() takes levels.
        // The interrupt lines below are compared with their last state first.
        soc().dma_request(dma_source::uart_tx(instance_), tdre && tx_dma);
        soc().dma_request(dma_source::uart_rx(instance_), rdrf && rx_dma);
    } else {
        // UART4 has a single DMA source for both directions, so either one asserts it.
        soc().dma_request(dma_source::kUart4, (tdre && tx_dma) || (rdrf && rx_dma));
    }
    if (on != irq_status_on_) {
        irq_status_on_ = on;
        soc().host.set_irq(irq_status_, on);
    }
    const bool err = overrun_ && (value(c3_) & kOrie) != 0;
    if (err != irq_error_on_) {
        irq_error_on_ = err;
        soc().host.set_irq(irq_error_, err);
    }
}

void Uart::tx_pins_changed() {
    // Visits every pin that could carry this TX, not just the one muxed now; update_pin() checks
    // the mux itself.
    for (const UartPin* p = uart_pins_begin(); p != uart_pins_end(); ++p) {
        if (p->uart == instance_ && p->tx) {
            soc().update_pin(p->pin);
        }
    }
}

uint32_t Uart::s1_read(unsigned, uint32_t) {
    const mcu::Picos now = soc().host.now();
    // Brings the queue up to the present, as software may poll S1 between two events.
    pump(now);
    return status(now);
}

// Reading D takes the oldest received character and clears an overrun.
uint32_t Uart::d_read(unsigned, uint32_t) {
    // Reading with nothing received returns 0 and still clears the overrun.
    uint8_t v = 0;
    if (!rx_.empty()) {
        v = rx_.front();
        rx_.pop_front();
    }
    overrun_ = false;
    update_irq();
    return v;
}

void Uart::d_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    // The first pump() frees the place of a character whose start time has come; the second lets
    // an idle transmitter take the new one at once. With a one-word buffer and an idle line, the
    // first write goes straight to the shifter, the second waits, and a third made before the
    // first has ended is lost. With TE clear, characters just wait in the buffer.
    pump(now);
    if (tx_.size() < tx_capacity()) {
        tx_.push_back({static_cast<uint8_t>(w.value), now});
    } else {
        set(sfifo_, value(sfifo_) | 0x02u);  // TXOF: the character is lost
    }
    pump(now);
    update_irq();
}

void Uart::bdl_written(unsigned, const Write& w) {
    // Takes the high bits from BDH as they stand, so BDH has to be written first. BDH 0x01
    // followed by BDL 0x00 gives 256.
    sbr_ = static_cast<uint16_t>((value(bdh_) & 0x1Fu) << 8 | (w.after & 0xFFu));
}

void Uart::c2_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    if ((w.after & kTe) != 0 && (w.before & kTe) == 0) {
        // The transmitter queues a whole idle character (all ones) before any data.
        const mcu::Picos bit = bit_time();
        // Only a 0 to 1 change of TE gets here. Data written straight afterwards waits for one
        // character time, 10 bits by default.
        busy_until_ = std::max(busy_until_, now) + char_bits() * bit;
    }
    if ((w.after & kRe) == 0) {
        rx_.clear();
    }
    tx_pins_changed();
    pump(now);
    update_irq();
}

void Uart::irq_config_written(unsigned, const Write&) {
    update_irq();
}

void Uart::cfifo_written(unsigned, const Write& w) {
    // The flush bits lie outside CFIFO's write mask, so they are taken from the value written. The
    // character being shifted has already left tx_ and is still completed.
    if ((w.value & kTxflush) != 0) {
        tx_.clear();
    }
    if ((w.value & kRxflush) != 0) {
        rx_.clear();
    }
    update_irq();
}

uint32_t Uart::sfifo_read(unsigned, uint32_t stored) {
    pump(soc().host.now());
    // Both empty flags are computed at each read; the other bits, such as the overflow flag
    // d_written() sets, come from the stored value.
    uint32_t v = stored & ~(kTxempt | kRxempt);
    if (tx_.empty()) {
        v |= kTxempt;
    }
    if (rx_.empty()) {
        v |= kRxempt;
    }
    return v;
}

uint32_t Uart::tcfifo_read(unsigned, uint32_t) {
    pump(soc().host.now());
    // Counts waiting characters only, not the one being shifted.
    return static_cast<uint32_t>(tx_.size());
}
uint32_t Uart::rcfifo_read(unsigned, uint32_t) {
    return static_cast<uint32_t>(rx_.size());
}

void Uart::receive(uint8_t v) {
    if ((value(c2_) & kRe) == 0) {
        return;
    }
    if (rx_.size() < rx_capacity()) {
        rx_.push_back(v);
    } else {
        // A full buffer keeps what it has and the new character is dropped. The overrun stays set
        // until D is read.
        overrun_ = true;
    }
    update_irq();
}

mcu::Picos Uart::next_event() const {
    if (busy_until_ == 0 && tx_.empty()) {
        return kNever;  // never sent a character (asked after every model event)
    }
    const mcu::Picos now = soc().host.now();
    // The end of the current character comes first: TC may rise then, the next character may
    // start, or a disabled transmitter may release its pin.
    if (busy_until_ > now) {
        return busy_until_;
    }
    // Without TE or a bit time pump() would do nothing, so queued characters then ask for no
    // event; the write that enables sending has to start them.
    if (!tx_.empty() && (value(c2_) & kTe) != 0 && bit_time() != 0) {
        return std::max(busy_until_, tx_.front().written);
    }
    return kNever;
}

void Uart::advance(mcu::Picos now) {
    // Comes first because it may start another character and move busy_until_ past `now`, in which
    // case the pin is still in use.
    pump(now);
    if (busy_until_ <= now) {
        tx_pins_changed();  // a transmitter switched off lets go of its line after the last bit
    }
    update_irq();
}

}  // namespace k66f
