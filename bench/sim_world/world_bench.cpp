// What the simulated world costs per simulated second, part by part, without the firmware:
//  - encoder edges: both wheels at 4 m/s (34,000 rising and as many falling edges per second);
//  - the camera: a full acquisition as the car's driver clocks it (258 clocks, 128 conversions)
//    with the image computed from the track;
//  - the physics: a world stepping its models each millisecond while test code holds the
//    motors' inputs.
// The counters give the wall time per item, so the budget of a 300x real-time run (3.3 ms of
// wall time per simulated second for everything, firmware included) can be checked per part.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mbed.h"
#include "simworld/camera_sensor.h"
#include "simworld/encoder.h"
#include "simworld/scene_faults.h"
#include "simworld/world.h"
#include "vboard/board.h"

namespace {

void BM_EncoderEdges(benchmark::State& state) {
    vboard::Board board;
    sim::CarDescription car;
    sim::EncoderModel left(board, PTA9, car);
    sim::EncoderModel right(board, PTA7, car);
    InterruptIn irq_left(PTA9);
    InterruptIn irq_right(PTA7);
    uint32_t counted = 0;
    irq_left.rise([&counted] { ++counted; });
    irq_right.rise([&counted] { ++counted; });
    const double step_m = 4.0 * 0.001;  // 4 m/s in 1 ms steps
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {  // one simulated second
            const uint64_t now = board.now_us();
            left.advance(now, now + 1000, step_m);
            right.advance(now, now + 1000, step_m);
            board.advance_to(now + 1000);
        }
    }
    const auto edges = static_cast<double>(left.rising_edges() + left.falling_edges() +
                                           right.rising_edges() + right.falling_edges());
    state.counters["edges_per_sim_s"] = edges / static_cast<double>(state.iterations());
    state.counters["time_per_edge"] =
        benchmark::Counter(edges, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(counted);
}
BENCHMARK(BM_EncoderEdges)->Unit(benchmark::kMillisecond);

void BM_CameraRender(benchmark::State& state) {
    const sim::Track track;
    const sim::CarDescription car;
    const sim::CameraOptics optics(car);
    float light[sim::CameraSensor::kPixels];
    double s = 0.0;
    for (auto _ : state) {
        const sim::TrackPoint p = track.point_at(s);
        optics.render(track, sim::Pose{p.x_m, p.y_m, p.heading_rad}, 1.0, light);
        benchmark::DoNotOptimize(light);
        s += 0.01;
    }
    state.counters["time_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CameraRender);

// The same with every fault of the scene at once (gaps, a missing border, a crossing, glare, a
// shadow, a gradient): the extra cost of a frame when a run injects them.
void BM_CameraRenderWithSceneFaults(benchmark::State& state) {
    const sim::Track track;
    const sim::CarDescription car;
    const sim::CameraOptics optics(car);
    std::vector<sim::Fault> faults;
    for (const char* text :
         {"border_gap:count=30,spacing_m=1", "border_missing:side=right,at_m=12", "crossing:at_m=9",
          "glare:at_m=3,length_m=5", "shadow:at_m=20,length_m=4", "lighting_gradient"}) {
        sim::Fault f;
        std::string error;
        sim::parse_fault(text, &f, &error);
        faults.push_back(f);
    }
    const sim::SceneFaults scene(track, faults);
    float light[sim::CameraSensor::kPixels];
    double s = 0.0;
    int piece = -1;
    for (auto _ : state) {
        const sim::TrackPoint p = track.point_at(s);
        piece = track.project_near(p.x_m, p.y_m, piece).piece;
        optics.render(track, sim::Pose{p.x_m, p.y_m, p.heading_rad}, 1.0, scene, piece, light);
        benchmark::DoNotOptimize(light);
        s += 0.01;
    }
    state.counters["time_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CameraRenderWithSceneFaults);

// One acquisition as the car's camera driver does it: a clock-only pass, the exposure, and the
// readout pass with a conversion per pixel.
void BM_CameraAcquisition(benchmark::State& state) {
    vboard::Board board;
    sim::WorldOptions options;
    sim::World world(board, options);
    AnalogIn aout(PTB3);
    DigitalOut clk(PTA26);
    DigitalOut si(PTA27);
    uint32_t sum = 0;
    auto pass = [&](bool convert) {
        si = 1;
        clk = 1;
        si = 0;
        for (int j = 0; j < 128; ++j) {
            if (convert) {
                sum += aout.read_u16();
            }
            clk = 0;
            clk = 1;
        }
        clk = 0;
    };
    for (auto _ : state) {
        pass(false);
        wait_us(4000);
        pass(true);
        wait_us(20000 - 4000 - 128 * 17);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["sim_s_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 0.02, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraAcquisition)->Unit(benchmark::kMicrosecond);

// The world stepping its physics for a simulated second while the car stands (no edges).
void BM_PhysicsSteps(benchmark::State& state) {
    vboard::Board board;
    sim::WorldOptions options;
    sim::World world(board, options);
    for (auto _ : state) {
        board.advance_by(1000000);
    }
    state.counters["time_per_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PhysicsSteps)->Unit(benchmark::kMillisecond);

}  // namespace
