// Telemetry frames on a serial port: the bytes in order, one byte time apart at 115200 baud.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "BorderDetector.h"
#include "Log.h"
#include "car_bench.h"
#include "mbed.h"
#include "vboard/board.h"

namespace {

constexpr uint64_t kByteUs = vboard::serial_byte_time_us(115200);

std::vector<uint8_t> bytes_from(const vboard::Board& board, size_t first) {
    std::vector<uint8_t> out;
    const auto& bytes = board.serial_bytes();
    for (size_t i = first; i < bytes.size(); ++i) {
        out.push_back(bytes[i].value);
    }
    return out;
}

// The expected frame is 0x80 0x07 0x05, one signed byte made from the borders, then the angle as a
// whole number in four bytes, most significant first. Borders 0 and 125 give -3, halved towards
// zero to -1, hence 0xFF.
struct FrameCase {
    int32_t left_border;
    int32_t right_border;
    float angle;
    std::vector<uint8_t> frame;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FrameCase; a failing case is then named by its inputs.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << "borders " << c.left_border << ", " << c.right_border << ", angle " << c.angle;
}

class TelemetryFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(TelemetryFrame, LeavesThePortByteByByte) {
    const FrameCase& c = GetParam();
    vboard::Board board;
    Serial port(app_test::kBluetoothTx, PTC3, 115200);
    board.advance_by(kByteUs);  // past the idle character the enabled transmitter sends first
    BorderDetector detector;
    detector.leftBorder = c.left_border;
    detector.rightBorder = c.right_border;

    const uint64_t start_us = board.now_us();
    rovik::sendSteeringDataScopio(port, detector, c.angle);
    EXPECT_EQ(bytes_from(board, 0), c.frame);
    const auto& bytes = board.serial_bytes();
    // An assertion that ends the test, since the loop and the final clock check rely on exactly
    // eight bytes.
    ASSERT_EQ(bytes.size(), 8u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A byte is stamped when it starts: the first at start_us, the last at start_us + 7 *
        // kByteUs.
        EXPECT_EQ(bytes[i].time_us, start_us + i * kByteUs) << i;
        EXPECT_EQ(bytes[i].baud, 115200);
        EXPECT_EQ(bytes[i].tx, app_test::kBluetoothTx);
    }
    // The call returns only once the last byte is through, so sending holds up its caller for
    // eight byte times.
    EXPECT_EQ(board.now_us(), start_us + 8 * kByteUs);
    EXPECT_EQ(detector.leftBorder, c.left_border) << "the detector is only read";
    EXPECT_EQ(detector.rightBorder, c.right_border);
}

// Difference of the distances from the centre: left + right - 128.
INSTANTIATE_TEST_SUITE_P(
    Examples, TelemetryFrame,
    ::testing::Values(
        // -3 at full scale is -1; 37.9 degrees go out as 37.
        FrameCase{0, 125, 37.9f, {0x80, 0x07, 0x05, 0xFF, 0x00, 0x00, 0x00, 0x25}},
        // 127 is 63; -0.5 truncates to 0.
        FrameCase{127, 128, -0.5f, {0x80, 0x07, 0x05, 0x3F, 0x00, 0x00, 0x00, 0x00}},
        // -128 is -64; -90 in two's complement.
        FrameCase{0, 0, -90.0f, {0x80, 0x07, 0x05, 0xC0, 0xFF, 0xFF, 0xFF, 0xA6}},
        // Both borders lost: 0.
        FrameCase{0, 128, 90.0f, {0x80, 0x07, 0x05, 0x00, 0x00, 0x00, 0x00, 0x5A}}));

// The fraction is dropped before the bytes are split: 65536.9 becomes 65536, or 0x00010000. Only
// values are compared here, so the idle character needs no waiting out.
TEST(Telemetry, ThirtyTwoBitsMostSignificantFirst) {
    vboard::Board board;
    Serial port(app_test::kBluetoothTx, PTC3, 115200);
    rovik::send32bits<float>(port, -90.0f);
    rovik::send32bits<float>(port, 65536.9f);
    EXPECT_EQ(bytes_from(board, 0),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xA6, 0x00, 0x01, 0x00, 0x00}));
}

}  // namespace
