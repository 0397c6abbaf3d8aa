/*
 * Maps between the car's pins and the names used for them on the command line and in VCD files.
 * One table of aliases, built on first use, drives everything: signal_name looks a pin up in it,
 * and parse_pin_list resolves each entry against it before trying a port pin name, then labels the
 * result through signal_name. Bad lists end in an InputError.
 */
#include "carsim/car_pins.h"

#include <cctype>
#include <string>

#include "carsim/config.h"
#include "simworld/car_wiring.h"
#include "vboard/board.h"

namespace carsim {

const std::vector<CarPin>& car_pins() {
    using namespace sim::wiring;
    static const std::vector<CarPin> pins = {
        {"camera_clk", kCameraClk},
        {"camera_si", kCameraSi},
        {"servo", kServo},
        {"motor_l_in0", kMotorLeftIn0},
        {"motor_l_in1", kMotorLeftIn1},
        {"motor_r_in0", kMotorRightIn0},
        {"motor_r_in1", kMotorRightIn1},
        {"encoder_l", kEncoderLeft},
        {"encoder_r", kEncoderRight},
        {"bt_tx", kBluetoothTx},
        {"led1", kLed},
    };
    return pins;
}

namespace {

std::string trimmed(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) {
        --end;
    }
    return s.substr(begin, end - begin);
}

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string alias_list() {
    std::string names;
    for (const CarPin& p : car_pins()) {
        names += names.empty() ? "" : ", ";
        names += p.alias;
    }
    return names;
}

}  // namespace

std::string signal_name(PinName pin) {
    for (const CarPin& p : car_pins()) {
        if (p.pin == pin) {
            return std::string(p.alias) + "_" + vboard::pin_name(pin);
        }
    }
    return vboard::pin_name(pin);
}

std::vector<vboard::VcdSignal> parse_pin_list(const std::string& list) {
    std::vector<vboard::VcdSignal> signals;
    // Skips a pin that is already listed, so an alias and the port name of the same pin give one
    // signal, placed where it first appeared.
    auto add = [&signals](PinName pin) {
        for (const vboard::VcdSignal& s : signals) {
            if (s.pin == pin) {
                return;
            }
        }
        signals.push_back({pin, signal_name(pin)});
    };
    // A blank list means the whole table; blank entries within a list are an error instead.
    if (trimmed(list).empty()) {
        for (const CarPin& p : car_pins()) {
            add(p.pin);
        }
        return signals;
    }
    size_t start = 0;
    // The <= lets a trailing comma be seen: for "servo," start reaches 6, the size, and the empty
    // last entry is refused.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        const std::string entry = trimmed(list.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) {
            throw InputError("empty entry in the pin list \"" + list + "\"");
        }
        bool found = false;
        for (const CarPin& p : car_pins()) {
            // Only the entry is lowered, so aliases in the table must be lower case to match.
            if (lower(entry) == p.alias) {
                add(p.pin);
                found = true;
                break;
            }
        }
        PinName pin = NC;
        if (!found && vboard::parse_pin_name(entry, &pin)) {
            add(pin);
            found = true;
        }
        if (!found) {
            throw InputError("unknown pin \"" + entry +
                             "\" (use a port pin PTA0..PTE31 or one of: " + alias_list() + ")");
        }
    }
    return signals;
}

}  // namespace carsim
