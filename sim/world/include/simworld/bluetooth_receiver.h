// The PC end of the car's Bluetooth serial link: takes the bytes the car writes on its TX pin
// (each received when its stop bit ends) and decodes them with the telemetry tool's decoder
// into the start-up text and the telemetry frames.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mbed/PinNames.h"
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

private:
    PinName tx_;
    telemetry::Decoder decoder_;
    std::vector<ReceivedFrame> frames_;
};

}  // namespace sim
