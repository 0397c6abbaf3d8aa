/*
 * Listens to the board's serial bytes, keeps those sent on one TX pin, drops a random share of
 * them as line loss and feeds the rest to a telemetry decoder, storing each completed frame with
 * its time in seconds.
 */
#include "simworld/bluetooth_receiver.h"

#include "vboard/costs.h"

namespace sim {

BluetoothReceiver::BluetoothReceiver(vboard::Board& board, PinName tx) : tx_(tx) {
    board.on_serial_byte([this](const vboard::SerialByte& byte) {
        if (byte.tx != tx_) {
            return;
        }
        ++line_bytes_;
        // Testing the rate first means a lossless run draws no random numbers.
        if (loss_rate_ > 0.0 && loss_.uniform() < loss_rate_) {
            ++lost_bytes_;
            return;
        }
        // The receiver has the byte once its stop bit is over.
        const uint64_t received_us = byte.time_us + vboard::serial_byte_time_us(byte.baud);
        if (auto frame = decoder_.push(byte.value, received_us)) {
            ReceivedFrame f;
            f.t_s = static_cast<double>(frame->time_us) * 1e-6;
            f.road_error = frame->road_error;
            f.steering_deg = frame->steering_deg;
            frames_.push_back(f);
        }
    });
}

}  // namespace sim
