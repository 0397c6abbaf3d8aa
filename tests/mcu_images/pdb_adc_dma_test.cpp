// ADC0's results moved by the eDMA after PDB0's hardware triggers, seen from the outside: each
// result the image printed against the board's ramp at the moment the PIT's period, the PDB's
// delay and the conversion time give, and the eDMA's major-loop interrupt once, after the last
// result and not again while the PIT keeps triggering conversions.
#include <cstdio>
#include <sstream>

#include "image_run.h"

namespace mcu_images {
namespace {

constexpr double kBusUs = 1.0 / 60.0;  // one bus clock at 60 MHz
constexpr double kAdckUs = 1.0 / 7.5;  // ADCK = bus / 8
// ADC0 as the image sets it (16-bit, one sample): the SFC adder of 3 ADCK + 5 bus clocks, then
// the 4-ADCK sample phase ends with the sample; the whole conversion is 3 + 25 ADCK + 5 bus.
constexpr double kSampleUs = (3 + 4) * kAdckUs + 5 * kBusUs;
constexpr double kConversionUs = (3 + 25) * kAdckUs + 5 * kBusUs;
constexpr unsigned kPdbDelay = 600;  // CH0DLY0, bus clocks
constexpr unsigned kResults = 8;
constexpr double kPitPeriodUs = 1000;
// The interrupt's edge comes after the last result by the DMA's transfer, the interrupt's entry
// and the handler's first instructions.
constexpr double kLatencyUs = 1.0;

double us(Picos t) {
    return static_cast<double>(t) / 1e6;
}

// The toggles of a pin (microseconds), after the image made it an output at 0.
std::vector<double> toggles(const std::vector<Edge>& edges) {
    std::vector<double> t;
    for (const Edge& e : edges) {
        if (!(t.empty() && e.level == 0)) {
            t.push_back(us(e.t));
        }
    }
    return t;
}

// The PDB's pre-trigger after the PIT's expiry k + 1 (the counter starts one bus clock after
// its trigger).
double pre_trigger_us(double pit_start, unsigned k) {
    return pit_start + (k + 1) * kPitPeriodUs + (1 + kPdbDelay) * kBusUs;
}

struct Printed {
    std::vector<unsigned> results;
    unsigned major_loops = 0, erq = 0, err = 0;
    bool summary = false;
};

Printed parse(const std::string& text) {
    Printed p;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        unsigned a = 0, b = 0, c = 0;
        if (std::sscanf(line.c_str(), "result %u=%u", &a, &b) == 2 && a == p.results.size()) {
            p.results.push_back(b);
        } else if (std::sscanf(line.c_str(), "major_loops=%u erq=%u err=%u", &a, &b, &c) == 3) {
            p.major_loops = a;
            p.erq = b;
            p.err = c;
            p.summary = true;
        }
    }
    return p;
}

class PdbAdcDmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // PTB2 (ADC0_SE12) a ramp of one count per microsecond: a result tells when it was
        // sampled.
        run.board().set_analog_source(PTB2,
                                      [](uint64_t t_us) { return static_cast<uint16_t>(t_us); });
        ASSERT_TRUE(run.run(0.1)) << run.failure();
        ASSERT_EQ(run.exit_status(), 0);
        marks = toggles(run.edges(PTD0));
        major_done = toggles(run.edges(PTD1));
        ASSERT_EQ(marks.size(), 1u);
        printed = parse(run.uart(0));
        ASSERT_TRUE(printed.summary) << run.uart(0);
    }

    ImageRun run{"pdb_adc_dma"};
    std::vector<double> marks, major_done;  // toggles, in microseconds
    Printed printed;
};

TEST_F(PdbAdcDmaTest, EachResultIsTheRampAtItsSamplingMoment) {
    ASSERT_EQ(printed.results.size(), kResults) << run.uart(0);
    for (unsigned k = 0; k < kResults; ++k) {
        const double sampled = pre_trigger_us(marks[0], k) + kSampleUs;
        // The board gives the ramp in whole microseconds.
        EXPECT_NEAR(printed.results[k], sampled, 1.0) << k;
        if (k > 0) {
            EXPECT_NEAR(static_cast<double>(printed.results[k]) - printed.results[k - 1],
                        kPitPeriodUs, 1.0)
                << "one result per PIT period, in order, none lost or repeated: " << k;
        }
    }
}

TEST_F(PdbAdcDmaTest, MajorLoopInterruptComesOnceAfterTheLastResult) {
    EXPECT_EQ(printed.major_loops, 1u);
    EXPECT_EQ(printed.erq, 0u) << "DREQ clears the channel's request enable";
    EXPECT_EQ(printed.err, 0u);
    ASSERT_EQ(major_done.size(), 1u);
    const double last_result = pre_trigger_us(marks[0], kResults - 1) + kConversionUs;
    EXPECT_GE(major_done[0], last_result);
    EXPECT_LT(major_done[0], last_result + kLatencyUs);
}

}  // namespace
}  // namespace mcu_images
