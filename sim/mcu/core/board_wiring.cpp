/*
 * Turns the text of --jumper and --analog options into wiring records and applies them to a
 * virtual board. The parse functions refuse bad text by throwing WiringError with the whole
 * argument quoted; apply() itself checks nothing. It joins the jumpered pins first, then groups
 * the analog levels by pin and gives the board one function per pin that answers for any time.
 */
#include "mcu/board_wiring.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace mcu {

namespace {

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

PinName pin_of(const std::string& name, const std::string& option, const std::string& text) {
    PinName pin = NC;
    if (!vboard::parse_pin_name(name, &pin)) {
        throw WiringError(option + ": " + quoted(text) + ": " + quoted(name) +
                          " is not a pin (PTA0..PTE31)");
    }
    return pin;
}

double number_of(const std::string& s, const std::string& option, const std::string& text,
                 const char* what) {
    double v = 0.0;
    if (!vboard::parse_number(s, &v)) {
        throw WiringError(option + ": " + quoted(text) + ": " + quoted(s) + " is not a " + what);
    }
    return v;
}

}  // namespace

Jumper parse_jumper(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        throw WiringError("--jumper: " + quoted(text) +
                          " is not a jumper (expected PIN=PIN, e.g. PTD2=PTD3)");
    }
    const Jumper j{pin_of(text.substr(0, eq), "--jumper", text),
                   pin_of(text.substr(eq + 1), "--jumper", text)};
    if (j.a == j.b) {
        throw WiringError("--jumper: " + quoted(text) + " joins " + vboard::pin_name(j.a) +
                          " to itself");
    }
    return j;
}

AnalogLevel parse_analog_level(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        throw WiringError("--analog: " + quoted(text) +
                          " is not an analog input (expected PIN=VOLTS or PIN=VOLTS@SECONDS, "
                          "e.g. PTB2=1.65@0.5)");
    }
    const size_t at = text.find('@', eq);
    AnalogLevel a;
    a.pin = pin_of(text.substr(0, eq), "--analog", text);
    a.volts =
        number_of(text.substr(eq + 1, at == std::string::npos ? std::string::npos : at - eq - 1),
                  "--analog", text, "voltage");
    a.at_s =
        at == std::string::npos ? 0.0 : number_of(text.substr(at + 1), "--analog", text, "time");
    if (a.volts < 0.0 || a.volts > kVrefhVolts) {
        throw WiringError("--analog: " + quoted(text) + ": " + text.substr(eq + 1, at - eq - 1) +
                          " V is outside 0..3.3 V (the ADC's reference, VREFH)");
    }
    if (a.at_s < 0.0) {
        throw WiringError("--analog: " + quoted(text) + ": the time must not be negative");
    }
    return a;
}

void BoardWiring::apply(vboard::Board& board) const {
    for (const Jumper& j : jumpers) {
        board.join(j.a, j.b);
    }
    // Each pin's steps in time order: (microsecond, value of 65535 at VREFH).
    std::map<PinName, std::vector<std::pair<uint64_t, uint16_t>>> steps;
    for (const AnalogLevel& a : analog) {
        const auto t = static_cast<uint64_t>(std::llround(a.at_s * 1e6));
        // Fits 16 bits only while volts lies in 0..kVrefhVolts, the range parse_analog_level()
        // enforces.
        const auto v = static_cast<uint16_t>(std::lround(a.volts / kVrefhVolts * 65535.0));
        steps[a.pin].emplace_back(t, v);
    }
    for (auto& [pin, s] : steps) {
        // The lookup below stops at the first later step, so it needs time order. Stability keeps
        // steps of equal time in the order given, and the last of them wins.
        std::stable_sort(s.begin(), s.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        // The steps are captured by copy because the map dies when apply() returns. Steps at 0 s
        // and 0.5 s give the first value up to 499999 us and the second from 500000 us; before a
        // pin's first step the value is 0.
        board.set_analog_source(pin, [s](uint64_t t_us) {
            uint16_t v = 0;
            for (const auto& [from, value] : s) {
                if (from > t_us) {
                    break;
                }
                v = value;
            }
            return v;
        });
    }
}

}  // namespace mcu
