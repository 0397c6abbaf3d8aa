// The vision work of one control cycle (difference image, border search, road error), with
// both borders tracked and with both falling back to their half searches, and the median
// filter. Every figure is the time for one scan.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "BorderDetector.h"
#include "Image.h"

namespace {

constexpr int kScans = 64;

// A bright track seen through a lens that darkens towards the ends, two dark border lines of
// about four pixels with soft edges, and sensor noise. The lines wobble by up to 4 pixels over
// the set of scans, as they do while the car steers.
std::array<rovik::Image, kScans> make_scans() {
    std::array<rovik::Image, kScans> scans;
    std::mt19937 rng(2024);
    std::normal_distribution<float> noise(0.0f, 250.0f);
    for (int n = 0; n < kScans; ++n) {
        const float wobble = 4.0f * std::sin(6.2831853f * static_cast<float>(n) / kScans);
        const float lines[2] = {20.0f + wobble, 106.0f + wobble};
        for (uint32_t i = 0; i < rovik::Image::size; ++i) {
            const float x = (static_cast<float>(i) - 63.5f) / 63.5f;
            float level = 46000.0f * (1.0f - 0.4f * x * x);
            for (const float centre : lines) {
                const float d = std::fabs(static_cast<float>(i) - centre);
                const float darkness = d < 2.0f ? 1.0f : d < 3.0f ? 3.0f - d : 0.0f;
                level -= darkness * (level - 7000.0f);
            }
            level += noise(rng);
            scans[n][i] = static_cast<uint16_t>(std::fmin(std::fmax(level, 0.0f), 65535.0f));
        }
    }
    return scans;
}

const std::array<rovik::Image, kScans>& scans() {
    static const std::array<rovik::Image, kScans> all = make_scans();
    return all;
}

// A detector as the control loop sets it up: threshold from the first difference image at 30
// percent, then one search.
BorderDetector started_detector() {
    BorderDetector detector;
    const rovik::Image first = scans()[0].difference();
    detector.initalize(first.data, 30);
    detector.findBorder(first.data);
    return detector;
}

void BM_CycleTracked(benchmark::State& state) {
    BorderDetector detector = started_detector();
    int n = 0;
    int64_t lost = 0;
    for (auto _ : state) {
        rovik::Image scan = scans()[n];
        benchmark::DoNotOptimize(scan);
        const rovik::Image difference = scan.difference();
        lost += 1 - detector.findBorder(difference.data);
        int32_t error = detector.error(92);
        benchmark::DoNotOptimize(error);
        n = (n + 1) % kScans;
    }
    if (lost != 0) {
        state.SkipWithError("the borders were not tracked in every scan");
    }
}
BENCHMARK(BM_CycleTracked);

void BM_CycleFallback(benchmark::State& state) {
    BorderDetector detector = started_detector();
    int n = 0;
    int64_t wrong = 0;
    for (auto _ : state) {
        // Previous borders in the middle of the track: both windows fail.
        detector.leftBorder = 60;
        detector.rightBorder = 70;
        rovik::Image scan = scans()[n];
        benchmark::DoNotOptimize(scan);
        const rovik::Image difference = scan.difference();
        wrong += detector.findBorder(difference.data);
        wrong += detector.leftBorder == 0 || detector.rightBorder == 128;
        int32_t error = detector.error(92);
        benchmark::DoNotOptimize(error);
        n = (n + 1) % kScans;
    }
    if (wrong != 0) {
        state.SkipWithError("the half searches did not find both borders in every scan");
    }
}
BENCHMARK(BM_CycleFallback);

void BM_Difference(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        rovik::Image scan = scans()[n];
        benchmark::DoNotOptimize(scan);
        rovik::Image difference = scan.difference();
        benchmark::DoNotOptimize(difference);
        n = (n + 1) % kScans;
    }
}
BENCHMARK(BM_Difference);

void BM_Median3(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        rovik::Image scan = scans()[n];
        benchmark::DoNotOptimize(scan);
        rovik::Image median = scan.median<3>();
        benchmark::DoNotOptimize(median);
        n = (n + 1) % kScans;
    }
}
BENCHMARK(BM_Median3);

}  // namespace
