// The border detector: threshold, tracking and fallback searches, distances, road error, mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BorderDetector.h"
#include "check.h"
#include "image_vectors.h"

namespace vectors {

// A detector whose threshold is `threshold`: initalize with a single peak of that size and 100 %.
inline BorderDetector detector_with_threshold(uint16_t threshold) {
    BorderDetector detector;
    // With 100 % the threshold equals the peak. The peak sits at index 60, well inside the range
    // of samples that initalize takes into account.
    detector.initalize(make_image({0, 1, {{60, 60, threshold}}}).data, 100);
    return detector;
}

// Whether a lone sample of `sample` counts as a border for this detector (is above its
// threshold). Works on a copy; the detector itself is not changed.
inline bool counts_as_border(BorderDetector detector, uint16_t sample) {
    // The sample lies at the centre of the left search window. If it is not above the threshold,
    // the fallback search refuses it too and leftBorder becomes 0, so the test for 20 tells the
    // two outcomes apart.
    detector.leftBorder = 20;
    detector.rightBorder = 110;
    detector.findBorder(make_image({0, 1, {{20, 20, sample}}}).data);
    return detector.leftBorder == 20;
}

struct InitalizeCase {
    const char* what;
    ScanPattern scan;
    uint8_t percent;
    // The expected threshold, which the detector is not asked for directly. It is found by probing
    // with samples of this size and one more.
    uint16_t threshold;
};

// The expected threshold is largest * percent / 100, rounded down: 201 * 30 / 100 gives 60. In the
// index rows an extra sample of 500 raises the result from 60 to 150 when its index is counted and
// leaves it at 60 when it is not.
inline constexpr InitalizeCase kInitalize[] = {
    {"30 % of the largest sample", {0, 1, {{60, 60, 200}}}, 30, 60},
    {"truncating division", {0, 1, {{60, 60, 201}}}, 30, 60},
    {"index 3 is not counted", {0, 2, {{60, 60, 200}, {3, 3, 500}}}, 30, 60},
    {"index 123 is not counted", {0, 2, {{60, 60, 200}, {123, 123, 500}}}, 30, 60},
    {"index 125 is not counted", {0, 2, {{60, 60, 200}, {125, 125, 500}}}, 30, 60},
    {"index 122 is counted", {0, 2, {{60, 60, 200}, {122, 122, 500}}}, 30, 150},
    {"index 5 is counted", {0, 2, {{60, 60, 200}, {5, 5, 500}}}, 30, 150},
    {"index 0 is always a candidate", {0, 2, {{60, 60, 200}, {0, 0, 1000}}}, 30, 300},
    {"full scale at 100 %", {0, 1, {{60, 60, 65535}}}, 100, 65535},
    {"0 %", {0, 1, {{60, 60, 65535}}}, 0, 0},
    {"all zero", {0, 0, {}}, 30, 0},
    {"above 100 %", {0, 1, {{60, 60, 200}}}, 255, 510},
    // 65535 * 255 / 100 = 167114 keeps its low 16 bits.
    {"above 100 % keeps the low 16 bits", {0, 1, {{60, 60, 65535}}}, 255, 36042},
};

struct FindBorderCase {
    const char* what;
    uint16_t threshold;
    // The borders of the preceding scan. They set the centres of the two search windows and,
    // through their mean, the point where the fallback splits the scan.
    int32_t previousLeft;
    int32_t previousRight;
    ScanPattern scan;
    int32_t left;
    int32_t right;
    // 1 when both borders were found inside their windows, 0 as soon as one of them needed the
    // fallback or was not found at all.
    int16_t result;
};

// A window reaches six samples to each side of the previous border and is clipped to the scan, so
// 20 gives 14..26 and 128 gives 122..127. If nothing there is above the threshold, the half on
// that side of middle = (left + right) / 2 is searched. If that fails too, the border returns to
// its reset value, 0 on the left and 128 on the right.
inline constexpr FindBorderCase kFindBorder[] = {
    {"all zero from the reset borders", 0, 0, 128, {0, 0, {}}, 0, 128, 0},
    {"all zero from tracked borders", 0, 20, 110, {0, 0, {}}, 0, 128, 0},
    {"before initalize a sample of 1 is a border",
     0,
     20,
     110,
     {0, 2, {{22, 22, 1}, {108, 108, 1}}},
     22,
     108,
     1},
    {"the largest sample of the window wins, not the nearest",
     0,
     20,
     110,
     {0, 3, {{19, 19, 100}, {25, 25, 300}, {110, 110, 50}}},
     25,
     110,
     1},
    {"equal maxima in a window: the lower index",
     0,
     20,
     110,
     {0, 3, {{17, 17, 500}, {23, 23, 500}, {110, 110, 500}}},
     17,
     110,
     1},
    {"a sample equal to the threshold is not a border",
     300,
     20,
     110,
     {0, 2, {{20, 20, 300}, {110, 110, 301}}},
     0,
     110,
     0},
    {"left fallback searches 0..middle-1 (middle 65)",
     50,
     20,
     110,
     {0, 3, {{64, 64, 300}, {65, 65, 900}, {110, 110, 400}}},
     64,
     110,
     0},
    {"right fallback searches middle..127 (middle 65)",
     50,
     20,
     110,
     {0, 4, {{20, 20, 100}, {64, 64, 900}, {65, 65, 300}, {127, 127, 200}}},
     20,
     65,
     0},
    {"both fall back", 50, 20, 110, {0, 2, {{40, 40, 300}, {90, 90, 300}}}, 40, 90, 0},
    {"equal maxima in a half: the lower index",
     50,
     20,
     110,
     {0, 4, {{30, 30, 300}, {40, 40, 300}, {80, 80, 300}, {90, 90, 300}}},
     30,
     80,
     0},
    {"fallback finds nothing above the threshold",
     300,
     20,
     110,
     {0, 2, {{40, 40, 300}, {90, 90, 300}}},
     0,
     128,
     0},
    {"previous 0 and 1: the left half is empty", 50, 0, 1, {0, 1, {{50, 50, 300}}}, 0, 50, 0},
    {"previous 0 and 127: middle 63 goes to the right half",
     50,
     0,
     127,
     {0, 1, {{63, 63, 300}}},
     0,
     63,
     0},
    {"windows of the reset borders are 0..6 and 122..127",
     0,
     0,
     128,
     {0, 2, {{6, 6, 5}, {122, 122, 5}}},
     6,
     122,
     1},
    {"just outside the windows of the reset borders",
     0,
     0,
     128,
     {0, 2, {{7, 7, 5}, {121, 121, 5}}},
     7,
     121,
     0},
    {"previous 3: the window is 0..9", 0, 3, 110, {0, 2, {{9, 9, 5}, {110, 110, 5}}}, 9, 110, 1},
    {"previous 3: index 10 is outside the window",
     0,
     3,
     110,
     {0, 2, {{10, 10, 5}, {110, 110, 5}}},
     10,
     110,
     0},
    {"overlapping windows with one strongest sample: both borders take it",
     0,
     60,
     66,
     {0, 1, {{63, 63, 500}}},
     63,
     63,
     1},
    {"borders on one index move together",
     0,
     63,
     63,
     {0, 2, {{65, 65, 500}, {61, 61, 400}}},
     65,
     65,
     1},
    {"a fallback separates borders on one index",
     50,
     63,
     63,
     {0, 2, {{20, 20, 500}, {100, 100, 500}}},
     20,
     100,
     0},
};

struct ErrorCase {
    int32_t left;
    int32_t right;
    int32_t percent;
    int32_t error;
};

// The expected error is (left + right - 128) * percent / 200, truncated toward zero. The row 127,
// 128 at 92 % pins the order of the steps: 127 * 92 / 200 gives 58, whereas halving the sum first
// would give 63 * 92 / 100 = 57. Negative results also truncate toward zero, so 0, 70 at 92 % is
// -26 and not -27.
inline constexpr ErrorCase kError[] = {
    {40, 128, 92, 18},   {40, 128, 100, 20}, {0, 70, 92, -26}, {0, 70, 100, -29}, {20, 110, 92, 0},
    {20, 110, 100, 1},   {127, 128, 92, 58}, {0, 128, 92, 0},  {0, 128, 100, 0},  {0, 0, 100, -64},
    {127, 127, 100, 63}, {0, 0, 92, -58},    {64, 64, 92, 0},  {0, 70, -92, 26},  {40, 128, 0, 0},
};

struct DistanceCase {
    int32_t left;
    int32_t right;
    int8_t leftDistance;
    int8_t rightDistance;
};

// The left distance is 64 - left and the right one right - 64, so both are positive when the
// borders lie on their own sides of the centre. Borders that have crossed it give negative values,
// as 100 and 30 give -36 and -34.
inline constexpr DistanceCase kDistance[] = {
    {0, 128, 64, 64}, {127, 0, -63, -64}, {64, 64, 0, 0}, {20, 110, 44, 46}, {100, 30, -36, -34},
};

struct EncodeCase {
    const char* what;
    ScanPattern scan;
    // The expected content after the call, which replaces the samples by 1 or 0 in place.
    ScanPattern mask;
};

// A sample is in when it is greater than 75 % of the scan's own maximum. At full scale that limit
// is 49151.25, so 49151 is still out. With maximum 0 nothing is greater than 0, and the mask stays
// empty.
inline constexpr EncodeCase kEncodeTrueData[] = {
    {"maximum 100: 75 is out, 76 is in",
     {10, 3, {{5, 5, 100}, {40, 40, 75}, {41, 41, 76}}},
     {0, 2, {{5, 5, 1}, {41, 41, 1}}}},
    {"maximum 0", {0, 0, {}}, {0, 0, {}}},
    {"maximum 1: every 1 is in",
     {0, 2, {{0, 3, 1}, {127, 127, 1}}},
     {0, 2, {{0, 3, 1}, {127, 127, 1}}}},
    {"maximum at both ends counts",
     {0, 2, {{0, 0, 1000}, {64, 64, 760}}},
     {0, 2, {{0, 0, 1}, {64, 64, 1}}}},
    {"full scale", {65535, 1, {{30, 40, 49151}}}, {1, 1, {{30, 40, 0}}}},
};

template <typename Reporter>
void check_border_detector(Reporter& r) {
    const BorderDetector fresh;
    r.check(fresh.leftBorder == 0 && fresh.rightBorder == 128, "fresh", 0, "reset borders");
    // A new detector has threshold 0, and the comparison is strict, so 1 is a border and 0 is not.
    r.check(counts_as_border(fresh, 1) && !counts_as_border(fresh, 0), "fresh", 0, "threshold 0");

    for (std::size_t k = 0; k < sizeof kInitalize / sizeof kInitalize[0]; ++k) {
        const InitalizeCase& c = kInitalize[k];
        BorderDetector detector;
        detector.initalize(make_image(c.scan).data, c.percent);
        // No 16-bit sample is greater than 65535, and 65535 + 1 would become 0 when passed as
        // uint16_t, so the upper probe is left out for that row.
        const bool above = c.threshold == 65535 || counts_as_border(detector, c.threshold + 1);
        // The two probes fix the threshold exactly: for an expected 60, a sample of 60 must fail
        // and one of 61 must pass.
        r.check(!counts_as_border(detector, c.threshold) && above, "kInitalize",
                static_cast<int>(k), c.what);
        r.check(detector.leftBorder == 0 && detector.rightBorder == 128, "kInitalize",
                static_cast<int>(k), "borders untouched");
    }

    for (std::size_t k = 0; k < sizeof kFindBorder / sizeof kFindBorder[0]; ++k) {
        const FindBorderCase& c = kFindBorder[k];
        BorderDetector detector = detector_with_threshold(c.threshold);
        // These must be set before findBorder, which reads them as the previous position and then
        // overwrites them with the new one.
        detector.leftBorder = c.previousLeft;
        detector.rightBorder = c.previousRight;
        const int16_t result = detector.findBorder(make_image(c.scan).data);
        r.check(detector.leftBorder == c.left, "kFindBorder", static_cast<int>(k), c.what);
        r.check(detector.rightBorder == c.right, "kFindBorder", static_cast<int>(k), c.what);
        r.check(result == c.result, "kFindBorder", static_cast<int>(k), c.what);
    }

    for (std::size_t k = 0; k < sizeof kError / sizeof kError[0]; ++k) {
        const ErrorCase& c = kError[k];
        BorderDetector detector;
        detector.leftBorder = c.left;
        detector.rightBorder = c.right;
        r.check(detector.error(c.percent) == c.error, "kError", static_cast<int>(k), "error");
    }

    for (std::size_t k = 0; k < sizeof kDistance / sizeof kDistance[0]; ++k) {
        const DistanceCase& c = kDistance[k];
        BorderDetector detector;
        detector.leftBorder = c.left;
        detector.rightBorder = c.right;
        r.check(detector.leftDistanceFromCenter() == c.leftDistance, "kDistance",
                static_cast<int>(k), "left");
        r.check(detector.rightDistanceFromCenter() == c.rightDistance, "kDistance",
                static_cast<int>(k), "right");
    }

    for (std::size_t k = 0; k < sizeof kEncodeTrueData / sizeof kEncodeTrueData[0]; ++k) {
        const EncodeCase& c = kEncodeTrueData[k];
        // A threshold of 5000 and borders of 30 and 90 differ from the reset state, so a change
        // made by encodeTrueData would show. The threshold is also far above the samples of the
        // first row, which proves that the mask does not depend on it.
        BorderDetector detector = detector_with_threshold(5000);
        detector.leftBorder = 30;
        detector.rightBorder = 90;
        // A named image is needed here, because the call writes its mask into the same array that
        // matches reads afterwards.
        rovik::Image scan = make_image(c.scan);
        detector.encodeTrueData(scan.data);
        r.check(matches(scan, c.mask, 0, 127), "kEncodeTrueData", static_cast<int>(k), c.what);
        r.check(detector.leftBorder == 30 && detector.rightBorder == 90 &&
                    counts_as_border(detector, 5001) && !counts_as_border(detector, 5000),
                "kEncodeTrueData", static_cast<int>(k), "detector unchanged");
    }
}

}  // namespace vectors
