// The board's analog inputs: a value source per pin, asked at each sampling instant.
#include "vboard/board.h"

#include <string>

namespace vboard {

uint16_t Board::sample(PinName pin) {
    return sample_pin(pin_at(pin, "sample"));
}

// Listeners run before the source is asked, so a change they make to the world already shows in
// this sample. They get the time in nanoseconds, the source gets it in whole microseconds.
uint16_t Board::sample_pin(Pin& p) {
    for (const auto& listener : p.sample_listeners) {
        listener(now_ns());
    }
    // An input the world does not drive reads as grounded.
    return p.analog_source ? p.analog_source(now_us_) : 0;
}

void Board::no_analog_source(PinName pin) {
    const std::string message =
        "AnalogIn::read_u16 on " + pin_name(pin) + ", which has no analog source";
    hal_fatal(message.c_str());
}

// ---- analog input -----------------------------------------------------------------------------

void Board::on_analog_sample(PinName pin, std::function<void(uint64_t t_ns)> listener) {
    pin_at(pin, "on_analog_sample").sample_listeners.push_back(std::move(listener));
}

void Board::set_analog_source(PinName pin, AnalogSource source) {
    pin_at(pin, "set_analog_source").analog_source = std::move(source);
}

bool Board::has_analog_source(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr && static_cast<bool>(p->analog_source);
}

void Board::hal_analog_init(PinName pin) {
    pin_at(pin, "AnalogIn").analog = true;
}

// Stricter than `sample`: a pin without a source is fatal here, where `sample` reads it as 0.
uint16_t Board::hal_analog_read(PinName pin) {
    const HostCode host(*this);
    require_thread_context("AnalogIn::read_u16 (the analog inputs' lock)");
    Pin& p = pin_at(pin, "AnalogIn::read_u16");
    if (!p.analog_source) {
        no_analog_source(pin);
    }
    // The value is taken before the conversion's time passes: with a cost of 25 us, a read begun
    // at 1000 us returns what the input held at 1000, and the thread's time then moves on to 1025.
    const uint16_t value = sample_pin(p);
    pass_thread_time(now_us_ + costs_.adc_conversion_us);
    return value;
}

}  // namespace vboard
