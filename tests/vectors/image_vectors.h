// The scan image's difference and median filters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image.h"
#include "check.h"

namespace vectors {

// A scan described as a base level with up to eight runs of other samples, so that a table can
// hold whole 128-sample images in a few numbers.
struct Run {
    uint8_t from;  // first index of the run
    uint8_t to;    // last index of the run, inclusive
    uint16_t value;
};

// Fixed so that ScanPattern stays a plain struct usable in constexpr tables. The largest pattern
// below uses seven runs.
inline constexpr int kMaxRuns = 8;

struct ScanPattern {
    uint16_t base;
    // Must equal the number of runs listed. A smaller count ignores the last ones, and a larger
    // one applies zero-filled entries, which each write 0 to index 0.
    int runCount;
    Run runs[kMaxRuns];
};

// Expands a pattern into a full image. The base is written first and the runs then go over it in
// table order, so where two runs overlap the later one wins.
inline rovik::Image make_image(const ScanPattern& pattern) {
    rovik::Image image;
    for (uint32_t i = 0; i < rovik::Image::size; ++i) {
        image[i] = pattern.base;
    }
    for (int k = 0; k < pattern.runCount; ++k) {
        // The end is inclusive, so a single sample has from equal to to. Indices must stay below
        // Image::size, as nothing here clips them.
        for (uint32_t i = pattern.runs[k].from; i <= pattern.runs[k].to; ++i) {
            image[i] = pattern.runs[k].value;
        }
    }
    return image;
}

// Whether `image` equals the pattern at indices from..to.
inline bool matches(const rovik::Image& image, const ScanPattern& pattern, uint32_t from,
                    uint32_t to) {
    const rovik::Image expected = make_image(pattern);
    // Both ends are compared, so 0 and 127 cover the whole scan.
    for (uint32_t i = from; i <= to; ++i) {
        if (image[i] != expected[i]) {
            return false;
        }
    }
    return true;
}

// One filter input with its expected output, used for both filters. The index range lets a row
// leave out entries it is not about.
struct FilterCase {
    const char* what;
    ScanPattern scan;
    ScanPattern expected;
    uint8_t from;  // the expected pattern is compared at indices from..to
    uint8_t to;
};

// Entry i is the absolute difference of samples i and i - 1, and entry 0, which has no
// predecessor, is 0. The full-scale fall checks the sign handling: 0 - 65535 kept in 16 bits would
// give 1 instead of 65535.
inline constexpr FilterCase kDifference[] = {
    {"constant scan", {1234, 0, {}}, {0, 0, {}}, 0, 127},
    {"full-scale step", {0, 1, {{10, 127, 65535}}}, {0, 1, {{10, 10, 65535}}}, 0, 127},
    {"full-scale fall", {65535, 1, {{10, 127, 0}}}, {0, 1, {{10, 10, 65535}}}, 0, 127},
    {"dip: fall and rise of the same size",
     {100, 1, {{50, 59, 40}}},
     {0, 2, {{50, 50, 60}, {60, 60, 60}}},
     0,
     127},
    {"entry 0 is 0", {65535, 1, {{0, 0, 0}}}, {0, 1, {{1, 1, 65535}}}, 0, 127},
    {"last entry", {7, 1, {{127, 127, 9}}}, {0, 1, {{127, 127, 2}}}, 0, 127},
    {"spikes", {0, 2, {{1, 1, 65535}, {3, 3, 65535}}}, {0, 1, {{1, 4, 65535}}}, 0, 127},
};

// The window holds seven samples, three on each side, so a value needs four of them to become the
// median. A run of three therefore vanishes, while a run at 40..43 survives whole: entry 40 sees
// 37..43 with all four, and entry 39 sees 36..42 with just three. Most rows compare 3..124,
// because the entries outside have no full window and are 0, which the last row checks.
inline constexpr FilterCase kMedian3[] = {
    {"run of 1 removed", {100, 1, {{40, 40, 5000}}}, {100, 0, {}}, 3, 124},
    {"run of 2 removed", {100, 1, {{40, 41, 5000}}}, {100, 0, {}}, 3, 124},
    {"run of 3 removed", {100, 1, {{40, 42, 5000}}}, {100, 0, {}}, 3, 124},
    {"run of 4 kept", {100, 1, {{40, 43, 5000}}}, {100, 1, {{40, 43, 5000}}}, 3, 124},
    {"run of 5 kept", {100, 1, {{40, 44, 5000}}}, {100, 1, {{40, 44, 5000}}}, 3, 124},
    {"dark run of 3 removed", {5000, 1, {{60, 62, 100}}}, {5000, 0, {}}, 3, 124},
    {"run of 3 at the first full window", {100, 1, {{0, 2, 5000}}}, {100, 0, {}}, 3, 124},
    {"run of 4 at the last full window",
     {100, 1, {{124, 127, 5000}}},
     {100, 1, {{124, 124, 5000}}},
     3,
     124},
    {"entry 3 is the median of samples 0..6",
     {0, 7, {{0, 0, 9}, {1, 1, 1}, {2, 2, 7}, {3, 3, 3}, {4, 4, 8}, {5, 5, 2}, {6, 6, 5}}},
     {5, 0, {}},
     3,
     3},
    {"entry 124 is the median of samples 121..127",
     {0,
      7,
      {{121, 121, 40},
       {122, 122, 10},
       {123, 123, 70},
       {124, 124, 20},
       {125, 125, 60},
       {126, 126, 30},
       {127, 127, 50}}},
     {40, 0, {}},
     124,
     124},
    {"alternating equal samples",
     {50, 4, {{10, 10, 60}, {12, 12, 60}, {14, 14, 60}, {16, 16, 60}}},
     {50, 1, {{13, 13, 60}}},
     3,
     124},
    {"entries without a full window are 0",
     {4242, 0, {}},
     {4242, 2, {{0, 2, 0}, {125, 127, 0}}},
     0,
     127},
};

template <typename Reporter>
void check_image(Reporter& r) {
    for (std::size_t k = 0; k < sizeof kDifference / sizeof kDifference[0]; ++k) {
        const FilterCase& c = kDifference[k];
        const rovik::Image scan = make_image(c.scan);
        const rovik::Image result = scan.difference();
        r.check(matches(result, c.expected, c.from, c.to), "kDifference", static_cast<int>(k),
                c.what);
        // The filters return a new image, and callers may go on using the original scan, so all
        // 128 input samples are compared again.
        r.check(matches(scan, c.scan, 0, 127), "kDifference", static_cast<int>(k),
                "receiver unchanged");
    }
    for (std::size_t k = 0; k < sizeof kMedian3 / sizeof kMedian3[0]; ++k) {
        const FilterCase& c = kMedian3[k];
        const rovik::Image scan = make_image(c.scan);
        // The template argument is the number of neighbours on each side, not the window length.
        const rovik::Image result = scan.median<3>();
        r.check(matches(result, c.expected, c.from, c.to), "kMedian3", static_cast<int>(k), c.what);
        r.check(matches(scan, c.scan, 0, 127), "kMedian3", static_cast<int>(k),
                "receiver unchanged");
    }
}

}  // namespace vectors
