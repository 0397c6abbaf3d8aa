// The DMA requests of the DSPI, the FTM channels, the PDB and the PORTs: each source reaches the
// eDMA through its DMAMUX slot in place of its interrupt, one minor loop serves one request,
// and the eDMA's acknowledge (or the transfer's own accesses, for the DSPI's FIFOs) ends it.
#include "edma_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t kFtm0 = 0x40038000;
constexpr uint32_t kFtmSc = 0x00, kFtmMod = 0x08, kFtmStatus = 0x50;
constexpr uint32_t ftm_csc(unsigned n) {
    return 0x0C + 8 * n;
}
constexpr uint32_t ftm_cv(unsigned n) {
    return 0x10 + 8 * n;
}
constexpr uint32_t kChf = 0x80, kChie = 0x40, kMsa = 0x10, kChDma = 0x01;
constexpr int kFtm0Irq = 42;

constexpr uint32_t kPdb = 0x40036000;
constexpr uint32_t kPdbSc = kPdb + 0x0, kPdbMod = kPdb + 0x4, kPdbIdly = kPdb + 0xC;
constexpr uint32_t kPdbDmaen = 1u << 15, kPdbSwtrig = 1u << 16, kPdben = 1u << 7, kPdbif = 1u << 6,
                   kPdbie = 1u << 5, kPdbCont = 1u << 1, kLdok = 1u << 0;
constexpr uint32_t kTrgselSoftware = 15u << 8;
constexpr int kPdbIrq = 52;

constexpr uint32_t kPortC = 0x4004B000;
constexpr uint32_t kIsf = 1u << 24;
constexpr int kPortCIrq = 61;

constexpr uint32_t kSpi0 = 0x4002C000;
constexpr uint32_t kSpiMcr = kSpi0 + 0x00, kSpiCtar0 = kSpi0 + 0x0C, kSpiSr = kSpi0 + 0x2C,
                   kSpiRser = kSpi0 + 0x30, kSpiPushr = kSpi0 + 0x34, kSpiPopr = kSpi0 + 0x38;
constexpr uint32_t kTfffRe = 1u << 25, kTfffDirs = 1u << 24, kRfdfRe = 1u << 17,
                   kRfdfDirs = 1u << 16;
constexpr int kSpi0Irq = 26;

// DMAMUX slots (the K66F's request sources).
constexpr uint32_t kSlotSpi0Rx = 14, kSlotSpi0Tx = 15, kSlotFtm0Ch2 = 22, kSlotPdb = 48,
                   kSlotPortC = 51;

class DmaRequestTest : public EdmaTest {
protected:
    // Channel `ch` takes its requests from DMAMUX slot `slot`, enabled in ERQ.
    void route(unsigned ch, uint32_t slot, bool enable = true) {
        write(kDmamux + ch, 0x80 | slot, 1);
        if (enable) {
            write(kSerq, ch, 1);
        }
    }
    // A TCD that copies one word per request from a table at kSrc to a table at kDst.
    static Tcd words(uint16_t count) {
        Tcd t;
        t.nbytes = 4;
        t.citer = t.biter = count;
        t.csr = kDreq;
        return t;
    }
    bool hardware_request(unsigned ch) { return (read(kHrs) >> ch & 1u) != 0; }
    // Bus cycles at 60 MHz.
    static Picos bus(uint64_t n) { return cycles(n, 60000000); }
};

// ---- FTM channels -------------------------------------------------------------------------

// Output compare on FTM0 channel 2 every 100 us (MOD 5999 at 60 MHz), its match at count 3000.
class FtmDmaTest : public DmaRequestTest {
protected:
    void SetUp() override {
        DmaRequestTest::SetUp();
        set_bits(kScgc6, 1u << 24);  // FTM0
        write(kFtm0 + kFtmMod, 5999);
        write(kFtm0 + ftm_cv(2), 3000);
    }
    void start_counter() {
        t0_ = host.time;
        write(kFtm0 + kFtmSc, 1u << 3);  // CLKS: system clock, prescaler 1
    }
    // The compare of period k (from 0) is done by then, with time for a minor loop.
    Picos after_match(unsigned k) const { return t0_ + bus(3001 + 6000 * k) + kUs; }
    Picos t0_ = 0;
};

TEST_F(FtmDmaTest, EachChannelMatchMovesOneMinorLoopAndTheAcknowledgeClearsChf) {
    for (uint32_t i = 0; i < 3; ++i) {
        host.poke(kSrc + 4 * i, 0x1000u + i);
    }
    load(0, words(3));
    route(0, kSlotFtm0Ch2);
    write(kFtm0 + ftm_csc(2), kMsa | kChie | kChDma);
    start_counter();
    run_to(after_match(0) - 2 * kUs);
    EXPECT_EQ(citer(0), 3);
    run_to(after_match(0));
    EXPECT_EQ(citer(0), 2) << "one minor loop per match, not the whole major loop";
    EXPECT_EQ(read(kFtm0 + ftm_csc(2)) & kChf, 0u) << "the transfer's acknowledge cleared CHF";
    EXPECT_EQ(read(kFtm0 + kFtmStatus), 0u);
    EXPECT_FALSE(host.irq_on(kFtm0Irq)) << "the match asks the DMA, not the CPU";
    run_to(after_match(2));
    EXPECT_EQ(host.peek(kDst + 0), 0x1000u);
    EXPECT_EQ(host.peek(kDst + 4), 0x1001u);
    EXPECT_EQ(host.peek(kDst + 8), 0x1002u);
    EXPECT_EQ(csr(0) & kDone, kDone);
    EXPECT_EQ(read(kErq), 0u);
    // With the DMA channel done the next match's request waits, its flag set.
    run_to(after_match(3));
    EXPECT_EQ(read(kFtm0 + ftm_csc(2)) & kChf, kChf);
    EXPECT_TRUE(hardware_request(0));
    EXPECT_FALSE(host.irq_on(kFtm0Irq));
}

struct FtmEnableCase {
    const char* what;
    uint32_t enables;  // CHIE and DMA of CnSC
    bool irq, request;
};

class FtmEnableTest : public FtmDmaTest, public ::testing::WithParamInterface<FtmEnableCase> {};

TEST_P(FtmEnableTest, ChieAndDmaChooseTheInterruptOrTheRequest) {
    const FtmEnableCase& c = GetParam();
    route(0, kSlotFtm0Ch2, false);  // the request shows in HRS, nothing served
    write(kFtm0 + ftm_csc(2), kMsa | c.enables);
    start_counter();
    run_to(after_match(0));
    EXPECT_EQ(read(kFtm0 + ftm_csc(2)) & kChf, kChf);
    EXPECT_EQ(host.irq_on(kFtm0Irq), c.irq);
    EXPECT_EQ(hardware_request(0), c.request);
}

INSTANTIATE_TEST_SUITE_P(Enables, FtmEnableTest,
                         ::testing::Values(FtmEnableCase{"interrupt", kChie, true, false},
                                           FtmEnableCase{"dma_without_chie", kChDma, false, false},
                                           FtmEnableCase{"dma", kChie | kChDma, false, true},
                                           FtmEnableCase{"neither", 0, false, false}),
                         [](const ::testing::TestParamInfo<FtmEnableCase>& info) {
                             return info.param.what;
                         });

TEST_F(FtmDmaTest, DmaSetWhileTheFlagIsSetRequestsAtOnce) {
    route(0, kSlotFtm0Ch2);
    load(0, words(4));
    write(kFtm0 + ftm_csc(2), kMsa | kChie);
    start_counter();
    run_to(after_match(0));
    EXPECT_TRUE(host.irq_on(kFtm0Irq));
    write(kFtm0 + ftm_csc(2), kMsa | kChie | kChDma);  // now DMA: the set flag requests it
    run_for(2 * kUs);
    EXPECT_EQ(citer(0), 3);
    EXPECT_FALSE(host.irq_on(kFtm0Irq));
    EXPECT_EQ(read(kFtm0 + ftm_csc(2)) & kChf, 0u);
}

// ---- PDB ----------------------------------------------------------------------------------------

// PDB0 in continuous mode: a period of 100 us (MOD 5999 at 60 MHz), the delay event at 100.
class PdbDmaTest : public DmaRequestTest {
protected:
    void SetUp() override {
        DmaRequestTest::SetUp();
        set_bits(kScgc6, 1u << 22);  // PDB
        write(kPdbMod, 5999);
        write(kPdbIdly, 100);
    }
    void start(uint32_t extra) {
        const uint32_t sc = kPdben | kTrgselSoftware | kPdbCont | extra;
        write(kPdbSc, sc | kLdok);
        t0_ = host.time;
        write(kPdbSc, sc | kPdbSwtrig);
    }
    // The delay event of period k (from 0), with time for a minor loop after it.
    Picos after_delay(unsigned k) const { return t0_ + bus(1 + 100 + 6000 * k) + kUs; }
    Picos t0_ = 0;
};

TEST_F(PdbDmaTest, EachDelayEventMovesOneMinorLoopInPlaceOfTheInterrupt) {
    load(0, words(10));
    route(0, kSlotPdb);
    start(kPdbDmaen | kPdbie);
    run_to(after_delay(0) - 2 * kUs);
    EXPECT_EQ(citer(0), 10);
    run_to(after_delay(0));
    EXPECT_EQ(citer(0), 9);
    EXPECT_EQ(read(kPdbSc) & kPdbif, 0u) << "the transfer's acknowledge cleared PDBIF";
    EXPECT_FALSE(host.irq_on(kPdbIrq));
    run_to(after_delay(3));
    EXPECT_EQ(citer(0), 6) << "one minor loop per period";
    EXPECT_EQ(host.peek(kDst + 12), 0x100F0E0Du);
    EXPECT_FALSE(host.irq_on(kPdbIrq));
}

TEST_F(PdbDmaTest, WithoutDmaenTheDelayEventInterruptsAndRequestsNothing) {
    route(0, kSlotPdb, false);
    start(kPdbie);
    run_to(after_delay(0));
    EXPECT_EQ(read(kPdbSc) & kPdbif, kPdbif);
    EXPECT_TRUE(host.irq_on(kPdbIrq));
    EXPECT_FALSE(hardware_request(0));
    // Setting DMAEN turns the pending flag into a request and takes the interrupt away.
    write(kPdbSc, read(kPdbSc) | kPdbDmaen);
    EXPECT_TRUE(hardware_request(0));
    EXPECT_FALSE(host.irq_on(kPdbIrq));
}

// ---- PORT ---------------------------------------------------------------------------------------

struct PortEdgeCase {
    const char* what;
    uint32_t irqc;
    uint16_t transfers;  // of the edges 0 -> 1 -> 0 -> 1 -> 0
};

class PortDmaTest : public DmaRequestTest, public ::testing::WithParamInterface<PortEdgeCase> {
protected:
    void world(PinName pin, int level) {
        host.world[pin] = level;
        chip.pin_changed(pin, level);
    }
};

TEST_P(PortDmaTest, EachSelectedEdgeMovesOneMinorLoop) {
    const PortEdgeCase& c = GetParam();
    load(0, words(8));
    route(0, kSlotPortC);
    write(kPortC + 4 * 4, (c.irqc << 16) | (1u << 8));  // PTC4: GPIO
    for (int level : {1, 0, 1, 0}) {
        run_for(10 * kUs);
        world(PTC4, level);
        run_for(kUs);
        EXPECT_EQ(read(kPortC + 4 * 4) & kIsf, 0u) << "the acknowledge cleared ISF";
        EXPECT_FALSE(host.irq_on(kPortCIrq));
    }
    EXPECT_EQ(citer(0), 8 - c.transfers);
}

INSTANTIATE_TEST_SUITE_P(Edges, PortDmaTest,
                         ::testing::Values(PortEdgeCase{"rising", 1, 2},
                                           PortEdgeCase{"falling", 2, 2},
                                           PortEdgeCase{"either", 3, 4}),
                         [](const ::testing::TestParamInfo<PortEdgeCase>& info) {
                             return info.param.what;
                         });

TEST_F(DmaRequestTest, APortFlagWaitsWhileTheDmaChannelIsOffAndOnlyDmaPinsAreCleared) {
    route(0, kSlotPortC, false);
    load(0, words(8));
    write(kPortC + 4 * 4, (1u << 16) | (1u << 8));  // PTC4: DMA on rising edges
    write(kPortC + 4 * 5, (9u << 16) | (1u << 8));  // PTC5: interrupt on rising edges
    host.world[PTC4] = 1;
    chip.pin_changed(PTC4, 1);
    host.world[PTC5] = 1;
    chip.pin_changed(PTC5, 1);
    EXPECT_TRUE(hardware_request(0));
    EXPECT_TRUE(host.irq_on(kPortCIrq));  // PTC5's flag alone
    EXPECT_EQ(read(kPortC + 0xA0), (1u << 4) | (1u << 5));
    write(kSerq, 0, 1);
    run_for(2 * kUs);
    EXPECT_EQ(citer(0), 7);
    EXPECT_EQ(read(kPortC + 0xA0), 1u << 5) << "the interrupt pin's flag is the program's";
    EXPECT_FALSE(hardware_request(0));
    EXPECT_TRUE(host.irq_on(kPortCIrq));
}

// ---- DSPI ---------------------------------------------------------------------------------------

// SPI0 master on PTD0-3 (PCS0, SCK, SOUT, SIN), SOUT looped back to SIN: the DMA fills the TX
// FIFO from a table of PUSHR commands and empties the RX FIFO into another.
class SpiDmaTest : public DmaRequestTest {
protected:
    void SetUp() override {
        DmaRequestTest::SetUp();
        set_bits(kScgc6, 1u << 12);  // SPI0
        for (unsigned pin = 0; pin < 4; ++pin) {
            write(0x4004C000 + 4 * pin, 2u << 8);
        }
        host.jumper[PTD3] = PTD2;
        write(kSpiCtar0, (15u << 27) | 1u);  // 16-bit frames, PBR /2, BR /4: 8 bus clocks a bit
        write(kSpiMcr, (1u << 31) | (1u << 16) | 1u);  // master, PCS0 idles high, halted
    }
};

TEST_F(SpiDmaTest, TheDmaFeedsTheTxFifoAndDrainsTheRxFifo) {
    constexpr unsigned kFrames = 7;
    for (uint32_t i = 0; i < kFrames; ++i) {
        host.poke(kSrc + 4 * i, (1u << 16) | (0xA500u + 0x11u * i));  // PCS0, the data
    }
    Tcd tx = words(kFrames);
    tx.doff = 0;
    tx.daddr = kSpiPushr;
    load(1, tx);
    Tcd rx = words(kFrames);
    rx.saddr = kSpiPopr;
    rx.soff = 0;
    load(0, rx);
    route(1, kSlotSpi0Tx);
    route(0, kSlotSpi0Rx);
    write(kSpiRser, kTfffRe | kTfffDirs | kRfdfRe | kRfdfDirs);
    run_for(2 * kUs);
    EXPECT_EQ(read(kSpiSr) >> 12 & 0xFu, 4u) << "the DMA filled the halted TX FIFO";
    EXPECT_EQ(citer(1), kFrames - 4) << "and its request ended when the FIFO was full";
    EXPECT_FALSE(host.irq_on(kSpi0Irq));
    write(kSpiMcr, (1u << 31) | (1u << 16));  // run
    run_for(100 * kUs);
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(host.peek(kDst + 4 * i), 0xA500u + 0x11u * i) << i;
    }
    EXPECT_EQ(csr(1) & kDone, kDone);
    EXPECT_EQ(csr(0) & kDone, kDone);
    EXPECT_EQ(read(kSpiSr) >> 4 & 0xFu, 0u);  // RXCTR
    EXPECT_FALSE(host.irq_on(kSpi0Irq));
}

TEST_F(SpiDmaTest, WithoutDirsTheFlagsInterruptAndRequestNothing) {
    route(1, kSlotSpi0Tx, false);
    write(kSpiRser, kTfffRe);
    EXPECT_TRUE(host.irq_on(kSpi0Irq));
    EXPECT_FALSE(hardware_request(1));
    write(kSpiRser, kTfffRe | kTfffDirs);
    EXPECT_FALSE(host.irq_on(kSpi0Irq));
    EXPECT_TRUE(hardware_request(1));
    write(kSpiRser, kTfffDirs);  // DIRS without the enable: neither
    EXPECT_FALSE(host.irq_on(kSpi0Irq));
    EXPECT_FALSE(hardware_request(1));
}

}  // namespace
}  // namespace k66f_test
