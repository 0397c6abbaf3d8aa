// The FlexTimers under bare-metal programs of our own at 120 MHz core, 60 MHz bus: edge-aligned
// and centre-aligned PWM measured from the exact times of the pin's edges, input capture of a
// pulse the board drives, and the quadrature decoder following an encoder the board turns.
#include "image_run.h"

namespace mcu_images {
namespace {

// One system (bus) clock at 60 MHz, in picoseconds (16666.67).
constexpr double kBusPs = 1e12 / 60e6;

Picos bus_clocks(uint64_t n) {
    return static_cast<Picos>(std::llround(static_cast<double>(n) * kBusPs));
}

struct Pulses {
    std::vector<Picos> rises, falls;
};

// The rising and falling edges at `pin` after its first rising edge.
Pulses pulses(const ImageRun& run, PinName pin) {
    Pulses p;
    for (const Edge& e : run.edges(pin)) {
        if (e.level == 1) {
            p.rises.push_back(e.t);
        } else if (!p.rises.empty()) {
            p.falls.push_back(e.t);
        }
    }
    return p;
}

// Every period (rise to rise) and every pulse (rise to fall) of `p` is exactly as given.
void expect_pwm(const Pulses& p, size_t at_least, Picos period, Picos high) {
    ASSERT_GE(p.rises.size(), at_least);
    ASSERT_GE(p.falls.size(), at_least - 1);
    for (size_t i = 1; i < p.rises.size(); ++i) {
        EXPECT_EQ(p.rises[i] - p.rises[i - 1], period) << "period " << i;
    }
    for (size_t i = 0; i < p.falls.size() && i < p.rises.size(); ++i) {
        EXPECT_EQ(p.falls[i] - p.rises[i], high) << "pulse " << i;
    }
}

TEST(FtmImage, EdgeAlignedPwmHasPeriodModPlusOneAndDutyCnv) {
    ImageRun run("ftm_epwm");
    ASSERT_TRUE(run.run(0.1)) << run.failure();
    EXPECT_EQ(run.uart(0), "epwm\nperiods 20\n");
    // MOD 5999, C0V 1500: 100 us periods, 25 us high.
    const Pulses p = pulses(run, PTC1);
    expect_pwm(p, 19, bus_clocks(6000), bus_clocks(1500));
    EXPECT_EQ(bus_clocks(6000), 100 * kUs);
}

TEST(FtmImage, CentreAlignedPwmHasPeriodTwiceModAndPulseTwiceCnv) {
    ImageRun run("ftm_cpwm");
    ASSERT_TRUE(run.run(0.1)) << run.failure();
    EXPECT_EQ(run.uart(0), "cpwm\nperiods 20\n");
    // MOD 2400, C1V 600: 80 us periods, 20 us high.
    const Pulses p = pulses(run, PTC2);
    expect_pwm(p, 19, bus_clocks(2 * 2400), bus_clocks(2 * 600));
}

TEST(FtmImage, InputCaptureMeasuresAPulseAtTheCounterClock) {
    ImageRun run("ftm_capture");
    vboard::Board& b = run.board();
    const uint64_t rise_us = 5000, fall_us = 6234;
    b.schedule_input(PTC3, 1, rise_us);
    b.schedule_input(PTC3, 0, fall_us);
    EXPECT_FALSE(run.run(0.0049));
    EXPECT_EQ(run.uart(0), "ready\n");  // set up before the pulse
    ASSERT_TRUE(run.run(0.1)) << run.failure();
    const std::string text = run.uart(0);
    const size_t at = text.find(" width ");
    ASSERT_NE(at, std::string::npos) << text;
    unsigned rise = 0, fall = 0, width = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "ready\ncapture %u %u width %u", &rise, &fall, &width), 3)
        << text;
    EXPECT_EQ(width, (fall - rise) & 0xFFFFu);
    // 1234 us at 60 MHz / 16 = 4627.5 counts: the edges fall between counts, so 4627 or 4628.
    EXPECT_GE(width, 4627u);
    EXPECT_LE(width, 4628u);
}

// Phase A leading phase B counts up (four counts a cycle), B leading A counts down.
void turn(vboard::Board& b, uint64_t from_us, int cycles, bool forwards) {
    const PinName lead = forwards ? PTB0 : PTB1;
    const PinName lag = forwards ? PTB1 : PTB0;
    for (int i = 0; i < cycles; ++i) {
        const uint64_t t = from_us + 100 * static_cast<uint64_t>(i);
        b.schedule_input(lead, 1, t);
        b.schedule_input(lag, 1, t + 25);
        b.schedule_input(lead, 0, t + 50);
        b.schedule_input(lag, 0, t + 75);
    }
}

TEST(FtmImage, QuadratureDecoderCountsForwardsAndBackwardsThroughZero) {
    ImageRun run("ftm_quad");
    vboard::Board& b = run.board();
    turn(b, 3000, 10, true);   // +40
    turn(b, 9000, 15, false);  // -60: 40 -> 0 -> 99 (TOF, counting down) -> 80
    EXPECT_FALSE(run.run(0.0029));
    EXPECT_EQ(run.uart(0), "ready\n");
    ASSERT_TRUE(run.run(0.1)) << run.failure();
    EXPECT_EQ(run.uart(0), "ready\nfwd cnt=40 quadir=1\nback cnt=80 quadir=0 tof=1 tofdir=0\n");
}

}  // namespace
}  // namespace mcu_images
