// PDB0 starting ADC0's conversions on the emulated K66F, seen from the outside: the results the
// image prints against the voltages the board gives its pins, and the pin edges its ADC
// interrupt makes against the PIT's period, the PDB's delays and the conversion time.
#include <cstdio>
#include <sstream>

#include "image_run.h"

namespace mcu_images {
namespace {

constexpr double kBusUs = 1.0 / 60.0;  // one bus clock at 60 MHz
// ADC0 as the image sets it: 16-bit, 4 samples averaged, ADCK = bus / 8 = 7.5 MHz, so
// 3 + 4 x 25 ADCK + 5 bus clocks from the trigger to COCO...
constexpr double kConversionUs = (3 + 4 * 25) / 7.5 + 5 * kBusUs;
// ... and the mean of its four sampling moments: the SFC adder, the 4-ADCK sample phase, then
// 1.5 sample periods of 25 ADCK.
constexpr double kMeanSampleUs = (3 + 4 + 1.5 * 25) / 7.5 + 5 * kBusUs;
constexpr uint16_t kOneVolt = 19859;  // of 65535 = 3.3 V
constexpr unsigned kPitRuns = 5;
constexpr double kPitPeriodUs = 1000;
// An edge comes after its conversion's end by the interrupt's entry and the handler's first
// instructions (the core sleeps in WFI meanwhile).
constexpr double kLatencyUs = 0.5;

double us(Picos t) {
    return static_cast<double>(t) / 1e6;
}

// The pre-trigger at `delay` counts of one bus clock after a trigger at `t` (the counter
// starts one bus clock after the trigger).
double pre_trigger_us(double t, unsigned delay) {
    return t + (1 + delay) * kBusUs;
}

struct Printed {
    std::vector<unsigned> pit_a, pit_b;
    unsigned sw_a = 0, sw_b = 0, err_a = 0, err = 0, pdb_irqs = 0, seq_errors = 0, adc_irqs = 0;
};

Printed parse(const std::string& text) {
    Printed p;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        unsigned a = 0, b = 0, c = 0;
        if (std::sscanf(line.c_str(), "pit A=%u B=%u", &a, &b) == 2) {
            p.pit_a.push_back(a);
            p.pit_b.push_back(b);
        } else if (std::sscanf(line.c_str(), "sw A=%u B=%u", &a, &b) == 2) {
            p.sw_a = a;
            p.sw_b = b;
        } else if (std::sscanf(line.c_str(), "error A=%u err=%u", &a, &b) == 2) {
            p.err_a = a;
            p.err = b;
        } else if (std::sscanf(line.c_str(), "pdb_irqs=%u seq_errors=%u adc_irqs=%u", &a, &b, &c) ==
                   3) {
            p.pdb_irqs = a;
            p.seq_errors = b;
            p.adc_irqs = c;
        }
    }
    return p;
}

class PdbAdcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // PTB2 (SC1A) at 1.0 V; PTB3 (SC1B) a ramp of one step per microsecond, so a result
        // tells when its samples were taken.
        run.board().set_analog_source(PTB2, [](uint64_t) { return kOneVolt; });
        run.board().set_analog_source(PTB3,
                                      [](uint64_t t_us) { return static_cast<uint16_t>(t_us); });
        ASSERT_TRUE(run.run(0.2)) << run.failure();
        ASSERT_EQ(run.exit_status(), 0);
        marks = toggles(run.edges(PTD0));
        a_done = toggles(run.edges(PTD1));
        b_done = toggles(run.edges(PTD2));
        ASSERT_EQ(marks.size(), 3u);
    }
    // The times a pin toggled (microseconds), after the image made it an output at 0.
    static std::vector<double> toggles(const std::vector<Edge>& edges) {
        std::vector<double> t;
        for (const Edge& e : edges) {
            if (!(t.empty() && e.level == 0)) {
                t.push_back(us(e.t));
            }
        }
        return t;
    }

    ImageRun run{"pdb_adc"};
    std::vector<double> marks, a_done, b_done;  // toggles, in microseconds
};

TEST_F(PdbAdcTest, ResultsAreTheBoardsVoltagesAtTheTriggeredSamplingMoments) {
    const Printed p = parse(run.uart(0));
    ASSERT_EQ(p.pit_a.size(), kPitRuns) << run.uart(0);
    for (unsigned k = 0; k < kPitRuns; ++k) {
        EXPECT_EQ(p.pit_a[k], kOneVolt) << k;
        // The PIT's expiry k + 1 comes (k + 1) periods after the image starts it, just after
        // its first mark; pre-trigger 1 then at 2400 counts.
        const double expiry = marks[0] + (k + 1) * kPitPeriodUs;
        const double sampled = pre_trigger_us(expiry, 2400) + kMeanSampleUs;
        EXPECT_NEAR(p.pit_b[k], sampled, 2.0) << k;
    }
    EXPECT_EQ(p.sw_a, kOneVolt);
    EXPECT_NEAR(p.sw_b, pre_trigger_us(marks[1], 1500) + kMeanSampleUs, 2.0);
    EXPECT_EQ(p.err_a, kOneVolt);
    EXPECT_EQ(p.err, 2u) << "ERR of pre-trigger 1, which came while SC1A's conversion ran";
    EXPECT_EQ(p.seq_errors, 1u);
    EXPECT_EQ(p.pdb_irqs, kPitRuns + 2) << "one delay interrupt per started count";
    EXPECT_EQ(p.adc_irqs, 2 * kPitRuns + 2 + 1);
}

TEST_F(PdbAdcTest, ConversionsEndAtThePitPeriodPlusTheDelayPlusTheConversionTime) {
    ASSERT_EQ(a_done.size(), kPitRuns + 2);
    ASSERT_EQ(b_done.size(), kPitRuns + 1) << "the refused pre-trigger converted nothing";
    for (unsigned k = 0; k < kPitRuns; ++k) {
        const double expiry = marks[0] + (k + 1) * kPitPeriodUs;
        const double a_end = pre_trigger_us(expiry, 600) + kConversionUs;
        EXPECT_GE(a_done[k], a_end) << k;
        EXPECT_LT(a_done[k], a_end + kLatencyUs) << k;
        // Against each other the edges are exact up to a core clock or two: one PIT period
        // apart, and B's 1800 counts after A.
        if (k > 0) {
            EXPECT_NEAR(a_done[k] - a_done[k - 1], kPitPeriodUs, 0.02) << k;
        }
        EXPECT_NEAR(b_done[k] - a_done[k], 1800 * kBusUs, 0.1) << k;
    }
    const double sw_a = pre_trigger_us(marks[1], 120) + kConversionUs;
    const double sw_b = pre_trigger_us(marks[1], 1500) + kConversionUs;
    EXPECT_GE(a_done[kPitRuns], sw_a);
    EXPECT_LT(a_done[kPitRuns], sw_a + kLatencyUs);
    EXPECT_GE(b_done[kPitRuns], sw_b);
    EXPECT_LT(b_done[kPitRuns], sw_b + kLatencyUs);
    const double err_a = pre_trigger_us(marks[2], 120) + kConversionUs;
    EXPECT_GE(a_done[kPitRuns + 1], err_a);
    EXPECT_LT(a_done[kPitRuns + 1], err_a + kLatencyUs);
}

}  // namespace
}  // namespace mcu_images
