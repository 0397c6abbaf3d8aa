// The remote serial protocol's packets decoded into commands. A packet the server does not
// know gets the empty reply (the client then does without it); one it knows with arguments it
// cannot read is kMalformed, with what is wrong.
#include <algorithm>

#include "mcu/rsp.h"

namespace mcu::rsp {

namespace {

// The largest memory read or write in one packet: its hex must fit the packet.
constexpr uint32_t kMaxTransfer = kMaxPacket / 2 - 16;

// substr shortens the count to what is there, so an s shorter than the prefix compares unequal
// instead of reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The reason stays in the command for whoever inspects it; handle() sends the client only an error
// number.
Command malformed(std::string why) {
    Command c;
    c.kind = Command::kMalformed;
    c.error = std::move(why);
    return c;
}

Command of(Command::Kind kind) {
    Command c;
    c.kind = kind;
    return c;
}

// The cast to 32 bits relies on parse_hex refusing more than 8 digits.
std::optional<uint32_t> address_of(std::string_view text) {
    const std::optional<uint64_t> v = parse_hex(text, 8);
    if (!v) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(*v);
}

// "addr,length" into the command; false if either is not hex or the length is too long.
bool address_and_length(std::string_view text, Command& c, uint32_t max_length) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const std::optional<uint32_t> a = address_of(text.substr(0, comma));
    const std::optional<uint64_t> n = parse_hex(text.substr(comma + 1), 8);
    // Both numbers are checked before either is stored, so a failed parse leaves the command as it
    // was. max_length is compared with the 64-bit value, ahead of the cast.
    if (!a || !n || *n > max_length) {
        return false;
    }
    c.address = *a;
    c.length = static_cast<uint32_t>(*n);
    return true;
}

// qXfer:<object>:read:<annex>:<offset>,<length>
Command xfer(std::string_view rest, Command::Kind kind) {
    // rest starts at the annex: "target.xml:0,ffb" gives text "target.xml", offset 0 and length
    // 4091.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
        return malformed("qXfer read without an annex");
    }
    Command c = of(kind);
    c.text = std::string(rest.substr(0, colon));
    std::string_view range = rest.substr(colon + 1);
    const std::size_t comma = range.find(',');
    const std::optional<uint64_t> offset =
        comma == std::string_view::npos ? std::nullopt : parse_hex(range.substr(0, comma), 8);
    const std::optional<uint64_t> length =
        comma == std::string_view::npos ? std::nullopt : parse_hex(range.substr(comma + 1), 8);
    if (!offset || !length) {
        return malformed("qXfer read without offset,length in hex");
    }
    c.offset = static_cast<uint32_t>(*offset);
    // A longer request is cut rather than refused, leaving one byte of the packet for the m or l
    // that leads the reply. The client asks again from a later offset for the remainder.
    c.length = static_cast<uint32_t>(std::min<uint64_t>(*length, kMaxPacket - 1));
    return c;
}

// Serves both c and s. Without an argument resume_at stays unset, and handle() then leaves the
// program counter alone.
Command resume(Command::Kind kind, std::string_view arg) {
    Command c = of(kind);
    c.step = kind == Command::kStep;
    if (!arg.empty()) {
        const std::optional<uint32_t> a = address_of(arg);
        if (!a) {
            return malformed("the address to resume at is not hex");
        }
        c.resume_at = *a;
    }
    return c;
}

// vCont;action[:thread];action... The emulated chip has one thread: the first action decides.
Command vcont(std::string_view actions) {
    if (actions.empty()) {
        return malformed("vCont without an action");
    }
    // For "s:1;c" the action is "s", so the chip steps. When neither separator is present, end is
    // npos and substr takes the whole text.
    const std::size_t end = actions.find_first_of(":;");
    const std::string_view action = actions.substr(0, end);
    Command c = of(Command::kVCont);
    // C and S carry two signal digits, as in "C05". They are accepted by length, and the signal is
    // not kept, so C05 acts like c.
    if (action == "c" || (action.size() == 3 && action[0] == 'C')) {
        c.step = false;
    } else if (action == "s" || (action.size() == 3 && action[0] == 'S')) {
        c.step = true;
    } else {
        return malformed("vCont action '" + std::string(action) + "' is not c, C, s or S");
    }
    return c;
}

Command point(Command::Kind kind, std::string_view args) {
    // type,addr,kind
    const std::size_t first = args.find(',');
    if (first == std::string_view::npos) {
        return malformed("a break- or watchpoint without type,address,kind");
    }
    const std::optional<uint64_t> type = parse_hex(args.substr(0, first), 1);
    if (!type) {
        return malformed("the point's type is not a digit");
    }
    // Types 5 to f are well formed but not offered, so they become kUnknown and get the empty
    // reply, not an error. The check also keeps the cast below within the values 0 to 4.
    if (*type > 4) {
        return of(Command::kUnknown);
    }
    Command c = of(kind);
    c.point = static_cast<Command::Point>(*type);
    std::string_view rest = args.substr(first + 1);
    const std::size_t cond = rest.find(';');  // conditions and commands are not taken
    // Without a ';' cond is npos and the whole rest is parsed. The limit admits any 32-bit value
    // because this field does not size a transfer.
    if (!address_and_length(rest.substr(0, cond), c, 0xFFFFFFFFu)) {
        return malformed("the point's address,kind is not hex");
    }
    return c;
}

Command query(std::string_view q) {
    if (q == "qSupported" || starts_with(q, "qSupported:")) {
        Command c = of(Command::kSupported);
        // "qSupported:" is 11 characters and the bare form 10, so substr(11) on the bare form
        // would throw. The guard also leaves text empty when nothing follows the colon.
        if (q.size() > 11) {
            c.text = std::string(q.substr(11));
        }
        return c;
    }
    if (starts_with(q, "qXfer:features:read:")) {
        // The offsets 20 and 22 are the lengths of the prefixes just matched, so each must change
        // along with its string.
        return xfer(q.substr(20), Command::kReadFeatures);
    }
    if (starts_with(q, "qXfer:memory-map:read:")) {
        return xfer(q.substr(22), Command::kReadMemoryMap);
    }
    if (starts_with(q, "qRcmd,")) {
        std::vector<uint8_t> bytes;
        // The command text is sent as hex: "7265736574" becomes "reset", which GdbServer::monitor
        // compares in plain form.
        if (!from_hex(q.substr(6), &bytes)) {
            return malformed("the monitor command is not hex");
        }
        Command c = of(Command::kMonitor);
        c.text.assign(bytes.begin(), bytes.end());
        return c;
    }
    if (q == "qAttached" || starts_with(q, "qAttached:")) {
        return of(Command::kAttached);
    }
    if (q == "qC") {
        return of(Command::kCurrentThread);
    }
    if (q == "qfThreadInfo") {
        return of(Command::kFirstThread);
    }
    if (q == "qsThreadInfo") {
        return of(Command::kNextThread);
    }
    return of(Command::kUnknown);
}

// Takes the v packets left over by parse_command. Those that are not flash commands end as
// kUnknown, and so get the empty reply that clients expect for an unfamiliar v packet.
Command flash(std::string_view v) {
    if (starts_with(v, "vFlashErase:")) {
        Command c = of(Command::kFlashErase);
        if (!address_and_length(v.substr(12), c, 0xFFFFFFFFu)) {
            return malformed("vFlashErase without address,length in hex");
        }
        return c;
    }
    if (starts_with(v, "vFlashWrite:")) {
        const std::string_view rest = v.substr(12);
        // Only the first colon separates. The data after it is raw binary and may contain colons
        // of its own.
        const std::size_t colon = rest.find(':');
        const std::optional<uint32_t> a =
            colon == std::string_view::npos ? std::nullopt : address_of(rest.substr(0, colon));
        if (!a) {
            return malformed("vFlashWrite without an address in hex");
        }
        Command c = of(Command::kFlashWrite);
        c.address = *a;
        const std::string_view bytes = rest.substr(colon + 1);
        c.data.assign(bytes.begin(), bytes.end());
        // The packet states no length, so it is taken from the data received.
        c.length = static_cast<uint32_t>(c.data.size());
        return c;
    }
    if (v == "vFlashDone") {
        return of(Command::kFlashDone);
    }
    return of(Command::kUnknown);
}

}  // namespace

// Turns one unframed packet into a command, choosing by its first letter. It only reads the text
// and does not touch the chip; whether a register exists or memory can be reached is decided later
// in handle().
Command parse_command(std::string_view p) {
    if (p.empty()) {
        return of(Command::kUnknown);
    }
    const std::string_view args = p.substr(1);
    switch (p[0]) {
        case '?':
            return of(Command::kHaltReason);
        case 'g':
            return args.empty() ? of(Command::kReadRegisters) : malformed("g takes no argument");
        case 'G': {
            Command c = of(Command::kWriteRegisters);
            // The bytes stay in one run here; handle() cuts them into registers, since that needs
            // their sizes.
            if (!from_hex(args, &c.data)) {
                return malformed("G's registers are not hex");
            }
            return c;
        }
        case 'p': {
            // "pf" gives register 15. A number with no register behind it passes here and is
            // refused by handle(), where register_size is 0.
            const std::optional<uint64_t> n = parse_hex(args, 4);
            if (!n) {
                return malformed("p's register number is not hex");
            }
            Command c = of(Command::kReadRegister);
            c.reg = static_cast<unsigned>(*n);
            return c;
        }
        case 'P': {
            const std::size_t eq = args.find('=');
            const std::optional<uint64_t> n =
                eq == std::string_view::npos ? std::nullopt : parse_hex(args.substr(0, eq), 4);
            Command c = of(Command::kWriteRegister);
            // Without '=' n is empty, and || stops before eq + 1 is used. "Pf=00010008" gives
            // register 15 and the bytes 00 01 00 08, lowest first.
            if (!n || !from_hex(args.substr(eq + 1), &c.data) || c.data.empty()) {
                return malformed("P wants n=value in hex");
            }
            c.reg = static_cast<unsigned>(*n);
            return c;
        }
        case 'm': {
            Command c = of(Command::kReadMemory);
            // The limit protects the reply: kMaxPacket / 2 - 16 bytes become kMaxPacket - 32 hex
            // digits, which leaves room to spare.
            if (!address_and_length(args, c, kMaxTransfer)) {
                return malformed("m wants address,length in hex, at most " +
                                 std::to_string(kMaxTransfer) + " bytes");
            }
            return c;
        }
        case 'M':
        case 'X': {
            // M and X share the header and differ in the data: hex digits for M, raw bytes for X.
            // "M20000000,2:abcd" writes the two bytes ab and cd. Splitting at the first colon
            // leaves later ones in X data untouched.
            const std::size_t colon = args.find(':');
            Command c = of(Command::kWriteMemory);
            if (colon == std::string_view::npos ||
                !address_and_length(args.substr(0, colon), c, kMaxPacket)) {
                return malformed(std::string(1, p[0]) + " wants address,length:data");
            }
            const std::string_view data = args.substr(colon + 1);
            if (p[0] == 'M') {
                if (!from_hex(data, &c.data)) {
                    return malformed("M's data is not hex");
                }
            } else {
                c.data.assign(data.begin(), data.end());
            }
            // handle() writes data.size() bytes, so a mismatch with the stated length is refused
            // here, before memory changes.
            if (c.data.size() != c.length) {
                return malformed(std::string(1, p[0]) + "'s data is not as long as it says");
            }
            return c;
        }
        case 'c':
            return resume(Command::kContinue, args);
        case 's':
            return resume(Command::kStep, args);
        case 'Z':
            return point(Command::kInsertBreakpoint, args);
        case 'z':
            return point(Command::kRemoveBreakpoint, args);
        case 'D':
            return of(Command::kDetach);
        case 'k':
            return of(Command::kKill);
        case 'H':
            // The thread number in H and T is not read, as there is a single thread to choose.
            return of(Command::kSetThread);
        case 'T':
            return of(Command::kThreadAlive);
        case 'q':
            return query(p);
        case 'Q':
            return p == "QStartNoAckMode" ? of(Command::kStartNoAck) : of(Command::kUnknown);
        case 'v':
            // The query must be told apart from "vCont;" first. A bare "vCont" matches neither and
            // falls through flash() to kUnknown.
            if (p == "vCont?") {
                return of(Command::kVContQuery);
            }
            if (starts_with(p, "vCont;")) {
                return vcont(p.substr(6));
            }
            return flash(p);
        default:
            return of(Command::kUnknown);
    }
}

}  // namespace mcu::rsp
