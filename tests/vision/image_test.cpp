// The scan image's filters against brute force over many generated scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <type_traits>

#include "Image.h"

namespace {

using rovik::Image;

// This makes the heap block of a generated scan exactly 256 bytes, so that one sample past either
// end already lies outside the allocation.
static_assert(sizeof(Image) == 128 * sizeof(uint16_t), "an image is exactly its samples");
static_assert(std::is_trivially_copyable_v<Image> && std::is_standard_layout_v<Image>);
static_assert(std::is_aggregate_v<Image> && !std::is_polymorphic_v<Image>);
static_assert(Image::size == 128);

// Scans of several kinds: full-range noise, a small alphabet full of ties, flat stretches with
// spikes, and a camera-like profile.
class ScanGenerator {
public:
    explicit ScanGenerator(uint32_t seed) : rng_(seed) {}

    // Each scan on the heap in a block of exactly its own size, so that the address sanitizer
    // sees any read before or after it.
    std::unique_ptr<Image> next() {
        auto image = std::make_unique<Image>();
        const int kind = static_cast<int>(rng_() % 4);
        for (uint32_t i = 0; i < Image::size; ++i) {
            (*image)[i] = sample(kind, i);
        }
        return image;
    }

private:
    // Draws one sample. Kind 2 takes one or two numbers from the generator, the second just for a
    // spike, so a change to one kind shifts the scans that follow under the same seed.
    uint16_t sample(int kind, uint32_t i) {
        switch (kind) {
            case 0:
                return static_cast<uint16_t>(rng_());
            case 1:
                return static_cast<uint16_t>(rng_() % 3);
            case 2:
                return rng_() % 9 == 0 ? static_cast<uint16_t>(rng_()) : 1000;
            default: {
                // Entries 31 to 34 and 96 to 98 are the dark ones. They get 9000 to 11000 and the
                // others 39000 to 41000, so the sum fits 16 bits before the cast.
                const int32_t dip = (i > 30 && i < 35) || (i > 95 && i < 99) ? 30000 : 0;
                return static_cast<uint16_t>(40000 - dip + static_cast<int32_t>(rng_() % 2001) -
                                             1000);
            }
        }
    }

    std::mt19937 rng_;
};

// Sorts a copy of the window and takes its middle. The caller must make sure that the window lies
// inside the image: with centre below half the unsigned subtraction would wrap.
uint16_t brute_median(const Image& image, uint32_t centre, uint32_t half) {
    // Holds 127 samples, so half may be at most 63.
    std::array<uint16_t, 2 * 63 + 1> window{};
    const uint32_t width = 2 * half + 1;
    std::copy_n(image.data.begin() + (centre - half), width, window.begin());
    std::sort(window.begin(), window.begin() + width);
    return window[half];
}

// Compares one window size with the sorted reference. A window that would stick out of the image
// has an expected median of 0.
template <uint8_t half>
void expect_median_matches_brute_force(uint32_t seed, int scans) {
    ScanGenerator generator(seed);
    for (int n = 0; n < scans; ++n) {
        const std::unique_ptr<Image> scan = generator.next();
        const Image before = *scan;
        const Image median = scan->template median<half>();
        for (uint32_t i = 0; i < Image::size; ++i) {
            // With half 3 the entries 3 to 124 are full. The conditional below calls brute_median
            // for those alone, which keeps its precondition.
            const bool full = i >= half && i < Image::size - half;
            ASSERT_EQ(median[i], full ? brute_median(*scan, i, half) : 0)
                << "scan " << n << " entry " << i;
        }
        // The filter returns a new image and must leave its source as it was.
        ASSERT_EQ(scan->data, before.data);
    }
}

TEST(MedianProperty, EntriesWithAFullWindowAreTheBruteForceMedian) {
    expect_median_matches_brute_force<3>(7, 4000);
}

TEST(MedianProperty, OtherWindowSizesToo) {
    // A half of 0 gives a window of one sample, so the median has to equal the scan itself.
    expect_median_matches_brute_force<0>(11, 200);
    expect_median_matches_brute_force<1>(12, 500);
    expect_median_matches_brute_force<2>(13, 500);
    expect_median_matches_brute_force<5>(14, 500);
    // The largest half that the reference can hold. Just entries 63 and 64 have a full window
    // here.
    expect_median_matches_brute_force<63>(15, 100);
}

TEST(DifferenceProperty, MagnitudeOfEachStepWithoutWrapping) {
    ScanGenerator generator(21);
    for (int n = 0; n < 4000; ++n) {
        const std::unique_ptr<Image> scan = generator.next();
        const Image before = *scan;
        const Image difference = scan->difference();
        ASSERT_EQ(difference[0], 0);
        for (uint32_t i = 1; i < Image::size; ++i) {
            // The step is taken in a signed type wider than the samples, since it runs from -65535
            // to 65535.
            const long step = static_cast<long>((*scan)[i]) - static_cast<long>((*scan)[i - 1]);
            ASSERT_EQ(static_cast<long>(difference[i]), std::labs(step))
                << "scan " << n << " entry " << i;
        }
        ASSERT_EQ(scan->data, before.data);
    }
}

TEST(DifferenceProperty, ExtremeAlternationKeepsFullScale) {
    Image scan;
    for (uint32_t i = 0; i < Image::size; ++i) {
        // Rising and falling steps take turns, so an unsigned subtraction without a magnitude
        // would give 1 instead of 65535 on each fall.
        scan[i] = i % 2 == 0 ? 0 : 65535;
    }
    const Image difference = scan.difference();
    EXPECT_EQ(difference[0], 0);
    for (uint32_t i = 1; i < Image::size; ++i) {
        ASSERT_EQ(difference[i], 65535) << i;
    }
}

TEST(Image, IndexingWritesTheSamples) {
    Image scan{};
    scan[0] = 11;
    scan[127] = 22;
    // Reads through a const reference, which needs the const form of the index operator.
    const Image& view = scan;
    EXPECT_EQ(view[0], 11);
    EXPECT_EQ(view.data[127], 22);
    Image copy = scan;
    // The samples are part of the object, so a write to the copy must not show in the source.
    copy[0] = 33;
    EXPECT_EQ(scan[0], 11);
}

}  // namespace
