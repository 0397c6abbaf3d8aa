// k66frun: runs a K66F image on the emulated chip, on a board without a world (but for the
// jumper wires and analog voltages given with --jumper and --analog). What the image
// writes through semihosting goes to standard output, the characters of every UART to standard
// error (one line per UART with its pin, at the end). The exit status is the image's
// (semihosting exit), 2 for bad input, 3 when the run fails or the time runs out before the
// image exits.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>

#include "mcu/board_wiring.h"
#include "mcu/debug_command_line.h"
#include "mcu/emulated_mcu.h"
#include "vboard/board.h"

int main(int argc, char** argv) {
    CLI::App app{"k66frun: runs a K66F image (ELF) on the emulated chip without the car's world"};
    std::string elf;
    double seconds = 60.0;
    app.add_option("image", elf, "the image (ELF)")->required();
    app.add_option("--seconds", seconds, "give up after this much emulated time (default 60)")
        ->check(CLI::Range(1e-6, 36000.0));
    std::vector<std::string> jumpers;
    std::vector<std::string> analog;
    app.add_option("--jumper", jumpers, "join two chip pins on the board, e.g. PTD2=PTD3")
        ->type_name("PIN=PIN")
        ->take_all();
    app.add_option("--analog", analog,
                   "put a voltage (0..3.3 V) on an analog pin, from a time on, e.g. PTB2=1.65@0.5")
        ->type_name("PIN=VOLTS[@T]")
        ->take_all();
    const mcu::DebugCommandLine debug_line(app, "");
    mcu::BoardWiring wiring;
    std::optional<mcu::DebugOptions> debug;
    std::optional<mcu::IoTraceOptions> trace;
    try {
        app.parse(argc, argv);
        std::string error;
        if (!debug_line.resolve(&debug, &trace, &error)) {
            std::cerr << "k66frun: error: " << error << "\n";
            return 2;
        }
        for (const std::string& j : jumpers) {
            wiring.jumpers.push_back(mcu::parse_jumper(j));
        }
        for (const std::string& a : analog) {
            wiring.analog.push_back(mcu::parse_analog_level(a));
        }
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const mcu::WiringError& e) {
        std::cerr << "k66frun: error: " << e.what() << "\n";
        return 2;
    }

    vboard::Board board;
    wiring.apply(board);
    mcu::EmulatedMcu chip(board);
    std::string error;
    if (!chip.load(elf, &error)) {
        std::cerr << "k66frun: error: " << error << "\n";
        return 2;
    }
    if (trace && !chip.trace_io(*trace, &error)) {
        std::cerr << "k66frun: error: " << error << "\n";
        return 2;
    }
    if (debug && !chip.listen_for_debugger(*debug, &error)) {
        std::cerr << "k66frun: error: --gdb: " << error << "\n";
        return 2;
    }
    const mcu::Machine& m = chip.machine();
    // The board checks the condition after its events: one each millisecond.
    vboard::Event tick(board, [] {});
    tick.every(1000, 1000);
    board.boot(chip);
    const vboard::RunStop stop = board.run_until([&m] { return m.exit_status().has_value(); },
                                                 static_cast<uint64_t>(seconds * 1e6));
    std::cout << m.semihosting_output() << std::flush;
    for (const mcu::EmulatedMcu::UartStream& u : chip.uarts()) {
        std::cerr << "UART" << u.uart << " " << vboard::pin_name(u.tx) << ": " << u.bytes << "\n";
    }
    const mcu::MachineFigures& f = m.figures();
    std::cerr << "k66frun: " << static_cast<double>(board.now_us()) * 1e-6 << " s emulated, "
              << f.instructions << " instructions at " << static_cast<double>(m.core_hz()) / 1e6
              << " MHz, " << f.exceptions << " exceptions\n";
    // Every fault the core took, handled or not: a handler that recovers hides it otherwise.
    for (const mcu::FaultRecord& fault : m.faults()) {
        std::cerr << "k66frun: fault: " << fault.describe(m.image()) << "\n";
    }
    if (f.faults > m.faults().size()) {
        std::cerr << "k66frun: ... and " << f.faults - m.faults().size() << " more faults\n";
    }
    if (stop == vboard::RunStop::kFatal) {
        std::cerr << "k66frun: the run failed: " << board.fatal_message() << "\n";
        return 3;
    }
    if (!m.exit_status()) {
        std::cerr << "k66frun: the image did not exit within " << seconds << " s\n";
        return 3;
    }
    return *m.exit_status();
}
