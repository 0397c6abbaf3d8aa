// The debugger's and the register trace's options as carsim and k66frun read them: what each
// combination gives, and the combinations that are refused with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcu/debug_command_line.h"

namespace {

// What one command line came to: an optional stays empty if its option was not given, and error
// holds the reason when ok is false.
struct Parsed {
    bool ok = false;
    std::optional<mcu::DebugOptions> debugger;
    std::optional<mcu::IoTraceOptions> trace;
    std::string error;
};

// The options must be registered on app before it parses, and resolve() reads them afterwards.
// What CLI11 itself rejects is thrown out of here, so the refusals tested below are those of
// resolve().
Parsed parse(std::vector<std::string> args) {
    CLI::App app;
    const mcu::DebugCommandLine line(app, "");
    // CLI11 takes argv[0] as the program's name. It goes in before the pointers are collected,
    // because inserting can move the strings they point to.
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    app.parse(static_cast<int>(argv.size()), argv.data());
    Parsed p;
    p.ok = line.resolve(&p.debugger, &p.trace, &p.error);
    return p;
}

TEST(DebugCommandLine, GivesTheServerAndTheTraceAskedFor) {
    Parsed p = parse({});
    EXPECT_TRUE(p.ok);
    EXPECT_FALSE(p.debugger);
    EXPECT_FALSE(p.trace);

    p = parse({"--gdb", "3333"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.debugger->port, 3333);
    EXPECT_EQ(p.debugger->host, "127.0.0.1");
    EXPECT_TRUE(p.debugger->wait);

    // A host before the colon replaces the default loopback address.
    p = parse({"--gdb", "0.0.0.0:0", "--gdb-no-wait"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.debugger->host, "0.0.0.0");
    EXPECT_FALSE(p.debugger->wait);

    // --trace-io takes two values, the list and the file. The window is given in seconds: 0.5 s is
    // 500000000000 ps.
    p = parse({"--trace-io", "UART1,PIT", "t.txt", "--trace-io-window", "0.5:2"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.trace->peripherals.size(), 2u);
    EXPECT_EQ(p.trace->file, "t.txt");
    EXPECT_EQ(p.trace->from, mcu::Picos{500000000000});
    EXPECT_FALSE(p.debugger);
}

TEST(DebugCommandLine, RefusesWhatDoesNotGoTogetherOrDoesNotParse) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // 99999 is above 65535, the highest port; the list 'UART1,' ends in an empty name; the window
    // 2:1 ends before it starts.
    const Case cases[] = {
        {{"--gdb-no-wait"}, "--gdb-no-wait needs --gdb [HOST:]PORT"},
        {{"--trace-io-window", "1:2"}, "--trace-io-window needs --trace-io LIST FILE"},
        {{"--gdb", "99999"}, "--gdb: '99999'"},
        {{"--trace-io", "UART1,", "t.txt"}, "--trace-io: 'UART1,'"},
        {{"--trace-io", "all", "t.txt", "--trace-io-window", "2:1"}, "--trace-io-window: '2:1'"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        // rfind() from position 0 matches only at the start, so the message may go on after the
        // expected text.
        EXPECT_EQ(p.error.rfind(c.error, 0), 0u) << p.error;
    }
}

}  // namespace
