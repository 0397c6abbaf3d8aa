// The debug server's protocol: bytes framed into packets as a client sends them (split
// anywhere), bad packets refused with why, every command the server takes decoded, and the
// replies and documents it sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mcu/rsp.h"

namespace {

using mcu::rsp::Command;
using mcu::rsp::Input;

// Builds a packet around the payload exactly as given, without escaping or compressing it, so a
// test can put its own escape sequences and run lengths on the wire under a correct checksum. The
// sum covers only the bytes between '$' and '#'; "g" is 0x67 and comes out as "$g#67".
std::string packet(const std::string& payload) {
    unsigned sum = 0;
    for (const char c : payload) {
        sum += static_cast<unsigned char>(c);
    }
    char tail[4];
    // The buffer holds '#', two digits and the terminating NUL. The mask takes the sum modulo 256;
    // without it a sum of 0x19a would print three digits and be cut to "#19".
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFFu);
    return "$" + payload + tail;
}

// The framer carries a half-received packet from one call to the next, so a test that feeds in
// pieces must pass the same framer each time. The length goes along with the pointer, so NUL bytes
// get through.
std::vector<Input> feed(mcu::rsp::Framer& f, const std::string& bytes) {
    return f.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(RspFraming, PacketsAcknowledgementsAndInterruptsComeOutInOrder) {
    mcu::rsp::Framer f;
    // The '+' that ends the qSupported payload lies inside a packet and must stay payload, while
    // the one at the front is an acknowledgement. Likewise 0x03 is an interrupt only because it
    // stands between packets.
    const std::string bytes = "+" + packet("qSupported:swbreak+") + "-\x03" + packet("g");
    const std::vector<Input> in = feed(f, bytes);
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(in[0].kind, Input::kAck);
    EXPECT_EQ(in[1].kind, Input::kPacket);
    EXPECT_EQ(in[1].payload, "qSupported:swbreak+");
    EXPECT_EQ(in[2].kind, Input::kNak);
    EXPECT_EQ(in[3].kind, Input::kInterrupt);
    EXPECT_EQ(in[4].payload, "g");

    // The same bytes one at a time give the same.
    mcu::rsp::Framer g;
    std::vector<Input> one_by_one;
    for (const char c : bytes) {
        // A call that does not complete anything gives an empty vector, so the inputs are gathered
        // over all the calls before they are compared.
        for (Input& i : feed(g, std::string(1, c))) {
            one_by_one.push_back(std::move(i));
        }
    }
    ASSERT_EQ(one_by_one.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(one_by_one[i].kind, in[i].kind);
        EXPECT_EQ(one_by_one[i].payload, in[i].payload);
    }
}

TEST(RspFraming, EscapesAndRunLengthsAreDecoded) {
    mcu::rsp::Framer f;
    // "}]" is '}' escaped, "}\x03" '#', and "0* " is '0' and three more.
    const std::vector<Input> in = feed(f, packet("X0,2:}]}\x03") + packet("0* "));
    ASSERT_EQ(in.size(), 2u);
    // An escaped byte is sent XORed with 0x20: ']' is 0x5d and gives 0x7d, '}', and 0x03 gives
    // 0x23, '#'. The result must not be scanned again, or the decoded '}' would start another
    // escape.
    EXPECT_EQ(in[0].payload, "X0,2:}#");
    // The character after '*' is the repeat count plus 29: a space is 32, so three more zeros
    // follow the first.
    EXPECT_EQ(in[1].payload, "0000");
}

// Cases made with packet() have a correct checksum, so the refusal can come only from the encoding
// or the length. A count of 0x1f means 31 - 29 = 2 repeats, below the least of three. Each "*~"
// takes two bytes on the wire and adds 126 - 29 = 97, so the limit has to hold for the expanded
// payload too.
TEST(RspFraming, BadPacketsAreRefusedWithWhy) {
    const struct {
        const char* what;
        std::string bytes;
        // A part of the message to look for, not its whole text.
        const char* error;
    } cases[] = {
        {"wrong checksum", "$g#00", "bad checksum 00"},
        {"checksum not hex", "$g#zz", "not two hex digits"},
        {"escape at the end", packet("m0,4}"), "escape"},
        {"repeat with nothing before", packet("*!"), "repeat"},
        {"repeat count too small", packet("0*\x1f"), "repeat"},
        {"too long", packet(std::string(mcu::rsp::kMaxPacket + 1, 'a')), "longer than"},
        {"too long once expanded",
         packet("a" + std::string(200, 'a') +
                "*~*~*~*~*~*~*~*~*~*~*~*~"
                "*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~"
                "*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~*~"),
         "longer than"},
        {"a packet inside a packet", "$m0,4$g#67", "before the one before it ended"},
    };
    for (const auto& c : cases) {
        // A new framer for each case, so that what one bad packet leaves behind cannot affect the
        // next.
        mcu::rsp::Framer f;
        const std::vector<Input> in = feed(f, c.bytes);
        ASSERT_FALSE(in.empty()) << c.what;
        // Only the first input is judged, since the bytes after the refused part may produce more.
        EXPECT_EQ(in[0].kind, Input::kBadPacket) << c.what;
        EXPECT_NE(in[0].error.find(c.error), std::string::npos) << c.what << ": " << in[0].error;
    }
    // The framer goes on with the next packet after a bad one.
    mcu::rsp::Framer f;
    const std::vector<Input> in = feed(f, "$g#00" + packet("?"));
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[1].kind, Input::kPacket);
    EXPECT_EQ(in[1].payload, "?");
}

TEST(RspFraming, FramedPayloadsReadBackAsThemselves) {
    EXPECT_EQ(mcu::rsp::frame("OK"), "$OK#9a");
    // The explicit length keeps the NUL and the 'f' after it, which a plain C string would lose.
    // The text mixes the characters that have a meaning in framing with ordinary ones.
    const std::string awkward = std::string("a$b#c}d*e\x03\0f", 12);
    const std::string bytes = mcu::rsp::frame(awkward);
    // The search starts after the packet's own '$'. One left raw in the payload would be taken for
    // the start of another packet.
    EXPECT_EQ(bytes.find('$', 1), std::string::npos);
    mcu::rsp::Framer f;
    const std::vector<Input> in = feed(f, bytes);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].kind, Input::kPacket);
    EXPECT_EQ(in[0].payload, awkward);
}

TEST(RspHex, NumbersAndBytesInBothDirections) {
    EXPECT_EQ(mcu::rsp::parse_hex("1fff0000"), 0x1fff0000u);
    EXPECT_EQ(mcu::rsp::parse_hex("DeadBeef"), 0xdeadbeefu);
    EXPECT_FALSE(mcu::rsp::parse_hex(""));
    EXPECT_FALSE(mcu::rsp::parse_hex("0x10"));
    EXPECT_FALSE(mcu::rsp::parse_hex("-1"));
    // The second argument limits the digits: nine are refused where eight are allowed, rather than
    // the top one being dropped.
    EXPECT_FALSE(mcu::rsp::parse_hex("123456789", 8));
    // Values travel least significant byte first, as they lie in the target's memory, unlike the
    // addresses and lengths that parse_hex reads.
    EXPECT_EQ(mcu::rsp::le_hex(0x12345678u, 4), "78563412");
    EXPECT_EQ(mcu::rsp::parse_le_hex("78563412"), 0x12345678u);
    EXPECT_EQ(mcu::rsp::parse_le_hex("785634"), 0x345678u);
    EXPECT_FALSE(mcu::rsp::parse_le_hex("7856341200000000ff"));  // more than 8 bytes
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(mcu::rsp::from_hex("00ff7A", &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xff, 0x7a}));
    EXPECT_FALSE(mcu::rsp::from_hex("abc", &bytes));
    EXPECT_FALSE(mcu::rsp::from_hex("zz", &bytes));
    EXPECT_EQ(mcu::rsp::to_hex("reset"), "7265736574");
}

TEST(RspCommands, EachCommandTheServerTakesIsDecoded) {
    const Command m = mcu::rsp::parse_command("m1fff0010,40");
    EXPECT_EQ(m.kind, Command::kReadMemory);
    EXPECT_EQ(m.address, 0x1fff0010u);
    EXPECT_EQ(m.length, 0x40u);

    const Command big_m = mcu::rsp::parse_command("M20000000,4:01020304");
    EXPECT_EQ(big_m.kind, Command::kWriteMemory);
    EXPECT_EQ(big_m.data, (std::vector<uint8_t>{1, 2, 3, 4}));

    // The payload is given as it is after the framer has removed the escapes, so '#' and '}' stand
    // raw. The 15 bytes are a 12-byte header and three of data, the first of them NUL.
    const Command x = mcu::rsp::parse_command(std::string("X20000000,3:\x00#}", 15));
    EXPECT_EQ(x.kind, Command::kWriteMemory);
    EXPECT_EQ(x.data, (std::vector<uint8_t>{0x00, '#', '}'}));

    const Command p = mcu::rsp::parse_command("P10=00000001");
    EXPECT_EQ(p.kind, Command::kWriteRegister);
    // Register numbers are hexadecimal: "10" is register 16, xpsr in the target description.
    EXPECT_EQ(p.reg, 0x10u);
    EXPECT_EQ(p.data.size(), 4u);

    const Command c = mcu::rsp::parse_command("c4d2");
    EXPECT_EQ(c.kind, Command::kContinue);
    EXPECT_EQ(c.resume_at, 0x4d2u);
    // Without an address there is no value, which differs from resuming at address 0.
    EXPECT_FALSE(mcu::rsp::parse_command("s").resume_at);

    const Command z = mcu::rsp::parse_command("Z2,1fff0020,4");
    EXPECT_EQ(z.kind, Command::kInsertBreakpoint);
    EXPECT_EQ(z.point, Command::Point::kWrite);
    EXPECT_EQ(z.address, 0x1fff0020u);
    EXPECT_EQ(z.length, 4u);
    // What follows the semicolon does not stop the breakpoint from being decoded.
    EXPECT_EQ(mcu::rsp::parse_command("z1,100,2;X1,0").point, Command::Point::kHardware);

    const Command vc = mcu::rsp::parse_command("vCont;s:1;c");
    EXPECT_EQ(vc.kind, Command::kVCont);
    // The step for thread 1 counts, although a continue for the rest follows it.
    EXPECT_TRUE(vc.step);
    EXPECT_FALSE(mcu::rsp::parse_command("vCont;c").step);

    const Command mon = mcu::rsp::parse_command("qRcmd,7265736574");
    EXPECT_EQ(mon.kind, Command::kMonitor);
    EXPECT_EQ(mon.text, "reset");

    const Command feat = mcu::rsp::parse_command("qXfer:features:read:target.xml:100,ffb");
    EXPECT_EQ(feat.kind, Command::kReadFeatures);
    EXPECT_EQ(feat.text, "target.xml");
    EXPECT_EQ(feat.offset, 0x100u);
    EXPECT_EQ(feat.length, 0xffbu);

    // The name between the two colons is empty here and must still be accepted.
    const Command map = mcu::rsp::parse_command("qXfer:memory-map:read::0,200");
    EXPECT_EQ(map.kind, Command::kReadMemoryMap);

    const Command erase = mcu::rsp::parse_command("vFlashErase:00001000,00002000");
    EXPECT_EQ(erase.kind, Command::kFlashErase);
    EXPECT_EQ(erase.address, 0x1000u);
    EXPECT_EQ(erase.length, 0x2000u);
    const Command write = mcu::rsp::parse_command(std::string("vFlashWrite:400:\x01\x02", 18));
    EXPECT_EQ(write.kind, Command::kFlashWrite);
    EXPECT_EQ(write.address, 0x400u);
    EXPECT_EQ(write.data, (std::vector<uint8_t>{1, 2}));

    const struct {
        const char* payload;
        Command::Kind kind;
    } plain[] = {
        {"?", Command::kHaltReason},
        {"g", Command::kReadRegisters},
        {"p21", Command::kReadRegister},
        {"D", Command::kDetach},
        {"D;1", Command::kDetach},
        {"k", Command::kKill},
        {"vCont?", Command::kVContQuery},
        {"qSupported", Command::kSupported},
        {"qAttached", Command::kAttached},
        {"qC", Command::kCurrentThread},
        {"qfThreadInfo", Command::kFirstThread},
        {"qsThreadInfo", Command::kNextThread},
        {"Hg0", Command::kSetThread},
        {"vFlashDone", Command::kFlashDone},
        {"QStartNoAckMode", Command::kStartNoAck},
        // Not taken: the empty reply.
        {"", Command::kUnknown},
        {"qTStatus", Command::kUnknown},
        {"vMustReplyEmpty", Command::kUnknown},
        {"Z5,0,2", Command::kUnknown},
        {"!", Command::kUnknown},
    };
    for (const auto& c2 : plain) {
        // An unknown command is kept apart from a malformed one: "Z5,0,2" is well formed but of a
        // type not taken, while "Zq,0,2" in the next test is an error.
        EXPECT_EQ(mcu::rsp::parse_command(c2.payload).kind, c2.kind) << c2.payload;
    }
}

TEST(RspCommands, MalformedArgumentsAreSaid) {
    const char* const cases[] = {
        "m1fff0000",                         // no length
        "mxyz,4",                            // address not hex
        "m0,100000",                         // longer than a packet holds
        "M0,4:0102",                         // shorter than it says
        "M0,2:zz00",                         // not hex
        "X0,3:ab",                           // shorter than it says
        "G123",                              // odd hex
        "P10",                               // no value
        "p",                                 // no number
        "c0x10",                             // not hex
        "Z0",                                // no address
        "Zq,0,2",                            // type not a digit
        "vCont;t",                           // an action the server does not take
        "vCont;",                            // no action
        "qRcmd,7g",                          // not hex
        "qXfer:features:read:target.xml:0",  // no length
        "vFlashErase:0",                     // no length
        "vFlashWrite:zz:ab",                 // address not hex
        "g1",                                // g takes nothing
        "m123456789,4",                      // more than 32 bits
    };
    for (const char* payload : cases) {
        const Command c = mcu::rsp::parse_command(payload);
        EXPECT_EQ(c.kind, Command::kMalformed) << payload;
        // The kind alone is not enough; the error text must give a reason as well.
        EXPECT_FALSE(c.error.empty()) << payload;
    }
}

TEST(RspDocuments, TransfersComeInPartsAndTheDocumentsSayWhatTheChipHas) {
    EXPECT_EQ(mcu::rsp::xfer_reply("abcdef", 0, 4), "mabcd");
    EXPECT_EQ(mcu::rsp::xfer_reply("abcdef", 4, 4), "lef");
    // 'm' says more is to come and 'l' that this is the last part. Offset 2 plus 4 reaches the end
    // of the six bytes exactly, so it is already the last.
    EXPECT_EQ(mcu::rsp::xfer_reply("abcdef", 2, 4), "lcdef");
    EXPECT_EQ(mcu::rsp::xfer_reply("abcdef", 6, 4), "l");
    // An offset past the end gives an empty last part, the same as one exactly at the end.
    EXPECT_EQ(mcu::rsp::xfer_reply("abcdef", 100, 4), "l");
    EXPECT_EQ(mcu::rsp::error_reply(1), "E01");
    EXPECT_EQ(mcu::rsp::console_output("hi\n"), "O68690a");

    const std::string xml = mcu::rsp::target_description();
    // Each text must appear exactly, attribute order included. The numbers leave 17 to 32 for
    // sixteen double registers, which puts fpscr at 33.
    for (const char* want :
         {"org.gnu.gdb.arm.m-profile", "name=\"pc\" bitsize=\"32\" regnum=\"15\"",
          "name=\"xpsr\" bitsize=\"32\" regnum=\"16\"", "org.gnu.gdb.arm.vfp",
          "name=\"d0\" bitsize=\"64\" regnum=\"17\"", "name=\"fpscr\" bitsize=\"32\" regnum=\"33\"",
          "name=\"msp\" bitsize=\"32\" regnum=\"34\"",
          "name=\"control\" bitsize=\"32\" regnum=\"39\""}) {
        EXPECT_NE(xml.find(want), std::string::npos) << want;
    }
    EXPECT_EQ(mcu::rsp::register_size(0), 4u);
    EXPECT_EQ(mcu::rsp::register_size(17), 8u);
    EXPECT_EQ(mcu::rsp::register_size(33), 4u);
    // Register 39, control, is the last one described, so 40 has size 0, meaning no such register.
    EXPECT_EQ(mcu::rsp::register_size(40), 0u);

    const std::string map =
        mcu::rsp::memory_map({{0, 0x200000, true, 0x1000}, {0x1fff0000u, 0x40000, false, 0}});
    // Only the flash region carries a block size, the unit it is erased in; the RAM element closes
    // without one.
    EXPECT_NE(map.find("<memory type=\"flash\" start=\"0x0\" length=\"0x200000\"><property "
                       "name=\"blocksize\">0x1000</property></memory>"),
              std::string::npos);
    EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x1fff0000\" length=\"0x40000\"/>"),
              std::string::npos);
}

}  // namespace
