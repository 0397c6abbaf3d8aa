// A debugger attached to the emulated chip for a run (debug_session.h).
#include "mcu/debug_session.h"

#include <cstdlib>
#include <iostream>

namespace mcu {

namespace {
constexpr Picos kPollPeriod = 1000 * kPicosPerUs;  // simulated time between looks at the socket
constexpr int kSigint = 2;
}  // namespace

// Splits at the last colon. A bare 3333 leaves options->host as the caller set it, while :3333
// selects 127.0.0.1.
bool parse_gdb_address(const std::string& text, DebugOptions* options, std::string* error) {
    const std::size_t colon = text.rfind(':');
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos) {
        options->host = text.substr(0, colon);
        if (options->host.empty()) {
            options->host = "127.0.0.1";
        }
    }
    char* end = nullptr;
    // An empty port never reaches strtoul(), so end stays null and port.empty() must be tested
    // before *end is read. The sign tests are needed because strtoul() itself accepts a leading
    // sign.
    const unsigned long value = port.empty() ? 70000 : std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || value > 65535 || port[0] == '-' || port[0] == '+') {
        *error = "--gdb: '" + text + "' is not [HOST:]PORT with a port of 0 to 65535";
        return false;
    }
    options->port = static_cast<uint16_t>(value);
    return true;
}

bool DebugSession::listen(const DebugOptions& options, std::string* error) {
    wait_ = options.wait;
    if (!server_.listen(options.host, options.port, error)) {
        return false;
    }
    std::cerr << "debug server on " << options.host << ":" << server_.port()
              << (wait_ ? ": the chip waits at reset for the debugger" : "") << "\n";
    return true;
}

// Serves the client until it lets the core run on. Returns false only when the client kills the
// target; a detach counts as a continue. A step runs one instruction, then loops back to report a
// plain stop in place of the original reason.
bool DebugSession::halt(const StopReason& why) {
    StopReason reason = why;
    for (;;) {
        switch (server_.serve(target_, reason)) {
            case GdbServer::Resume::kContinue:
            case GdbServer::Resume::kDetached:
                return true;
            case GdbServer::Resume::kKilled:
                return false;
            case GdbServer::Resume::kStep:
                machine_.step_instruction();
                if (machine_.failed()) {
                    return true;  // the run's end tells the client
                }
                reason = StopReason{};
                break;
        }
    }
}

// Returns false only if the client killed the target. The first call may wait for a client when
// wait_ is set; after that the socket is looked at no more than once per kPollPeriod of simulated
// time, so calls in between cost one comparison.
bool DebugSession::before_run(Picos t) {
    if (!started_) {
        started_ = true;
        next_poll_ = t;
        if (wait_ && server_.accept_client(true)) {
            return halt(StopReason{});
        }
    }
    if (t < next_poll_) {
        return true;
    }
    next_poll_ = t + kPollPeriod;
    if (!server_.attached()) {
        if (server_.accept_client(false)) {
            return halt(StopReason{});  // a debugger that attaches finds the core halted
        }
        return true;
    }
    if (server_.interrupted()) {
        StopReason why;
        why.signal = kSigint;
        return halt(why);
    }
    return true;
}

void DebugSession::finish(bool exited, int status, const std::string& message) {
    StopReason why;
    why.kind = exited ? StopReason::kExited : StopReason::kEnded;
    why.code = status;
    why.signal = 6;
    why.message = message;
    server_.finish(why);
}

}  // namespace mcu
