// How fast the simulator runs the car: simulated seconds per wall-clock second, at full pin
// level (every PWM edge of both motors and the servo, every encoder edge, every camera clock
// and conversion, every serial byte), through the same path as the carsim command.
//
// The counter "sim_s_per_wall_s" is the figure; each iteration drives `seconds` of simulated
// time from a cold start (board, world, firmware boot).
#include <benchmark/benchmark.h>

#include "carsim/run.h"

namespace {

void run_track(benchmark::State& state, const char* track, double camera_noise_lsb) {
    carsim::RunConfig config;
    config.track = track;
    config.seconds = static_cast<double>(state.range(0));
    config.noise.camera_noise_lsb = camera_noise_lsb;
    const sim::Track t = carsim::resolve_track(config);
    const sim::CarDescription car = carsim::resolve_car(config);
    double simulated_s = 0.0;
    int laps = 0;
    for (auto _ : state) {
        const carsim::RunResult r = carsim::run(config, t, car);
        simulated_s += r.sim_s;
        laps = r.laps;
        if (r.left_track || r.end == carsim::RunEnd::kFatal) {
            state.SkipWithError("the car did not drive the whole time");
        }
    }
    state.counters["sim_s_per_wall_s"] =
        benchmark::Counter(simulated_s, benchmark::Counter::kIsRate);
    state.counters["laps"] = laps;
}

void BM_DefaultTrack(benchmark::State& state) {
    run_track(state, "default", 0.0);
}
void BM_DefaultTrackNoisyCamera(benchmark::State& state) {
    run_track(state, "default", 1500.0);
}

BENCHMARK(BM_DefaultTrack)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultTrackNoisyCamera)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
