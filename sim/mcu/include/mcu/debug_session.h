// A debugger attached to the emulated chip for a run: the server on its port, the machine's
// DebugTarget, and when the core halts for it. The chip waits at reset for a client (unless
// told not to); while the core runs, the session looks for a new client and for Ctrl-C once
// every millisecond of simulated time; while the core is halted the world waits, since the
// run does not return until the client resumes. At the run's end the client hears why.
#pragma once

#include <cstdint>
#include <string>

#include "mcu/debug_options.h"
#include "mcu/gdb_server.h"
#include "mcu/machine.h"
#include "mcu/machine_debug.h"

namespace mcu {

class DebugSession {
public:
    explicit DebugSession(Machine& machine) : machine_(machine), target_(machine) {}

    // Listens; false with the reason (the port in use, a bad host).
    bool listen(const DebugOptions& options, std::string* error);
    uint16_t port() const { return server_.port(); }

    // Before the machine runs on to `t`: the first time, waits for the client at reset (when
    // asked to); then, at most once a millisecond of simulated time, takes a new client or a
    // Ctrl-C, and serves the client while the core is halted. False when the client killed the
    // target: the run ends.
    bool before_run(Picos t);
    // The run is over: `exited` with its status, or ended with `message`.
    void finish(bool exited, int status, const std::string& message);
    // The core halted for the debugger (a breakpoint): serves the client until it resumes,
    // stepping instruction by instruction while it asks to. False when it killed the target.
    bool halt(const StopReason& why);

private:
    Machine& machine_;
    MachineDebugTarget target_;
    GdbServer server_;
    bool wait_ = true;
    bool started_ = false;
    Picos next_poll_ = 0;
};

}  // namespace mcu
