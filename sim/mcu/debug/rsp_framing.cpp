// The remote serial protocol's framing and hex encodings.
#include <cstdio>

#include "mcu/rsp.h"

namespace mcu::rsp {

namespace {

// Turns a received byte stream into protocol events and builds the packets to send. Framer::feed()
// collects the raw bytes between '$' and '#', checks their sum, and only then lets
// decode_payload() undo escapes and repeats. frame() goes the other way, escaping but never
// run-length encoding. The framer's state outlives a call, so a packet may arrive split over
// several. The hex helpers work on the contents of payloads.
constexpr char kDigits[] = "0123456789abcdef";
// A payload as sent may be longer than the packet it decodes to (escapes), never by more than
// twice; anything beyond is refused without being kept.
constexpr std::size_t kMaxRaw = 2 * kMaxPacket;

// Accepts both cases; -1 marks anything else, so callers must test the sign before combining
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

Input bad(std::string why) {
    Input in;
    in.kind = Input::kBadPacket;
    in.error = std::move(why);
    return in;
}

}  // namespace

// Returns the events completed by these bytes, in order of arrival; an unfinished packet yields
// nothing until a later call ends it.
std::vector<Input> Framer::feed(const uint8_t* data, std::size_t size) {
    std::vector<Input> out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<char>(data[i]);
        switch (state_) {
            case State::kIdle:
                if (c == '$') {
                    raw_.clear();
                    sum_ = 0;
                    too_long_ = false;
                    state_ = State::kPayload;
                } else if (c == '+') {
                    out.push_back({Input::kAck, "", ""});
                } else if (c == '-') {
                    // Acknowledgements and the interrupt byte count only between packets. Inside a
                    // payload the same bytes are data, and other bytes met while idle are dropped.
                    out.push_back({Input::kNak, "", ""});
                } else if (c == '\x03') {
                    out.push_back({Input::kInterrupt, "", ""});
                }
                break;
            case State::kPayload:
                if (c == '#') {
                    state_ = State::kChecksum1;
                } else if (c == '$') {
                    // A packet that never ended: refused, and the new one starts.
                    out.push_back(bad("a packet began before the one before it ended"));
                    // The state stays kPayload, since this '$' has already opened the next packet;
                    // only what was collected is reset.
                    raw_.clear();
                    sum_ = 0;
                    too_long_ = false;
                } else {
                    // The sum covers the bytes as sent, escapes included, modulo 256. It goes on
                    // past the length limit so that the checksum of an overlong packet can still
                    // be checked.
                    sum_ = static_cast<uint8_t>(sum_ + data[i]);
                    if (raw_.size() < kMaxRaw) {
                        raw_.push_back(c);
                    } else {
                        too_long_ = true;
                    }
                }
                break;
            case State::kChecksum1:
                // Kept unchecked until the second digit arrives, so that both are judged together
                // and a bad one still uses up its place.
                checksum_high_ = c;
                state_ = State::kChecksum2;
                break;
            case State::kChecksum2: {
                state_ = State::kIdle;
                const int high = hex_value(checksum_high_);
                const int low = hex_value(c);
                // The checksum is judged before the length and the decoding, so a damaged packet
                // is reported as such and not as too long or badly escaped.
                if (high < 0 || low < 0) {
                    out.push_back(bad("the checksum is not two hex digits"));
                } else if (static_cast<uint8_t>(high * 16 + low) != sum_) {
                    char why[64];
                    std::snprintf(why, sizeof why, "bad checksum %c%c, the payload sums to %02x",
                                  checksum_high_, c, sum_);
                    out.push_back(bad(why));
                } else if (too_long_) {
                    out.push_back(
                        bad("a packet longer than " + std::to_string(kMaxPacket) + " bytes"));
                } else {
                    Input in;
                    if (decode_payload(raw_, &in.payload, &in.error)) {
                        in.kind = Input::kPacket;
                    } else {
                        // The error text comes from decode_payload(); the payload may hold what
                        // was decoded before the failure.
                        in.kind = Input::kBadPacket;
                    }
                    out.push_back(std::move(in));
                }
                raw_.clear();
                break;
            }
        }
    }
    return out;
}

// Works on the bytes between '$' and '#'. On failure the payload is left partly filled, so callers
// must go by the result.
bool decode_payload(std::string_view raw, std::string* payload, std::string* error) {
    payload->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '}') {
            if (i + 1 == raw.size()) {
                *error = "an escape '}' at the end of the packet";
                return false;
            }
            // An escaped byte is sent with bit 5 flipped: "}" followed by 0x03 stands for '#'
            // (0x23). It is appended directly, so an escaped '*' or '}' is not interpreted again.
            payload->push_back(static_cast<char>(raw[++i] ^ 0x20));
        } else if (c == '*') {
            // Run-length: the byte before, repeated (count - 29) more times.
            if (payload->empty() || i + 1 == raw.size()) {
                *error = "a repeat '*' with nothing to repeat or no count";
                return false;
            }
            // The count is a printable character: in "0* " the space is 32, so 32 - 29 = 3 more
            // zeros follow and the result is "0000".
            const int count = static_cast<unsigned char>(raw[++i]) - 29;
            if (count < 3) {
                *error = "a repeat count below 3";
                return false;
            }
            // The byte repeated is the last decoded one, so a repeat after an escape copies the
            // unescaped byte.
            payload->append(static_cast<std::size_t>(count), payload->back());
        } else {
            payload->push_back(c);
        }
        // Checked after every step, because a few raw bytes can expand to many; the excess is at
        // most one repeat, 226 bytes.
        if (payload->size() > kMaxPacket) {
            *error = "a packet longer than " + std::to_string(kMaxPacket) + " bytes";
            return false;
        }
    }
    return true;
}

// "OK" becomes "$OK#9a", as 0x4f + 0x4b = 0x9a.
std::string frame(std::string_view payload) {
    std::string out = "$";
    uint8_t sum = 0;
    // Everything between '$' and '#' must go through here to be counted, the escape character too;
    // the two delimiters are pushed directly because the sum leaves them out.
    const auto put = [&](char c) {
        out.push_back(c);
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    };
    for (const char c : payload) {
        // '*' is escaped as well, or the receiver would take it for a repeat.
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out.push_back('#');
    out.push_back(kDigits[sum >> 4]);
    out.push_back(kDigits[sum & 15]);
    return out;
}

std::string to_hex(const uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

std::string to_hex(std::string_view text) {
    return to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Empty text succeeds with no bytes. An odd length fails with none, while a bad digit leaves the
// pairs before it in the vector.
bool from_hex(std::string_view hex, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_value(hex[i]);
        const int low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// Most significant digit first, without a prefix or sign. Sixteen digits fill the result, so a
// larger max_digits would let the top ones be shifted out.
std::optional<uint64_t> parse_hex(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const int d = hex_value(c);
        if (d < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return value;
}

// Lowest byte first, the order of target memory: 0x12345678 with size 4 gives "78563412". Sizes
// above 8 are cut to 8.
std::string le_hex(uint64_t value, unsigned size) {
    uint8_t bytes[8] = {};
    for (unsigned i = 0; i < size && i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return to_hex(bytes, size < 8 ? size : 8);
}

// The inverse of le_hex() for 1 to 8 bytes; empty text is refused here, since from_hex() accepts
// it.
std::optional<uint64_t> parse_le_hex(std::string_view hex) {
    std::vector<uint8_t> bytes;
    if (!from_hex(hex, &bytes) || bytes.empty() || bytes.size() > 8) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // Walks from the last byte, the most significant, down to the first; testing before the
    // decrement lets the unsigned index stop at 0.
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

}  // namespace mcu::rsp
