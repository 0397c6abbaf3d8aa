// The devices' datasheet timing checks, each fed edges just inside and just outside its limit;
// checks that need finer edges than the wires carry say so instead of judging them.
#include <gtest/gtest.h>

#include <string>

#include "simworld/timing_checks.h"

namespace sim::timing {
namespace {

// One camera readout after another, with every timing a parameter.
struct Readouts {
    Nanos high = 500;   // clock high
    Nanos low = 500;    // clock low
    Nanos setup = 100;  // SI rises this long before the start pulse's rising edge
    Nanos hold = 100;   // and falls this long after it
    Nanos delay = 300;  // each pixel sampled this long after its rising edge
    int clocks = 129;   // rising edges from one start pulse to the next

    std::vector<CheckResult> play(Nanos resolution = 1) const {
        CameraTiming camera(resolution, "host build");
        Nanos si_falls = -1;  // SI's fall, given to the camera in its turn among the edges
        auto until = [&](Nanos t) {
            if (si_falls >= 0 && si_falls <= t) {
                camera.si(si_falls, false);
                si_falls = -1;
            }
        };
        Nanos t = 10000;
        for (int start = 0; start < 3; ++start) {
            until(t - setup);
            camera.si(t - setup, true);
            si_falls = t + hold;
            for (int edge = 0; edge < clocks; ++edge) {
                until(t - 1);
                camera.clock(t, true);
                if (edge >= 1 && edge <= 128) {
                    until(t + delay);
                    camera.sampled(t + delay);
                }
                until(t + high - 1);
                camera.clock(t + high, false);
                t += high + low;
            }
        }
        until(t);
        std::vector<CheckResult> results;
        camera.results(&results);
        return results;
    }
};

const CheckResult& find(const std::vector<CheckResult>& results, const std::string& check) {
    for (const CheckResult& r : results) {
        if (r.check.rfind(check, 0) == 0) {
            return r;
        }
    }
    static CheckResult none;
    ADD_FAILURE() << "no check " << check;
    return none;
}

TEST(TimingChecks, TheCameraChecksJudgeEdgesJustInsideAndJustOutsideTheirLimits) {
    struct Case {
        const char* check;
        void (*set)(Readouts&, bool outside);
    };
    const Case cases[] = {
        {"clock high", [](Readouts& r, bool o) { r.high = o ? 49 : 50; }},
        {"clock low", [](Readouts& r, bool o) { r.low = o ? 49 : 50; }},
        {"clock period (at most 8 MHz)",
         [](Readouts& r, bool o) { r.high = 63, r.low = o ? 61 : 62, r.delay = 20; }},
        {"clock period in a readout", [](Readouts& r, bool o) { r.low = o ? 199501 : 199500; }},
        {"SI set-up", [](Readouts& r, bool o) { r.setup = o ? 19 : 20; }},
        {"rising clock edges that see SI high",
         [](Readouts& r, bool o) { r.hold = o ? r.high + r.low + 10 : r.high + 10; }},
        {"clocks between start pulses", [](Readouts& r, bool o) { r.clocks = o ? 128 : 129; }},
        {"analog output sampled", [](Readouts& r, bool o) { r.delay = o ? 119 : 120; }},
    };
    for (const Case& c : cases) {
        for (const bool outside : {false, true}) {
            Readouts r;
            c.set(r, outside);
            const CheckResult result = find(r.play(), c.check);
            EXPECT_TRUE(result.checked) << c.check;
            EXPECT_TRUE(result.measured) << c.check;
            EXPECT_EQ(result.violations != 0, outside) << c.check << " worst " << result.worst;
            if (outside) {
                EXPECT_EQ(result.first_value, result.worst) << c.check;
                EXPECT_FALSE(result.first_pin.empty()) << c.check;
            }
        }
    }
    // Every check of the nominal readouts is met, the hold included (SI falls after the edge).
    for (const CheckResult& result : Readouts{}.play()) {
        EXPECT_EQ(result.violations, 0u) << result.check;
        EXPECT_TRUE(result.measured) << result.check;
    }
}

TEST(TimingChecks, ChecksFinerThanTheEdgesSayWhyTheyWereNotChecked) {
    Readouts r;
    r.high = 0;  // the host build: a pin write takes no time, and edges come in whole us
    r.low = 1000;
    r.delay = 0;
    r.setup = 0;
    r.hold = 0;
    const std::vector<CheckResult> results = r.play(1000);
    for (const char* check : {"clock high", "clock low", "clock period (at most", "SI set-up",
                              "SI hold", "analog output sampled"}) {
        const CheckResult& c = find(results, check);
        EXPECT_FALSE(c.checked) << check;
        EXPECT_EQ(c.not_checked, "host build");
        EXPECT_EQ(c.violations, 0u);
    }
    for (const char* check :
         {"clock period in a readout", "rising clock edges", "clocks between start pulses"}) {
        const CheckResult& c = find(results, check);
        EXPECT_TRUE(c.checked) << check;
        EXPECT_EQ(c.violations, 0u) << check;
    }
}

TEST(TimingChecks, TheServoAndTheBluetoothModuleJudgeTheirPulsesAndBitTimes) {
    constexpr Nanos kUs = 1000;
    struct Pulses {
        Nanos width;
        Nanos period;
        const char* check;
        bool violates;
    };
    const Pulses pulses[] = {
        {1000 * kUs, 20000 * kUs, "pulse width, shortest", false},
        {1000 * kUs - 1, 20000 * kUs, "pulse width, shortest", true},
        {2000 * kUs, 20000 * kUs, "pulse width, longest", false},
        {2000 * kUs + 1, 20000 * kUs, "pulse width, longest", true},
        {1500 * kUs, 15000 * kUs, "frame period, shortest", false},
        {1500 * kUs, 15000 * kUs - 1, "frame period, shortest", true},
        {1500 * kUs, 25000 * kUs, "frame period, longest", false},
        {1500 * kUs, 25000 * kUs + 1, "frame period, longest", true},
    };
    for (const Pulses& p : pulses) {
        ServoTiming servo(1000, "host build");
        for (Nanos t = 0; t < 10 * p.period; t += p.period) {
            servo.edge(t, true);
            servo.edge(t + p.width, false);
        }
        std::vector<CheckResult> results;
        servo.results(&results);
        const CheckResult& c = find(results, p.check);
        EXPECT_EQ(c.violations != 0, p.violates) << p.check << " " << p.width << " " << p.period;
    }

    const double bit_ns = 1e9 / 115200.0;
    for (const double scale : {0.9799, 0.9801, 1.0, 1.0199, 1.0201}) {
        SerialTiming serial(1000, "host build");
        serial.byte(5000, bit_ns * scale);
        std::vector<CheckResult> results;
        serial.results(&results);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].checked);
        EXPECT_EQ(results[0].violations != 0, scale < 0.98 || scale > 1.02) << scale;
    }
}

}  // namespace
}  // namespace sim::timing
