// Where a debug server of the emulated chip listens, and whether the chip waits for it (the
// --gdb and --gdb-no-wait options of the tools that run an image).
#pragma once

#include <cstdint>
#include <string>

namespace mcu {

struct DebugOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool wait = true;  // the chip waits at reset for the debugger
};

// "[HOST:]PORT" (the --gdb option): false with the reason when it is not that. Port 0 takes any
// free port (the server says which).
bool parse_gdb_address(const std::string& text, DebugOptions* options, std::string* error);

}  // namespace mcu
