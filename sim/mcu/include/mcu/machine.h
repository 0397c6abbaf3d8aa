// The emulated microcontroller: a Cortex-M4F core (mcu::Cpu) with the system control space
// done by us, the chip's peripheral models, and time from the instructions executed.
//
// The machine keeps the run loop, the bus and time (machine.cpp). Time is core cycles, one per
// instruction unless configured otherwise, converted to picoseconds at the core clock in force
// (re-anchored at every clock change). A WFI sleeps to the next event of a model or of the
// world, and loops that poll a register are jumped over by whole rounds (idle_loops.cpp), so
// that the skipping changes no timing; the skipped time is counted.
//
// Exceptions are entered and left beside the NVIC (exceptions.cpp): basic or FP frame by
// CONTROL.FPCA (the FP part lazily with FPCCR.LSPEN), the alignment bit, EXC_RETURN, MSP/PSP,
// from the CPU's hooks while it runs. An exception that a store lets in is taken after that
// store's instruction.
//
// Faults are the chip's (faults.cpp): a bus error, an undefined instruction, a trap CCR asks
// for, a bad exception return go to the program's MemManage, BusFault, UsageFault or HardFault
// handler as the architecture says, and every fault is listed for the run's report. What the
// emulation cannot do ends the run with a diagnosis: an access to something the chip has but
// no model covers, a lockup: address, size, direction, the PC with its function, and a short
// backtrace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcu/chip_models.h"
#include "mcu/cpu.h"
#include "mcu/elf_image.h"
#include "mcu/faults.h"
#include "mcu/machine_figures.h"
#include "mcu/nvic.h"
#include "mcu/peripheral.h"
#include "mcu/system_control.h"
#include "vboard/board.h"

namespace mcu {

class IdleLoops;
class IoTrace;

// The characters one UART sent, with the pin it sent them on.
struct UartStream {
    int uart;
    PinName tx;
    std::string bytes;
};

struct MachineOptions {
    // Core cycles per instruction. 1 is a Cortex-M4 running from zero-wait-state memory
    // without branch or load penalties; flash wait states are not modelled.
    uint32_t cycles_per_instruction = 1;
    // Skip idle time (WFI, a loop polling an unchanged register) to the next event.
    bool skip_idle = true;
    // End the run when our platform's fatal error message appears in the image's memory. Off:
    // the image goes on as the car does after it (blinking SOS).
    bool end_at_fatal_message = true;
};

class Machine final : public ChipHost, private IoBus, private RunListener, private CoreState {
public:
    // The chip's pins are the board's: its models drive them, sample them and send on them
    // through the board's wires, at the chip's time.
    Machine(vboard::Board& board, MachineOptions options = {}, std::unique_ptr<Cpu> cpu = nullptr);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The chip's models (constructed with this machine as their host). Before load().
    void attach(ChipModels& chip);
    // Maps the chip's memory, loads the image and resets. False with the reason in `error`
    // if the image does not fit the chip or the chip refuses it.
    bool load(const ElfImage& image, std::string* error);
    // Power-on reset: every model and the core (SP and PC from the vector table at 0).
    void reset();

    // Runs until the chip's time reaches `t`, the run fails, or the core reaches a debugger's
    // breakpoint (take_debug_stop()). Returns false once failed.
    bool run_until(Picos t);
    // A debugger's breakpoint at `address` (the image untouched).
    void set_breakpoint(uint32_t address, bool on) { cpu_->set_breakpoint(address, on); }
    // A debugger's watchpoint on [address, address + length): memory or registers of the
    // models, read (`read`), written (`write`) or both.
    void set_watchpoint(const Watchpoint& w, bool on);
    // Why the last run_until() stopped for the debugger, once (it forgets it).
    struct DebugStop {
        bool watch = false;  // a watchpoint (else a breakpoint)
        uint32_t address = 0;
        bool write = false;
    };
    std::optional<DebugStop> take_debug_stop() {
        std::optional<DebugStop> stop = debug_stop_;
        debug_stop_.reset();
        return stop;
    }
    // One instruction, as a debugger steps: a pending exception that may be taken is entered
    // first and the step stops at its handler's first instruction. Time advances by the
    // instruction; the models' events due by then are done.
    void step_instruction();
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }
    // Semihosting (BKPT 0xAB): what the image wrote, and its exit status once it exited.
    const std::string& semihosting_output() const { return semihosting_output_; }
    std::optional<int> exit_status() const { return exit_status_; }
    uint32_t resets() const { return resets_; }
    // The faults of the run in order, taken, escalated or locked up (the first
    // kMaxFaultRecords; figures().faults counts them all). A reset does not clear them.
    static constexpr std::size_t kMaxFaultRecords = 1000;
    const std::vector<FaultRecord>& faults() const { return faults_; }

    const MachineFigures& figures() const { return figures_; }
    Cpu& cpu() { return *cpu_; }
    Nvic& nvic() { return nvic_; }
    SystemControl& system_control() { return scs_; }
    const ElfImage* image() const { return image_ ? &*image_ : nullptr; }
    uint64_t core_hz() const { return hz_; }
    // Calls `listener` whenever a block starts at `address` (a function's entry), before it
    // runs: for measurements of the image's own timing (arguments in R0-R3, caller in LR).
    void watch_entry(uint32_t address, std::function<void()> listener);
    // The deepest use of a stack painted with `paint` between `bottom` and `top` (bytes from
    // the top down to the first word that is not paint).
    uint32_t painted_high_water(uint32_t bottom, uint32_t top, uint32_t paint) const;
    // "pc 0x... fn+0x.., called from ..." for the current state (with `at` as the PC if given).
    std::string backtrace(std::optional<uint32_t> at = std::nullopt) const;
    // Reads a word of memory (0 if unmapped).
    uint32_t read_word(uint32_t address) const;
    // An access as a debug probe makes it: memory and every register model, the core's own
    // (NVIC, SCB, SysTick, DWT) too, with the side effects a read has on the chip.
    Access debug_read(uint32_t address, unsigned size, uint32_t& value);
    Access debug_write(uint32_t address, unsigned size, uint32_t value);
    const ChipModels* chip() const { return chip_; }
    // What each UART sent.
    const std::vector<UartStream>& uarts() const { return uarts_; }
    // Called at every pin the chip drives, with the chip's exact time (the board's clock counts
    // nanoseconds): for measurements of edge timing.
    void on_drive(std::function<void(PinName, int, Picos)> listener) {
        drive_listener_ = std::move(listener);
    }
    // Every access of the program to a register model goes to `trace` too (null: none).
    void set_io_trace(IoTrace* trace) { trace_ = trace; }
    // The world reached the chip's models besides the machine (a pin's level, a character):
    // their next events are asked again.
    void inputs_changed() { models_reached(); }

    // ---- ChipHost ---------------------------------------------------------------------------
    Picos now() const override;
    void set_irq(int irq, bool asserted) override;
    void clocks_changed() override;
    void drive_pin(PinName pin, int level) override;
    void release_pin(PinName pin, PinMode pull) override;
    int pin_level(PinName pin) const override;
    uint16_t sample_analog(PinName pin) override;
    void uart_byte(int uart, PinName tx, uint8_t value, Picos start, Picos bit_time) override;
    void fail(const std::string& message) override;
    void request_reset(const char* why) override;
    Access bus_read(uint32_t address, unsigned size, uint32_t& value) override;
    Access bus_write(uint32_t address, unsigned size, uint32_t value) override;
    void events_changed() override;

private:
    // IoBus
    uint32_t io_read(uint32_t address, unsigned size) override;
    void io_write(uint32_t address, unsigned size, uint32_t value) override;
    // RunListener
    BlockStep on_block(uint32_t address, uint32_t instructions) override;
    // on_block() with all it may have to do (an event due, an exception, a watched entry, a
    // probe, a step, a block reached backwards); on_block() itself takes the common case without
    // a call.
    [[gnu::noinline]] BlockStep on_block_in_full(uint32_t address, uint32_t instructions);
    [[gnu::noinline]] BlockStep on_backward_block(uint32_t address, uint32_t instructions);
    BlockStep charge_block(uint32_t instructions) {
        uint64_t charge = uint64_t{instructions} * options_.cycles_per_instruction;
        if (overcounted_cycles_ != 0) [[unlikely]] {
            const uint64_t refund = std::min(charge, overcounted_cycles_);
            charge -= refund;
            overcounted_cycles_ -= refund;
        }
        cycles_ += charge;
        figures_.instructions += instructions;
        return BlockStep::kRun;
    }
    bool on_exception_return(uint32_t exc_return) override;
    bool on_floating_point() override;
    // CoreState
    uint64_t cycles() const override { return cycles_; }
    Picos time_at_cycle(uint64_t c) const override;
    uint32_t ipsr() const override;
    void exceptions_changed() override { check_exceptions_ = true; }
    void checks_changed() override;

    Peripheral* find(uint32_t address);
    Peripheral* find_by_search(uint32_t address);
    void index_pages();
    void map_chip();
    uint64_t cycle_at_time(Picos t) const;
    void set_clock(uint64_t hz);
    // Advances every model whose event is due, until none is; returns the next model event.
    Picos advance_models();
    Picos next_model_event() const;
    // Something may have changed what a model's next_event() answers.
    void models_reached() { events_known_ = false; }
    // The earliest event the last pass of advance_models() found, nothing being due, still
    // stands: nothing reached a model since, and the time lies between that pass and the event
    // (Peripheral::next_event()).
    bool events_known(Picos t) const {
        return events_known_ && t >= events_known_at_ && t < known_event_;
    }
    // The exception the masks and the execution priority let in now, or 0.
    int exception_to_take() const;
    bool exception_ready() const;
    // Enters every exception that is ready, the first one stacking `pc` as the return address
    // (with the Thumb bit of the stacked xPSR clear when `thumb_clear`: INVSTATE). `ready`, when
    // not 0, is what exception_to_take() has just said, with nothing changed since.
    void take_exceptions(uint32_t pc, bool thumb_clear = false, int ready = 0);
    // take_exceptions() at the core's PC.
    void take_exceptions_at_pc();
    bool enter_exception(int n, uint32_t pc, bool thumb_clear = false);
    // Handler `n` from its vector, the frame being on the stack: IPSR, CONTROL, SP = `msp`,
    // LR = `exc_return`, PC; or, when `psp` is given (the frame on the process stack), PSP =
    // `*psp` and the main stack as it is (`msp` unused). A vector that cannot be read is a
    // HardFault (VECTTBL).
    bool enter_handler(int n, uint32_t exc_return, uint32_t xpsr, uint32_t control, uint32_t msp,
                       const uint32_t* psp = nullptr);
    // The rare ways of an entry: a stack, a vector that cannot be read, an even vector.
    [[gnu::cold, gnu::noinline]] bool stacking_fault(int n, uint32_t pc, uint32_t frame,
                                                     uint32_t frame_size, bool use_psp,
                                                     uint32_t exc_return, uint32_t msp);
    [[gnu::cold, gnu::noinline]] bool vector_fault(int n, uint32_t exc_return, uint32_t msp);
    [[gnu::cold, gnu::noinline]] bool handler_thumb_clear(uint32_t vector);
    bool return_from_exception(uint32_t exc_return);
    uint32_t lazy_fp_ready(bool handler, uint32_t control) const;
    void preserve_lazy_fp();

    // ---- faults (faults.cpp) -------------------------------------------------------------------
    struct Fault {
        int exception = 0;  // kMemManage, kBusFault, kUsageFault; kHardFault for VECTTBL;
                            // SVCall for an SVC that cannot be taken
        uint32_t cfsr = 0;  // the status bits it sets (without the address valid bits)
        uint32_t hfsr = 0;
        bool has_address = false;    // the data or fetch address is known
        bool address_valid = false;  // and goes to MMFAR or BFAR
        uint32_t address = 0;
        uint32_t pc = 0;           // the return address to stack
        bool thumb_clear = false;  // INVSTATE: the stacked xPSR has the Thumb bit clear
    };
    int execution_priority() const;
    // The handler a fault goes to now: its own when enabled and more urgent than the execution
    // priority, HardFault when that is (escalated), 0 for a lockup; `why` says why not its own.
    int fault_target(int exception, std::string* why) const;
    // Sets the status and address registers and lists the fault.
    void note_fault(const Fault& f, int taken, const std::string& why);
    void lockup(const FaultRecord& r);
    // A synchronous fault, taken now with `f.pc` as the return address.
    void raise_fault(const Fault& f);
    // An imprecise BusFault: pended, taken when the priority lets it in.
    void raise_imprecise(const Fault& f);
    // A fault in exception entry or return (stacking, the vector, a bad EXC_RETURN): taken on the
    // frame that is on the stack, by late arrival or tail-chaining, with LR = `exc_return`.
    bool derived_fault(const Fault& f, uint32_t exc_return);
    // What the core met (Halt::kFault).
    void trap(const Halt& halt);
    void bus_error(const Halt& halt);
    void emulation_failure(const Halt& halt);
    // A bus fault an I/O access met (a closed clock gate, a reserved address in a register page).
    void io_bus_fault(uint32_t address, unsigned size, bool write);
    bool reserved(uint32_t address) const;
    bool precise_store(uint32_t address) const;
    // The PC past the instruction at `pc` (and the IT state advanced): after an imprecise store.
    uint32_t skip_instruction(uint32_t pc);
    // Whether returning from exception `n` with `exc_return` passes the architecture's checks.
    bool exception_return_allowed(uint32_t exc_return, int n) const;
    bool bad_exception_return(uint32_t exc_return);
    void skip_to(Picos t);
    // After a run of the core: its halt, and the instructions it counted but did not run.
    void end_slice(const Halt& halt);
    [[gnu::noinline]] BlockStep go_on_after_probe(uint32_t head, uint32_t instructions);
    [[gnu::noinline]] BlockStep probe_in_run(uint32_t head, uint32_t instructions);
    BlockStep next_slice_in_run(uint32_t head, uint32_t instructions, bool redirect);
    bool between_runs(uint32_t head, Picos& next_event);
    // Whether a probe may start or end within a run instead of in a run of its own: not while a
    // debugger watches or steps.
    bool probes_in_run() const { return !stepping_ && io_watches_.empty() && !cpu_->debug_hooks(); }
    void skip_to_cycle(uint64_t c);
    void on_halt(const Halt& halt);
    void semihosting_call();
    void access_failure(const char* why, uint32_t address, unsigned size, bool write,
                        const Peripheral* p);
    std::string fatal_message_of_image() const;

    vboard::Board& board_;
    std::function<void(PinName, int, Picos)> drive_listener_;
    std::vector<UartStream> uarts_;
    MachineOptions options_;
    std::unique_ptr<Cpu> cpu_;
    ChipModels* chip_ = nullptr;
    Nvic nvic_{Nvic::kMaxIrqs, 4};
    SystemControl scs_;
    CycleCounter dwt_;
    std::vector<Peripheral*> peripherals_;  // sorted by base; the core's own among them
    std::vector<Peripheral*> timed_;        // those that may have events of their own
    Peripheral* last_hit_ = nullptr;
    // The one model answering each whole 4 KB page of the peripheral bridges (0x40000000) and the
    // private peripheral bus (0xE0000000), null where find_by_search() has to decide.
    static constexpr std::size_t kPageWindows = 2;
    static constexpr uint32_t kWindowPages = 256;
    static constexpr uint32_t kPageWindowBase[kPageWindows] = {0x40000000u, 0xE0000000u};
    Peripheral* page_models_[kPageWindows][kWindowPages] = {};
    std::optional<ElfImage> image_;
    std::vector<std::pair<uint32_t, std::function<void()>>> entry_watches_;
    uint64_t watched_ = 0;  // a bit per watched entry (address bits 1-6): most blocks are not
    std::optional<uint32_t> fatal_message_address_;
    bool mapped_ = false;

    // Time: cycles since power-on; the clock `hz_` took effect at `anchor_cycles_` /
    // `anchor_ps_`.
    uint64_t cycles_ = 0;
    uint64_t hz_ = 0;
    uint64_t ps_num_ = 1;  // picoseconds per cycle: ps_num_ / ps_den_
    uint64_t ps_den_ = 1;
    uint64_t anchor_cycles_ = 0;
    Picos anchor_ps_ = 0;
    static constexpr uint64_t kNoCycle = ~uint64_t{0};
    mutable uint64_t now_cycles_ = kNoCycle;  // now() last answered at this cycle count
    mutable Picos now_ps_ = 0;
    uint64_t budget_end_ = 0;  // the CPU stops at the first block from this cycle on
    // Cycles counted for instructions of a block that did not run (the run left it in the
    // middle), taken off the next blocks.
    uint64_t overcounted_cycles_ = 0;
    Picos run_target_ = 0;   // the time run_until() runs to, while the core runs
    Picos run_until_ = 0;    // the time of the run_until() in progress
    bool going_on_ = false;  // go_on_after_probe() is doing what run_until() does between runs
    // The models' earliest event as the last pass that advanced nothing found it, at
    // `events_known_at_`, until something reaches a model (models_reached()).
    bool events_known_ = false;
    Picos known_event_ = 0;
    Picos events_known_at_ = 0;
    // The cycle of the last model event, or of the last run's start (the world's inputs).
    uint64_t last_event_cycle_ = 0;
    // The last two register reads found to leave every event as it was (size 0: none).
    struct QuietRead {
        uint32_t address = 0;
        unsigned size = 0;
    };
    QuietRead quiet_reads_[2];
    unsigned quiet_next_ = 0;
    bool quiet_read(uint32_t address, unsigned size) const {
        return (quiet_reads_[0].address == address && quiet_reads_[0].size == size) ||
               (quiet_reads_[1].address == address && quiet_reads_[1].size == size);
    }

    bool check_exceptions_ = false;
    std::optional<DebugStop> debug_stop_;  // a run stopped for the debugger
    IoTrace* trace_ = nullptr;
    void trace_access(const Peripheral& p, uint32_t address, unsigned size, bool write,
                      uint32_t value, std::optional<uint32_t> before);
    std::vector<Watchpoint> io_watches_;  // watchpoints on the models' registers
    void io_watched(uint32_t address, unsigned size, bool write);
    bool stepping_ = false;          // a debugger's step: no idle skipping, no slice ends
    std::optional<Fault> io_fault_;  // a precise bus fault of an I/O access, until the stop
    std::vector<FaultRecord> faults_;
    bool sleeping_ = false;
    // The PC the last exception entry gave the core (its handler's first instruction), so that
    // a preemption before that instruction need not read it back.
    uint32_t handler_pc_ = 0;
    uint64_t sleep_pend_count_ = 0;
    bool failed_ = false;
    std::string failure_;
    const char* reset_request_ = nullptr;
    uint32_t resets_ = 0;
    std::string semihosting_output_;
    std::optional<int> exit_status_;
    MachineFigures figures_;

    // Idle loops (idle_loops.h), and the machine as they see it.
    class IdleHost;
    std::unique_ptr<IdleHost> idle_host_;
    std::unique_ptr<IdleLoops> idle_;
};

}  // namespace mcu
