// The run's files: written from the result alone, in their order, the UART log escaped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "carsim/outputs.h"

namespace {

// Fills a RunResult by hand, lets carsim::write_outputs put it on disk and reads the files back
// byte for byte, so no simulation has to run. The fixture clears its directory before and after
// each test and loads the built-in track that write_outputs takes. Folders matter here: one test
// calls prepare_outputs first, the other leaves it out so that opening a file fails.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Outputs : public testing::Test {
protected:
    std::string dir = testing::TempDir() + "carsim_outputs_test";
    sim::Track track;
    void SetUp() override {
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(sim::builtin_track("default", &track));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(Outputs, VcdAndUartLogComeFromTheResultAndTheFilesAreListedInOrder) {
    carsim::RunConfig c;
    c.out_dir = dir + "/out";
    c.csv = true;
    c.pictures = false;
    c.vcd_path = dir + "/vcd/pins.vcd";
    c.image.uart_log = dir + "/uart.txt";
    carsim::prepare_outputs(c);
    carsim::RunResult r;
    r.vcd_text = "$timescale 1ns $end\n#0\n";
    r.tx_bytes = {0x55, 0x0a};
    r.image = carsim::ImageFigures{};
    // The explicit length 7 counts g, o, newline, tab, 0x01, backslash and 0x7f. UART1 stands
    // before UART0 to show that the log keeps the vector's order, and the empty text still gets
    // its line.
    r.image->uarts = {{1, "PTC4", std::string("go\n\t\x01\\\x7f", 7)}, {0, "PTB17", ""}};

    const std::vector<std::string> files =
        carsim::write_outputs(c, track, sim::CarDescription{}, r);
    // The UART log is written as well, but the returned list leaves it out.
    EXPECT_EQ(files, (std::vector<std::string>{c.vcd_path, c.out_dir + "/cycles.csv",
                                               c.out_dir + "/bt_tx.bin"}));
    EXPECT_EQ(read(c.vcd_path), *r.vcd_text);
    EXPECT_EQ(read(c.out_dir + "/bt_tx.bin"), "\x55\x0a");
    EXPECT_EQ(read(c.image.uart_log), "UART1 PTC4: go\\n\\t\\x01\\\\\\x7f\nUART0 PTB17: \n");
}

TEST_F(Outputs, AFileThatCannotBeWrittenIsNamed) {
    carsim::RunConfig c;
    c.pictures = false;
    c.vcd_path = dir + "/missing/folder/pins.vcd";
    carsim::RunResult r;
    r.vcd_text = "x";
    try {
        carsim::write_outputs(c, track, sim::CarDescription{}, r);
        FAIL() << "written";
    } catch (const carsim::InputError& e) {
        EXPECT_EQ(std::string(e.what()), "--vcd: cannot open " + c.vcd_path + " for writing");
    }
    // Cleared so that the bad VCD path cannot be what throws below.
    c.vcd_path.clear();
    c.image.uart_log = dir + "/missing/uart.txt";
    r.image = carsim::ImageFigures{};
    EXPECT_THROW(carsim::write_outputs(c, track, sim::CarDescription{}, r), carsim::InputError);
}

}  // namespace
