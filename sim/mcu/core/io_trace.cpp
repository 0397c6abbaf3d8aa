// The trace of register accesses (io_trace.h).
#include "mcu/io_trace.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mcu {

namespace {

// Accepts text only when strtod consumes all of it, so "2s" fails and "1e-3" gives 1000000000 ps.
// On failure *t keeps its old value.
bool seconds_of(const std::string& text, Picos* t) {
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    // Empty text needs its own test: strtod then leaves end at the terminator, as after a good
    // number. isfinite() rejects "inf" and "nan", which set no errno.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(s) || s < 0) {
        return false;
    }
    *t = static_cast<Picos>(std::llround(s * 1e12));
    return true;
}

}  // namespace

// "all" succeeds with an empty set, which a list can't produce, since it yields at least one name
// or fails. Names aren't checked against the chip's peripherals here.
bool parse_trace_list(const std::string& text, IoTraceOptions* options, std::string* error) {
    options->peripherals.clear();
    if (text == "all") {
        return true;
    }
    std::size_t start = 0;
    // With <= a trailing comma is still seen: "PIT," leaves start at 4, the text's size, and the
    // empty name there is refused. Empty text fails the same way.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma - start);
        if (name.empty()) {
            *error = "--trace-io: '" + text +
                     "' is not a list of peripherals (UART1,PIT,...) "
                     "or all";
            return false;
        }
        options->peripherals.insert(name);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

// Both ends are parsed into locals first, so a bad window leaves the options as they were. FROM
// may equal TO.
bool parse_trace_window(const std::string& text, IoTraceOptions* options, std::string* error) {
    const std::size_t colon = text.find(':');
    Picos from = 0;
    Picos to = 0;
    if (colon == std::string::npos || !seconds_of(text.substr(0, colon), &from) ||
        !seconds_of(text.substr(colon + 1), &to) || to < from) {
        *error = "--trace-io-window: '" + text + "' is not FROM:TO in seconds with FROM <= TO";
        return false;
    }
    options->from = from;
    options->to = to;
    return true;
}

bool IoTrace::open(const IoTraceOptions& options, std::string* error) {
    options_ = options;
    file_ = std::fopen(options.file.c_str(), "w");
    if (file_ == nullptr) {
        *error =
            "--trace-io: " + options.file + ": cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

IoTrace::~IoTrace() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// For a write, this must run after the register took the value: `before` was read ahead of it, and
// held_value() here supplies the state after.
void IoTrace::access(Picos t, const std::string& where, bool write, unsigned size,
                     const Peripheral& p, uint32_t offset, uint32_t value,
                     std::optional<uint32_t> before) {
    if (file_ == nullptr) {
        return;
    }
    std::string reg = p.register_name(offset);
    if (reg.empty()) {
        char name[48];
        std::snprintf(name, sizeof name, "%s+0x%x", p.name(), offset);
        reg = name;
    }
    // Picoseconds become whole nanoseconds, rounded down. The value gets two hex digits per byte
    // accessed: 0x5 written as 2 bytes prints 0x0005.
    std::fprintf(file_, "%llu %s %s %u %s 0x%0*x", static_cast<unsigned long long>(t / 1000),
                 where.c_str(), write ? "W" : "R", size, reg.c_str(), static_cast<int>(2 * size),
                 value);
    if (write && before) {
        const std::optional<uint32_t> after = p.held_value(offset);
        if (after) {
            // The mask compares held values, not the value written: 0x5 turning into 0x6 prints
            // 0x00000003. A write without effect prints a zero mask and no field description.
            std::fprintf(file_, " changed 0x%08x", *before ^ *after);
            const Fields* fields = p.fields(offset);
            if (fields != nullptr && *before != *after) {
                std::fprintf(file_, " %s", describe_change(*fields, *before, *after).c_str());
            }
        }
    }
    std::fputc('\n', file_);
}

}  // namespace mcu
