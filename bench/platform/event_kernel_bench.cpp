// The virtual board's event kernel under the car's timer load: five PWM outputs as the software
// PWM drives them (a period ticker that arms a pulse-end timeout and raises the pin, and the
// timeout that lowers it), four at 500 us for the motor bridges and one at 20 ms for the servo.
// Reports dispatched events per wall-clock second.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "mbed.h"
#include "vboard/board.h"

namespace {

class PwmOutput {
public:
    PwmOutput(PinName pin, float period_s, float width_s) : pin_(pin), width_s_(width_s) {
        period_.attach(mbed::callback(this, &PwmOutput::period_start), period_s);
    }

private:
    void period_start() {
        pulse_end_.attach(mbed::callback(this, &PwmOutput::end), width_s_);
        pin_ = 1;
    }
    void end() { pin_ = 0; }

    Timeout pulse_end_;
    Ticker period_;
    DigitalOut pin_;
    float width_s_;
};

void BM_CarTimerLoad(benchmark::State& state) {
    vboard::Board board;
    std::array<std::unique_ptr<PwmOutput>, 5> outputs = {
        std::make_unique<PwmOutput>(PTC2, 0.0005f, 0.0002f),
        std::make_unique<PwmOutput>(PTC5, 0.0005f, 0.0001f),
        std::make_unique<PwmOutput>(PTC8, 0.0005f, 0.0003f),
        std::make_unique<PwmOutput>(PTC12, 0.0005f, 0.00005f),
        std::make_unique<PwmOutput>(PTB18, 0.02f, 0.0015f),
    };
    const uint64_t before = board.events_dispatched();
    for (auto _ : state) {
        board.advance_by(1000000);  // one simulated second per iteration
    }
    const auto events = static_cast<double>(board.events_dispatched() - before);
    state.counters["events_per_s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["sim_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CarTimerLoad)->Unit(benchmark::kMillisecond);

}  // namespace
