// How fast the simulator runs the car: simulated seconds per wall-clock second, at full pin
// level (every PWM edge of both motors and the servo, every encoder edge, every camera clock
// and conversion, every serial byte), through the same path as the carsim command.
//
// The counter "sim_s_per_cpu_s" is the figure: simulated seconds per second of this process's
// processor time, which holds on a busy machine ("sim_s_per_wall_s" the same per wall second).
// Each iteration starts cold (board, world, firmware boot) and drives 10 laps of the default
// track (BM_DefaultTrackTenLaps, the figure the README gives) or 20 simulated seconds.
#include <benchmark/benchmark.h>

#include <ctime>

#include "carsim/run.h"

namespace {

// `laps` laps, or `seconds` of simulated time when laps is 0.
void run_track(benchmark::State& state, const char* track, double camera_noise_lsb, int laps,
               double seconds) {
    carsim::RunConfig config;
    config.track = track;
    if (laps > 0) {
        config.laps = laps;
    } else {
        config.seconds = seconds;
    }
    config.noise.camera_noise_lsb = camera_noise_lsb;
    const sim::Track t = carsim::resolve_track(config);
    const sim::CarDescription car = carsim::resolve_car(config);
    double simulated_s = 0.0;
    int laps_driven = 0;
    const std::clock_t cpu_start = std::clock();
    for (auto _ : state) {
        const carsim::RunResult r = carsim::run(config, t, car);
        simulated_s += r.sim_s;
        laps_driven = r.laps;
        const carsim::RunEnd done =
            laps > 0 ? carsim::RunEnd::kLapsDone : carsim::RunEnd::kDurationDone;
        if (r.end != done) {
            state.SkipWithError("the car did not drive the whole run");
        }
    }
    const double cpu_s = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    // The same per second of this process's processor time: steadier than the wall-clock figure
    // when other work shares the machine's cores.
    state.counters["sim_s_per_cpu_s"] = cpu_s > 0.0 ? simulated_s / cpu_s : 0.0;
    state.counters["sim_s_per_wall_s"] =
        benchmark::Counter(simulated_s, benchmark::Counter::kIsRate);
    state.counters["laps"] = laps_driven;
}

void BM_DefaultTrackTenLaps(benchmark::State& state) {
    run_track(state, "default", 0.0, static_cast<int>(state.range(0)), 0.0);
}
void BM_DefaultTrack(benchmark::State& state) {
    run_track(state, "default", 0.0, 0, static_cast<double>(state.range(0)));
}
void BM_DefaultTrackNoisyCamera(benchmark::State& state) {
    run_track(state, "default", 1500.0, 0, static_cast<double>(state.range(0)));
}

BENCHMARK(BM_DefaultTrackTenLaps)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultTrack)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultTrackNoisyCamera)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
