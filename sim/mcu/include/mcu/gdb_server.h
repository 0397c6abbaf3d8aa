// A GNU debugger remote server for one client at a time, on a TCP port. It does not own the
// run: the machine calls serve() whenever its core is halted (at reset before it runs, after a
// step, at a break- or watchpoint, after an interrupt from the client) and goes on as serve()
// says; while the core runs it asks interrupted() now and then. Everything else (registers,
// memory, break- and watchpoints, flash, monitor commands) goes through DebugTarget, so the
// server knows nothing of the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcu/rsp.h"

namespace mcu {

// What the server needs of the halted chip. Register numbers are those of
// rsp::target_description().
class DebugTarget {
public:
    virtual ~DebugTarget() = default;
    // False for a register the target does not have.
    virtual bool read_register(unsigned n, uint64_t* value) = 0;
    virtual bool write_register(unsigned n, uint64_t value) = 0;
    // Memory as the CPU's bus sees it (peripheral registers read as a probe reads them). False
    // if any byte cannot be read or written.
    virtual bool read_memory(uint32_t address, uint8_t* bytes, uint32_t size) = 0;
    virtual bool write_memory(uint32_t address, const uint8_t* bytes, uint32_t size) = 0;
    // Sets or clears a break- or watchpoint; false if the target cannot.
    virtual bool set_point(rsp::Command::Point point, uint32_t address, uint32_t length,
                           bool on) = 0;
    // Flash programming as a probe does it: erase, write (into a buffer), done (programmed).
    virtual bool flash_erase(uint32_t address, uint32_t size) = 0;
    virtual bool flash_write(uint32_t address, const uint8_t* bytes, uint32_t size) = 0;
    virtual bool flash_done() = 0;
    // The chip's reset (monitor reset).
    virtual void reset() = 0;
    // The text of "monitor time" and any other monitor command the target answers; nullopt
    // for one it does not know.
    virtual std::optional<std::string> monitor(const std::string& command) = 0;
    virtual std::vector<rsp::MapRegion> memory_regions() const = 0;
};

// Why the core is halted, for the stop reply.
struct StopReason {
    enum Kind {
        kSignal,      // halted: at reset, after a step, after an interrupt (SIGTRAP / SIGINT)
        kBreakpoint,  // at a breakpoint
        kWatchpoint,  // after an access a watchpoint watches
        kExited,      // the run is over: `code` is the exit status
        kEnded,       // the run ended otherwise (a fatal emulator error, the drive's end):
                      // `message` says why
    };
    Kind kind = kSignal;
    int signal = 5;  // SIGTRAP; 2 for an interrupt
    rsp::Command::Point watch = rsp::Command::Point::kWrite;
    uint32_t address = 0;  // the watched address
    int code = 0;
    std::string message;
};

class GdbServer {
public:
    GdbServer() = default;
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Listens on `host`:`port` (port 0: any free port). False with the reason in `error` (the
    // port in use, a host that is not an address).
    bool listen(const std::string& host, uint16_t port, std::string* error);
    uint16_t port() const { return port_; }
    // Waits for a client; with `block` false, takes one only if it is already waiting.
    bool accept_client(bool block);
    bool attached() const { return client_ >= 0; }

    // How the machine goes on after serve().
    enum class Resume {
        kContinue,
        kStep,
        kDetached,  // the client detached or went away: the run goes on to its end
        kKilled,    // the client killed the target: the run ends
    };
    // Serves the client while the core is halted: first the stop reply to a resume the client
    // is waiting for (`why`), then its packets, until it resumes, detaches or goes away.
    Resume serve(DebugTarget& target, const StopReason& why);
    // While the core runs: whether the client sent Ctrl-C. A client that went away counts as
    // detached (false, and attached() turns false).
    bool interrupted();
    // The run is over: the client waiting for a resume hears why (exit status or the message),
    // and the connection closes.
    void finish(const StopReason& why);

private:
    bool send_packet(const std::string& payload);
    // The next packet from the client (acks and stray interrupts handled); nullopt when it went
    // away.
    std::optional<std::string> next_packet();
    // Reads what the client sent into `pending_`; false when it went away.
    bool receive();
    std::string stop_reply(const StopReason& why) const;
    std::string handle(DebugTarget& target, const rsp::Command& c, std::optional<Resume>* resume);
    std::string read_registers(DebugTarget& target);
    std::string read_register(DebugTarget& target, unsigned n);
    bool write_register(DebugTarget& target, unsigned n, const std::vector<uint8_t>& bytes);
    std::string monitor(DebugTarget& target, const std::string& command);
    void drop_client();

    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    bool ack_ = true;        // acknowledgements on (until QStartNoAckMode)
    bool waiting_ = false;   // the client waits for the reply to a resume
    std::string last_sent_;  // for a NAK
    rsp::Framer framer_;
    std::vector<rsp::Input> pending_;  // framed but not yet handled
    StopReason last_stop_;             // for '?'
};

}  // namespace mcu
