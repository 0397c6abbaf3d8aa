// The car's pins by friendly name, for choosing the signals of a VCD.
#pragma once

#include <string>
#include <vector>

#include "mbed/PinNames.h"
#include "vboard/vcd.h"

namespace carsim {

struct CarPin {
    const char* alias;  // "camera_clk"
    PinName pin;        // PTA26
};

// Every digital pin the car's firmware drives or reads, in a stable order. The analog inputs
// (camera output, keypad ladder) carry no levels and are left out.
const std::vector<CarPin>& car_pins();

// The signals for a comma-separated list of pins, each a friendly alias ("servo") or a port
// pin name ("PTB18"). Signals are named "alias_PTxN" for the car's pins and "PTxN" otherwise.
// Empty list: every pin of car_pins(). Throws InputError naming the unknown entry.
std::vector<vboard::VcdSignal> parse_pin_list(const std::string& list);

// "servo_PTB18" for a car pin, "PTD0" for any other.
std::string signal_name(PinName pin);

}  // namespace carsim
