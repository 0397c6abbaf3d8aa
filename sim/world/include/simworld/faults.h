// Faults a car meets on a competition track, as the world injects them: a camera cable that
// comes loose, glare and shadows, gaps in the border lines, a crossing track, a bouncing encoder
// contact, a dead H-bridge, a sagging battery, a slippery patch, a slow or stuck servo, a noisy
// keypad, a reset of the MCU, a Bluetooth receiver that loses bytes.
//
// Each kind of fault has named parameters with defaults and ranges (fault_kinds(), which the
// command line, the scenario files and the documentation all use). A fault of a run is its kind
// with every parameter's value. Faults that draw random numbers draw them from the run's seed,
// so a run with faults is as repeatable as one without.
//
// Text form, for the command line: KIND or KIND:NAME=VALUE,NAME=VALUE, e.g.
// "glare:at_m=5,length_m=0.4" or "bridge_dead:side=left,at_s=3". A choice parameter (side,
// level) takes one of its words.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct FaultParameter {
    const char* name;
    double default_value;
    double min;
    double max;
    const char* doc;
    // For a choice parameter the words it takes (the value is the word's index); else empty.
    std::vector<const char*> choices;
};

struct FaultKind {
    const char* name;
    const char* models;  // what it models, one sentence
    std::vector<FaultParameter> parameters;
};

// Every kind of fault the world knows, in a fixed order.
const std::vector<FaultKind>& fault_kinds();
const FaultKind* find_fault_kind(const std::string& name);

// One fault of a run: a kind and the value of each of its parameters, in the kind's order.
struct Fault {
    std::string kind;
    std::vector<std::pair<std::string, double>> values;

    // The value of a parameter (its default if the kind has it and it is not set here).
    double get(const std::string& name) const;
    // A choice parameter's word.
    std::string word(const std::string& name) const;
};

// A fault of `kind` with every parameter at its default. False (and `error` set) for an
// unknown kind.
bool default_fault(const std::string& kind, Fault* fault, std::string* error);
// Sets one parameter from its text (a number, or a choice's word), checking its range.
bool set_fault_parameter(Fault* fault, const std::string& name, const std::string& value,
                         std::string* error);
// Reads the text form. On failure returns false and sets `error` (naming the kind, the
// parameter and the allowed values).
bool parse_fault(const std::string& text, Fault* fault, std::string* error);
// The text form with every parameter: "glare:at_m=5,length_m=0.4,...".
std::string fault_text(const Fault& fault);

// The list of kinds with their parameters, for help texts: one line per kind, then one per
// parameter.
std::string fault_help();

}  // namespace sim
