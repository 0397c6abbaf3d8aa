// The border detector over many generated scans and detector histories: ranges, the tracking
// window, and agreement with a plain step-by-step model of the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>

#include "BorderDetector.h"
#include "Image.h"

namespace {

using Scan = std::array<uint16_t, 128>;

static_assert(!std::is_polymorphic_v<BorderDetector>);
static_assert(std::is_trivially_copyable_v<BorderDetector>);
static_assert(sizeof(BorderDetector) <= 16, "two borders, the centre and the threshold");

// The search written out loop by loop, with the previous borders and the threshold as inputs.
struct ModelResult {
    int32_t left;
    int32_t right;
    int16_t result;
};

bool model_window(const Scan& data, uint16_t threshold, int32_t previous, int32_t& border) {
    int32_t best = -1;
    uint32_t bestValue = threshold;
    for (int32_t i = previous - 6; i <= previous + 6; ++i) {
        if (i >= 0 && i <= 127 && data[i] > bestValue) {
            bestValue = data[i];
            best = i;
        }
    }
    if (best < 0) {
        return false;
    }
    border = best;
    return true;
}

// Index of the first largest sample in [from, to); `from` (or 0 for an empty range) if none.
int32_t model_first_max(const Scan& data, int32_t from, int32_t to) {
    int32_t best = from < to ? from : 0;
    for (int32_t i = from; i < to; ++i) {
        if (data[i] > data[best]) {
            best = i;
        }
    }
    return best;
}

ModelResult model_find_border(const Scan& data, uint16_t threshold, int32_t left, int32_t right) {
    const int32_t middle = (left + right) / 2;
    ModelResult out{0, 128, 0};
    const bool leftTracked = model_window(data, threshold, left, out.left);
    const bool rightTracked = model_window(data, threshold, right, out.right);
    if (leftTracked && rightTracked) {
        out.result = 1;
        return out;
    }
    if (!leftTracked) {
        const int32_t i = model_first_max(data, 0, middle);
        if (data[i] > threshold) {
            out.left = i;
        }
    }
    if (!rightTracked) {
        const int32_t i = model_first_max(data, middle, 128);
        if (data[i] > threshold) {
            out.right = i;
        }
    }
    return out;
}

// Difference images of several kinds: sparse peaks, noise, ties, and a camera-like track.
class ScanGenerator {
public:
    explicit ScanGenerator(uint32_t seed) : rng_(seed) {}

    std::unique_ptr<Scan> next() {
        auto scan = std::make_unique<Scan>();
        switch (rng_() % 5) {
            case 0:  // a few sharp peaks on a quiet floor
                for (auto& s : *scan) {
                    s = static_cast<uint16_t>(rng_() % 50);
                }
                for (uint32_t k = rng_() % 5; k > 0; --k) {
                    (*scan)[rng_() % 128] = static_cast<uint16_t>(rng_());
                }
                break;
            case 1:  // full-range noise
                for (auto& s : *scan) {
                    s = static_cast<uint16_t>(rng_());
                }
                break;
            case 2:  // a small alphabet: ties everywhere
                for (auto& s : *scan) {
                    s = static_cast<uint16_t>(rng_() % 3);
                }
                break;
            case 3:  // all equal
                scan->fill(static_cast<uint16_t>(rng_() % 4));
                break;
            default:
                *scan =
                    track(static_cast<int32_t>(rng_() % 128), static_cast<int32_t>(rng_() % 128));
                break;
        }
        return scan;
    }

private:
    // The difference image of a bright track with two dark lines, with sensor noise.
    Scan track(int32_t a, int32_t b) {
        rovik::Image raw;
        for (uint32_t i = 0; i < rovik::Image::size; ++i) {
            const int32_t pos = static_cast<int32_t>(i);
            const bool line = (pos >= a && pos < a + 3) || (pos >= b && pos < b + 3);
            const int32_t noise = static_cast<int32_t>(rng_() % 801) - 400;
            raw[i] = static_cast<uint16_t>((line ? 9000 : 38000) + noise);
        }
        return raw.difference().data;
    }

    std::mt19937 rng_;
};

// Runs generated histories: a fresh detector, maybe initalized, then a run of findBorder calls
// on generated scans, every call checked against the model.
void run_histories(uint32_t seed, int histories, int callsPerHistory) {
    std::mt19937 rng(seed);
    ScanGenerator generator(seed + 1);
    for (int h = 0; h < histories; ++h) {
        BorderDetector detector;
        uint16_t threshold = 0;
        if (rng() % 4 != 0) {
            const std::unique_ptr<Scan> first = generator.next();
            const uint8_t percent = static_cast<uint8_t>(rng());
            detector.initalize(*first, percent);
            uint32_t max = (*first)[0];
            for (int32_t i = 5; i < 123; ++i) {
                max = std::max<uint32_t>(max, (*first)[i]);
            }
            threshold = static_cast<uint16_t>(max * percent / 100);
        }
        for (int c = 0; c < callsPerHistory; ++c) {
            const std::unique_ptr<Scan> scan = generator.next();
            const int32_t previousLeft = detector.leftBorder;
            const int32_t previousRight = detector.rightBorder;
            const ModelResult expected =
                model_find_border(*scan, threshold, previousLeft, previousRight);
            const int16_t result = detector.findBorder(*scan);

            ASSERT_GE(detector.leftBorder, 0);
            ASSERT_LE(detector.leftBorder, 127);
            ASSERT_GE(detector.rightBorder, 0);
            ASSERT_LE(detector.rightBorder, 128);
            ASSERT_EQ(detector.leftBorder, expected.left) << "history " << h << " call " << c;
            ASSERT_EQ(detector.rightBorder, expected.right) << "history " << h << " call " << c;
            ASSERT_EQ(result, expected.result) << "history " << h << " call " << c;
            if (result == 1) {
                ASSERT_LE(std::abs(detector.leftBorder - previousLeft), 6);
                ASSERT_LE(std::abs(detector.rightBorder - previousRight), 6);
            }
            const int32_t raw = detector.leftBorder + detector.rightBorder - 128;
            ASSERT_EQ(detector.error(92), raw * 92 / 200);
            ASSERT_EQ(detector.error(100), raw * 100 / 200);
        }
    }
}

TEST(BorderDetectorProperty, HistoriesStayInRangeAndFollowTheModel) {
    run_histories(2024, 3000, 12);
}

// Every state the borders can hold, with every kind of scan.
TEST(BorderDetectorProperty, EveryPreviousBorderPair) {
    ScanGenerator generator(77);
    for (int32_t left = 0; left <= 127; ++left) {
        for (int32_t right = 0; right <= 128; ++right) {
            const std::unique_ptr<Scan> scan = generator.next();
            BorderDetector detector;
            detector.leftBorder = left;
            detector.rightBorder = right;
            const ModelResult expected = model_find_border(*scan, 0, left, right);
            const int16_t result = detector.findBorder(*scan);
            ASSERT_EQ(detector.leftBorder, expected.left) << left << "/" << right;
            ASSERT_EQ(detector.rightBorder, expected.right) << left << "/" << right;
            ASSERT_EQ(result, expected.result) << left << "/" << right;
        }
    }
}

// The borders are public. Whatever was written to them, one findBorder call reads only inside
// the scan and brings both back into their ranges.
TEST(BorderDetectorProperty, ForeignBorderValuesAreBroughtBackIntoRange) {
    const int32_t values[] = {std::numeric_limits<int32_t>::min(),
                              -70000,
                              -300,
                              -7,
                              -1,
                              128,
                              129,
                              140,
                              300,
                              32767,
                              40000,
                              65535,
                              std::numeric_limits<int32_t>::max()};
    ScanGenerator generator(5);
    for (const int32_t left : values) {
        for (const int32_t right : values) {
            const std::unique_ptr<Scan> scan = generator.next();
            BorderDetector detector;
            detector.leftBorder = left;
            detector.rightBorder = right;
            detector.findBorder(*scan);
            ASSERT_GE(detector.leftBorder, 0);
            ASSERT_LE(detector.leftBorder, 127);
            ASSERT_GE(detector.rightBorder, 0);
            ASSERT_LE(detector.rightBorder, 128);
        }
    }
}

struct LargePercentCase {
    int32_t left;
    int32_t right;
    int32_t percent;
    int32_t error;
};

// Percentages whose product with the raw error leaves 32 bits: the result is still the exact
// truncated quotient, and beyond the 32-bit range (reachable only with foreign border values)
// it saturates.
TEST(BorderDetectorError, LargePercentagesDoNotOverflow) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const LargePercentCase cases[] = {
        {0, 0, 8421504, -5389762},
        {0, 0, kMax, -1374389534},
        {0, 0, kMin, 1374389534},
        {127, 127, kMax, 1352914697},
        {20, 110, kMax, 21474836},
        {64, 64, kMin, 0},
        // Low bytes give distances -128 and 127: a raw error of 255.
        {192, 191, kMax, kMax},
        {192, 191, kMin, kMin},
    };
    for (const auto& c : cases) {
        BorderDetector detector;
        detector.leftBorder = c.left;
        detector.rightBorder = c.right;
        EXPECT_EQ(detector.error(c.percent), c.error)
            << c.left << "/" << c.right << " " << c.percent;
    }
}

TEST(BorderDetectorEncode, MaskOfThreeQuartersOfTheMaximum) {
    ScanGenerator generator(31);
    for (int n = 0; n < 3000; ++n) {
        const std::unique_ptr<Scan> scan = generator.next();
        const Scan before = *scan;
        BorderDetector detector;
        detector.leftBorder = 17;
        detector.rightBorder = 99;
        detector.encodeTrueData(*scan);
        int64_t max = 0;
        for (const uint16_t s : before) {
            max = std::max<int64_t>(max, s);
        }
        for (size_t i = 0; i < before.size(); ++i) {
            // Above three quarters of the maximum, in exact arithmetic.
            ASSERT_EQ((*scan)[i], 4 * static_cast<int64_t>(before[i]) > 3 * max ? 1 : 0)
                << "scan " << n << " entry " << i;
        }
        ASSERT_EQ(detector.leftBorder, 17);
        ASSERT_EQ(detector.rightBorder, 99);
    }
}

}  // namespace
