// Arbitrary bytes as scans and as sequences of detector operations: the scan filters, the
// threshold, the border search, the road error and the mask, each checked as it runs.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BorderDetector.h"
#include "Image.h"

namespace {

// Reads the input front to back; past its end every read yields zeros.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // The first byte read ends up highest: FF FF FF A6 gives -90. Copying the bit pattern makes
    // every 32-bit value reachable, negative ones included.
    int32_t int32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            v = (v << 8) | byte();
        }
        int32_t out;
        std::memcpy(&out, &v, sizeof out);
        return out;
    }

    rovik::Image scan() {
        rovik::Image image;
        for (uint32_t i = 0; i < rovik::Image::size; ++i) {
            image[i] = static_cast<uint16_t>(byte() << 8 | byte());
        }
        return image;
    }

private:
    // Borrowed from the fuzzer, which keeps the buffer alive for the whole call; nothing here
    // frees it.
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Traps in every build, unlike assert, which NDEBUG removes, so the fuzzer always sees a broken
// rule as a crash.
void require(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// Sample 0 has no left neighbour and must be 0; elsewhere neighbours 100 and 40 give 60 in either
// order.
void check_difference(const rovik::Image& scan, const rovik::Image& difference) {
    require(difference[0] == 0);
    for (uint32_t i = 1; i < rovik::Image::size; ++i) {
        require(difference[i] == std::abs(static_cast<int32_t>(scan[i]) - scan[i - 1]));
    }
}

// The reference for a radius of 3: the fourth smallest of the seven samples from i - 3 to i + 3.
// Positions 0 to 2 and 125 to 127 lack a full window and must be 0. The window is a copy because
// nth_element reorders it.
void check_median(const rovik::Image& scan, const rovik::Image& median) {
    for (uint32_t i = 0; i < rovik::Image::size; ++i) {
        if (i < 3 || i > 124) {
            require(median[i] == 0);
            continue;
        }
        std::array<uint16_t, 7> window;
        std::copy_n(scan.data.begin() + (i - 3), 7, window.begin());
        std::nth_element(window.begin(), window.begin() + 3, window.end());
        require(median[i] == window[3]);
    }
}

// The right border may be 128, one past the last sample, so it must not be used as an index
// unchecked.
void check_borders(const BorderDetector& detector) {
    require(detector.leftBorder >= 0 && detector.leftBorder <= 127);
    require(detector.rightBorder >= 0 && detector.rightBorder <= 128);
}

// Worked in 64 bits and clamped, because a difference of 255 with the largest percent gives about
// 2.7 billion, beyond int32_t. Division truncates towards zero: a difference of 50 at 92 percent
// is 4600 / 200 = 23.
int32_t expected_error(const BorderDetector& detector, int32_t percent) {
    const int64_t raw = static_cast<int64_t>(detector.rightDistanceFromCenter()) -
                        detector.leftDistanceFromCenter();
    const int64_t quotient = raw * percent / 200;
    return static_cast<int32_t>(std::clamp<int64_t>(quotient, INT32_MIN, INT32_MAX));
}

}  // namespace

// One detector lives through all operations, so each starts from the state the earlier ones left.
// An empty input does nothing, and 64 operations bound the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    BorderDetector detector;
    // Tells whether the limit of 6 samples per search applies. It starts true, so a freshly
    // constructed detector is held to the limit as well.
    bool bordersFromFindBorder = true;
    for (int op = 0; op < 64 && !in.empty(); ++op) {
        switch (in.byte() % 7) {
            case 0: {  // one control cycle: difference image, border search, road error
                const rovik::Image scan = in.scan();
                const rovik::Image difference = scan.difference();
                check_difference(scan, difference);
                // Saved first because findBorder overwrites both borders.
                const int32_t left = detector.leftBorder;
                const int32_t right = detector.rightBorder;
                const int16_t found = detector.findBorder(difference.data);
                check_borders(detector);
                require(found == 0 || found == 1);
                if (found == 1 && bordersFromFindBorder) {
                    require(std::abs(detector.leftBorder - left) <= 6);
                    require(std::abs(detector.rightBorder - right) <= 6);
                }
                bordersFromFindBorder = true;
                require(detector.error(92) == expected_error(detector, 92));
                break;
            }
            // Unlike a difference image, a raw scan can have a nonzero sample 0.
            case 1: {  // the search on arbitrary samples
                const rovik::Image scan = in.scan();
                detector.findBorder(scan.data);
                check_borders(detector);
                bordersFromFindBorder = true;
                break;
            }
            // Nothing is checked at once; the effect shows in later operations. The flag stays as
            // it was, so the next search can still be held to the limit.
            case 2: {
                const rovik::Image scan = in.scan();
                detector.initalize(scan.data, in.byte());
                break;
            }
            case 3: {
                const int32_t percent = in.int32();
                require(detector.error(percent) == expected_error(detector, percent));
                break;
            }
            case 4: {  // median image turned into a mask
                const rovik::Image scan = in.scan();
                rovik::Image median = scan.median<3>();
                check_median(scan, median);
                BorderDetector before;
                // Copied byte by byte so that the memcmp below covers private fields and padding
                // too.
                std::memcpy(&before, &detector, sizeof detector);
                // encodeTrueData overwrites its argument, so the samples are kept for working out
                // the expected mask.
                const rovik::Image samples = median;
                detector.encodeTrueData(median.data);
                const int64_t max = *std::max_element(samples.data.begin(), samples.data.end());
                for (uint32_t i = 0; i < rovik::Image::size; ++i) {
                    // A sample must exceed three quarters of the maximum: with 100, 76 gives 1 and
                    // 75 gives 0. An all-zero image gives all zeros.
                    require(median[i] == (4 * static_cast<int64_t>(samples[i]) > 3 * max ? 1 : 0));
                }
                require(std::memcmp(&before, &detector, sizeof detector) == 0);
                break;
            }
            case 5: {  // someone writes the public borders
                detector.leftBorder = in.int32();
                detector.rightBorder = in.int32();
                bordersFromFindBorder = false;
                break;
            }
            // Takes remainders 5 and 6. Unsigned subtraction wraps without overflow: a left border
            // of 200 gives -136, whose low 8 bits are 120.
            default: {  // distances on the low 8 bits, whatever the borders hold
                const uint32_t left = static_cast<uint32_t>(detector.leftBorder);
                const uint32_t right = static_cast<uint32_t>(detector.rightBorder);
                require(detector.leftDistanceFromCenter() ==
                        static_cast<int8_t>(static_cast<uint8_t>(64u - left)));
                require(detector.rightDistanceFromCenter() ==
                        static_cast<int8_t>(static_cast<uint8_t>(right - 64u)));
                break;
            }
        }
    }
    return 0;
}
