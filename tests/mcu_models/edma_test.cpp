// The eDMA and the DMAMUX register by register: the TCD's address arithmetic, the major loop,
// links and scatter-gather, the errors, DCHPRI's byte order and priorities, hardware requests
// (always-on slots, the PIT trigger, UART0's transmitter, ADC0's conversions).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "edma_fixture.h"

namespace k66f_test {
namespace {

// ---- the TCD's arithmetic -------------------------------------------------------------------

TEST_F(EdmaTest, CopiesAMinorLoopThenAppliesSlastAndDlastAndReloadsCiter) {
    Tcd t;
    t.slast = -16;
    t.dlast_sga = -8;
    t.csr = kIntmajor;
    load(19, t);  // channel 19 shares IRQ 3 with channel 3
    start(19);
    settle();
    EXPECT_EQ(dst(16), bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(read(tcd_reg(19, 0x00)), kSrc);
    EXPECT_EQ(read(tcd_reg(19, 0x10)), kDst + 8);
    EXPECT_EQ(citer(19), 1);
    EXPECT_EQ(csr(19) & (kDone | kActive | kStart), kDone);
    EXPECT_EQ(read(kInt), 1u << 19);
    EXPECT_TRUE(host.irq_on(3));
    write(kCint, 19, 1);
    EXPECT_FALSE(host.irq_on(3));
    write(kCdne, 19, 1);
    EXPECT_EQ(csr(19) & kDone, 0);
}

struct SizeCase {
    const char* name;
    uint16_t attr;
    int16_t soff, doff;
    uint32_t nbytes;
    std::vector<uint8_t> expect;
};

TEST_F(EdmaTest, ReadsAndWritesInTheirOwnSizesWithModuloWindows) {
    const SizeCase cases[] = {
        {"bytes into words", attr(k8, k32), 1, 4, 8, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"words into bytes spread out", attr(k32, k8), 4, 2, 4, bytes({1, 0, 2, 0, 3, 0, 4})},
        {"halfwords, destination fixed", attr(k16, k16), 2, 0, 6, bytes({5, 6})},
        {"source backwards", attr(k8, k8), -1, 1, 3, bytes({2, 1, 255})},
        {"16-byte bursts", attr(k16Burst, k16Burst), 16, 16, 32,
         bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})},
        // SMOD 3: the source stays in its 8-byte window (the low three address bits wrap).
        {"source window of 8 bytes", attr(k32, k32, 3, 0), 4, 4, 16,
         bytes({1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8})},
        // DMOD 2: the destination stays in a 4-byte window.
        {"destination window of 4 bytes", attr(k8, k8, 0, 2), 1, 1, 6, bytes({5, 6, 3, 4})},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(host.ram.begin() + (kDst - FakeHost::kRamBase),
                  host.ram.begin() + (kDst - FakeHost::kRamBase) + 64, 0);
        Tcd t;
        t.attr = c.attr;
        t.soff = c.soff;
        t.doff = c.doff;
        t.nbytes = c.nbytes;
        // The backwards case starts one past the buffer's first byte and reads below it.
        t.saddr = c.soff < 0 ? kSrc + 1 : kSrc;
        if (c.soff < 0) {
            host.poke(kSrc - 1, 255, 1);
        }
        load(0, t);
        start(0);
        settle();
        EXPECT_EQ(read(kErr), 0u) << std::hex << read(kEs);
        EXPECT_EQ(dst(static_cast<unsigned>(c.expect.size())), c.expect);
    }
    host.poke(kSrc - 1, 0, 1);
}

TEST_F(EdmaTest, ModuloWindowsKeepTheAddressesTheTcdIsLeftWith) {
    Tcd t;
    t.attr = attr(k32, k32, 3, 0);  // SMOD 3 from an 8-aligned start: back where it began
    t.nbytes = 12;
    load(0, t);
    start(0);
    settle();
    EXPECT_EQ(read(tcd_reg(0, 0x00)), kSrc + 4);  // 0, 4, 0, then 4
    EXPECT_EQ(read(tcd_reg(0, 0x10)), kDst + 12);
}

TEST_F(EdmaTest, MinorLoopOffsetsWalkAColumnAndSlastReturnsToTheStart) {
    // A 4-row matrix of 8-byte rows; each minor loop takes two bytes of a row, then MLOFF moves
    // the source to the next row (+6) and the destination back over a gap (-1).
    write(kCr, read(kCr) | kEmlm);
    Tcd t;
    t.attr = attr(k8, k8);
    t.soff = 1;
    t.doff = 2;
    const uint32_t mloff = 6;
    t.nbytes = (1u << 31) | (mloff & 0xFFFFFu) << 10 | 2;  // SMLOE, MLOFF +6, NBYTES 2
    t.citer = t.biter = 3;
    t.slast = -24;
    load(0, t);
    for (int i = 0; i < 3; ++i) {
        start(0);
        settle();
        EXPECT_EQ(citer(0), i < 2 ? 2 - i : 3);
    }
    EXPECT_EQ(dst(12), bytes({1, 0, 2, 0, 9, 0, 10, 0, 17, 0, 18, 0}));
    EXPECT_EQ(read(tcd_reg(0, 0x00)), kSrc);  // 3 rows of 8 bytes, then SLAST -24
    // DMLOE with a negative offset: the destination steps back by 3 after each minor loop.
    Tcd u;
    u.attr = attr(k8, k8);
    u.soff = 1;
    u.doff = 4;
    u.daddr = kDst + 0x40;
    u.nbytes = (1u << 30) | (static_cast<uint32_t>(-3) & 0xFFFFFu) << 10 | 2;
    u.citer = u.biter = 2;
    load(1, u);
    start(1);
    settle();
    EXPECT_EQ(read(tcd_reg(1, 0x10)), kDst + 0x40 + 8 - 3);
    EXPECT_EQ(read(tcd_reg(1, 0x00)), kSrc + 2);
    start(1);
    settle();
    EXPECT_EQ(host.peek(kDst + 0x40 + 5, 1), 3u);
    EXPECT_EQ(host.peek(kDst + 0x40 + 9, 1), 4u);
}

TEST_F(EdmaTest, TheMajorLoopCountsDownWithAHalfwayInterrupt) {
    Tcd t;
    t.nbytes = 4;
    t.citer = t.biter = 4;
    t.csr = kInthalf;
    load(2, t);
    start(2);
    settle();
    EXPECT_EQ(citer(2), 3);
    EXPECT_EQ(read(kInt), 0u);
    start(2);
    settle();
    EXPECT_EQ(citer(2), 2);  // BITER / 2
    EXPECT_EQ(read(kInt), 1u << 2);
    EXPECT_TRUE(host.irq_on(2));
    EXPECT_EQ(csr(2) & kDone, 0);
    start(2);
    settle();
    start(2);
    settle();
    EXPECT_EQ(csr(2) & kDone, kDone);
    EXPECT_EQ(citer(2), 4);
    EXPECT_EQ(read(tcd_reg(2, 0x00)), kSrc + 16);  // SLAST 0
}

TEST_F(EdmaTest, TimingIsTheActivationThenEachAccessThenTheWriteBack) {
    Tcd t;  // four words: 4 + 8 x 1 + 2 = 14 core clocks to DONE
    load(0, t);
    const Picos t0 = host.time;
    start(0);
    EXPECT_EQ(next_event(), t0);
    run_to(t0 + core(4.5));
    EXPECT_EQ(csr(0) & kActive, kActive);
    EXPECT_EQ(read(kCr) >> 31, 1u);  // CR.ACTIVE
    run_to(t0 + core(13.5));
    EXPECT_EQ(csr(0) & kDone, 0);
    EXPECT_EQ(host.peek(kDst + 12), 0x100F0E0Du);  // the last write is done
    run_to(t0 + core(14.5));
    EXPECT_EQ(csr(0) & (kDone | kActive), kDone);
    EXPECT_EQ(at(kDma)->next_event(), mcu::Peripheral::kNever);
    // A peripheral register takes two bus clocks a beat: reading PIT_LDVAL0 into RAM.
    Tcd p;
    p.saddr = 0x40037100;
    p.soff = 0;
    p.nbytes = 4;
    load(1, p);
    write(0x40037100, 0xCAFE);
    const Picos t1 = host.time;
    start(1);
    run_to(t1 + core(4 + 4 + 1 + 2 - 0.5));
    EXPECT_EQ(csr(1) & kDone, 0);
    run_to(t1 + core(4 + 4 + 1 + 2 + 0.5));
    EXPECT_EQ(csr(1) & kDone, kDone);
    EXPECT_EQ(host.peek(kDst), 0xCAFEu);
}

TEST_F(EdmaTest, BandwidthControlStallsAfterEachAccess) {
    Tcd t;
    t.csr = 3u << 14;  // BWC 3: 8 clocks after each read and write
    load(0, t);
    const Picos t0 = host.time;
    start(0);
    run_to(t0 + core(14 + 8 * 8 - 0.5));
    EXPECT_EQ(csr(0) & kDone, 0);
    run_to(t0 + core(14 + 8 * 8 + 0.5));
    EXPECT_EQ(csr(0) & kDone, kDone);
}

// ---- links and scatter-gather ---------------------------------------------------------------

TEST_F(EdmaTest, MinorLinksRunTheLinkedChannelAfterEachButTheLastMinorLoop) {
    // Channel 0: two minor loops of one byte, each but the last linking to channel 1; its
    // major loop links to channel 2. Each channel writes its own mark at the next place.
    host.poke(kSrc, 0xA0, 1);
    host.poke(kSrc + 1, 0xB1, 1);
    host.poke(kSrc + 2, 0xC2, 1);
    Tcd a;
    a.attr = attr(k8, k8);
    a.soff = 0;
    a.nbytes = 1;
    a.citer = a.biter = kElink | 1u << 9 | 2;
    a.csr = kMajorelink | 2u << 8;
    a.doff = 3;
    load(0, a);
    Tcd b = a;
    b.saddr = kSrc + 1;
    b.daddr = kDst + 1;
    b.citer = b.biter = 5;
    b.csr = 0;
    load(1, b);
    Tcd c = b;
    c.saddr = kSrc + 2;
    c.daddr = kDst + 2;
    load(2, c);
    start(0);
    settle();
    EXPECT_EQ(dst(4), bytes({0xA0, 0xB1, 0, 0}));  // 0, then 1 by the minor link
    start(0);                                      // a software start is one minor loop
    settle();
    // 0's last minor loop links no minor loop but its major loop links 2.
    EXPECT_EQ(dst(6), bytes({0xA0, 0xB1, 0xC2, 0xA0, 0, 0}));
    EXPECT_EQ(citer(1), 4);
    EXPECT_EQ(citer(2), 4);
    EXPECT_EQ(csr(0) & kDone, kDone);
}

TEST_F(EdmaTest, ScatterGatherLoadsTheNextTcdAndRunsItWhenItsStartIsSet) {
    Tcd second;
    second.saddr = kSrc + 0x20;
    second.daddr = kDst + 0x10;
    second.nbytes = 8;
    second.csr = kStart | kIntmajor;  // runs at once, then stops with DONE
    store(kDesc, second);
    Tcd first;
    first.nbytes = 8;
    first.csr = kEsg;
    first.dlast_sga = static_cast<int32_t>(kDesc);
    load(4, first);
    start(4);
    settle();
    EXPECT_EQ(dst(8), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(host.peek(kDst + 0x10), 0x24232221u);
    EXPECT_EQ(host.peek(kDst + 0x14), 0x28272625u);
    EXPECT_EQ(read(tcd_reg(4, 0x00)), kSrc + 0x28);
    EXPECT_EQ(csr(4) & (kDone | kEsg), kDone);
    EXPECT_EQ(read(kInt), 1u << 4);
}

TEST_F(EdmaTest, WhileDoneIsSetEsgAndMajorelinkCannotBeWritten) {
    Tcd t;
    load(0, t);
    start(0);
    settle();
    ASSERT_EQ(csr(0) & kDone, kDone);
    write(tcd_reg(0, 0x1C), kDone | kEsg | kMajorelink | kIntmajor, 2);
    EXPECT_EQ(csr(0), kDone | kIntmajor);
    write(tcd_reg(0, 0x1C), kEsg, 2);  // DONE written 0 clears it; ESG still refused
    EXPECT_EQ(csr(0), 0);
    write(tcd_reg(0, 0x1C), kEsg, 2);
    EXPECT_EQ(csr(0), kEsg);
}

// ---- errors ---------------------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    void (*spoil)(Tcd&);
    uint32_t es;
};

TEST_F(EdmaTest, ABadDescriptorIsAnErrorOfItsChannel) {
    const ErrorCase cases[] = {
        {"source misaligned", [](Tcd& t) { t.saddr += 2; }, kSae},
        {"reserved source size", [](Tcd& t) { t.attr = attr(3, k32); }, kSae},
        {"source offset", [](Tcd& t) { t.soff = 2; }, kSoe},
        {"destination misaligned", [](Tcd& t) { t.daddr += 1; }, kDae},
        {"reserved destination size", [](Tcd& t) { t.attr = attr(k32, 6); }, kDae},
        {"destination offset", [](Tcd& t) { t.doff = 6; }, kDoe},
        {"NBYTES not whole words", [](Tcd& t) { t.nbytes = 6; }, kNce},
        {"CITER zero", [](Tcd& t) { t.citer = 0; }, kNce},
        {"ELINK differs", [](Tcd& t) { t.citer = kElink | 1; }, kNce},
        {"source unmapped", [](Tcd& t) { t.saddr = 0x30000000; }, kSbe},
        {"destination in flash", [](Tcd& t) { t.daddr = 0x100; }, kDbe},
        {"peripheral gated off", [](Tcd& t) { t.saddr = 0x40038000; }, kSbe},  // FTM0
        {"scatter-gather misaligned",
         [](Tcd& t) {
             t.csr = kEsg;
             t.dlast_sga = static_cast<int32_t>(kDesc + 16);
         },
         kSge},
    };
    write(kSeei, 7, 1);
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        write(kCerr, 0x40, 1);  // CAEI
        Tcd t;
        c.spoil(t);
        load(7, t);
        start(7);
        settle();
        EXPECT_EQ(read(kEs), kVld | 7u << 8 | c.es);
        EXPECT_EQ(read(kErr), 1u << 7);
        EXPECT_TRUE(host.irq_on(16));
        EXPECT_EQ(csr(7) & (kActive | kStart), 0);
    }
    write(kCerr, 7, 1);
    EXPECT_FALSE(host.irq_on(16));
    EXPECT_EQ(read(kEs) & kVld, 0u);  // ES keeps the last error; VLD follows ERR
    EXPECT_TRUE(host.failures.empty());
}

TEST_F(EdmaTest, ErrorsWithoutEeiRaiseNoInterruptAndHoeHalts) {
    write(kCr, read(kCr) | kHoe);
    Tcd bad;
    bad.saddr += 1;
    load(3, bad);
    start(3);
    settle();
    EXPECT_EQ(read(kErr), 1u << 3);
    EXPECT_FALSE(host.irq_on(16));
    EXPECT_EQ(read(kCr) & kHalt, kHalt);
    Tcd good;
    load(3, good);
    start(3);
    settle();
    EXPECT_EQ(csr(3) & kStart, kStart);  // halted: the request waits
    write(kCr, read(kCr) & ~kHalt);
    settle();
    EXPECT_EQ(csr(3) & (kStart | kDone), kDone);
}

TEST_F(EdmaTest, PriorityErrorsNeedDistinctGroupAndChannelPriorities) {
    write(kDchpri + 3, 1, 1);  // DCHPRI0 = 1, as DCHPRI1
    Tcd t;
    load(0, t);
    start(0);
    settle();
    EXPECT_EQ(read(kEs), kVld | kCpe);
    write(kDchpri + 3, 0, 1);
    write(kCr, read(kCr) & ~(1u << 10));  // GRP1PRI = GRP0PRI = 0
    write(kCerr, 0x40, 1);
    load(0, t);
    start(0);
    settle();
    EXPECT_EQ(read(kEs), kVld | kGpe);
}

TEST_F(EdmaTest, ErrorCancelRetiresTheMinorLoopAfterTheCurrentWrite) {
    Tcd t;
    t.nbytes = 64;
    t.csr = kIntmajor;
    load(5, t);
    write(kSeei, 5, 1);
    const Picos t0 = host.time;
    start(5);
    run_to(t0 + core(4 + 2 + 0.5));  // the first word is written
    write(kCr, read(kCr) | kEcx);
    settle();
    EXPECT_EQ(read(kCr) & kEcx, 0u);
    EXPECT_EQ(read(kEs), kVld | 5u << 8 | kEsEcx);
    EXPECT_TRUE(host.irq_on(16));
    EXPECT_EQ(read(tcd_reg(5, 0x10)), kDst + 4);  // retired as if the minor loop were done
    EXPECT_EQ(csr(5) & kDone, kDone);
    EXPECT_EQ(host.peek(kDst + 4), 0u);
}

// ---- priorities and the register layout -------------------------------------------------------

TEST_F(EdmaTest, DchpriBytesRunBackwardsInEachWordAndShowTheGroupPriority) {
    EXPECT_EQ(read(kDchpri), 0x00010203u);  // DCHPRI3, 2, 1, 0
    EXPECT_EQ(read(kDchpri + 0x0C), 0x0C0D0E0Fu);
    EXPECT_EQ(read(kDchpri + 0x10), 0x10111213u);  // group 1 (GRP1PRI 1) on channels 16-31
    EXPECT_EQ(read(kDchpri + 0x1C), 0x1C1D1E1Fu);
    write(kDchpri + 3, 0x45, 1);  // DCHPRI0: DPA, CHPRI 5
    EXPECT_EQ(read(kDchpri) >> 24, 0x45u);
    write(kDchpri + 3, 0x0F, 1);
    write(kDchpri + 0x0C, 0x00, 1);  // DCHPRI15 at 0x10C: CHPRI 0
    EXPECT_EQ(read(kDchpri + 0x0C, 1), 0u);
    EXPECT_EQ(read(kDchpri + 0x0C) >> 8, 0x0C0D0Eu);
}

TEST_F(EdmaTest, FixedPriorityServesTheHigherChpriFirst) {
    // Both write one byte to the same place: the one served last wins.
    for (int swap = 0; swap < 2; ++swap) {
        SCOPED_TRACE(swap);
        write(kDchpri + 3, swap ? 1 : 0, 1);
        write(kDchpri + 2, swap ? 0 : 1, 1);
        Tcd t;
        t.attr = attr(k8, k8);
        t.nbytes = 1;
        load(0, t);
        t.saddr = kSrc + 1;
        load(1, t);
        write(kCr, read(kCr) | kHalt);  // both requests wait for the arbitration together
        write(kSsrt, 0, 1);
        write(kSsrt, 1, 1);
        write(kCr, read(kCr) & ~kHalt);
        settle();
        EXPECT_EQ(host.peek(kDst, 1), swap ? 2u : 1u);
    }
}

TEST_F(EdmaTest, TheHelperRegistersSetAndClearOneChannelOrAllAndNopDoesNothing) {
    write(kSerq, 9, 1);
    write(kSeei, 0x40, 1);  // SAEE
    EXPECT_EQ(read(kErq), 1u << 9);
    EXPECT_EQ(read(kEei), 0xFFFFFFFFu);
    write(kCeei, 0x80 | 9, 1);  // NOP
    EXPECT_EQ(read(kEei), 0xFFFFFFFFu);
    write(kCeei, 9, 1);
    EXPECT_EQ(read(kEei), ~(1u << 9));
    write(kCerq, 0x40, 1);
    EXPECT_EQ(read(kErq), 0u);
    // One word writes CEEI, SEEI, CERQ and SERQ together (CAEE; NOP; NOP; channel 3).
    write(kCeei, 0x03808040u);
    EXPECT_EQ(read(kEei), 0u);
    EXPECT_EQ(read(kErq), 1u << 3);
    EXPECT_EQ(read(kCeei), 0u);  // write-only: read as zero
}

TEST_F(EdmaTest, UnmodelledArbitrationModesEndTheRun) {
    write(kCr, read(kCr) | (1u << 2));
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_NE(host.failures[0].find("DMA.CR.ERCA"), std::string::npos);
    write(kDchpri + 3, 0x80, 1);
    ASSERT_EQ(host.failures.size(), 2u);
    EXPECT_NE(host.failures[1].find("DMA.DCHPRI0.ECP"), std::string::npos);
}

// ---- hardware requests ----------------------------------------------------------------------

TEST_F(EdmaTest, AnAlwaysOnSlotRunsTheMajorLoopAndDreqClearsErq) {
    Tcd t;
    t.nbytes = 4;
    t.citer = t.biter = 4;
    t.csr = kDreq;
    load(6, t);
    write(kDmamux + 6, 0x80 | 60, 1);  // ENBL, always-on source 60
    EXPECT_EQ(read(kHrs), 1u << 6);
    EXPECT_EQ(read(kDma + 0x1000 + 32 * 6 + 0x1C, 2) & kDone, 0u);  // nothing without ERQ
    write(kSerq, 6, 1);
    settle();
    EXPECT_EQ(dst(16), bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(csr(6) & kDone, kDone);
    EXPECT_EQ(read(kErq), 0u);
    EXPECT_EQ(at(kDma)->next_event(), mcu::Peripheral::kNever);
}

TEST_F(EdmaTest, ThePitTriggerLetsOneRequestThroughPerPeriod) {
    write(0x40037000, 0);          // PIT MCR: on
    write(0x40037100, 60000 - 1);  // LDVAL0: 1 ms at 60 MHz
    write(0x40037108, 1);          // TCTRL0: TEN
    const Picos t0 = host.time;
    Tcd t;
    t.nbytes = 4;
    t.citer = t.biter = 100;
    load(0, t);
    write(kDmamux + 0, 0xC0 | 58, 1);  // ENBL, TRIG, always-on
    write(kSerq, 0, 1);
    run_to(t0 + 999 * kUs);
    EXPECT_EQ(citer(0), 100);
    run_to(t0 + 1001 * kUs);
    EXPECT_EQ(citer(0), 99);
    run_to(t0 + 3500 * kUs);
    EXPECT_EQ(citer(0), 97);
    EXPECT_EQ(host.peek(kDst + 8), 0x0C0B0A09u);
}

TEST_F(EdmaTest, Uart0TransmitsWhatTheDmaFeedsIt) {
    const char text[] = "dma!";
    for (unsigned i = 0; i < 4; ++i) {
        host.poke(kSrc + i, static_cast<uint8_t>(text[i]), 1);
    }
    write(0x4006A000, 0, 1);     // BDH
    write(0x4006A001, 65, 1);    // BDL: 115200 baud at 120 MHz
    write(0x4006A00B, 0x80, 1);  // C5: TDMAS
    Tcd t;
    t.attr = attr(k8, k8);
    t.soff = 1;
    t.doff = 0;
    t.daddr = 0x4006A007;  // UART0_D
    t.nbytes = 1;
    t.citer = t.biter = 4;
    t.csr = kDreq | kIntmajor;
    load(1, t);
    write(kDmamux + 1, 0x80 | 3, 1);  // UART0 transmit
    write(kSerq, 1, 1);
    write(0x4006A003, 0x88, 1);     // C2: TIE, TE
    EXPECT_FALSE(host.irq_on(31));  // TDRE asks the DMA, not the CPU
    run_for(2 * kMs);
    std::string sent;
    for (const UartByte& b : host.bytes) {
        sent += static_cast<char>(b.value);
    }
    EXPECT_EQ(sent, "dma!");
    EXPECT_EQ(read(kErq), 0u);
    EXPECT_TRUE(host.irq_on(1));
    for (size_t i = 1; i < host.bytes.size(); ++i) {
        EXPECT_EQ(host.bytes[i].start, host.bytes[i - 1].start + 10 * host.bytes[i].bit_time);
    }
}

TEST_F(EdmaTest, Adc0ConversionsAreMovedByTheDma) {
    write(0x4003B008, 0x0C);     // CFG1: 16-bit
    write(0x4003B020, 1u << 2);  // SC2: DMAEN
    Tcd t;
    t.saddr = 0x4003B010;  // ADC0_RA
    t.soff = 0;
    t.nbytes = 4;
    t.citer = t.biter = 2;
    load(2, t);
    write(kDmamux + 2, 0x80 | 40, 1);  // ADC0
    write(kSerq, 2, 1);
    write(0x4003B000, 26);  // SC1A: the temperature sensor
    run_for(1 * kMs);
    EXPECT_EQ(citer(2), 1);
    EXPECT_NE(host.peek(kDst), 0u);
    EXPECT_EQ(read(0x4003B000) & 0x80u, 0u);  // the DMA's read of RA cleared COCO
    EXPECT_EQ(read(kHrs) & (1u << 2), 0u);
}

}  // namespace
}  // namespace k66f_test
