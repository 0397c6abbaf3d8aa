// The GNU debugger's remote serial protocol, the part a debug server of the emulated chip needs:
// the framing of the connection's bytes into packets, acknowledgements and interrupts, the
// packets' commands decoded into values, and the replies and documents (target description,
// memory map) the server sends. Written from the protocol's documentation; nothing here knows
// the machine or the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcu::rsp {

// The largest packet payload the server takes (told to the client in qSupported).
constexpr std::size_t kMaxPacket = 4096;

// One thing the client sent.
struct Input {
    enum Kind {
        kPacket,     // `payload`, unescaped and run-length expanded, checksum good
        kInterrupt,  // Ctrl-C (0x03) outside a packet: stop the running target
        kAck,        // '+'
        kNak,        // '-': send the last packet again
        kBadPacket,  // a packet the server must refuse with '-': `error` says why
    };
    Kind kind = kPacket;
    std::string payload;
    std::string error;
};

// Splits the connection's bytes as the protocol frames them: `$payload#cc` with `cc` the
// payload's byte sum modulo 256 in two hex digits, `}` escaping the next byte (XOR 0x20), `*`
// repeating the byte before it. Bytes between packets other than '+', '-' and 0x03 are ignored.
// A packet longer than kMaxPacket is refused when its end arrives, whatever its checksum.
class Framer {
public:
    // The inputs that `size` more bytes complete, in order.
    std::vector<Input> feed(const uint8_t* data, std::size_t size);

private:
    enum class State { kIdle, kPayload, kChecksum1, kChecksum2 };
    void finish(std::vector<Input>& out);

    State state_ = State::kIdle;
    std::string raw_;  // the payload as sent, escapes and run-lengths still in it
    uint8_t sum_ = 0;
    char checksum_high_ = 0;
    bool too_long_ = false;
};

// Decodes a payload as sent (escapes and run-length encoding): false with `error` set when it
// is malformed (an escape or a repeat with nothing to act on, a count below the protocol's).
bool decode_payload(std::string_view raw, std::string* payload, std::string* error);

// The bytes of a packet carrying `payload`: `$`, the payload with '$', '#', '}' and '*'
// escaped, '#', the checksum.
std::string frame(std::string_view payload);

// ---- hex ------------------------------------------------------------------------------------
std::string to_hex(const uint8_t* data, std::size_t size);
std::string to_hex(std::string_view text);
// Two hex digits per byte; false for an odd length or a character that is not a hex digit.
bool from_hex(std::string_view hex, std::vector<uint8_t>* bytes);
// A number in hex digits only (no prefix, no sign), at most `max_digits`; nullopt otherwise.
std::optional<uint64_t> parse_hex(std::string_view text, std::size_t max_digits = 16);
// The bytes of `value` in the target's order (little-endian), `size` of them, as hex.
std::string le_hex(uint64_t value, unsigned size);
// Little-endian hex of at most 8 bytes back into a number; nullopt if malformed.
std::optional<uint64_t> parse_le_hex(std::string_view hex);

// ---- commands -------------------------------------------------------------------------------
// What a packet asks for. Fields not used by a kind stay at their defaults.
struct Command {
    enum Kind {
        kUnknown,           // not one the server knows: the reply is the empty packet
        kMalformed,         // one it knows, with arguments it cannot read: an error reply
        kHaltReason,        // ?
        kReadRegisters,     // g
        kWriteRegisters,    // G XX...          (data)
        kReadRegister,      // p n              (reg)
        kWriteRegister,     // P n=XX...        (reg, data)
        kReadMemory,        // m addr,length    (address, length)
        kWriteMemory,       // M addr,length:XX (address, data), X addr,length:bin
        kContinue,          // c [addr]         (resume_at)
        kStep,              // s [addr]         (resume_at)
        kVContQuery,        // vCont?
        kVCont,             // vCont;c / vCont;s[:thread]...   (step: the first action steps)
        kInsertBreakpoint,  // Z type,addr,kind (point, address, length)
        kRemoveBreakpoint,  // z type,addr,kind
        kDetach,            // D
        kKill,              // k
        kSupported,         // qSupported[:features]  (text)
        kReadFeatures,      // qXfer:features:read:annex:offset,length (text, offset, length)
        kReadMemoryMap,     // qXfer:memory-map:read::offset,length   (offset, length)
        kMonitor,           // qRcmd,hex        (text: the command, decoded)
        kAttached,          // qAttached
        kCurrentThread,     // qC
        kFirstThread,       // qfThreadInfo
        kNextThread,        // qsThreadInfo
        kSetThread,         // H op thread
        kThreadAlive,       // T thread
        kStartNoAck,        // QStartNoAckMode
        kFlashErase,        // vFlashErase:addr,length (address, length)
        kFlashWrite,        // vFlashWrite:addr:bin   (address, data)
        kFlashDone,         // vFlashDone
    };
    // Z/z types: 0 software breakpoint, 1 hardware breakpoint, 2 write, 3 read, 4 access
    // watchpoint.
    enum class Point { kSoftware, kHardware, kWrite, kRead, kAccess };

    Kind kind = kUnknown;
    uint32_t address = 0;
    uint32_t length = 0;
    uint32_t offset = 0;  // qXfer
    unsigned reg = 0;
    std::vector<uint8_t> data;
    std::optional<uint32_t> resume_at;
    bool step = false;  // vCont: the action is a step
    Point point = Point::kSoftware;
    std::string text;
    std::string error;  // kMalformed: what is wrong
};

Command parse_command(std::string_view payload);

// ---- replies --------------------------------------------------------------------------------
inline std::string ok() {
    return "OK";
}
// "Exx": `code` a number 0..255 (the protocol leaves its meaning to the server).
std::string error_reply(unsigned code);
// A qXfer reply: `m` and the part of `document` from `offset`, at most `length` bytes, or `l`
// and the rest when that reaches the end.
std::string xfer_reply(std::string_view document, uint32_t offset, uint32_t length);
// "O" and the text in hex: console output of a monitor command.
std::string console_output(std::string_view text);

// The target description of a Cortex-M4F: the M-profile core registers r0-r12, sp, lr, pc,
// xpsr (numbers 0-16), the FPU's d0-d15 (which the debugger shows as s0-s31 too) and fpscr
// (17-33), and the system registers msp, psp, primask, basepri, faultmask, control (34-39).
std::string target_description();
constexpr unsigned kRegisterCount = 40;
constexpr unsigned kFirstDouble = 17;  // d0
constexpr unsigned kFpscr = 33;
constexpr unsigned kMsp = 34;  // then psp, primask, basepri, faultmask, control
// The size in bytes of register `n` (4, or 8 for d0-d15); 0 for a number it does not have.
unsigned register_size(unsigned n);

// One region of the memory map document.
struct MapRegion {
    uint32_t base;
    uint32_t size;
    bool flash;             // read-only to the debugger but through vFlash...
    uint32_t flash_sector;  // flash: the erase block size
};
std::string memory_map(const std::vector<MapRegion>& regions);

}  // namespace mcu::rsp
