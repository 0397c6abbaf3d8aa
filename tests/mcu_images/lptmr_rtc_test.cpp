// LPTMR0 and the RTC under bare-metal programs of our own: a one-second tick on the LPO, the
// pulse counter on a pin the board drives, and the RTC's oscillator, seconds and alarm, checked
// by the text they print and the times of the pins they toggle.
#include <cstdlib>

#include "image_run.h"

namespace mcu_images {
namespace {

constexpr Picos kSecond = 1000 * kMs;

// The edges at `pin` after the first one at or after `from` (set-up drives pins low first).
std::vector<Picos> toggles(const ImageRun& run, PinName pin, Picos from = 0) {
    std::vector<Picos> t;
    for (const Edge& e : run.edges(pin)) {
        if (e.t >= from) {
            t.push_back(e.t);
        }
    }
    return t;
}

Picos first_rise(const ImageRun& run, PinName pin) {
    const std::vector<Picos> r = rising(run.edges(pin));
    return r.empty() ? 0 : r.front();
}

// How long an interrupt takes from its line to the handler's first store, at most.
constexpr Picos kLatency = 2 * kUs;

TEST(LptmrImage, TicksOnceASecondOnTheLpo) {
    ImageRun run("lptmr_tick");
    EXPECT_FALSE(run.run(3.5));
    EXPECT_EQ(run.uart(0), "lptmr tick\ntick 1\ntick 2\ntick 3\n");
    ASSERT_TRUE(run.run(5.0)) << run.failure();
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.uart(0), "lptmr tick\ntick 1\ntick 2\ntick 3\ntick 4\ntick 5\ndone\n");

    const Picos enabled = first_rise(run, PTD1);
    ASSERT_GT(enabled, 0u);
    const std::vector<Picos> ticks = toggles(run, PTD0, enabled);
    ASSERT_EQ(ticks.size(), 5u);
    // The first match 1000 LPO clocks after the first increment, which comes at the second
    // LPO edge after the enable (the synchroniser's).
    EXPECT_GT(ticks[0], enabled + kSecond);
    EXPECT_LT(ticks[0], enabled + kSecond + 1 * kMs + kLatency);
    for (size_t i = 1; i < ticks.size(); ++i) {
        const int64_t drift = static_cast<int64_t>(ticks[i] - ticks[i - 1] - kSecond);
        EXPECT_LT(std::llabs(drift), 100000) << "tick " << i + 1 << ": " << drift << " ps";
    }
    // The LPO's edges are whole milliseconds from power-on: each match is on one.
    EXPECT_LT(ticks[0] % kMs, kLatency);
}

TEST(LptmrImage, CountsPulsesOnLptmr0Alt2WithAndWithoutTheGlitchFilter) {
    ImageRun run("lptmr_pulse");
    vboard::Board& b = run.board();
    b.schedule_input(PTC5, 1, 1);  // idle high before the counter is armed
    // Without the filter, rising edges: low pulses of 1 ms ending at 21, 31, ... 71 ms.
    for (uint64_t ms = 20; ms <= 70; ms += 10) {
        b.schedule_input(PTC5, 0, ms * 1000);
        b.schedule_input(PTC5, 1, ms * 1000 + 1000);
    }
    // With the filter (two LPO edges), falling edges: glitches of 0.7 ms and pulses of 5 ms.
    for (uint64_t ms = 100; ms <= 130; ms += 10) {
        const bool glitch = ms % 20 == 0;
        b.schedule_input(PTC5, 0, ms * 1000 + 500);
        b.schedule_input(PTC5, 1, ms * 1000 + (glitch ? 1200 : 5500));
    }
    ASSERT_TRUE(run.run(1.0)) << run.failure();
    EXPECT_EQ(run.uart(0), "lptmr pulse\nmatch 1\nmatch 2\nfilter\nmatch 3\ndone\n");

    std::vector<Picos> m = toggles(run, PTD0);
    ASSERT_EQ(m.size(), 4u);
    m.erase(m.begin());  // the set-up's drive low
    // The third and sixth rising edges, counted as they come.
    EXPECT_GE(m[0], 41 * kMs);
    EXPECT_LT(m[0], 41 * kMs + kLatency);
    EXPECT_GE(m[1], 71 * kMs);
    EXPECT_LT(m[1], 71 * kMs + kLatency);
    // The second 5 ms pulse (from 130.5 ms) passes the filter at the second LPO edge after it.
    EXPECT_GE(m[2], 132 * kMs);
    EXPECT_LT(m[2], 132 * kMs + kLatency);
}

TEST(RtcImage, OscillatorSecondsAndAlarm) {
    ImageRun run("rtc_clock");
    ASSERT_TRUE(run.run(10.0)) << run.failure();
    EXPECT_EQ(run.uart(0),
              "rtc\ntime invalid\noscillator running\n"
              "second 1700000001\nsecond 1700000002\nalarm 1700000003\nsecond 1700000003\n"
              "second 1700000004\nsecond 1700000005\ndone\n");

    // The oscillator's start-up: from OSCE to TPR's first count, 1000 ms and one clock.
    const std::vector<Edge> osc = run.edges(PTD0);
    ASSERT_GE(osc.size(), 3u);
    const Picos osce = osc[osc.size() - 2].t;
    const Picos running = osc.back().t;
    const Picos one_clock = (kSecond + 32767) / 32768;
    EXPECT_GE(running - osce, kSecond + one_clock);
    EXPECT_LT(running - osce, kSecond + one_clock + kLatency);

    // Seconds: the first within a clock before a second after the date, then a second apart;
    // the third comes after the alarm's handler, which the same increment calls first.
    const Picos date = first_rise(run, PTD1);
    ASSERT_GT(date, running);
    const std::vector<Picos> s = toggles(run, PTD2, date);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_GT(s[0], date + kSecond - one_clock);
    EXPECT_LT(s[0], date + kSecond + kLatency);
    const Picos alarm = first_rise(run, PTD3);
    for (size_t i = 1; i < s.size(); ++i) {
        const Picos handler = i == 2 ? alarm : s[i];
        const int64_t drift = static_cast<int64_t>(handler - s[0] - i * kSecond);
        EXPECT_LT(std::llabs(drift), 100000) << "second " << i + 1 << ": " << drift << " ps";
    }
    EXPECT_GT(s[2], alarm);
}

}  // namespace
}  // namespace mcu_images
