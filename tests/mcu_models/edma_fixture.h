// The eDMA's registers and a fixture that loads TCDs and runs the chip at 120 MHz, for the
// tests of the eDMA and of the peripherals that request it.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "chip_fixture.h"

namespace k66f_test {

// Constants name the eDMA and DMAMUX registers and bits, and a Tcd describes one transfer with
// defaults a test overrides. SetUp clocks the chip and fills kSrc with a known pattern; load()
// then writes a Tcd into a channel's registers, while store() lays the same Tcd out in RAM for
// scatter-gather. After start() or a hardware request, simulated time has to run, as settle()
// does, before csr(), citer() and dst() show the result.
constexpr uint32_t kDma = 0x40008000;
constexpr uint32_t kCr = kDma + 0x00;
constexpr uint32_t kEs = kDma + 0x04;
constexpr uint32_t kErq = kDma + 0x0C;
constexpr uint32_t kEei = kDma + 0x14;
constexpr uint32_t kCeei = kDma + 0x18;
constexpr uint32_t kSeei = kDma + 0x19;
constexpr uint32_t kCerq = kDma + 0x1A;
constexpr uint32_t kSerq = kDma + 0x1B;
constexpr uint32_t kCdne = kDma + 0x1C;
constexpr uint32_t kSsrt = kDma + 0x1D;
constexpr uint32_t kCerr = kDma + 0x1E;
constexpr uint32_t kCint = kDma + 0x1F;
constexpr uint32_t kInt = kDma + 0x24;
constexpr uint32_t kErr = kDma + 0x2C;
constexpr uint32_t kHrs = kDma + 0x34;
// Bytes run backwards in each word, so channel n is at offset n ^ 3: channel 0 at +3, channel 15
// at +0x0C.
constexpr uint32_t kDchpri = kDma + 0x100;
constexpr uint32_t kDmamux = 0x40021000;

// CR
constexpr uint32_t kHoe = 1u << 4;
constexpr uint32_t kHalt = 1u << 5;
constexpr uint32_t kEmlm = 1u << 7;
constexpr uint32_t kEcx = 1u << 16;
// ES
constexpr uint32_t kDbe = 1u << 0, kSbe = 1u << 1, kSge = 1u << 2, kNce = 1u << 3;
constexpr uint32_t kDoe = 1u << 4, kDae = 1u << 5, kSoe = 1u << 6, kSae = 1u << 7;
constexpr uint32_t kCpe = 1u << 14, kGpe = 1u << 15, kEsEcx = 1u << 16, kVld = 1u << 31;
// TCD CSR
constexpr uint16_t kStart = 1u << 0, kIntmajor = 1u << 1, kInthalf = 1u << 2, kDreq = 1u << 3;
constexpr uint16_t kEsg = 1u << 4, kMajorelink = 1u << 5, kActive = 1u << 6, kDone = 1u << 7;
// Belongs to CITER and BITER, not CSR; the linked channel goes in from bit 9 and the count stays
// below it.
constexpr uint16_t kElink = 1u << 15;
// ATTR sizes
constexpr uint16_t k8 = 0, k16 = 1, k32 = 2, k16Burst = 4;
// A modulo of n wraps the low n address bits: attr(k32, k32, 3, 0) is 0x1A02, an 8-byte source
// window.
constexpr uint16_t attr(uint16_t ssize, uint16_t dsize, uint16_t smod = 0, uint16_t dmod = 0) {
    return static_cast<uint16_t>(smod << 11 | ssize << 8 | dmod << 3 | dsize);
}

constexpr uint32_t kSrc = FakeHost::kRamBase + 0x100;
constexpr uint32_t kDst = FakeHost::kRamBase + 0x800;
constexpr uint32_t kDesc = FakeHost::kRamBase + 0x2000;  // 32-byte aligned TCDs in RAM

// Unchanged, it copies four words in a single minor loop that also completes the major loop.
struct Tcd {
    uint32_t saddr = kSrc;
    int16_t soff = 4;
    // Qualified because the member hides the function of the same name.
    uint16_t attr = ::k66f_test::attr(k32, k32);
    uint32_t nbytes = 16;
    int32_t slast = 0;
    uint32_t daddr = kDst;
    int16_t doff = 4;
    uint16_t citer = 1;
    int32_t dlast_sga = 0;
    uint16_t csr = 0;
    uint16_t biter = 1;
};

inline uint32_t tcd_reg(unsigned ch, uint32_t offset) {
    return 0x40009000 + 32 * ch + offset;
}

class EdmaTest : public ChipTest {
protected:
    // Derived fixtures call this before touching their own peripherals. Byte i holds i + 1, so the
    // first word reads 0x04030201.
    void SetUp() override {
        open_gates();
        set_bits(kScgc6, 1u << 1);  // DMAMUX
        go_pee_120mhz();
        for (unsigned i = 0; i < 0x100; ++i) {
            host.poke(kSrc + i, i + 1, 1);
        }
    }
    void load(unsigned ch, const Tcd& t) {
        write(tcd_reg(ch, 0x00), t.saddr);
        write(tcd_reg(ch, 0x04), static_cast<uint16_t>(t.soff), 2);
        write(tcd_reg(ch, 0x06), t.attr, 2);
        write(tcd_reg(ch, 0x08), t.nbytes);
        write(tcd_reg(ch, 0x0C), static_cast<uint32_t>(t.slast));
        write(tcd_reg(ch, 0x10), t.daddr);
        write(tcd_reg(ch, 0x14), static_cast<uint16_t>(t.doff), 2);
        write(tcd_reg(ch, 0x16), t.citer, 2);
        write(tcd_reg(ch, 0x18), static_cast<uint32_t>(t.dlast_sga));
        write(tcd_reg(ch, 0x1E), t.biter, 2);
        // CSR goes last because its START bit may activate the channel, which needs the other
        // fields in place. If DONE is still set from an earlier run, ESG and MAJORELINK are
        // refused here, so clear it through kCdne first.
        write(tcd_reg(ch, 0x1C), t.csr, 2);
    }
    // The same TCD as the eight words scatter-gather loads from memory.
    void store(uint32_t at, const Tcd& t) {
        host.poke(at + 0x00, t.saddr);
        // Without the cast a negative offset would sign-extend over ATTR: -1 must give 0x0000FFFF
        // in the low half.
        host.poke(at + 0x04, static_cast<uint16_t>(t.soff) | uint32_t{t.attr} << 16);
        host.poke(at + 0x08, t.nbytes);
        host.poke(at + 0x0C, static_cast<uint32_t>(t.slast));
        host.poke(at + 0x10, t.daddr);
        host.poke(at + 0x14, static_cast<uint16_t>(t.doff) | uint32_t{t.citer} << 16);
        host.poke(at + 0x18, static_cast<uint32_t>(t.dlast_sga));
        host.poke(at + 0x1C, t.csr | uint32_t{t.biter} << 16);
    }
    uint16_t csr(unsigned ch) { return static_cast<uint16_t>(read(tcd_reg(ch, 0x1C), 2)); }
    uint16_t citer(unsigned ch) { return static_cast<uint16_t>(read(tcd_reg(ch, 0x16), 2)); }
    // Requests one minor loop, so a TCD with CITER 3 needs three calls.
    void start(unsigned ch) { write(kSsrt, ch, 1); }
    // 100 us is 12000 core clocks; the default TCD takes 14.
    void settle() { run_for(100 * kUs); }
    std::vector<uint8_t> dst(unsigned n) const {
        std::vector<uint8_t> out(n);
        for (unsigned i = 0; i < n; ++i) {
            out[i] = static_cast<uint8_t>(host.peek(kDst + i, 1));
        }
        return out;
    }
    static std::vector<uint8_t> bytes(std::initializer_list<int> v) {
        return std::vector<uint8_t>(v.begin(), v.end());
    }
    // Takes fractions so a test can look between clock edges: core(4.5) is 37500 ps.
    Picos core(double n) { return static_cast<Picos>(n * 1e12 / 120e6); }
};

}  // namespace k66f_test
