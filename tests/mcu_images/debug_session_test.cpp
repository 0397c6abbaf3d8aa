// A debugger on the emulated chip running a bare-metal image (ftm_epwm): it waits at reset,
// stops at a breakpoint on main, steps instruction by instruction, reads registers and memory,
// stops at a write to RAM and to a register, and detaches; the run then ends as it does
// without a debugger: the same output, the same instructions and the same time.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "../mcu_debug/rsp_client.h"
#include "image_run.h"

namespace {

using mcu_images::ImageRun;
using mcu_test::Client;

struct Outcome {
    std::string uart;
    uint64_t instructions = 0;
    uint64_t exceptions = 0;
    mcu::Picos end = 0;
};

Outcome outcome_of(ImageRun& run) {
    Outcome o;
    for (const auto& u : run.chip().uarts()) {
        o.uart += u.bytes;
    }
    o.instructions = run.chip().machine().figures().instructions;
    o.exceptions = run.chip().machine().figures().exceptions;
    o.end = run.chip().machine().now();
    return o;
}

uint32_t pc_of(Client& client) {
    const std::optional<uint64_t> pc = mcu::rsp::parse_le_hex(client.request("pf"));
    return pc ? static_cast<uint32_t>(*pc) : 0;
}

TEST(DebugSession, BreakStepWatchAndDetachLeaveTheRunAsItWas) {
    Outcome plain;
    {
        ImageRun run("ftm_epwm");
        ASSERT_TRUE(run.run(1.0)) << run.failure();
        plain = outcome_of(run);
    }
    ImageRun run("ftm_epwm");
    const std::optional<uint32_t> main_symbol = run.chip().machine().image()->address_of("main");
    ASSERT_TRUE(main_symbol);
    const uint32_t main_address = *main_symbol & ~1u;
    char at_main[32];
    std::snprintf(at_main, sizeof at_main, "0,%x,2", main_address);
    std::string error;
    ASSERT_TRUE(run.chip().listen_for_debugger(mcu::DebugOptions{"127.0.0.1", 0, true}, &error))
        << error;
    // The port the session took: the server says it on standard error; the test asks it.
    const uint16_t port = run.chip().debug_port();
    bool exited = false;
    std::thread chip([&] { exited = run.run(1.0); });

    Client client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.request("?"), "T05thread:1;");  // waiting at reset
    EXPECT_EQ(pc_of(client), run.chip().machine().read_word(4) & ~1u);
    EXPECT_EQ(client.request(std::string("Z") + at_main), "OK");
    client.send_raw(mcu::rsp::frame("c"));
    EXPECT_EQ(client.reply(), "T05thread:1;");
    EXPECT_EQ(pc_of(client), main_address);
    // Steps of one instruction each (main begins with two 16-bit instructions).
    client.send_raw(mcu::rsp::frame("s"));
    EXPECT_EQ(client.reply(), "T05thread:1;");
    EXPECT_EQ(pc_of(client), main_address + 2);
    client.send_raw(mcu::rsp::frame("vCont;s:1"));
    EXPECT_EQ(client.reply(), "T05thread:1;");
    EXPECT_EQ(pc_of(client), main_address + 4);
    // The stack the core uses, read through memory, and the core's registers through the SCS.
    EXPECT_EQ(client.request("me000ed00,4"), "41c20f41");  // CPUID
    EXPECT_EQ(client.request(std::string("z") + at_main), "OK");
    // A write watchpoint on the interrupt's counter in RAM, then one on the FTM's status and
    // control register (the handler clears TOF there): each stops after the write.
    const std::optional<uint32_t> periods = run.chip().machine().image()->address_of("periods");
    ASSERT_TRUE(periods);
    char on_periods[32];
    std::snprintf(on_periods, sizeof on_periods, "2,%x,4", *periods);
    EXPECT_EQ(client.request(std::string("Z") + on_periods), "OK");
    client.send_raw(mcu::rsp::frame("c"));
    char watch_reply[64];
    std::snprintf(watch_reply, sizeof watch_reply, "T05watch:%x;thread:1;", *periods);
    EXPECT_EQ(client.reply(), watch_reply);
    char read_periods[32];
    std::snprintf(read_periods, sizeof read_periods, "m%x,4", *periods);
    EXPECT_EQ(client.request(read_periods), "01000000");
    EXPECT_EQ(client.request(std::string("z") + on_periods), "OK");
    EXPECT_EQ(client.request("Z2,40038000,4"), "OK");
    client.send_raw(mcu::rsp::frame("c"));
    EXPECT_EQ(client.reply(), "T05watch:40038000;thread:1;");
    EXPECT_EQ(client.request("z2,40038000,4"), "OK");
    EXPECT_EQ(client.request("qRcmd," + mcu::rsp::to_hex("time")).substr(0, 1), "O");
    EXPECT_EQ(client.reply(), "OK");
    EXPECT_EQ(client.request("D"), "OK");
    chip.join();
    EXPECT_TRUE(exited) << run.failure();

    const Outcome debugged = outcome_of(run);
    EXPECT_EQ(debugged.uart, plain.uart);
    EXPECT_EQ(debugged.instructions, plain.instructions);
    EXPECT_EQ(debugged.exceptions, plain.exceptions);
    EXPECT_EQ(debugged.end, plain.end);
}

}  // namespace
