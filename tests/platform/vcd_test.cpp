// The value change dump: written, parsed back, and the serial line decodable from it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mbed.h"
#include "vboard/board.h"
#include "vboard/vcd.h"

namespace {

using vboard::Board;

// Changes stay in file order under each name, so two at the same time remain two entries. The
// tests rely on this to see an initial level and a change at one instant.
struct ParsedVcd {
    std::string timescale;
    std::map<std::string, std::string> names;  // id -> name
    // name -> (time ns, level)
    std::map<std::string, std::vector<std::pair<uint64_t, int>>> changes;
};

// Splits the dump at white space and skips words it does not know. Only single-bit values are
// understood, which is all these tests need.
ParsedVcd parse(const std::string& text) {
    ParsedVcd vcd;
    std::istringstream in(text);
    std::string token;
    uint64_t time = 0;
    while (in >> token) {
        if (token == "$timescale") {
            in >> vcd.timescale;
        } else if (token == "$var") {
            std::string type, width, id, name, end;
            in >> type >> width >> id >> name >> end;
            vcd.names[id] = name;
        } else if (token[0] == '#') {
            // The time holds for every value that follows, until the next time mark. Values before
            // the first mark count as time 0.
            time = std::stoull(token.substr(1));
        } else if ((token[0] == '0' || token[0] == '1') && token.size() > 1) {
            // A token such as 0! is level 0 for the id after the digit. An id that no earlier
            // declaration named makes at() throw, which fails the test.
            vcd.changes[vcd.names.at(token.substr(1))].emplace_back(time, token[0] - '0');
        }
    }
    return vcd;
}

// Reads 8N1 bytes back from the levels of a TX line, sampling each bit in its middle.
std::vector<int> decode_uart(const std::vector<std::pair<uint64_t, int>>& line, double bit_ns) {
    // The last change at or before t decides the level. Before the first change the line counts as
    // idle, that is high.
    auto level_at = [&line](double t) {
        int level = 1;
        for (const auto& [time, value] : line) {
            if (static_cast<double>(time) > t) {
                break;
            }
            level = value;
        }
        return level;
    };
    std::vector<int> bytes;
    for (size_t i = 0; i < line.size(); ++i) {
        // Only a low entry can begin a byte. The edges inside a byte are skipped further down, so
        // a low found here is a start bit.
        if (line[i].second != 0) {
            continue;
        }
        const double start = static_cast<double>(line[i].first);
        if (!bytes.empty() && start < 0) {
            continue;
        }
        int value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 0 comes first on the wire. The start bit fills the first bit time, so the middle
            // of data bit 0 lies 1.5 bit times after the falling edge and that of bit 7 at 8.5.
            value |= level_at(start + (bit + 1.5) * bit_ns) << bit;
        }
        EXPECT_EQ(level_at(start + 9.5 * bit_ns), 1) << "stop bit";
        bytes.push_back(value);
        // Skip the edges inside this byte.
        while (i + 1 < line.size() &&
               static_cast<double>(line[i + 1].first) < start + 9.6 * bit_ns) {
            // The limit of 9.6 bit times lies past the stop bit's sample at 9.5 but before 10, the
            // earliest start of the next byte, so bytes sent back to back are not swallowed.
            ++i;
        }
    }
    return bytes;
}

TEST(Vcd, WrittenPinsAndSerialBitsParseBack) {
    Board board;
    DigitalOut clk(PTA26);
    Serial port(PTC4, PTC3, 115200);
    // The window opens at 100 us. The empty label makes the dump use the pin's own name, which is
    // how the line is looked up below.
    vboard::VcdRecorder vcd(board, {{PTA26, "camera_clk"}, {PTC4, ""}}, 100);
    board.advance_to(50);
    clk = 1;  // before the window: only the initial level
    board.advance_to(200);
    clk = 0;
    board.advance_to(300);
    port.putc(0xA5);
    port.putc('U');
    clk = 1;

    std::ostringstream out;
    vcd.write(out);
    const ParsedVcd parsed = parse(out.str());
    EXPECT_EQ(parsed.timescale, "1ns");
    const auto& clk_changes = parsed.changes.at("camera_clk");
    ASSERT_EQ(clk_changes.size(), 3u);
    EXPECT_EQ(clk_changes[0], (std::pair<uint64_t, int>{100000, 1})) << "initial level";
    EXPECT_EQ(clk_changes[1], (std::pair<uint64_t, int>{200000, 0}));
    // The line has long been idle at 300 us, so two bytes of 87 us follow at once and the clock
    // pin rises at 300 + 87 + 87 = 474 us.
    EXPECT_EQ(clk_changes[2], (std::pair<uint64_t, int>{474000, 1}));

    const auto& tx = parsed.changes.at("PTC4");
    EXPECT_EQ(tx.front(), (std::pair<uint64_t, int>{100000, 1}));
    EXPECT_EQ(tx[1], (std::pair<uint64_t, int>{300000, 0})) << "start bit of the first byte";
    EXPECT_EQ(decode_uart(tx, 1e9 / 115200.0), (std::vector<int>{0xA5, 'U'}));
}

TEST(Vcd, StartUpTextDecodesFromTheVeryFirstByte) {
    // A decoder that, like a logic analyser's, takes a falling edge as a start bit only after
    // the line has been high for a whole character: what it sees from power-on is the text.
    Board board;
    // Created before the port, so that the dump also holds the low level from before the
    // transmitter is enabled.
    vboard::VcdRecorder vcd(board, {{PTC4, "bt_tx"}});
    Serial port(PTC4, PTC3, 115200);
    port.printf("Initialize camera(%d)\n", 0);
    std::ostringstream out;
    vcd.write(out);
    const ParsedVcd parsed = parse(out.str());
    const auto& tx = parsed.changes.at("bt_tx");
    const double bit_ns = 1e9 / 115200.0;
    ASSERT_GE(tx.size(), 3u);
    EXPECT_EQ(tx[0], (std::pair<uint64_t, int>{0, 0})) << "low before the port exists";
    EXPECT_EQ(tx[1], (std::pair<uint64_t, int>{0, 1})) << "the transmitter idles high";
    EXPECT_EQ(tx[2].second, 0);
    EXPECT_GE(static_cast<double>(tx[2].first - tx[1].first), 10 * bit_ns)
        << "a whole idle character before the first start bit";
    // The first entry, low at time 0, would be taken for a start bit, so decoding begins at the
    // entry where the line goes high.
    const std::vector<int> bytes = decode_uart({tx.begin() + 1, tx.end()}, bit_ns);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Initialize camera(0)\n");
}

TEST(Vcd, ChangesAfterTheWindowAreDropped) {
    Board board;
    DigitalOut pin(PTB18);
    // The window ends at 10 us: the rise at 0 is inside it and the fall at 20 is not.
    vboard::VcdRecorder vcd(board, {{PTB18, "servo"}}, 0, 10);
    pin = 1;
    board.advance_to(20);
    pin = 0;
    std::ostringstream out;
    vcd.write(out);
    const ParsedVcd parsed = parse(out.str());
    // Both entries have time 0: the level when the recorder was made, then the rise in the same
    // microsecond.
    EXPECT_EQ(parsed.changes.at("servo"), (std::vector<std::pair<uint64_t, int>>{{0, 0}, {0, 1}}));
}

}  // namespace
