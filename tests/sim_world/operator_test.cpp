// The keypad's resistor ladder and the Bluetooth receiver, as the firmware's pins see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mbed.h"
#include "simworld/bluetooth_receiver.h"
#include "simworld/keypad.h"
#include "simworld/world.h"
#include "telemetry/decoder.h"
#include "vboard/board.h"

namespace {

// The high byte of the reading decides the button; the bands of the car's keypad decoder.
struct Band {
    int button;
    int low;
    int high;
};
constexpr Band kBands[] = {{1, 0, 18},   {2, 19, 51},   {3, 52, 78},  {4, 79, 96},
                           {5, 97, 112}, {6, 113, 140}, {0, 141, 255}};

class KeypadButtons : public ::testing::TestWithParam<Band> {};

TEST_P(KeypadButtons, EachButtonReadsInsideItsBand) {
    const Band band = GetParam();
    vboard::Board board;
    std::vector<sim::KeyPress> keys;
    if (band.button != 0) {
        keys.push_back({band.button, 0.001, 0.002});
    }
    sim::KeypadModel keypad(board, PTB5, sim::CarDescription{}, keys);
    AnalogIn pin(PTB5);
    wait_us(1500);
    const int high = pin.read_u16() >> 8;
    EXPECT_GE(high, band.low);
    EXPECT_LE(high, band.high);
    // Released again after 2 ms.
    wait_us(2000);
    EXPECT_EQ(pin.read_u16(), 65535);
}

INSTANTIATE_TEST_SUITE_P(Table, KeypadButtons, ::testing::ValuesIn(kBands));

TEST(Keypad, TwoButtonsHeldPullTheLadderTogether) {
    vboard::Board board;
    const sim::CarDescription car;
    sim::KeypadModel keypad(board, PTB5, car, {});
    // S2 and S6 in parallel: 1600 ohm || 10000 ohm = 1379 ohm against the 10 k pull-up.
    EXPECT_EQ(keypad.reading_for({2, 6}), 7944);
    EXPECT_EQ(keypad.reading_for({1, 4}), 0);  // S1 shorts the pin
    EXPECT_EQ(keypad.reading_for({}), 65535);
    EXPECT_EQ(keypad.reading(0), 65535);
}

TEST(BluetoothReceiver, DecodesTheStartupTextAndFramesFromTheTxLine) {
    vboard::Board board;
    sim::BluetoothReceiver receiver(board, PTC4);
    Serial other(PTE0, PTE1, 115200);
    Serial bt(PTC4, PTC3, 9600);
    bt.baud(115200);
    bt.printf("Initialize camera(0)\n");
    other.putc(0x80);  // another port's bytes are not the receiver's
    for (const auto& frame :
         {telemetry::Decoder::encode(-5, 37), telemetry::Decoder::encode(63, -90)}) {
        for (uint8_t byte : frame) {
            bt.putc(byte);
        }
    }
    EXPECT_EQ(receiver.startup_text(), "Initialize camera(0)");
    ASSERT_EQ(receiver.frames().size(), 2u);
    EXPECT_EQ(receiver.frames()[0].road_error, -5);
    EXPECT_EQ(receiver.frames()[0].steering_deg, 37);
    EXPECT_EQ(receiver.frames()[1].road_error, 63);
    EXPECT_EQ(receiver.frames()[1].steering_deg, -90);
    // Each frame counts from the end of its last byte: the transmitter's idle character, 21 + 8
    // bytes, then 8 more, 87 us each (the other port's byte at 115200 baud too).
    EXPECT_DOUBLE_EQ(receiver.frames()[0].t_s, (1 + 21 + 1 + 8) * 87e-6);
    EXPECT_DOUBLE_EQ(receiver.frames()[1].t_s, (1 + 21 + 1 + 16) * 87e-6);
    EXPECT_EQ(receiver.stats().frames, 2u);
}

}  // namespace
