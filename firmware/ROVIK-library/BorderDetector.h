// Finds the left and the right track border in a difference image, where each border shows up
// as a peak, and follows both from one control cycle to the next.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "util.h"

class BorderDetector {
public:
    struct Config {
        static constexpr int32_t dataSize = 128;      // samples in a scan
        static constexpr int32_t CENTER = 64;         // centre index of the scan
        static constexpr int32_t RIGHT_BORDER = 128;  // rightBorder when no right border is found
        static constexpr int32_t NEIGHBORHOOD = 6;    // half-width of the tracking window
    };

    // Index of the left border, 0..127; 0 also when no left border was found.
    int32_t leftBorder = 0;
    // Index of the right border, 0..127, or RIGHT_BORDER when no right border was found.
    int32_t rightBorder = Config::RIGHT_BORDER;

private:
    int32_t distanceCenter = Config::CENTER;
    uint16_t threshold = 0;  // a sample must exceed it to count as a border

public:
    // Sets the border threshold to `percentCoefficient` percent of the strongest sample of
    // `data`, the 5 samples at each end not counted. Above 100 percent the quotient keeps its
    // low 16 bits.
    void initalize(const std::array<uint16_t, Config::dataSize>& data, uint8_t percentCoefficient) {
        const uint16_t maxValue = static_cast<uint16_t>(findMaxValue(data, 5));
        threshold = static_cast<uint16_t>(
            (static_cast<int32_t>(maxValue) * static_cast<int32_t>(percentCoefficient)) / 100);
    }

    // Updates both borders from `data`: each one first in a window around its previous index,
    // and only if that fails in its half of the scan, the halves split at the midpoint of the
    // previous borders (the left half excludes the midpoint). A side that finds nothing takes its
    // reset value (0 or RIGHT_BORDER). Returns 1 when both window searches succeeded, else 0.
    int16_t findBorder(const std::array<uint16_t, Config::dataSize>& data) {
        const int16_t previousLeftBorder = static_cast<int16_t>(leftBorder);
        const int16_t previousRightBorder = static_cast<int16_t>(rightBorder);
        const int16_t middle = static_cast<int16_t>((previousLeftBorder + previousRightBorder) / 2);

        leftBorder = 0;
        rightBorder = Config::RIGHT_BORDER;

        const bool findPreviousLeft =
            findBorderAroundPreviousIndex(data, previousLeftBorder, leftBorder);
        const bool findPreviousRight =
            findBorderAroundPreviousIndex(data, previousRightBorder, rightBorder);
        if (findPreviousLeft && findPreviousRight) {
            return 1;
        }

        // With both borders in their ranges `middle` is 0..127 and the bound changes nothing; it
        // only keeps the half searches inside the scan if someone wrote the public borders.
        const auto split = data.begin() + rovik::clamp<int>(middle, 0, Config::dataSize - 1);
        if (!findPreviousLeft) {
            const int32_t leftMaxBorderIndex =
                static_cast<int32_t>(std::max_element(data.begin(), split) - data.begin());
            if (data[leftMaxBorderIndex] > threshold) {
                leftBorder = leftMaxBorderIndex;
            }
        }
        if (!findPreviousRight) {
            const int32_t rightMaxBorderIndex =
                static_cast<int32_t>(std::max_element(split, data.end()) - data.begin());
            if (data[rightMaxBorderIndex] > threshold) {
                rightBorder = rightMaxBorderIndex;
            }
        }
        return 0;
    }

    // Distances of the borders from the centre index, taken on the low 8 bits and read as
    // signed 8-bit values. A lost border counts as 64 pixels away.
    int8_t leftDistanceFromCenter() const { return lowByteDifference(distanceCenter, leftBorder); }
    int8_t rightDistanceFromCenter() const {
        return lowByteDifference(rightBorder, distanceCenter);
    }

    // `percentCoefficient` percent of the offset of the borders' midpoint from the centre index,
    // truncated toward zero; positive when the midpoint lies at higher indices. 0 with both
    // borders lost.
    int32_t error(int32_t percentCoefficient) const {
        const int32_t rawError = static_cast<int32_t>(rightDistanceFromCenter()) -
                                 static_cast<int32_t>(leftDistanceFromCenter());
        // rawError lies in -255..255, so the product fits 32 bits for any percentage up to
        // this bound; beyond it the 64-bit quotient is saturated to the 32-bit range.
        constexpr int32_t kExactBound = INT32_MAX / 255;
        if (percentCoefficient <= kExactBound && percentCoefficient >= -kExactBound) {
            return (rawError * percentCoefficient) / 200;
        }
        const int64_t wide = (static_cast<int64_t>(rawError) * percentCoefficient) / 200;
        return static_cast<int32_t>(rovik::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
    }

    // Rewrites `data` in place as a 0/1 mask: 1 where a sample exceeds three quarters of the
    // largest sample of the whole scan. Uses neither the threshold nor the borders.
    void encodeTrueData(std::array<uint16_t, Config::dataSize>& data) const {
        const int32_t treshold = (findMaxValue(data, 0) * 3) / 4;
        for (int32_t i = 0; i < Config::dataSize; ++i) {
            data[i] = data[i] > treshold ? 1 : 0;
        }
    }

private:
    // The largest sample among indices offset..127 - offset; index 0 is the first candidate
    // whatever the offset, and equal maxima keep the lowest index.
    static int32_t findMaxValue(const std::array<uint16_t, Config::dataSize>& data,
                                uint8_t offset) {
        int32_t best = 0;
        for (int32_t i = offset; i < Config::dataSize - offset; ++i) {
            if (data[i] > data[best]) {
                best = i;
            }
        }
        return data[best];
    }

    // Searches the window of NEIGHBORHOOD samples on each side of `previousBorder` (cut at the
    // ends of the scan) for its largest sample above the threshold. On success writes the lowest
    // index holding it to `border`; on failure leaves `border` as it is.
    bool findBorderAroundPreviousIndex(const std::array<uint16_t, Config::dataSize>& data,
                                       int32_t previousBorder, int32_t& border) const {
        uint16_t maxValue = threshold;
        bool find = false;
        int32_t index =
            rovik::clamp<int>(previousBorder - Config::NEIGHBORHOOD, 0, Config::dataSize - 1);
        const int32_t indexMax =
            rovik::clamp<int>(previousBorder + Config::NEIGHBORHOOD, 0, Config::dataSize - 1);
        for (; index <= indexMax; ++index) {
            if (data[index] > maxValue) {
                maxValue = data[index];
                border = index;
                find = true;
            }
        }
        return find;
    }

    // a - b on the low 8 bits of both, modulo 256, read as a two's complement 8-bit value.
    static int8_t lowByteDifference(int32_t a, int32_t b) {
        const uint8_t low = static_cast<uint8_t>(static_cast<uint8_t>(a) - static_cast<uint8_t>(b));
        return static_cast<int8_t>(low < 128 ? low : low - 256);
    }
};
