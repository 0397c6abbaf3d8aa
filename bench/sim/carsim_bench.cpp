// How fast the simulator runs the car: simulated seconds per wall-clock second, at full pin
// level (every PWM edge of both motors and the servo, every encoder edge, every camera clock
// and conversion, every serial byte), through the same path as the carsim command.
//
// The counter "sim_s_per_wall_s" is the figure ("sim_s_per_cpu_s" the same per second of processor
// time, for a busy machine); each iteration drives `seconds` of simulated
// time from a cold start (board, world, firmware boot).
#include <benchmark/benchmark.h>

#include <ctime>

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
    const std::clock_t cpu_start = std::clock();
    for (auto _ : state) {
        const carsim::RunResult r = carsim::run(config, t, car);
        simulated_s += r.sim_s;
        laps = r.laps;
        if (r.end != carsim::RunEnd::kDurationDone) {
            state.SkipWithError("the car did not drive the whole time");
        }
    }
    const double cpu_s = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    // The same per second of this process's processor time: steadier than the wall-clock figure
    // when other work shares the machine's cores.
    state.counters["sim_s_per_cpu_s"] = cpu_s > 0.0 ? simulated_s / cpu_s : 0.0;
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
