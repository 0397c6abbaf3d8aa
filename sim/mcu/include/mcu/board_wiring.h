// The board around a chip that is not the car's: jumper wires between its pins (example
// programs loop a bus back on one board) and voltages on analog pins that no world part drives.
// Parsed from the command line of carsim and k66frun, then put on the board.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "mbed/PinNames.h"
#include "vboard/board.h"

namespace mcu {

// The reference voltage of the chip's ADCs on the board (VREFH).
constexpr double kVrefhVolts = 3.3;

// A bad --jumper or --analog value; the message names it.
class WiringError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Jumper {
    PinName a;
    PinName b;
};

// A voltage on an analog pin from time `at_s` on (0 V before its first one).
struct AnalogLevel {
    PinName pin;
    double volts;
    double at_s;
};

// "PTA1=PTB2". Throws WiringError for an unknown pin or a pin joined to itself.
Jumper parse_jumper(const std::string& text);
// "PTB2=1.65" or "PTB2=1.65@0.5". Throws WiringError for an unknown pin, a voltage outside
// 0..VREFH or a negative time.
AnalogLevel parse_analog_level(const std::string& text);

struct BoardWiring {
    std::vector<Jumper> jumpers;
    std::vector<AnalogLevel> analog;
    bool empty() const { return jumpers.empty() && analog.empty(); }
    // Joins the jumpers' pins and gives each analog pin its voltages over time.
    void apply(vboard::Board& board) const;
};

}  // namespace mcu
