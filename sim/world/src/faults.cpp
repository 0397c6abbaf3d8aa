/*
 * Keeps the table of faults a simulated run can have, and turns text such as
 * "shadow:at_m=7,light=0.5" into a checked Fault and back. The table is built once, and lookups,
 * ranges, defaults, choice words and help text come from its rows. Parsing first fills in the
 * defaults of the named kind and then overwrites the settings given in the text, so a parsed fault
 * holds a value for each of its parameters. Values are stored as doubles; for a parameter with
 * choices the double is the index of its word. Failure is a false return with a message in *error,
 * and after a failed parse the Fault may already be partly changed.
 */
#include "simworld/faults.h"

#include <cstdio>

#include "vboard/board.h"

namespace sim {

namespace {

constexpr double kLongS = 36000.0;  // ten hours: longer than any run
constexpr double kFarM = 10000.0;   // arc length along the track, taken modulo its length

// The values go in the order name, default, lowest, highest, doc text, choice words. The argument
// is just the default, so kinds that start at a time share the same range, 0 to 36000 s.
FaultParameter at_s(double d) {
    return {"at_s", d, 0.0, kLongS, "time it starts, seconds after power-on", {}};
}
FaultParameter at_m(double d, const char* doc =
                                  "where it begins: metres along the centreline from the start "
                                  "line") {
    return {"at_m", d, 0.0, kFarM, doc, {}};
}
// The lower bound of 0.01 m means a zero or negative length is refused when the value is set.
FaultParameter length_m(double d, const char* doc) {
    return {"length_m", d, 0.01, kFarM, doc, {}};
}
// With choice words the number is an index: 0 is "left", 1 is "right". The bounds only restate the
// first and last index; set_fault_parameter checks the word list and not the bounds.
FaultParameter side2() {
    return {"side", 0, 0, 1, "which side", {"left", "right"}};
}
// The default index 2 selects "both", so an encoder fault given without a side applies to the two
// wheels.
FaultParameter side3() {
    return {"side", 2, 0, 2, "which wheel's encoder", {"left", "right", "both"}};
}

// A row is the kind's name, what it models, and its parameters in the order that default_fault,
// fault_text and fault_help then follow. Nothing checks a default against its own range, so a new
// row must get this right itself; for a choice the default must be a valid index, because
// fault_help uses it directly to pick the word. Names are what the fault text is matched against,
// so renaming one makes existing texts fail to parse.
std::vector<FaultKind> make_kinds() {
    return {
        {"camera_stuck",
         "the camera's analog output stuck at ground or at full scale from a time on (a broken "
         "or shorted signal wire)",
         {at_s(3.0), {"level", 0, 0, 1, "what every conversion reads", {"low", "high"}}}},
        {"camera_unplugged",
         "the camera's cable out for a while: no light integrated, the analog output reads 0; "
         "plugged back in, it needs a start pulse and a whole exposure before it shows the "
         "track again",
         {at_s(3.0), {"for_s", 0.5, 0.001, kLongS, "how long it stays out, seconds", {}}}},
        {"glare",
         "a bright spot on the track (a lamp's reflection): extra light on a patch of the "
         "ground, which saturates the pixels that see it",
         {at_m(5.0),
          length_m(0.4, "its length along the track"),
          {"offset_m",
           0.0,
           -1.0,
           1.0,
           "its centre across the track, left of the centreline positive",
           {}},
          {"width_m", 0.3, 0.01, 2.0, "its width across the track", {}},
          {"strength",
           2.0,
           0.0,
           20.0,
           "the extra light, in units of the white surface's reflectance",
           {}}}},
        {"shadow",
         "a shadow band across the whole track (a person or a beam between lamp and track)",
         {at_m(5.0),
          length_m(0.6, "its length along the track"),
          {"light", 0.3, 0.0, 1.0, "share of the light that reaches the band", {}}}},
        {"lighting_gradient",
         "light that changes along the track (lamps along one side of the hall): the lighting "
         "goes linearly from `start` at the start line to `end` at the end of the lap",
         {{"start", 1.0, 0.01, 10.0, "lighting at the start line (1: the hall's normal light)", {}},
          {"end", 0.35, 0.01, 10.0, "lighting at the end of the lap", {}}}},
        {"border_gap",
         "gaps in one border line (tape torn or worn off): the white surface shows through, once "
         "or `count` times `spacing_m` apart",
         {side2(),
          at_m(5.0),
          length_m(0.15, "length of each gap"),
          {"count", 1, 1, 1000, "number of gaps", {}},
          {"spacing_m",
           1.0,
           0.05,
           kFarM,
           "from the start of one gap to the start of the next",
           {}}}},
        {"border_missing",
         "one border line missing for a stretch (a section laid without its tape)",
         {side2(), at_m(5.0), length_m(3.0, "length of the stretch")}},
        {"crossing",
         "another track's piece crossing this one at an angle: its dark border lines run across "
         "the surface (or a single dark line)",
         {at_m(5.0, "where it crosses the centreline: metres from the start line"),
          {"angle_deg", 60.0, 10.0, 90.0, "angle between the crossing piece and this track", {}},
          {"lines",
           2,
           1,
           2,
           "dark lines across: 2 for a track piece (its two borders), 1 for a single line",
           {}}}},
        {"encoder_bounce",
         "contact bounce of an encoder: now and then an edge comes with an extra pulse a few "
         "microseconds after it",
         {side3(),
          {"rate", 0.3, 0.0, 1.0, "share of the edges that bounce", {}},
          {"within_us", 3.0, 2.0, 10.0, "the extra pulse ends this long after the edge", {}}}},
        {"encoder_missing",
         "an encoder that misses pulses (a dirty code wheel): a whole period lost at a rate",
         {side3(), {"rate", 0.1, 0.0, 1.0, "share of the periods lost", {}}}},
        {"encoder_dead",
         "an encoder whose signal stops for good (a broken wire)",
         {{"side", 0, 0, 1, "which wheel's encoder", {"left", "right"}}, at_s(2.0)}},
        {"bridge_dead",
         "one motor's H-bridge dead from a time on: its motor is left open whatever the inputs "
         "say, the wheel rolls freely",
         {side2(), at_s(3.0)}},
        {"battery_sag",
         "a battery that runs down: the motors' supply falls linearly from `from_v` at power-on "
         "to `to_v` at `over_s` and stays there",
         {{"from_v", 8.4, 1.0, 20.0, "supply at power-on (a fully charged 6-cell pack)", {}},
          {"to_v", 6.0, 1.0, 20.0, "supply at the end (a flat pack)", {}},
          {"over_s", 60.0, 0.1, kLongS, "how long the fall takes, seconds", {}}}},
        {"low_grip",
         "a slippery patch (dust, a wet spot): the tyres' friction times `factor` over a stretch",
         {at_m(5.0),
          length_m(1.0, "length of the patch"),
          {"factor", 0.35, 0.01, 1.0, "friction there as a share of the normal", {}}}},
        {"servo_slow",
         "a servo slower than specified (worn gears, a weak supply)",
         {{"factor", 0.25, 0.01, 1.0, "its speed as a share of the specified 600 degrees/s", {}}}},
        {"servo_stuck",
         "a servo stuck from a time on (a stripped gear): the front wheels keep their angle",
         {at_s(3.0)}},
        {"keypad_noise",
         "noise on the keypad's analog reading (a noisy ladder or ground): a held key is read as "
         "its neighbour now and then; noise of 8000 counts and more also makes rare phantom "
         "presses with no key held",
         {{"lsb", 4000.0, 0.0, 65535.0, "standard deviation of the noise, ADC counts", {}}}},
        {"mcu_reset",
         "a reset of the MCU (a brown-out, a loose supply wire): the firmware starts again from "
         "power-on while the car rolls on",
         {at_s(3.0)}},
        {"bt_loss",
         "the PC's Bluetooth receiver losing bytes (radio dropouts): each byte lost at a rate",
         {{"rate", 0.02, 0.0, 1.0, "share of the bytes lost", {}}}},
    };
}

// %g keeps six significant digits and drops trailing zeros: 0.35 gives "0.35", 36000 gives
// "36000", but 1234567 gives "1.23457e+06". The longest such text fits easily in 32 characters.
std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The result points into the kind's own parameter list, so it is valid only as long as that kind
// is. Null means the kind has no parameter of that name.
const FaultParameter* find_parameter(const FaultKind& kind, const std::string& name) {
    for (const FaultParameter& p : kind.parameters) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

std::string parameter_list(const FaultKind& kind) {
    std::string list;
    for (const FaultParameter& p : kind.parameters) {
        list += list.empty() ? "" : ", ";
        list += p.name;
    }
    return list.empty() ? "none" : list;
}

// Used in both error messages and help: "left or right" for a choice, "0.01 to 20" style bounds
// for a number.
std::string allowed(const FaultParameter& p) {
    if (!p.choices.empty()) {
        std::string list;
        for (const char* c : p.choices) {
            list += list.empty() ? "" : " or ";
            list += c;
        }
        return list;
    }
    return number_text(p.min) + " to " + number_text(p.max);
}

}  // namespace

// The static is built on the first call, so code that runs during start-up can use the table too.
// It is const and never rebuilt, which is why the pointers handed out by find_fault_kind and
// find_parameter stay good for the rest of the run.
const std::vector<FaultKind>& fault_kinds() {
    static const std::vector<FaultKind> kinds = make_kinds();
    return kinds;
}

const FaultKind* find_fault_kind(const std::string& name) {
    for (const FaultKind& k : fault_kinds()) {
        if (name == k.name) {
            return &k;
        }
    }
    return nullptr;
}

// Looks first at the fault's own values, then at the table's default, so a Fault filled in by hand
// may leave parameters out. An unknown kind or name gives 0 without any report, so a misspelt name
// in a caller goes unnoticed.
double Fault::get(const std::string& name) const {
    for (const auto& [n, v] : values) {
        if (n == name) {
            return v;
        }
    }
    if (const FaultKind* k = find_fault_kind(kind)) {
        if (const FaultParameter* p = find_parameter(*k, name)) {
            return p->default_value;
        }
    }
    return 0.0;
}

std::string Fault::word(const std::string& name) const {
    const FaultKind* k = find_fault_kind(kind);
    const FaultParameter* p = k != nullptr ? find_parameter(*k, name) : nullptr;
    // Numbers, and names the table does not know, are written as plain numbers; an unknown one
    // with no stored value comes out as "0".
    if (p == nullptr || p->choices.empty()) {
        return number_text(get(name));
    }
    // The cast drops a fraction, so 1.7 means choice 1. An index past the end of the list gives
    // "?" instead of a read beyond it.
    const auto i = static_cast<std::size_t>(get(name));
    return i < p->choices.size() ? p->choices[i] : "?";
}

// An unknown kind leaves *fault as it was and lists the known names in the message.
bool default_fault(const std::string& kind, Fault* fault, std::string* error) {
    const FaultKind* k = find_fault_kind(kind);
    if (k == nullptr) {
        std::string list;
        for (const FaultKind& known : fault_kinds()) {
            list += list.empty() ? "" : ", ";
            list += known.name;
        }
        *error = "unknown fault \"" + kind + "\" (known faults: " + list + ")";
        return false;
    }
    fault->kind = kind;
    // Without this, values of a fault parsed earlier into the same object would stay and be looked
    // up under the new kind.
    fault->values.clear();
    for (const FaultParameter& p : k->parameters) {
        fault->values.emplace_back(p.name, p.default_value);
    }
    return true;
}

// Needs fault->kind to be set already, since the kind decides which names and values are accepted.
// The fault changes only after the value has passed its checks, so a refused setting leaves it
// untouched.
bool set_fault_parameter(Fault* fault, const std::string& name, const std::string& value,
                         std::string* error) {
    const FaultKind* k = find_fault_kind(fault->kind);
    const FaultParameter* p = k != nullptr ? find_parameter(*k, name) : nullptr;
    if (p == nullptr) {
        *error = fault->kind + ": unknown parameter \"" + name + "\" (its parameters: " +
                 (k != nullptr ? parameter_list(*k) : std::string("none")) + ")";
        return false;
    }
    double v = 0.0;
    if (!p->choices.empty()) {
        bool found = false;
        // Words must match exactly and the index is what gets stored: "right" for a side becomes
        // 1.0. The index itself is not accepted, so "side=1" is refused.
        for (std::size_t i = 0; i < p->choices.size(); ++i) {
            if (value == p->choices[i]) {
                v = static_cast<double>(i);
                found = true;
            }
        }
        if (!found) {
            *error = fault->kind + ": " + name + ": \"" + value + "\" is not one of " + allowed(*p);
            return false;
        }
    } else {
        if (!vboard::parse_number(value, &v)) {
            *error = fault->kind + ": " + name + ": \"" + value + "\" is not a number";
            return false;
        }
        // Both bounds are allowed. The test is written as a negated "inside" because a NaN fails
        // both comparisons and is refused this way; "v < min || v > max" would let it through.
        if (!(v >= p->min && v <= p->max)) {
            *error =
                fault->kind + ": " + name + ": " + value + " is out of range (" + allowed(*p) + ")";
            return false;
        }
    }
    // Overwriting in place keeps one entry per name, so when a setting is repeated the last one
    // counts.
    for (auto& [n, current] : fault->values) {
        if (n == name) {
            current = v;
            return true;
        }
    }
    // Reached when the fault was not filled by default_fault and has no entry for this name yet.
    fault->values.emplace_back(name, v);
    return true;
}

// The form is KIND or KIND:NAME=VALUE,NAME=VALUE. For "glare:at_m=12,width_m=0.5" the defaults of
// glare are loaded, then at_m and width_m are replaced, while length_m, offset_m and strength keep
// their defaults.
bool parse_fault(const std::string& text, Fault* fault, std::string* error) {
    // With no colon this is npos, and substr(0, npos) is the whole text, so a bare kind name works
    // unchanged.
    const std::size_t colon = text.find(':');
    if (!default_fault(text.substr(0, colon), fault, error)) {
        return false;
    }
    if (colon == std::string::npos) {
        return true;
    }
    const std::string rest = text.substr(colon + 1);
    std::size_t start = 0;
    // The test is <= so that an empty last item is still looked at: "glare:" and "glare:at_m=12,"
    // both end in an empty item and are refused. After a normal last item, start is size + 1 and
    // the loop stops.
    while (start <= rest.size()) {
        std::size_t comma = rest.find(',', start);
        if (comma == std::string::npos) {
            comma = rest.size();
        }
        const std::string item = rest.substr(start, comma - start);
        const std::size_t eq = item.find('=');
        // A setting needs a name before its first '='; anything after that sign, even another '=',
        // belongs to the value. The kind is known to exist here because default_fault succeeded,
        // so its lookup for the message cannot be null.
        if (eq == std::string::npos || eq == 0) {
            *error = fault->kind + ": \"" + item +
                     "\" is not a parameter setting (expected NAME=VALUE; parameters: " +
                     parameter_list(*find_fault_kind(fault->kind)) + ")";
            return false;
        }
        if (!set_fault_parameter(fault, item.substr(0, eq), item.substr(eq + 1), error)) {
            return false;
        }
        start = comma + 1;
    }
    return true;
}

// Writes the form that parse_fault reads, for example "encoder_dead:side=left,at_s=2". Numbers
// pass through number_text, so digits beyond the sixth are lost on the way.
std::string fault_text(const Fault& fault) {
    std::string text = fault.kind;
    char sep = ':';
    for (const auto& [name, value] : fault.values) {
        text += sep;
        text += name + "=" + fault.word(name);
        sep = ',';
    }
    return text;
}

// One line per kind, then one indented line per parameter, such as "side (left or right, default
// left): which side". A choice's default is stored as an index and is turned back into its word
// here.
std::string fault_help() {
    std::string help;
    for (const FaultKind& k : fault_kinds()) {
        help += std::string(k.name) + ": " + k.models + "\n";
        for (const FaultParameter& p : k.parameters) {
            help += std::string("    ") + p.name + " (" + allowed(p) + ", default " +
                    (p.choices.empty()
                         ? number_text(p.default_value)
                         : std::string(p.choices[static_cast<std::size_t>(p.default_value)])) +
                    "): " + p.doc + "\n";
        }
    }
    return help;
}

}  // namespace sim
