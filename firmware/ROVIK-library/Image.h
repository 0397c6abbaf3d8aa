// One scan of the line-scan camera and the two filters the vision code runs on it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#include "util.h"

namespace rovik {

// The 128 unsigned 16-bit samples of one camera readout, index 0 being the first pixel clocked
// out of the sensor. A plain record: declaring one does not fill it, copying copies the samples.
// Both filters leave the receiver untouched and return a new image by value.
struct Image {
    static constexpr uint32_t size = 128;

    std::array<uint16_t, size> data;

    // No range check: `i` must be below `size`.
    uint16_t& operator[](uint32_t i) { return data[i]; }
    const uint16_t& operator[](uint32_t i) const { return data[i]; }

    // Entry i is the size of the step between samples i - 1 and i (entry 0 is 0). The step is
    // taken in 32-bit signed arithmetic, so its magnitude (0..65535) always fits an entry.
    Image difference() const {
        Image result;
        result.data[0] = 0;
        for (uint32_t i = 1; i < size; ++i) {
            const int step = static_cast<int>(data[i]) - static_cast<int>(data[i - 1]);
            result.data[i] = static_cast<uint16_t>(rovik::abs<int>(step));
        }
        return result;
    }

    // Sliding median over 2 * medianSize + 1 samples. Entries closer than medianSize to either
    // end have no full window and are left 0. The offsets of the window are sorted rather than
    // the samples, and their order carries over from one position to the next, so each sort
    // starts from an almost sorted list.
    template <uint8_t medianSize>
    Image median() const {
        constexpr uint32_t width = 2u * medianSize + 1u;
        static_assert(width <= size, "the median window must fit in a scan");

        Image result{};
        std::array<int8_t, width> offsets;
        std::iota(offsets.begin(), offsets.end(), static_cast<int8_t>(-medianSize));
        for (uint32_t i = medianSize; i < size - medianSize; ++i) {
            const uint16_t* centre = &data[i];
            std::sort(offsets.begin(), offsets.end(),
                      [centre](int8_t a, int8_t b) { return centre[a] < centre[b]; });
            result.data[i] = centre[offsets[medianSize]];
        }
        return result;
    }
};

}  // namespace rovik
