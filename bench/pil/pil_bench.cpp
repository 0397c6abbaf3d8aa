// How fast the car's image runs on the emulated K66F in the simulated world: simulated seconds
// per wall second ("sim_s_per_wall_s", and per processor second "sim_s_per_cpu_s" for a busy
// machine), with the share of the time the core skipped idle ("skipped_share") and the share
// with idle skipping off. The image is the target build's (ROVIK_PIL_ELF in the environment, or
// build/target/target/rovik_k66f.elf of this worktree).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "carsim/run.h"

namespace {

std::string image_path() {
    const char* env = std::getenv("ROVIK_PIL_ELF");
    return env != nullptr ? env : ROVIK_DEFAULT_PIL_ELF;
}

void run_image(benchmark::State& state, bool skip_idle) {
    carsim::RunConfig config;
    config.seconds = static_cast<double>(state.range(0));
    config.image.elf = image_path();
    config.image.skip_idle = skip_idle;
    if (!std::filesystem::exists(config.image.elf)) {
        state.SkipWithError(
            ("no image at " + config.image.elf + " (build the target preset)").c_str());
        return;
    }
    const sim::Track t = carsim::resolve_track(config);
    const sim::CarDescription car = carsim::resolve_car(config);
    double simulated_s = 0.0;
    double skipped_s = 0.0;
    const std::clock_t cpu_start = std::clock();
    for (auto _ : state) {
        const carsim::RunResult r = carsim::run(config, t, car);
        simulated_s += r.sim_s;
        skipped_s += r.image ? r.image->skipped_s : 0.0;
        if (r.end != carsim::RunEnd::kDurationDone) {
            state.SkipWithError(("the run ended early: " + r.failure).c_str());
        }
    }
    const double cpu_s = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    state.counters["sim_s_per_cpu_s"] = cpu_s > 0.0 ? simulated_s / cpu_s : 0.0;
    state.counters["sim_s_per_wall_s"] =
        benchmark::Counter(simulated_s, benchmark::Counter::kIsRate);
    state.counters["skipped_share"] = simulated_s > 0.0 ? skipped_s / simulated_s : 0.0;
}

void BM_ImageDefaultTrack(benchmark::State& state) {
    run_image(state, true);
}
void BM_ImageDefaultTrackNoSkipping(benchmark::State& state) {
    run_image(state, false);
}

BENCHMARK(BM_ImageDefaultTrack)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageDefaultTrackNoSkipping)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
