// A firmware with its own processor on the board: time in slices up to the board's events,
// the chip's pins, serial bytes and failures seen by the board's observers like the host
// build's, and the world's input changes passed to the chip.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "vboard/board.h"
#include "vboard/vcd.h"

namespace {

using vboard::Board;
using vboard::RunStop;

// Toggles PTA1 every 10 us of its own time and remembers what the board told it.
class ToggleProcessor final : public vboard::Firmware {
public:
    explicit ToggleProcessor(Board& board) : board_(board) {}
    void run_to(uint64_t t_us) override {
        slices.push_back(t_us);
        while (next_toggle_ <= t_us) {
            level_ ^= 1;
            board_.processor_time(next_toggle_ * 1000);
            board_.drive(PTA1, level_);
            next_toggle_ += 10;
        }
        if (fail_at != 0 && t_us >= fail_at) {
            board_.processor_failed("bus fault at 0x40048000");
        }
    }
    void input_changed(PinName pin, int level) override { inputs.emplace_back(pin, level); }
    void serial_input(PinName rx, uint8_t value) override { serial.emplace_back(rx, value); }
    void reset() override { ++resets; }

    std::vector<uint64_t> slices;
    std::vector<std::pair<PinName, int>> inputs;
    std::vector<std::pair<PinName, uint8_t>> serial;
    int resets = 0;
    uint64_t fail_at = 0;

private:
    Board& board_;
    int level_ = 0;
    uint64_t next_toggle_ = 10;
};

TEST(Processor, RunsInSlicesThatEndAtTheBoardsEventsAndDrivesPinsAtItsTimes) {
    Board board;
    board.record_pin_changes(true);
    ToggleProcessor cpu(board);
    uint64_t seen_at = 0;
    vboard::Event world(board, [&] { seen_at = board.now_us(); });
    world.at(25);
    board.boot(cpu);
    EXPECT_EQ(board.run_until(40), RunStop::kDeadline);
    EXPECT_EQ(cpu.slices, (std::vector<uint64_t>{25, 40}));
    EXPECT_EQ(seen_at, 25u) << "the world's event runs at its time, between slices";
    EXPECT_EQ(board.change_times(PTA1, 1), (std::vector<uint64_t>{10, 30}));
    EXPECT_EQ(board.change_times(PTA1, 0), (std::vector<uint64_t>{20, 40}));
    EXPECT_TRUE(board.is_output(PTA1));
    EXPECT_EQ(board.now_us(), 40u);
}

TEST(Processor, TheChipsEdgesAndSamplesKeepTheirNanosecondsWithinTheBoardsMicrosecond) {
    Board board;
    ToggleProcessor cpu(board);
    board.boot(cpu);
    std::vector<uint64_t> edges, samples;
    board.on_pin_change(PTC5, [&](const vboard::PinChange& c) {
        edges.push_back(c.time_ns);
        EXPECT_EQ(c.time_us, c.time_ns / 1000);
    });
    board.set_analog_source(PTB2, [](uint64_t) { return uint16_t{7}; });
    board.on_analog_sample(PTB2, [&](uint64_t t_ns) { samples.push_back(t_ns); });
    board.processor_time(1234);
    board.drive(PTC5, 1);
    board.processor_time(1290);
    board.drive(PTC5, 0);
    EXPECT_EQ(edges, (std::vector<uint64_t>{1234, 1290})) << "a 56 ns pulse, not a zero-width one";
    EXPECT_EQ(board.now_us(), 1u);
    EXPECT_EQ(board.now_ns(), 1290u);
    board.processor_time(1410);
    EXPECT_EQ(board.sample(PTB2), 7);
    EXPECT_EQ(samples, (std::vector<uint64_t>{1410}));
    board.processor_time(1300);
    EXPECT_EQ(board.now_ns(), 1410u) << "the clock never goes back";
    EXPECT_EQ(board.sample(PTB3), 0) << "an analog input nothing drives reads as grounded";
}

TEST(Processor, WorldsInputChangesAndSerialCharactersReachTheChip) {
    Board board;
    ToggleProcessor cpu(board);
    board.schedule_input(PTA4, 0, 5);
    board.schedule_input(PTA4, 1, 15);
    board.schedule_input(PTA4, 1, 16);  // no change
    board.schedule_serial_input(PTB16, 'k', 18);
    board.boot(cpu);
    board.run_until(30);
    // Driving the unpulled pin low changes nothing; only the rise at 15 us is a change.
    EXPECT_EQ(cpu.inputs, (std::vector<std::pair<PinName, int>>{{PTA4, 1}}));
    EXPECT_EQ(cpu.serial, (std::vector<std::pair<PinName, uint8_t>>{{PTB16, 'k'}}));
}

TEST(Processor, ReleasedPinTakesItsPullWithoutTellingTheChip) {
    Board board;
    ToggleProcessor cpu(board);
    board.boot(cpu);
    board.release(PTC3, PullUp);
    EXPECT_EQ(board.level(PTC3), 1);
    EXPECT_FALSE(board.is_output(PTC3));
    EXPECT_TRUE(cpu.inputs.empty());
    board.set_input(PTC3, 0);
    EXPECT_EQ(cpu.inputs, (std::vector<std::pair<PinName, int>>{{PTC3, 0}}));
}

TEST(Processor, SerialBytesOfTheChipAreRecordedAndDrawnInTheVcd) {
    Board board;
    ToggleProcessor cpu(board);
    vboard::VcdRecorder vcd(board, {{PTC4, "bt_tx"}});
    board.boot(cpu);
    board.drive(PTC4, 1);
    board.serial_character(PTC4, 'R', 100000, vboard::serial_bit_ps(115200));
    ASSERT_EQ(board.serial_bytes().size(), 1u);
    EXPECT_EQ(board.serial_bytes()[0].time_us, 100u);
    EXPECT_EQ(board.serial_text(PTC4), "R");
    EXPECT_EQ(board.baud(PTC4), 115200);
    std::ostringstream out;
    vcd.write(out);
    EXPECT_NE(out.str().find("#100000\n0!"), std::string::npos) << "the start bit at 100 us";
}

TEST(Processor, SerialBitsKeepTheUartsTrueBitTimeOffTheNominalRate) {
    // A divisor that misses 115200 baud by 0.2 %: 8700 ns bits. The VCD draws them at that
    // length, and the port reads as the nearest whole rate.
    Board board;
    ToggleProcessor cpu(board);
    vboard::VcdRecorder vcd(board, {{PTC4, "bt_tx"}});
    board.boot(cpu);
    board.drive(PTC4, 1);
    board.serial_character(PTC4, 0x00, 50000, 8700000);
    ASSERT_EQ(board.serial_bytes().size(), 1u);
    EXPECT_EQ(board.serial_bytes()[0].bit_ps, 8700000u);
    EXPECT_EQ(board.baud(PTC4), 114943);
    std::ostringstream out;
    vcd.write(out);
    // Start and data bits low from 50000 ns, the stop bit high 9 bit times later.
    EXPECT_NE(out.str().find("#50000\n0!\n#128300\n1!"), std::string::npos) << out.str();
}

TEST(Processor, FailureStopsTheRunWithItsMessage) {
    Board board;
    ToggleProcessor cpu(board);
    cpu.fail_at = 50;
    board.boot(cpu);
    EXPECT_EQ(board.run_until(100), RunStop::kFatal);
    EXPECT_TRUE(board.halted());
    EXPECT_EQ(board.fatal_message(), "bus fault at 0x40048000");
    EXPECT_EQ(board.run_until(200), RunStop::kFatal) << "a halted board stays halted";
}

TEST(Processor, ConditionIsCheckedAfterEveryEvent) {
    Board board;
    ToggleProcessor cpu(board);
    bool done = false;
    vboard::Event world(board, [&] { done = board.now_us() >= 300; });
    world.every(100, 100);
    board.boot(cpu);
    EXPECT_EQ(board.run_until([&] { return done; }, 10000), RunStop::kCondition);
    EXPECT_EQ(board.now_us(), 300u);
    board.reset_firmware();
    EXPECT_EQ(cpu.resets, 1);
}

}  // namespace

namespace {

// Jumper wires between the chip's pins: the chip sees its own outputs on the joined inputs at
// the drive's time, open-drain nets with pull-ups read high until someone pulls low, and a
// short between a high and a low output reads low.
TEST(Jumpers, JoinedInputsFollowTheNetsDriversAndPulls) {
    Board board;
    ToggleProcessor cpu(board);
    board.join(PTA1, PTB2);
    board.boot(cpu);
    board.run_until(25);
    EXPECT_EQ(cpu.inputs, (std::vector<std::pair<PinName, int>>{{PTB2, 1}, {PTB2, 0}}))
        << "PTA1's toggles at 10 and 20 us reach PTB2";
    EXPECT_EQ(board.level(PTB2), board.level(PTA1));

    // An open-drain bus: two pins with pull-ups, released, read high; one pulled low by the
    // world reads low on both; released again, both go back high.
    board.join(PTC1, PTC2);
    board.release(PTC1, PullUp);
    board.release(PTC2, PullUp);
    EXPECT_EQ(board.level(PTC1), 1);
    EXPECT_EQ(board.level(PTC2), 1);
    board.drive(PTC1, 0);
    EXPECT_EQ(board.level(PTC2), 0);
    board.release(PTC1, PullUp);
    EXPECT_EQ(board.level(PTC2), 1) << "no latch: the net goes back to its pull-up";
    board.set_input(PTC2, 0);
    EXPECT_EQ(board.level(PTC1), 0) << "the world's driver on one pin reaches the other";
    board.release_input(PTC2);
    EXPECT_EQ(board.level(PTC1), 1);

    // Three pins in one net; a high and a low output on it read low at the input.
    board.join(PTD1, PTD2);
    board.join(PTD2, PTD3);
    board.drive(PTD1, 1);
    EXPECT_EQ(board.level(PTD3), 1);
    board.drive(PTD2, 0);
    EXPECT_EQ(board.level(PTD3), 0);
    EXPECT_TRUE(board.joined(PTD3));
    EXPECT_FALSE(board.joined(PTE1));
}

}  // namespace
