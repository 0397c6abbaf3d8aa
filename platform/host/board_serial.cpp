// The board's serial lines: the bytes each UART puts on its TX pin (the host build's Serial or a
// processor's UART model), and characters scheduled to arrive on an RX pin.
#include "vboard/board.h"

#include <string>

namespace vboard {

void Board::serial_character(PinName tx, uint8_t value, uint64_t start_ns, uint64_t bit_ps) {
    Pin& p = pin_at(tx, "serial_character");
    p.serial_tx = true;
    // The rate a receiver would be set to; the record keeps the true bit time beside it.
    p.baud = bit_ps == 0 ? 0 : static_cast<int>((uint64_t{1000000000000} + bit_ps / 2) / bit_ps);
    put_character(SerialByte{start_ns / kNsPerUs, tx, value, p.baud, start_ns, bit_ps});
}

void Board::put_character(const SerialByte& sent) {
    serial_bytes_.push_back(sent);
    for (const auto& listener : serial_listeners_) {
        listener(sent);
    }
}

void Board::fire_serial_input(void* owner) {
    auto* input = static_cast<SerialInput*>(owner);
    Board& board = *input->board;
    // Checked on arrival rather than when scheduling, so characters may be queued before a
    // processor is booted.
    if (board.processor_ == nullptr) {
        board.hal_fatal(
            "serial input scheduled, but the host-built firmware has no serial receiver");
    }
    board.processor_->serial_input(input->rx, input->value);
}

void Board::schedule_serial_input(PinName rx, uint8_t value, uint64_t t_us) {
    pin_at(rx, "schedule_serial_input");
    // The queue keeps a pointer to input.event and the event one to input. Growing a deque at its
    // end leaves its elements in place, so both stay valid; a vector would move them.
    SerialInput& input = serial_inputs_.emplace_back();
    input.board = this;
    input.rx = rx;
    input.value = value;
    input.event.fire = &Board::fire_serial_input;
    input.event.owner = &input;
    hal_event_schedule(input.event, t_us, 0);
}

// ---- serial -----------------------------------------------------------------------------------

void Board::hal_serial_init(PinName tx, PinName rx, int baud) {
    const HostCode host(*this);
    Pin& p = pin_at(tx, "Serial");
    hal_output_init(tx, 1, &p);  // the TX line idles high
    p.serial_tx = true;
    hal_serial_baud(tx, baud);
    p.tx_enabled_us = now_us_;
    if (rx != NC) {
        hal_input_init(rx, PullUp);
    }
}

void Board::hal_serial_baud(PinName tx, int baud) {
    // Keeps a zero or negative rate away from serial_byte_time_us(), whose result paces every
    // putc.
    if (baud <= 0) {
        const std::string message =
            "serial bit rate " + std::to_string(baud) + " on " + pin_name(tx) + " is not positive";
        hal_fatal(message.c_str());
    }
    pin_at(tx, "Serial::baud").baud = baud;
}

void Board::hal_serial_putc(PinName tx, uint8_t byte) {
    const HostCode host(*this);
    require_thread_context("Serial::putc");
    Pin& p = pin_at(tx, "Serial::putc");
    if (!p.serial_tx) {
        const std::string message = "Serial::putc on " + pin_name(tx) + ", which has no UART";
        hal_fatal(message.c_str());
    }
    const uint64_t idle_end_us = p.tx_enabled_us + serial_byte_time_us(p.baud);
    if (now_us_ < idle_end_us) {
        pass_thread_time(idle_end_us);  // the idle character is still on the line
    }
    put_character(SerialByte{now_us_, tx, byte, p.baud, now_ns(), serial_bit_ps(p.baud)});
    pass_thread_time(now_us_ + serial_byte_time_us(p.baud));
}

std::string Board::serial_text(PinName tx) const {
    std::string text;
    for (const SerialByte& b : serial_bytes_) {
        if (b.tx == tx) {
            text += static_cast<char>(b.value);
        }
    }
    return text;
}

int Board::baud(PinName tx) const {
    const Pin* p = find_pin(tx);
    // A pin without a serial port gives 0, even if it exists.
    return p != nullptr && p->serial_tx ? p->baud : 0;
}

void Board::on_serial_byte(std::function<void(const SerialByte&)> listener) {
    serial_listeners_.push_back(std::move(listener));
}

}  // namespace vboard
