// The PC end of the car's Bluetooth serial link: takes the bytes the car writes on its TX pin
// (each received when its stop bit ends) and decodes them with the telemetry tool's decoder
// into the start-up text and the telemetry frames.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mbed/PinNames.h"
#include "simworld/noise.h"
#include "simworld/world.h"
#include "telemetry/decoder.h"
#include "vboard/board.h"

namespace sim {

class BluetoothReceiver {
public:
    BluetoothReceiver(vboard::Board& board, PinName tx);
    BluetoothReceiver(const BluetoothReceiver&) = delete;
    BluetoothReceiver& operator=(const BluetoothReceiver&) = delete;

    const std::string& startup_text() const { return decoder_.startup_text(); }
    const std::vector<ReceivedFrame>& frames() const { return frames_; }
    const telemetry::Stats& stats() const { return decoder_.stats(); }

    // Radio dropouts: each byte lost with probability `rate` before the decoder sees it.
    void lose_bytes(double rate, uint64_t seed) {
        loss_rate_ = rate;
        loss_ = Random(seed);
    }
    // Bytes the car sent on the line, and those of them the receiver lost.
    uint64_t line_bytes() const { return line_bytes_; }
    // The end of the input: a frame in progress counts as cut.
    void finish() { decoder_.finish(); }
    uint64_t lost_bytes() const { return lost_bytes_; }

private:
    PinName tx_;
    telemetry::Decoder decoder_;
    std::vector<ReceivedFrame> frames_;
    double loss_rate_ = 0.0;
    Random loss_{0};
    uint64_t line_bytes_ = 0;
    uint64_t lost_bytes_ = 0;
};

}  // namespace sim
