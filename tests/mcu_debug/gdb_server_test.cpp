// The debug server over a real socket, with a small target of registers and memory and a
// client that speaks the protocol as the debugger does: a session of queries, registers,
// memory, break- and watchpoints and a resume that returns with the stop; NAKs; monitor
// commands; Ctrl-C while running; a client that goes away; the run's end; a port in use.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

#include "mcu/gdb_server.h"
#include "rsp_client.h"

namespace {

using mcu::GdbServer;
using mcu::StopReason;
using mcu_test::Client;

// Stands in for the chip and records what the server asks of it. The server's thread works on
// these fields without a lock; the tests set them before serve() and look at them only after the
// reply to the request that changed them.
class FakeTarget final : public mcu::DebugTarget {
public:
    uint64_t regs[mcu::rsp::kRegisterCount] = {};
    std::map<uint32_t, uint8_t> memory;  // what is there; anything else cannot be read
    std::vector<std::string> points;
    int resets = 0;

    // Does not check n, which must be below kRegisterCount. It never fails, so the E01 for p99 has
    // to come from the server.
    bool read_register(unsigned n, uint64_t* value) override {
        *value = regs[n];
        return true;
    }
    bool write_register(unsigned n, uint64_t value) override {
        regs[n] = value;
        return true;
    }
    bool read_memory(uint32_t address, uint8_t* bytes, uint32_t size) override {
        // One missing byte fails the whole read, though the bytes before it have been copied by
        // then.
        for (uint32_t i = 0; i < size; ++i) {
            const auto it = memory.find(address + i);
            if (it == memory.end()) {
                return false;
            }
            bytes[i] = it->second;
        }
        return true;
    }
    // Writing creates the bytes that were not there, so they can be read from then on.
    bool write_memory(uint32_t address, const uint8_t* bytes, uint32_t size) override {
        for (uint32_t i = 0; i < size; ++i) {
            memory[address + i] = bytes[i];
        }
        return true;
    }
    bool set_point(mcu::rsp::Command::Point point, uint32_t address, uint32_t length,
                   bool on) override {
        // Logs sign, kind, address and length in decimal: Z0,4d2,2 gives "+0@1234/2", as 0x4d2 is
        // 1234.
        points.push_back(std::string(on ? "+" : "-") + std::to_string(static_cast<int>(point)) +
                         "@" + std::to_string(address) + "/" + std::to_string(length));
        return true;
    }
    bool flash_erase(uint32_t, uint32_t) override { return true; }
    bool flash_write(uint32_t address, const uint8_t* bytes, uint32_t size) override {
        return write_memory(address, bytes, size);
    }
    bool flash_done() override { return true; }
    void reset() override { ++resets; }
    std::optional<std::string> monitor(const std::string& command) override {
        if (command == "time") {
            return std::string("1.500000 s\n");
        }
        // No value means an unknown command, which the server has to put into words for the
        // client.
        return std::nullopt;
    }
    std::vector<mcu::rsp::MapRegion> memory_regions() const override {
        return {{0, 0x1000, true, 0x400}, {0x20000000u, 0x1000, false, 0}};
    }
};

class GdbServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // port() then tells which.
        ASSERT_TRUE(server.listen("127.0.0.1", 0, &error)) << error;
        ASSERT_NE(server.port(), 0);
    }
    // Serves in a thread of its own, as the machine's halted core would.
    void serve(const StopReason& why) {
        // The reason is captured by value, since callers pass temporaries that are gone before the
        // thread reads them. The thread writes resume, so read it only after join().
        thread = std::thread([this, why] { resume = server.serve(target, why); });
    }
    void join() {
        // A test may have joined already when TearDown() does it again. Each serve() needs a
        // join() before the next, because assigning to a std::thread that is still joinable ends
        // the program.
        if (thread.joinable()) {
            thread.join();
        }
    }
    void TearDown() override { join(); }

    GdbServer server;
    FakeTarget target;
    std::thread thread;
    // Starts as a value that no test expects, so a serve() that has not returned cannot pass for a
    // continue or a detach.
    GdbServer::Resume resume = GdbServer::Resume::kKilled;
};

TEST_F(GdbServerTest, ASessionReadsAndWritesTheTargetAndResumeWaitsForTheStop) {
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    // The listening socket completes the client's connect by itself, which is why one thread can
    // connect first and accept after.
    ASSERT_TRUE(server.accept_client(true));
    target.regs[15] = 0x4d2;
    target.regs[17] = 0x4004000000000000ull;  // d0 = 2.5
    target.memory = {{0x20000000u, 0x11}, {0x20000001u, 0x22}};
    serve(StopReason{});

    const std::string supported = client.request("qSupported:swbreak+;hwbreak+");
    EXPECT_NE(supported.find("PacketSize=1000"), std::string::npos) << supported;
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos);
    EXPECT_NE(supported.find("qXfer:memory-map:read+"), std::string::npos);
    // The target description in two parts.
    const std::string first = client.request("qXfer:features:read:target.xml:0,100");
    // 'm' says that more follows and 'l' that this is the last part. The second request starts at
    // 0x100, where the first ended.
    ASSERT_EQ(first[0], 'm');
    const std::string rest = client.request("qXfer:features:read:target.xml:100,ffb");
    ASSERT_EQ(rest[0], 'l');
    EXPECT_EQ(first.substr(1) + rest.substr(1), mcu::rsp::target_description());
    EXPECT_NE(client.request("qXfer:memory-map:read::0,ffb").find("type=\"flash\""),
              std::string::npos);
    EXPECT_EQ(client.request("?"), "T05thread:1;");

    const std::string g = client.request("g");
    // Two hex digits a byte: 17 words, 16 doubles, one more word and six more make 224 bytes, so
    // 448 digits.
    EXPECT_EQ(g.size(), 2u * (17 * 4 + 16 * 8 + 4 + 6 * 4));
    // A word takes 8 digits, so register 15 starts at digit 120. Bytes go lowest first: 0x4d2 is
    // sent as d2 04 00 00.
    EXPECT_EQ(g.substr(15 * 8, 8), "d2040000");
    EXPECT_EQ(client.request("pf"), "d2040000");
    // Register numbers are hexadecimal: 0x11 is 17, the d0 set above, again lowest byte first.
    EXPECT_EQ(client.request("p11"), "0000000000000440");
    EXPECT_EQ(client.request("p99"), "E01");
    EXPECT_EQ(client.request("P0=78563412"), "OK");
    EXPECT_EQ(target.regs[0], 0x12345678u);

    EXPECT_EQ(client.request("m20000000,2"), "1122");
    EXPECT_EQ(client.request("m30000000,4"), "E01");
    EXPECT_EQ(client.request("M20000002,2:3344"), "OK");
    EXPECT_EQ(client.request("m20000000,4"), "11223344");
    EXPECT_EQ(client.request("m2000000"), "E01");  // malformed
    EXPECT_EQ(client.request("qTStatus"), "");     // not taken

    // Z sets and z clears; the digit is the kind, 0 for a software breakpoint and 2 for a write
    // watchpoint.
    EXPECT_EQ(client.request("Z0,4d2,2"), "OK");
    EXPECT_EQ(client.request("Z2,20000000,4"), "OK");
    EXPECT_EQ(client.request("z0,4d2,2"), "OK");
    EXPECT_EQ(target.points,
              (std::vector<std::string>{"+0@1234/2", "+2@536870912/4", "-0@1234/2"}));

    // Continue: serve() returns, and the client hears nothing until the core stops again.
    client.send_raw(mcu::rsp::frame("c"));
    join();
    EXPECT_EQ(resume, GdbServer::Resume::kContinue);
    StopReason watch;
    watch.kind = StopReason::kWatchpoint;
    watch.address = 0x20000000u;
    // Serving again after a resume reports the stop unasked, so the client only reads.
    serve(watch);
    EXPECT_EQ(client.reply(), "T05watch:20000000;thread:1;");
    client.send_raw(mcu::rsp::frame("vCont;s:1"));
    join();
    EXPECT_EQ(resume, GdbServer::Resume::kStep);
    serve(StopReason{});
    EXPECT_EQ(client.reply(), "T05thread:1;");
    EXPECT_EQ(client.request("D"), "OK");
    join();
    EXPECT_EQ(resume, GdbServer::Resume::kDetached);
    EXPECT_FALSE(server.attached());
}

TEST_F(GdbServerTest, BadPacketsAreRefusedAndMonitorCommandsAnswered) {
    Client client(server.port());
    ASSERT_TRUE(server.accept_client(true));
    serve(StopReason{});
    // The checksum of "g" is 0x67, so 00 is wrong. next() is used below because reply() would skip
    // the NAK.
    client.send_raw("$g#00");
    EXPECT_EQ(client.next().kind, mcu::rsp::Input::kNak);
    // A monitor command's text comes as an O packet in hex, and its OK as a packet of its own that
    // must be read too.
    EXPECT_EQ(client.request("qRcmd," + mcu::rsp::to_hex("help")),
              "O" + mcu::rsp::to_hex("monitor reset   reset the chip (as its reset pin would)\n"
                                     "monitor time    the simulated time\n"
                                     "monitor help    this text\n"));
    EXPECT_EQ(client.reply(), "OK");
    EXPECT_EQ(client.request("qRcmd," + mcu::rsp::to_hex("time")),
              "O" + mcu::rsp::to_hex("1.500000 s\n"));
    EXPECT_EQ(client.reply(), "OK");
    // Drops the text packet, so that the next reply is the OK.
    client.request("qRcmd," + mcu::rsp::to_hex("reset"));
    EXPECT_EQ(client.reply(), "OK");
    EXPECT_EQ(target.resets, 1);
    EXPECT_NE(client.request("qRcmd," + mcu::rsp::to_hex("fly")).find(mcu::rsp::to_hex("unknown")),
              std::string::npos);
    EXPECT_EQ(client.reply(), "OK");
    // A client that goes away while the core is halted is a detach.
    client.close();
    join();
    EXPECT_EQ(resume, GdbServer::Resume::kDetached);
    EXPECT_FALSE(server.attached());
}

TEST_F(GdbServerTest, CtrlCWhileRunningAndTheRunsEnd) {
    Client client(server.port());
    ASSERT_TRUE(server.accept_client(true));
    serve(StopReason{});
    client.send_raw(mcu::rsp::frame("c"));
    join();
    ASSERT_EQ(resume, GdbServer::Resume::kContinue);
    EXPECT_FALSE(server.interrupted());
    // The interrupt is a bare 0x03 byte, with no packet around it. No serve() is running, so
    // interrupted() has to find it.
    client.send_raw("\x03");
    bool interrupted = false;
    // The byte may take a moment to arrive: up to 1000 polls, 1 ms apart.
    for (int i = 0; i < 1000 && !interrupted; ++i) {
        interrupted = server.interrupted();
        if (!interrupted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(interrupted);
    StopReason stop;
    // Signal 2 is SIGINT, reported as T02.
    stop.signal = 2;
    serve(stop);
    EXPECT_EQ(client.reply(), "T02thread:1;");
    client.send_raw(mcu::rsp::frame("c"));
    join();
    StopReason end;
    end.kind = StopReason::kEnded;
    end.signal = 6;
    end.message = "the firmware stopped with a fatal error: hard fault";
    // Called with no serve() running: the message goes out as console text, then X06 says that the
    // program ended by signal 6, and the client is let go.
    server.finish(end);
    EXPECT_EQ(client.reply(), "O" + mcu::rsp::to_hex(end.message + "\n"));
    EXPECT_EQ(client.reply(), "X06");
    EXPECT_FALSE(server.attached());
}

TEST_F(GdbServerTest, APortInUseAndAHostThatIsNoAddressAreSaid) {
    GdbServer second;
    std::string error;
    // The fixture's server still listens on this port.
    EXPECT_FALSE(second.listen("127.0.0.1", server.port(), &error));
    EXPECT_NE(error.find("is in use"), std::string::npos) << error;
    EXPECT_FALSE(second.listen("no.such.host", 0, &error));
    EXPECT_NE(error.find("not an IPv4 address"), std::string::npos) << error;
    // No client yet: a poll takes none.
    EXPECT_FALSE(server.accept_client(false));
}

}  // namespace
