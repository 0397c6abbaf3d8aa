// The emulated K66F as a firmware of the virtual board: the car's image runs instruction by
// instruction in the host build's place, on the same pins, analog sources and serial record,
// so the world and every observer work unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcu/debug_session.h"
#include "mcu/io_trace.h"
#include "mcu/k66f_chip.h"
#include "mcu/machine.h"
#include "vboard/board.h"

namespace mcu {

class EmulatedMcu final : public vboard::Firmware {
public:
    using UartStream = mcu::UartStream;

    EmulatedMcu(vboard::Board& board, MachineOptions options = {});
    // A debugger attached, when listen_for_debugger() was called, hears how the run ended.
    ~EmulatedMcu() override;

    // Loads the image (ELF with symbols). False with the reason when it cannot run on the chip.
    bool load(const std::string& elf_path, std::string* error);
    // A debug server for this run (see DebugSession). False with the reason when it cannot
    // listen.
    bool listen_for_debugger(const DebugOptions& options, std::string* error);
    // A trace of the program's register accesses (see IoTrace). False with the reason when the
    // file cannot be written.
    bool trace_io(const IoTraceOptions& options, std::string* error);
    // The port the debug server listens on (0 without one).
    uint16_t debug_port() const { return debug_ ? debug_->port() : 0; }

    // vboard::Firmware
    void run_to(uint64_t t_us) override;
    void input_changed(PinName pin, int level) override;
    void serial_input(PinName rx, uint8_t value) override;
    void reset() override;

    Machine& machine() { return machine_; }
    const Machine& machine() const { return machine_; }
    const std::vector<UartStream>& uarts() const { return machine_.uarts(); }
    // Called at every pin the chip drives, with the chip's exact time: for measurements of edge
    // timing.
    void on_drive(std::function<void(PinName, int, Picos)> listener) {
        machine_.on_drive(std::move(listener));
    }

private:
    vboard::Board& board_;
    Machine machine_;
    k66f::Chip chip_;
    std::unique_ptr<DebugSession> debug_;
    std::unique_ptr<IoTrace> trace_;
};

}  // namespace mcu
