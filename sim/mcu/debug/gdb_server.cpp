// The debug server on a POSIX TCP socket (see gdb_server.h).
#include "mcu/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mcu {

namespace {

// handle() puts "PacketSize=...;" in front of this list, which is why it starts without a
// semicolon. The two qXfer entries and QStartNoAckMode+ have matching branches in parse_command,
// so a name added or removed here has to agree with what is decoded there.
constexpr const char* kSupported =
    "qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;vContSupported+;"
    "QStartNoAckMode+";

// Sent as console text by monitor(). That function answers help and reset itself, while time is
// passed on to the target.
constexpr const char* kMonitorHelp =
    "monitor reset   reset the chip (as its reset pin would)\n"
    "monitor time    the simulated time\n"
    "monitor help    this text\n";

// The mask keeps the result at two digits, so it fits the 4-byte buffer: 5 gives "05", and 0x103
// gives "03".
std::string hex_byte(unsigned v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", v & 0xFFu);
    return text;
}

}  // namespace

GdbServer::~GdbServer() {
    drop_client();
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

// On success port_ holds the port really bound. On failure *error is filled, so it must not be
// null.
bool GdbServer::listen(const std::string& host, uint16_t port, std::string* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton reads only numeric addresses and does no name lookup, so the one accepted name is
    // translated by hand.
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, numeric.c_str(), &address.sin_addr) != 1) {
        *error = "'" + host + "' is not an IPv4 address";
        return false;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        *error = std::string("cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    // Lets a restarted simulator bind the same port while connections of the previous run are
    // still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The message is built before close(), because close() may change the errno it is made from.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
        *error = errno == EADDRINUSE ? host + ":" + std::to_string(port) + " is in use"
                                     : "cannot listen on " + host + ":" + std::to_string(port) +
                                           ": " + std::strerror(errno);
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    // With port 0 the kernel picks a free port, so the number is read back from the socket instead
    // of being copied from the argument.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    return true;
}

// One client is served at a time. If one is already connected this returns true without touching
// the listener, so it can be called repeatedly.
bool GdbServer::accept_client(bool block) {
    if (listener_ < 0 || client_ >= 0) {
        return client_ >= 0;
    }
    if (!block) {
        // A zero timeout only asks whether a connection is queued. Without this check accept4
        // would stall a caller that asked not to block.
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) {
            return false;
        }
    }
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) {
        return false;
    }
    // The protocol trades small packets back and forth, and Nagle's algorithm would hold some of
    // them back to merge them.
    const int yes = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // The new session must not inherit half a packet, queued input or a resendable reply from the
    // previous client. Acknowledgements start switched on, as the protocol requires until the
    // client turns them off.
    framer_ = rsp::Framer{};
    pending_.clear();
    ack_ = true;
    waiting_ = false;
    last_sent_.clear();
    return true;
}

// Harmless when no client is connected. Clearing waiting_ matters: otherwise the next client would
// be sent a stop reply for a resume it never asked for.
void GdbServer::drop_client() {
    if (client_ >= 0) {
        ::close(client_);
        client_ = -1;
    }
    pending_.clear();
    waiting_ = false;
}

// Frames the payload and keeps the framed bytes in last_sent_, so that next_packet can repeat them
// on a nak. A failed send drops the client, so callers that ignore the result find out at the next
// read.
bool GdbServer::send_packet(const std::string& payload) {
    if (client_ < 0) {
        return false;
    }
    last_sent_ = rsp::frame(payload);
    std::size_t sent = 0;
    while (sent < last_sent_.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; otherwise SIGPIPE could end the process.
        const ssize_t n =
            ::send(client_, last_sent_.data() + sent, last_sent_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            drop_client();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Blocks until a whole packet has come, and returns nullopt once the client is gone. Queued input
// is used up before the socket is read, so packets that interrupted() received while the core ran
// are answered first and in order.
std::optional<std::string> GdbServer::next_packet() {
    for (;;) {
        while (!pending_.empty()) {
            rsp::Input in = std::move(pending_.front());
            pending_.erase(pending_.begin());
            switch (in.kind) {
                case rsp::Input::kPacket:
                    if (ack_) {
                        ::send(client_, "+", 1, MSG_NOSIGNAL);
                    }
                    return std::move(in.payload);
                // The damaged packet is discarded. In ack mode the "-" asks the client to send it
                // again, and the loop goes on to wait for that copy.
                case rsp::Input::kBadPacket:
                    if (ack_) {
                        ::send(client_, "-", 1, MSG_NOSIGNAL);
                    }
                    break;
                // The client could not read the last reply, so the same framed bytes go out again.
                // Nothing is repeated before a first reply has been sent.
                case rsp::Input::kNak:
                    if (!last_sent_.empty()) {
                        ::send(client_, last_sent_.data(), last_sent_.size(), MSG_NOSIGNAL);
                    }
                    break;
                case rsp::Input::kAck:
                case rsp::Input::kInterrupt:  // the core is halted already
                    break;
            }
        }
        // One read may yield no complete input, so the outer loop goes back to check the queue
        // rather than assuming it has something.
        if (!receive()) {
            return std::nullopt;
        }
    }
}

// Does a single blocking read and queues what the framer makes of it. True means bytes arrived,
// not that a packet is complete; false means there is no client any more.
bool GdbServer::receive() {
    if (client_ < 0) {
        return false;
    }
    uint8_t buffer[4096];
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
    // Zero is an orderly close by the client and a negative value an error; both end the session.
    if (n <= 0) {
        drop_client();
        return false;
    }
    for (rsp::Input& in : framer_.feed(buffer, static_cast<std::size_t>(n))) {
        pending_.push_back(std::move(in));
    }
    return true;
}

// Meant for use while the core runs: it polls with a zero timeout and reads only when something is
// there, so it does not hold up the simulation. A client that disconnects here is not reported as
// an interrupt; the next serve() returns kDetached.
bool GdbServer::interrupted() {
    if (client_ < 0) {
        return false;
    }
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !receive()) {
        return false;
    }
    // A Ctrl-C among what came is taken now; the rest waits for the core to halt.
    const auto is_interrupt = [](const rsp::Input& in) {
        return in.kind == rsp::Input::kInterrupt;
    };
    // remove_if keeps the remaining inputs in order, so next_packet later sees them as they were
    // sent. Several Ctrl-C in one batch count as a single interrupt.
    const auto end = std::remove_if(pending_.begin(), pending_.end(), is_interrupt);
    const bool interrupt = end != pending_.end();
    pending_.erase(end, pending_.end());
    return interrupt;
}

// Signal 11 gives "T0bthread:1;", a write watchpoint hit at 0x20000000 gives
// "T05watch:20000000;thread:1;", and exit code 3 gives "W03". T replies mean the program is halted
// and can be resumed; W and X mean it is over.
std::string GdbServer::stop_reply(const StopReason& why) const {
    switch (why.kind) {
        case StopReason::kSignal:
            return "T" + hex_byte(static_cast<unsigned>(why.signal)) + "thread:1;";
        case StopReason::kBreakpoint:
            return "T05thread:1;";
        case StopReason::kWatchpoint: {
            const char* kind = why.watch == rsp::Command::Point::kRead     ? "rwatch"
                               : why.watch == rsp::Command::Point::kAccess ? "awatch"
                                                                           : "watch";
            char text[48];
            std::snprintf(text, sizeof text, "T05%s:%x;thread:1;", kind, why.address);
            return text;
        }
        case StopReason::kExited:
            return "W" + hex_byte(static_cast<unsigned>(why.code));
        case StopReason::kEnded:
            return "X" + hex_byte(static_cast<unsigned>(why.signal));
    }
    return "S05";
}

// Runs the conversation while the core is halted and returns when the client wants it to run,
// detaches, kills or disappears. The caller acts on the result and calls again at the next halt.
GdbServer::Resume GdbServer::serve(DebugTarget& target, const StopReason& why) {
    if (client_ < 0) {
        return Resume::kDetached;
    }
    // Kept for the "?" packet, which may ask for the reason at any point during this halt.
    last_stop_ = why;
    // A stop reply is the delayed answer to an earlier continue or step. A client that has just
    // connected has not resumed anything, so it gets none and asks with "?" instead.
    if (waiting_) {
        waiting_ = false;
        if (!send_packet(stop_reply(why))) {
            return Resume::kDetached;
        }
    }
    for (;;) {
        const std::optional<std::string> packet = next_packet();
        if (!packet) {
            return Resume::kDetached;  // the client went away: as a detach
        }
        std::optional<Resume> resume;
        // Noted before handling, but ack_ changes only after the OK is sent. The "+" for this
        // packet has already gone out from next_packet, so acknowledgements stop with the packet
        // after it.
        const bool no_ack_after = *packet == "QStartNoAckMode";
        const std::string reply = handle(target, rsp::parse_command(*packet), &resume);
        if (resume) {
            // Continue and step get no immediate answer. waiting_ records that one is owed, and
            // serve() or finish() pays it when the core stops.
            if (*resume == Resume::kContinue || *resume == Resume::kStep) {
                waiting_ = true;
            } else {
                // A detach is confirmed before the connection closes; a kill expects no reply.
                if (*resume == Resume::kDetached) {
                    send_packet("OK");
                }
                drop_client();
            }
            return *resume;
        }
        // The result can be ignored: a failed send has dropped the client, so next_packet returns
        // nullopt and the loop ends as a detach.
        send_packet(reply);
        if (no_ack_after) {
            ack_ = false;
        }
    }
}

// Closes the session when the simulation is over. The message goes before the stop reply because
// the client accepts console output only while it still waits for one.
void GdbServer::finish(const StopReason& why) {
    if (client_ < 0) {
        return;
    }
    if (waiting_) {
        if (!why.message.empty()) {
            send_packet(rsp::console_output(why.message + "\n"));
        }
        send_packet(stop_reply(why));
    }
    drop_client();
}

// A register the target cannot supply is sent as x digits, the protocol's mark for "unavailable",
// so a 4-byte one becomes "xxxxxxxx". This keeps the width, and with it the position of the
// registers that follow in a g reply.
std::string GdbServer::read_register(DebugTarget& target, unsigned n) {
    const unsigned size = rsp::register_size(n);
    uint64_t value = 0;
    if (size == 0 || !target.read_register(n, &value)) {
        return std::string(2 * (size == 0 ? 4 : size), 'x');
    }
    return rsp::le_hex(value, size);
}

// The registers are joined by number with no separators. The G packet is split in the same order
// and by the same sizes, so the two must stay in step.
std::string GdbServer::read_registers(DebugTarget& target) {
    std::string out;
    for (unsigned n = 0; n < rsp::kRegisterCount; ++n) {
        out += read_register(target, n);
    }
    return out;
}

bool GdbServer::write_register(DebugTarget& target, unsigned n, const std::vector<uint8_t>& bytes) {
    const unsigned size = rsp::register_size(n);
    if (size == 0 || bytes.size() != size) {
        return false;
    }
    uint64_t value = 0;
    // The bytes arrive least significant first, so the loop starts from the last: 00 01 00 08
    // builds 0x08, 0x0800, 0x080001 and then 0x08000100.
    for (unsigned i = size; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return target.write_register(n, value);
}

// The text travels in its own console packet, and the returned "OK" is then sent by serve() to end
// the command. Built-in names are tried before the target's.
std::string GdbServer::monitor(DebugTarget& target, const std::string& command) {
    std::string text;
    if (command == "help") {
        text = kMonitorHelp;
    } else if (command == "reset") {
        target.reset();
        text = "the chip was reset\n";
    } else if (const std::optional<std::string> answer = target.monitor(command)) {
        text = *answer;
    } else {
        text = "unknown monitor command '" + command + "' (monitor help lists them)\n";
    }
    send_packet(rsp::console_output(text));
    return "OK";
}

// Carries out one command and returns the reply for serve() to send. When *resume is set the
// returned string is not sent, which is why those cases return "". An empty reply otherwise tells
// the client that the packet is not supported.
std::string GdbServer::handle(DebugTarget& target, const rsp::Command& c,
                              std::optional<Resume>* resume) {
    using rsp::Command;
    switch (c.kind) {
        case Command::kUnknown:
            return "";
        case Command::kMalformed:
            return rsp::error_reply(1);
        case Command::kHaltReason:
            return stop_reply(last_stop_);
        case Command::kReadRegisters:
            return read_registers(target);
        case Command::kWriteRegisters: {
            // Data may end early at a register boundary, and the remaining registers then keep
            // their values. Data that ends inside a register is an error, though the registers
            // before it have been written by then.
            std::size_t at = 0;
            for (unsigned n = 0; n < rsp::kRegisterCount && at < c.data.size(); ++n) {
                const unsigned size = rsp::register_size(n);
                if (at + size > c.data.size()) {
                    return rsp::error_reply(1);
                }
                write_register(target, n, {c.data.begin() + at, c.data.begin() + at + size});
                at += size;
            }
            return rsp::ok();
        }
        case Command::kReadRegister:
            return rsp::register_size(c.reg) == 0 ? rsp::error_reply(1)
                                                  : read_register(target, c.reg);
        case Command::kWriteRegister:
            return write_register(target, c.reg, c.data) ? rsp::ok() : rsp::error_reply(1);
        case Command::kReadMemory: {
            std::vector<uint8_t> bytes(c.length);
            if (c.length != 0 && !target.read_memory(c.address, bytes.data(), c.length)) {
                return rsp::error_reply(1);
            }
            return rsp::to_hex(bytes.data(), bytes.size());
        }
        case Command::kWriteMemory:
            // An empty write succeeds without reaching the target. GDB sends an X packet of length
            // zero to find out whether binary writes are supported.
            return c.data.empty() || target.write_memory(c.address, c.data.data(),
                                                         static_cast<uint32_t>(c.data.size()))
                       ? rsp::ok()
                       : rsp::error_reply(1);
        case Command::kContinue:
        case Command::kStep:
        case Command::kVCont:
            // The address goes into register 15, the program counter, before the core is released.
            // Without one, execution goes on from where it halted.
            if (c.resume_at) {
                target.write_register(15, *c.resume_at);
            }
            *resume = c.step ? Resume::kStep : Resume::kContinue;
            return "";
        case Command::kVContQuery:
            return "vCont;c;C;s;S";
        case Command::kInsertBreakpoint:
        case Command::kRemoveBreakpoint:
            // Insert and remove differ only in the last argument. c.length is the packet's third
            // field: a size in bytes for watchpoints, a kind of breakpoint instruction for the
            // others.
            return target.set_point(c.point, c.address, c.length,
                                    c.kind == Command::kInsertBreakpoint)
                       ? rsp::ok()
                       : rsp::error_reply(1);
        case Command::kDetach:
            *resume = Resume::kDetached;
            return "";
        case Command::kKill:
            *resume = Resume::kKilled;
            return "";
        case Command::kSupported: {
            char size[32];
            std::snprintf(size, sizeof size, "PacketSize=%zx;", rsp::kMaxPacket);
            return size + std::string(kSupported);
        }
        case Command::kReadFeatures:
            if (c.text != "target.xml") {
                return rsp::error_reply(0);
            }
            return rsp::xfer_reply(rsp::target_description(), c.offset, c.length);
        case Command::kReadMemoryMap:
            return rsp::xfer_reply(rsp::memory_map(target.memory_regions()), c.offset, c.length);
        case Command::kMonitor:
            return monitor(target, c.text);
        case Command::kAttached:
            // "1" says the server was attached to something already running, so GDB detaches on
            // quitting instead of killing it.
            return "1";
        case Command::kCurrentThread:
            return "QC1";
        // The thread list is read in two steps: "m1" names the single thread and "l" ends the
        // list.
        case Command::kFirstThread:
            return "m1";
        case Command::kNextThread:
            return "l";
        case Command::kSetThread:
        case Command::kThreadAlive:
        // Only confirmed here; serve() switches the acknowledgements off after this OK has gone
        // out.
        case Command::kStartNoAck:
            return rsp::ok();
        case Command::kFlashErase:
            return target.flash_erase(c.address, c.length) ? rsp::ok() : rsp::error_reply(1);
        case Command::kFlashWrite:
            return target.flash_write(c.address, c.data.data(),
                                      static_cast<uint32_t>(c.data.size()))
                       ? rsp::ok()
                       : rsp::error_reply(1);
        case Command::kFlashDone:
            return target.flash_done() ? rsp::ok() : rsp::error_reply(1);
    }
    return "";
}

}  // namespace mcu
