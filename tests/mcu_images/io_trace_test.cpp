// The trace of register accesses on a bare-metal image (ftm_epwm): one line per access to the
// chosen peripherals, in time order, with the PC's function, the register's name, the value and
// the bits and named fields a write changed; a window of time keeps only what falls in it; bad
// lists and windows are said.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "image_run.h"
#include "mcu/io_trace.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(IoTrace, TheChosenPeripheralsAccessesInOrderWithNamesAndChangedBits) {
    const std::string path = ::testing::TempDir() + "ftm_trace.txt";
    mcu::IoTraceOptions options;
    std::string error;
    ASSERT_TRUE(mcu::parse_trace_list("FTM0", &options, &error)) << error;
    options.file = path;
    {
        mcu_images::ImageRun run("ftm_epwm");
        ASSERT_TRUE(run.chip().trace_io(options, &error)) << error;
        ASSERT_TRUE(run.run(1.0)) << run.failure();
    }
    const std::vector<std::string> lines = lines_of(path);
    ASSERT_GT(lines.size(), 20u);
    uint64_t last = 0;
    bool sc_write = false;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        uint64_t ns = 0;
        std::string address, where, rw, size, reg, value;
        fields >> ns >> address >> where >> rw >> size >> reg >> value;
        EXPECT_GE(ns, last) << line;
        last = ns;
        EXPECT_EQ(reg.rfind("FTM0.", 0), 0u) << line;
        EXPECT_TRUE(rw == "R" || rw == "W") << line;
        // The overflow handler clears TOF: a write to SC that changes bit 7, named.
        sc_write = sc_write || (reg == "FTM0.SC" && rw == "W" &&
                                line.find("changed 0x00000080 TOF=0") != std::string::npos);
    }
    EXPECT_TRUE(sc_write) << lines.front();

    // Only a window of it.
    ASSERT_TRUE(mcu::parse_trace_window("0.002:0.003", &options, &error)) << error;
    {
        mcu_images::ImageRun run("ftm_epwm");
        ASSERT_TRUE(run.chip().trace_io(options, &error)) << error;
        ASSERT_TRUE(run.run(1.0)) << run.failure();
    }
    const std::vector<std::string> windowed = lines_of(path);
    ASSERT_FALSE(windowed.empty());
    EXPECT_LT(windowed.size(), lines.size());
    for (const std::string& line : windowed) {
        const uint64_t ns = std::stoull(line);
        EXPECT_GE(ns, 2000000u);
        EXPECT_LE(ns, 3000000u);
    }
}

TEST(IoTrace, BadListsWindowsAndFilesAreSaid) {
    mcu::IoTraceOptions options;
    std::string error;
    for (const char* list : {"", "UART1,", ",PIT", "UART1,,PIT"}) {
        EXPECT_FALSE(mcu::parse_trace_list(list, &options, &error)) << list;
        EXPECT_NE(error.find("--trace-io"), std::string::npos);
    }
    EXPECT_TRUE(mcu::parse_trace_list("all", &options, &error));
    EXPECT_TRUE(options.peripherals.empty());
    for (const char* window : {"1", "2:1", "a:2", "-1:2", "1:nan", ":"}) {
        EXPECT_FALSE(mcu::parse_trace_window(window, &options, &error)) << window;
        EXPECT_NE(error.find("--trace-io-window"), std::string::npos);
    }
    mcu::IoTrace trace;
    options.file = "/nonexistent/dir/trace.txt";
    EXPECT_FALSE(trace.open(options, &error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
}

}  // namespace
