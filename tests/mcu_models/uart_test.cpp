// UART: bit time from SBR and BRFA on the core or bus clock, the idle character, TDRE/TC,
// characters on the TX pin the PORT mux selects, reception and overrun, the FIFO.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

constexpr uint32_t uart(unsigned n) {
    return n < 4 ? 0x4006A000 + 0x1000 * n : 0x400EA000;
}
constexpr uint32_t kBdh = 0x0, kBdl = 0x1, kC2 = 0x3, kS1 = 0x4, kD = 0x7, kC3 = 0x6, kC4 = 0xA;
constexpr uint32_t kPfifo = 0x10, kTwfifo = 0x13, kTcfifo = 0x14;
constexpr uint32_t kTie = 0x80, kTcie = 0x40, kRie = 0x20, kTe = 0x08, kRe = 0x04;
constexpr uint32_t kTdre = 0x80, kTc = 0x40, kRdrf = 0x20, kOr = 0x08;
constexpr uint32_t kPortC = 0x4004B000, kPortB = 0x4004A000, kPortD = 0x4004C000;
constexpr uint32_t kMuxUart = 3u << 8;

class UartTest : public ChipTest {
protected:
    void SetUp() override {
        open_gates();
        write(kPortC + 4 * 4, kMuxUart);  // PTC4 = UART1_TX
        write(kPortC + 4 * 3, kMuxUart);  // PTC3 = UART1_RX
    }
    uint32_t reg(unsigned n, uint32_t r) { return read(uart(n) + r, 1); }
    void reg(unsigned n, uint32_t r, uint32_t v) { write(uart(n) + r, v, 1); }
    void baud(unsigned n, unsigned sbr, unsigned brfa) {
        reg(n, kBdh, sbr >> 8);
        reg(n, kBdl, sbr & 0xFF);
        reg(n, kC4, brfa);
    }
    static Picos bit_time(unsigned sbr, unsigned brfa, uint32_t clock_hz) {
        // 16 * (SBR + BRFA / 32) clocks, to the nearest picosecond.
        const double clocks = 16.0 * (sbr + brfa / 32.0);
        return static_cast<Picos>(clocks * 1e12 / clock_hz + 0.5);
    }
};

struct BaudCase {
    const char* what;
    unsigned uart;
    unsigned sbr, brfa;
    bool pee;           // at 120 MHz core / 60 MHz bus, else the reset clocks
    uint32_t clock_hz;  // the module clock the case expects
};

class UartBaudTest : public UartTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(UartBaudTest, BitTimeComesFromTheModuleClockAndDivisors) {
    const BaudCase& c = GetParam();
    if (c.pee) {
        go_pee_120mhz();
    }
    // Each UART on a TX pin of its own.
    const struct {
        uint32_t pcr;
        PinName pin;
    } tx[5] = {{kPortB + 4 * 17, PTB17},
               {kPortC + 4 * 4, PTC4},
               {kPortD + 4 * 3, PTD3},
               {kPortC + 4 * 17, PTC17},
               {kPortC + 4 * 15, PTC15}};
    write(tx[c.uart].pcr, kMuxUart);
    baud(c.uart, c.sbr, c.brfa);
    reg(c.uart, kC2, kTe);
    reg(c.uart, kD, 0x55);
    run_for(10 * kMs);
    ASSERT_EQ(host.bytes.size(), 1u);
    EXPECT_EQ(host.bytes[0].uart, static_cast<int>(c.uart));
    EXPECT_EQ(host.bytes[0].tx, tx[c.uart].pin);
    EXPECT_EQ(host.bytes[0].value, 0x55);
    EXPECT_EQ(host.bytes[0].bit_time, bit_time(c.sbr, c.brfa, c.clock_hz));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UartBaudTest,
    ::testing::Values(
        // 115200 baud from the 120 MHz core clock: 120e6 / (16 * 65.1) -> SBR 65, BRFA 3.
        BaudCase{"uart1_core_115200", 1, 65, 3, true, 120000000},
        BaudCase{"uart0_core_115200", 0, 65, 3, true, 120000000},
        // UART2-4 count the 60 MHz bus clock: SBR 32, BRFA 18.
        BaudCase{"uart2_bus_115200", 2, 32, 18, true, 60000000},
        BaudCase{"uart3_bus_9600", 3, 390, 20, true, 60000000},
        BaudCase{"uart4_bus_115200", 4, 32, 18, true, 60000000},
        // At reset both clocks are the FLL's 20.97 MHz.
        BaudCase{"uart1_reset_clock", 1, 11, 12, false, kResetClockHz},
        BaudCase{"uart2_reset_clock", 2, 136, 17, false, kResetClockHz}),
    [](const ::testing::TestParamInfo<BaudCase>& info) { return info.param.what; });

TEST_F(UartTest, EnablingTheTransmitterSendsAnIdleCharacterFirst) {
    baud(1, 11, 12);
    const Picos bit = bit_time(11, 12, kResetClockHz);
    EXPECT_EQ(host.driven[PTC4], -1);  // not driven before the transmitter is on
    host.time = 40 * kUs;
    reg(1, kC2, kTe);
    EXPECT_EQ(host.driven[PTC4], 1);  // the line idles high from the enable on
    reg(1, kD, 'R');
    EXPECT_EQ(reg(1, kS1) & (kTdre | kTc), 0u);  // waiting behind the idle character
    EXPECT_TRUE(host.bytes.empty());
    run_to(40 * kUs + 10 * bit);
    ASSERT_EQ(host.bytes.size(), 1u);
    EXPECT_EQ(host.bytes[0].start, 40 * kUs + 10 * bit);
    EXPECT_EQ(reg(1, kS1) & (kTdre | kTc), kTdre);  // in the shifter: buffer free, not complete
    run_to(40 * kUs + 20 * bit);
    EXPECT_EQ(reg(1, kS1) & (kTdre | kTc), kTdre | kTc);
}

TEST_F(UartTest, CharactersFollowBackToBackAndAfterAGapStartWhenWritten) {
    baud(1, 11, 12);
    const Picos bit = bit_time(11, 12, kResetClockHz);
    reg(1, kC2, kTe);
    run_for(20 * bit);  // past the idle character
    const Picos t0 = host.time;
    reg(1, kD, 1);
    reg(1, kD, 2);  // waits in the buffer
    EXPECT_EQ(reg(1, kS1) & kTdre, 0u);
    reg(1, kD, 3);  // buffer full: lost
    run_for(100 * bit);
    ASSERT_EQ(host.bytes.size(), 2u);
    EXPECT_EQ(host.bytes[0].start, t0);
    EXPECT_EQ(host.bytes[1].start, t0 + 10 * bit);
    EXPECT_EQ(host.bytes[1].value, 2);
}

TEST_F(UartTest, TransmitInterruptsFollowTdreAndTc) {
    baud(1, 11, 12);
    const Picos bit = bit_time(11, 12, kResetClockHz);
    reg(1, kC2, kTe | kTie);
    EXPECT_TRUE(host.irq_on(33));  // TDRE: empty buffer
    reg(1, kD, 0xA5);
    EXPECT_FALSE(host.irq_on(33));
    run_for(10 * bit);
    EXPECT_TRUE(host.irq_on(33));
    reg(1, kC2, kTe | kTcie);
    EXPECT_FALSE(host.irq_on(33));  // not complete yet
    run_for(10 * bit);
    EXPECT_TRUE(host.irq_on(33));
}

TEST_F(UartTest, FifoTakesEightCharactersAndTdreFollowsTheWatermark) {
    write(kPortB + 4 * 17, kMuxUart);  // PTB17 = UART0_TX
    baud(0, 11, 12);
    reg(0, kPfifo, 0x80);  // TXFE
    reg(0, kTwfifo, 2);
    reg(0, kC2, kTe);
    for (int i = 0; i < 9; ++i) {
        reg(0, kD, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(reg(0, kTcfifo), 8u);  // the ninth overflowed
    EXPECT_EQ(reg(0, kS1) & kTdre, 0u);
    const Picos bit = bit_time(11, 12, kResetClockHz);
    run_for(10 * bit + 55 * bit);  // the idle character, then 6 characters into the shifter
    EXPECT_EQ(reg(0, kTcfifo), 2u);
    EXPECT_EQ(reg(0, kS1) & kTdre, kTdre);
    run_for(1 * kMs);
    ASSERT_EQ(host.bytes.size(), 8u);
    EXPECT_EQ(host.bytes[7].value, 7);
    EXPECT_EQ(host.bytes[7].tx, PTB17);
}

TEST_F(UartTest, ReceivesOnTheMuxedRxPinAndFlagsOverrun) {
    reg(1, kC2, kRe | kRie);
    chip.serial_receive(PTC3, 0x5A);
    EXPECT_EQ(reg(1, kS1) & kRdrf, kRdrf);
    EXPECT_TRUE(host.irq_on(33));
    chip.serial_receive(PTC3, 0x5B);  // no room: overrun, the first character stays
    reg(1, kC3, 0x08);                // ORIE
    EXPECT_EQ(reg(1, kS1) & kOr, kOr);
    EXPECT_TRUE(host.irq_on(34));
    EXPECT_EQ(reg(1, kD), 0x5Au);
    EXPECT_EQ(reg(1, kS1) & (kRdrf | kOr), 0u);
    EXPECT_FALSE(host.irq_on(33));
    EXPECT_FALSE(host.irq_on(34));

    // A pin that is not muxed to a UART RX, or a receiver that is off, takes nothing.
    chip.serial_receive(PTC5, 1);
    reg(1, kC2, 0);
    chip.serial_receive(PTC3, 2);
    reg(1, kC2, kRe);
    EXPECT_EQ(reg(1, kS1) & kRdrf, 0u);
}

TEST_F(UartTest, TxPinFollowsThePortMux) {
    baud(1, 11, 12);
    reg(1, kC2, kTe);
    write(kPortC + 4 * 4, 1u << 8);  // PTC4 back to GPIO input
    EXPECT_EQ(host.driven[PTC4], -1);
    write(0x4004D000, kMuxUart);  // PTE0 = UART1_TX
    EXPECT_EQ(host.driven[PTE0], 1);
    reg(1, kD, 0x31);
    run_for(1 * kMs);
    ASSERT_EQ(host.bytes.size(), 1u);
    EXPECT_EQ(host.bytes[0].tx, PTE0);
}

}  // namespace
}  // namespace k66f_test
