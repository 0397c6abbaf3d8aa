/*
 * Ties a board to an emulated machine and its chip: run times, pin levels and serial bytes go in,
 * and a failed or killed run goes back through processor_failed(). The I/O trace and the debugger
 * session are optional and kept only if their set-up succeeds, so a null debug_ means the run goes
 * on without a debugger.
 */
#include "mcu/emulated_mcu.h"

#include <cstdio>

namespace mcu {

EmulatedMcu::EmulatedMcu(vboard::Board& board, MachineOptions options)
    : board_(board), machine_(board, options), chip_(machine_) {
    machine_.attach(chip_);
}

EmulatedMcu::~EmulatedMcu() {
    // Still set only if no failure or kill ended the session in run_to(), which resets it there.
    if (debug_) {
        const std::optional<int> status = machine_.exit_status();
        char text[64];
        // now() counts picoseconds: 2,500,000,000,000 prints as 2.500000 s.
        std::snprintf(text, sizeof text, "the run ended at %.6f s",
                      static_cast<double>(machine_.now()) * 1e-12);
        debug_->finish(true, status.value_or(0), text);
    }
}

bool EmulatedMcu::load(const std::string& elf_path, std::string* error) {
    const std::optional<ElfImage> image = ElfImage::load(elf_path, error);
    return image && machine_.load(*image, error);
}

bool EmulatedMcu::trace_io(const IoTraceOptions& options, std::string* error) {
    trace_ = std::make_unique<IoTrace>();
    if (!trace_->open(options, error)) {
        trace_.reset();
        return false;
    }
    // The machine gets a plain pointer, and only once the trace is open; trace_ keeps the
    // ownership.
    machine_.set_io_trace(trace_.get());
    return true;
}

bool EmulatedMcu::listen_for_debugger(const DebugOptions& options, std::string* error) {
    debug_ = std::make_unique<DebugSession>(machine_);
    if (!debug_->listen(options, error)) {
        debug_.reset();
        return false;
    }
    return true;
}

void EmulatedMcu::run_to(uint64_t t_us) {
    const Picos t = t_us * kPicosPerUs;
    if (debug_ && !debug_->before_run(t)) {
        debug_.reset();
        board_.processor_failed("emulated K66F: the debugger killed the target");
        return;
    }
    // A debugger stop can end run_until() before t, so after each halt the loop runs again towards
    // the same t.
    for (;;) {
        if (!machine_.run_until(t)) {
            if (debug_) {
                debug_->finish(false, 0, machine_.failure());
                debug_.reset();
            }
            board_.processor_failed("emulated K66F: " + machine_.failure());
            return;
        }
        const std::optional<Machine::DebugStop> stop = machine_.take_debug_stop();
        if (!stop || !debug_) {
            return;
        }
        StopReason why;
        why.kind = stop->watch ? StopReason::kWatchpoint : StopReason::kBreakpoint;
        why.address = stop->address;
        why.watch = stop->write ? rsp::Command::Point::kWrite : rsp::Command::Point::kRead;
        if (!debug_->halt(why)) {
            debug_.reset();
            board_.processor_failed("emulated K66F: the debugger killed the target");
            return;
        }
    }
}

void EmulatedMcu::input_changed(PinName pin, int level) {
    // The chip takes the new level before the machine is told that inputs changed.
    chip_.pin_changed(pin, level);
    machine_.inputs_changed();
}

void EmulatedMcu::serial_input(PinName rx, uint8_t value) {
    chip_.serial_receive(rx, value);
    machine_.inputs_changed();
}

void EmulatedMcu::reset() {
    machine_.reset();
}

}  // namespace mcu
