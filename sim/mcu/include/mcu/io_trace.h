// A trace of the program's accesses to the chip's registers (--trace-io): one line each, with
// the simulated time in nanoseconds, the PC and its function, read or write, the size, the
// register's name and the value; a write also says which bits of what the register holds it
// changed, and the named fields among them with their new values. Only the chosen peripherals,
// and only within a window of time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "mcu/peripheral.h"

namespace mcu {

struct IoTraceOptions {
    std::set<std::string> peripherals;  // by name ("UART1", "PIT"); empty: all
    Picos from = 0;
    Picos to = ~Picos{0};
    std::string file;
};

// "UART1,PIT,ADC0" or "all", and "FROM:TO" in seconds, into `options`; false with the reason.
bool parse_trace_list(const std::string& text, IoTraceOptions* options, std::string* error);
bool parse_trace_window(const std::string& text, IoTraceOptions* options, std::string* error);

class IoTrace {
public:
    // Opens the file; false with the reason.
    bool open(const IoTraceOptions& options, std::string* error);
    ~IoTrace();

    // Whether accesses to `p` at time `t` are traced.
    bool wants(const Peripheral& p, Picos t) const {
        return t >= options_.from && t <= options_.to &&
               (options_.peripherals.empty() || options_.peripherals.count(p.name()) != 0);
    }
    // One access; `before` is what the register held before a write, if the model can tell.
    void access(Picos t, const std::string& where, bool write, unsigned size, const Peripheral& p,
                uint32_t offset, uint32_t value, std::optional<uint32_t> before);

private:
    IoTraceOptions options_;
    std::FILE* file_ = nullptr;
};

}  // namespace mcu
