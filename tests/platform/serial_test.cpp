// The serial port: one byte at a time on the wire, 10 bit times each.
#include <gtest/gtest.h>

#include "mbed.h"
#include "vboard/board.h"

namespace {

using vboard::Board;
using vboard::SerialByte;

// Rounding is upward only where a fraction is left: 86.8 becomes 87, while the exact 10 us at
// 1000000 baud stays 10.
TEST(SerialByteTime, TenBitTimesRoundedUpToWholeMicroseconds) {
    EXPECT_EQ(vboard::serial_byte_time_us(115200), 87u);  // 86.8 us
    EXPECT_EQ(vboard::serial_byte_time_us(9600), 1042u);  // 1041.7 us
    EXPECT_EQ(vboard::serial_byte_time_us(1000000), 10u);
}

TEST(Serial, BytesFollowEachOtherAtTheCurrentBitRate) {
    Board board;
    Serial port(PTC4, PTC3, nullptr, 9600);
    EXPECT_EQ(board.baud(PTC4), 9600);
    EXPECT_EQ(board.level(PTC4), 1) << "the TX line idles high";
    port.putc('a');
    port.putc('b');
    // The new rate applies from the next byte on. At 9600 the idle character fills 0 to 1042 us,
    // the two letters follow up to 3126, and the third byte then takes only 87 us.
    port.baud(115200);  // between bytes
    port.putc(0x1FF);   // only the low 8 bits go out
    const auto& bytes = board.serial_bytes();
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[0].time_us, 1042u) << "after the idle character of the enabled transmitter";
    EXPECT_EQ(bytes[1].time_us, 2084u);
    EXPECT_EQ(bytes[2].time_us, 3126u);
    EXPECT_EQ(bytes[2].baud, 115200);
    EXPECT_EQ(bytes[2].value, 0xFF);
    EXPECT_EQ(board.now_us(), 3126u + 87u) << "putc returns once the byte is on the wire";
}

TEST(Serial, PrintfWritesTheTextAsItStandsByteByByte) {
    Board board;
    Serial port(PTC4, PTC3, nullptr, 115200);
    const int n = port.printf("Initialize camera(%d)\n", 0);
    // The count is 21 with the line feed as one byte; no carriage return is added in front of it.
    EXPECT_EQ(n, 21);
    EXPECT_EQ(board.serial_text(PTC4), "Initialize camera(0)\n");
    EXPECT_EQ(board.now_us(), 22u * 87u) << "the idle character, then 21 bytes";
}

TEST(Serial, FirstByteWaitsOnlyForWhatIsLeftOfTheIdleCharacter) {
    Board board;
    Serial port(PTC4, PTC3, nullptr, 115200);
    // Of the 87 us idle character 37 are still to come, so the first byte starts at 87, not at 50
    // or 137.
    board.advance_to(50);
    port.putc('x');
    board.advance_to(1000);
    port.putc('y');
    ASSERT_EQ(board.serial_bytes().size(), 2u);
    EXPECT_EQ(board.serial_bytes()[0].time_us, 87u);
    EXPECT_EQ(board.serial_bytes()[1].time_us, 1000u) << "an idle line sends at once";
}

TEST(Serial, InterruptsKeepRunningWhileAByteIsSent) {
    Board board;
    Serial port(PTC4, PTC3, 115200);
    board.advance_to(87);  // past the idle character
    Ticker ticker;
    int ticks = 0;
    // putc keeps the wire busy from 87 to 174 us. Ticks fall at 97, 107 and so on to 167, which
    // makes 8; the next, at 177, is too late.
    ticker.attach_us([&ticks] { ++ticks; }, 10);
    port.putc(0x55);
    EXPECT_EQ(ticks, 8);
}

}  // namespace
