// The debugger's and the register trace's options of the tools that run an image (carsim with
// --firmware, k66frun): --gdb [HOST:]PORT, --gdb-no-wait, --trace-io LIST FILE and
// --trace-io-window FROM:TO, declared on the tool's command line and read back in one place.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcu/debug_options.h"
#include "mcu/io_trace.h"

namespace mcu {

class DebugCommandLine {
public:
    // Adds the options to `app`; `needs` begins their help where they need another option
    // ("with --firmware: ").
    DebugCommandLine(CLI::App& app, const std::string& needs);

    // Whether any of them was given.
    bool given() const;
    // After parsing: the debug server and the trace asked for (nullopt when not), or false with
    // the reason (a bad address, list or window, or an option without the one it goes with).
    bool resolve(std::optional<DebugOptions>* debugger, std::optional<IoTraceOptions>* trace,
                 std::string* error) const;

private:
    std::string gdb_;
    std::vector<std::string> trace_;
    std::string window_;
    CLI::Option* gdb_option_;
    CLI::Option* no_wait_option_;
    CLI::Option* trace_option_;
    CLI::Option* window_option_;
};

}  // namespace mcu
