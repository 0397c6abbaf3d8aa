// A Cortex-M4F core as the emulated chip needs it: registers, memory, memory-mapped I/O, and a
// run that stops at the next reason the chip has to act. Exceptions are not the engine's
// business: the chip (mcu::Machine) enters and leaves them through the registers.
//
// The interface is small so that the engine behind it can be replaced; unicorn_cpu.cpp is the
// one we have.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mcu {

enum class Reg : uint8_t {
    kR0,
    kR1,
    kR2,
    kR3,
    kR4,
    kR5,
    kR6,
    kR7,
    kR8,
    kR9,
    kR10,
    kR11,
    kR12,
    kSp,
    kLr,
    kPc,
    kXpsr,  // APSR, IPSR and EPSR together (bit 24 is the Thumb bit)
    kMsp,
    kPsp,
    kControl,  // bit 0 nPRIV, bit 1 SPSEL, bit 2 FPCA
    kPrimask,
    kBasepri,
    kFaultmask,
    kFpscr,
};

// Memory-mapped registers: the engine calls these for every access in a mapped I/O range.
// `address` is absolute; `size` is 1, 2 or 4.
class IoBus {
public:
    virtual ~IoBus() = default;
    virtual uint32_t io_read(uint32_t address, unsigned size) = 0;
    virtual void io_write(uint32_t address, unsigned size, uint32_t value) = 0;
};

// What the chip does about a block that is about to run.
enum class BlockStep {
    kRun,       // run it
    kStop,      // stop the run before it (the PC is then its address)
    kRedirect,  // the listener moved the PC (an exception entered): the block does not run,
                // the run goes on at the new PC
};

// Told about every block of instructions before it runs, and about every exception return,
// while the engine runs: what can be done here costs no stop and restart of the engine.
class RunListener {
public:
    virtual ~RunListener() = default;
    // `instructions` instructions start at `address`.
    virtual BlockStep on_block(uint32_t address, uint32_t instructions) = 0;
    // A handler branched to `exc_return` (0xFFFFFFxx). True when the listener did the return
    // (the registers hold the context returned to, or the next handler's); false stops the run
    // with Halt::kExceptionReturn.
    virtual bool on_exception_return(uint32_t exc_return) = 0;
    // While Cpu::watch_floating_point() is on: a block with a floating-point instruction is
    // about to run (after on_block let it). False stops the run before it.
    virtual bool on_floating_point() = 0;
};

// What the core met that the chip may turn into a fault. The instruction has not run: the PC
// is at it (for a fetch, the fetch address).
enum class Trap : uint8_t {
    kNone,           // something the engine cannot do: `what` says it
    kNoMemory,       // a load, store or fetch where nothing is mapped
    kReadOnly,       // a store to read-only memory (flash)
    kUndefined,      // an undefined instruction
    kInvalidState,   // an instruction with EPSR.T clear (after a branch to an even address)
    kNoCoprocessor,  // a coprocessor instruction the coprocessor access control refuses
    kUnaligned,      // an unaligned access the architecture or CCR.UNALIGN_TRP forbids
    kDivideByZero,   // UDIV/SDIV by zero with CCR.DIV_0_TRP set
};

// Why Cpu::run() came back.
struct Halt {
    enum Kind {
        kStopped,           // the RunListener or stop() asked for it
        kWaitForInterrupt,  // a WFI executed; PC is after it
        kExceptionReturn,   // a branch to an EXC_RETURN value the listener left; PC holds it
        kSupervisorCall,    // an SVC executed; PC is after it
        kBreakpoint,        // a BKPT executed; PC is at it, `address` holds its immediate
        kFault,             // see `trap`, `what`, `address`, `size`, `write`
        kDebugBreak,        // a debugger's breakpoint (set_breakpoint()); PC is at it
        kDebugWatch,        // a debugger's watchpoint: `address` and `write` of the access, PC
                            // where the run stopped after it
    };
    Kind kind = kStopped;
    uint32_t pc = 0;
    Trap trap = Trap::kNone;
    uint32_t address = 0;  // the faulting data address or fetch address
    unsigned size = 0;
    bool write = false;
    bool fetch = false;  // an instruction fetch
    std::string what;    // "undefined instruction", "read of unmapped memory", ...
    // Instructions of the block the run left in the middle (at a fault, or an access that ended
    // the run) that RunListener::on_block counted but that did not run.
    uint32_t unrun = 0;
};

// A debugger's watchpoint: the reads and/or writes of [address, address + length) it stops at.
struct Watchpoint {
    uint32_t address = 0;
    uint32_t length = 0;
    bool read = false;
    bool write = false;
    bool covers(uint32_t at, unsigned size, bool is_write) const {
        return (is_write ? write : read) && at < address + length && address < at + size;
    }
    bool operator==(const Watchpoint& o) const {
        return address == o.address && length == o.length && read == o.read && write == o.write;
    }
    // Puts `w` into `set`, or takes it out (`on` false); a second equal one is not added.
    static void set(std::vector<Watchpoint>& set, const Watchpoint& w, bool on) {
        set.erase(std::remove(set.begin(), set.end(), w), set.end());
        if (on) {
            set.push_back(w);
        }
    }
};

// Checks the core makes beyond what the engine does by itself, as the system control
// registers set them.
struct CoreChecks {
    bool divide_by_zero = false;  // CCR.DIV_0_TRP: UDIV/SDIV by zero traps
    bool unaligned = false;       // CCR.UNALIGN_TRP: any unaligned halfword or word access traps
    // CPACR.CP10/CP11: 0 access denied, 1 privileged only, 3 full access.
    uint32_t fpu_access = 3;
    bool operator==(const CoreChecks& o) const {
        return divide_by_zero == o.divide_by_zero && unaligned == o.unaligned &&
               fpu_access == o.fpu_access;
    }
};

class Cpu {
public:
    virtual ~Cpu() = default;

    // Plain memory (flash when `writable` is false: a write to it is a fault).
    virtual void map_memory(uint32_t base, uint32_t size, bool writable) = 0;
    // Registers: every access in [base, base + size) goes to `bus`. Base and size are multiples
    // of 1 KB.
    virtual void map_io(uint32_t base, uint32_t size, IoBus& bus) = 0;
    // Loads bytes into mapped memory (flash too). False if a byte is not mapped.
    virtual bool load(uint32_t address, const void* data, std::size_t size) = 0;
    virtual bool read(uint32_t address, void* data, std::size_t size) const = 0;
    virtual bool write(uint32_t address, const void* data, std::size_t size) = 0;

    virtual uint32_t reg(Reg r) const = 0;
    virtual void set_reg(Reg r, uint32_t value) = 0;
    // Several registers at once (cheaper than one by one).
    virtual void read_regs(const Reg* regs, uint32_t* values, int count) const = 0;
    // The single-precision registers S0..S31, all at once.
    virtual void read_sregs(uint32_t* values) const = 0;
    // Several registers, or the first `count` single-precision registers, at once.
    virtual void write_regs(const Reg* regs, const uint32_t* values, int count) = 0;
    virtual void write_sregs(const uint32_t* values, unsigned count) = 0;

    virtual void set_listener(RunListener* listener) = 0;
    // A run that may have to be taken back: checkpoint() keeps the core's whole state (every
    // register, the FPU's and the special ones included) and records every store to plain memory
    // from now on (the bytes it overwrites); roll_back() puts the old bytes back in reverse order
    // and the state as it was, keep_run() forgets both; either ends the recording.
    virtual void checkpoint() = 0;
    virtual void roll_back() = 0;
    virtual void keep_run() = 0;
    // While recording: whether memory outside [dead_from, dead_to) now differs from what it was
    // at the checkpoint.
    virtual bool stores_changed_memory(uint32_t dead_from, uint32_t dead_to) const = 0;
    // Runs from the current PC until a Halt.
    virtual Halt run() = 0;
    // Runs one instruction (kStopped after it, or another Halt). The listener's block hook may
    // enter an exception first: the step then stops at the handler's first instruction.
    virtual Halt step() = 0;
    // A debugger's breakpoint at `address`: a run stops before the instruction there
    // (Halt::kDebugBreak), the image untouched; a run or step that starts there passes it.
    virtual void set_breakpoint(uint32_t address, bool on) = 0;
    // A debugger's watchpoint on [address, address + length) of plain memory: a run that reads
    // (`read`) or writes (`write`) there stops after the access, before the next block, as the
    // core's own watchpoints stop a few instructions late (Halt::kDebugWatch). Read watchpoints
    // make every load slow while they are set.
    virtual void set_watchpoint(const Watchpoint& w, bool on) = 0;
    // Whether a debugger's breakpoint or watchpoint is set.
    virtual bool debug_hooks() const = 0;
    // Asks a run in progress to stop at the next block. From inside an I/O access the engine
    // stops at once and the access does not complete: the instructions of its block before it
    // have run, and the PC is not at it (the caller puts it where it belongs).
    virtual void stop() = 0;
    // Where a run that an I/O access ends leaves the instruction making it.
    enum class AccessEnd {
        kBefore,  // abandoned: the PC stays at it (a precise bus fault)
        kAfter,   // complete: the access was all it had to do, and the PC goes past it
    };
    // From inside an I/O access: ends the run at once, the instructions of the block before the
    // instruction making the access having run, the ones after it not (Halt::unrun counts
    // them). Returns that instruction's address, or 0, and the run goes on, when it cannot be
    // found or, for kAfter, when it has more to do than this access (more accesses, a base
    // register to write back, an exclusive's status).
    virtual uint32_t stop_at_access(uint32_t address, unsigned size, bool write, AccessEnd end) = 0;
    // Whether RunListener::on_floating_point() is called (lazy stacking of the FP context waits
    // for the first floating-point instruction).
    virtual void watch_floating_point(bool on) = 0;
    // The checks to make from now on; from inside a run (an I/O access), from the next block.
    virtual void set_checks(const CoreChecks& checks) = 0;
    // From inside an I/O access of `size` bytes at `address`: the instruction making it, or 0
    // when it cannot be told.
    virtual uint32_t instruction_of(uint32_t address, unsigned size, bool write) const = 0;
};

// The Unicorn engine as a Cortex-M4 with FPU.
std::unique_ptr<Cpu> make_unicorn_cpu();

}  // namespace mcu
