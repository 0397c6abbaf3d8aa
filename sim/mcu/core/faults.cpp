// Faults as an ARMv7-M core dispatches them: what the core met (a bus error, an undefined
// instruction, a trap CCR asks for, a bad exception return) becomes MemManage, BusFault or
// UsageFault when SHCSR enables it and its priority can preempt, HardFault (HFSR.FORCED)
// otherwise, and a lockup when not even HardFault can (in the HardFault or NMI handler, or
// with FAULTMASK set). The status and address registers are set as the architecture says, and
// every fault goes into the run's list.
#include <cstdio>

#include "exception_frame.h"
#include "idle_loops.h"
#include "mcu/elf_image.h"
#include "mcu/faults.h"
#include "mcu/machine.h"
#include "mcu/thumb.h"

namespace mcu {

namespace {

constexpr uint32_t kActlrDisdefwbuf = 1u << 1;

// Instruction fetches from the Peripheral, External device and System regions of the default
// memory map are execute-never: a MemManage fault, with or without an MPU.
bool execute_never(uint32_t a) {
    return (a >= 0x40000000u && a < 0x60000000u) || a >= 0xA0000000u;
}

// The Cortex-M4 puts a store to a bufferable region of the default memory map into its write
// buffer and goes on: a bus error comes back after the store has retired, as an imprecise
// BusFault without an address. Bufferable are the SRAM and write-back external RAM regions
// (Normal, write-back), Peripheral and External device (Device) and the vendor system space.
// Stores to the Code region (write-through: flash and SRAM_L on the K66F), to write-through
// external RAM and to the Private Peripheral Bus (strongly ordered) wait for the bus: precise.
bool buffered_store(uint32_t a) {
    if (a < 0x20000000u) {
        return false;
    }
    if (a < 0x80000000u) {
        return true;
    }
    if (a < 0xA0000000u) {
        return false;
    }
    if (a < 0xE0000000u) {
        return true;
    }
    return a >= 0xE0100000u;
}

const char* enable_bit(int exception) {
    switch (exception) {
        case kMemManage:
            return "SHCSR.MEMFAULTENA";
        case kBusFault:
            return "SHCSR.BUSFAULTENA";
        default:
            return "SHCSR.USGFAULTENA";
    }
}

}  // namespace

const char* fault_name(int exception) {
    switch (exception) {
        case kHardFault:
            return "HardFault";
        case kMemManage:
            return "MemManage";
        case kBusFault:
            return "BusFault";
        case kUsageFault:
            return "UsageFault";
        case Nvic::kSvcall:
            return "SVCall";
        default:
            return "exception";
    }
}

std::string fault_bit_names(uint32_t cfsr_bits, uint32_t hfsr_bits) {
    static constexpr struct {
        uint32_t bit;
        const char* name;
    } kCfsr[] = {{cfsr::kIaccviol, "IACCVIOL"},
                 {cfsr::kDaccviol, "DACCVIOL"},
                 {cfsr::kMunstkerr, "MUNSTKERR"},
                 {cfsr::kMstkerr, "MSTKERR"},
                 {cfsr::kMlsperr, "MLSPERR"},
                 {cfsr::kMmarvalid, "MMARVALID"},
                 {cfsr::kIbuserr, "IBUSERR"},
                 {cfsr::kPreciserr, "PRECISERR"},
                 {cfsr::kImpreciserr, "IMPRECISERR"},
                 {cfsr::kUnstkerr, "UNSTKERR"},
                 {cfsr::kStkerr, "STKERR"},
                 {cfsr::kLsperr, "LSPERR"},
                 {cfsr::kBfarvalid, "BFARVALID"},
                 {cfsr::kUndefinstr, "UNDEFINSTR"},
                 {cfsr::kInvstate, "INVSTATE"},
                 {cfsr::kInvpc, "INVPC"},
                 {cfsr::kNocp, "NOCP"},
                 {cfsr::kUnaligned, "UNALIGNED"},
                 {cfsr::kDivbyzero, "DIVBYZERO"}},
      kHfsr[] = {
          {hfsr::kVecttbl, "VECTTBL"}, {hfsr::kForced, "FORCED"}, {hfsr::kDebugevt, "DEBUGEVT"}};
    std::string names;
    for (const auto& b : kCfsr) {
        if ((cfsr_bits & b.bit) != 0) {
            names += (names.empty() ? "" : " ") + std::string(b.name);
        }
    }
    for (const auto& b : kHfsr) {
        if ((hfsr_bits & b.bit) != 0) {
            names += (names.empty() ? "" : " ") + std::string(b.name);
        }
    }
    return names;
}

std::string FaultRecord::describe(const ElfImage* image) const {
    std::string text =
        taken == 0 ? std::string("lockup: ") + fault_name(cause) : std::string(fault_name(taken));
    const std::string bits = fault_bit_names(cfsr, hfsr);
    if (taken != 0 && taken != cause) {
        text += std::string(" (escalated from ") + fault_name(cause) +
                (bits.empty() ? "" : ", " + bits) + ")";
    } else if (!bits.empty()) {
        text += " (" + bits + ")";
    }
    if (has_address) {
        text += " at " + hex(address);
    }
    text += ", pc " + (image != nullptr ? image->describe(pc) : hex(pc));
    char at[32];
    std::snprintf(at, sizeof at, ", %.6f ms", static_cast<double>(time) * 1e-9);
    text += at;
    if (!why.empty()) {
        text += ": " + why;
    }
    return text;
}

// ---- where a fault goes -------------------------------------------------------------------------

int Machine::execution_priority() const {
    static constexpr Reg kMasks[] = {Reg::kPrimask, Reg::kBasepri, Reg::kFaultmask};
    uint32_t masks[3];
    cpu_->read_regs(kMasks, masks, 3);
    return nvic_.execution_priority(masks[0] != 0, static_cast<uint8_t>(masks[1]), masks[2] != 0);
}

int Machine::fault_target(int exception, std::string* why) const {
    const int current = execution_priority();
    if (exception != kHardFault) {
        if (exception != Nvic::kSvcall && !nvic_.enabled(exception)) {
            *why = std::string(fault_name(exception)) + " is not enabled (" +
                   enable_bit(exception) + ")";
        } else if (nvic_.group_priority(exception) < current) {
            return exception;
        } else {
            *why = std::string(fault_name(exception)) + " cannot preempt the execution priority " +
                   std::to_string(current);
        }
    }
    if (current > -1) {
        return kHardFault;
    }
    const std::string where = nvic_.active(2)            ? "in the NMI handler"
                              : nvic_.active(kHardFault) ? "in the HardFault handler"
                                                         : "with FAULTMASK set";
    *why = why->empty() ? where : *why + ", " + where;
    return 0;
}

void Machine::note_fault(const Fault& f, int taken, const std::string& why) {
    const uint32_t forced = taken == kHardFault && f.exception != kHardFault ? hfsr::kForced : 0u;
    scs_.record_fault(f.cfsr, f.hfsr | forced);
    if (f.address_valid) {
        scs_.record_fault_address(f.exception == kMemManage ? cfsr::kMmarvalid : cfsr::kBfarvalid,
                                  f.address);
    }
    ++figures_.faults;
    if (faults_.size() < kMaxFaultRecords) {
        FaultRecord r;
        r.cause = f.exception;
        r.taken = taken;
        r.cfsr = f.cfsr | (f.address_valid
                               ? (f.exception == kMemManage ? cfsr::kMmarvalid : cfsr::kBfarvalid)
                               : 0u);
        r.hfsr = f.hfsr | forced;
        r.has_address = f.has_address;
        r.address = f.address;
        r.pc = f.pc;
        r.time = now();
        r.why = why;
        faults_.push_back(r);
    }
}

void Machine::lockup(const FaultRecord& r) {
    fail(r.describe(image()) + "\n" + backtrace());
}

// ---- raising ------------------------------------------------------------------------------------

void Machine::raise_fault(const Fault& f) {
    std::string why;
    const int target = fault_target(f.exception, &why);
    note_fault(f, target, why);
    if (target == 0) {
        lockup(faults_.back());
        return;
    }
    // Taken before the faulting instruction, which is the return address (a more urgent
    // exception that is pending too goes first, and this one when it can).
    nvic_.set_pending(target, true);
    take_exceptions(f.pc, f.thumb_clear);
}

void Machine::raise_imprecise(const Fault& f) {
    // A store that faults is a write all the same: a loop that makes one every round (with the
    // fault held pending) is never jumped, and each of its faults is listed.
    idle_->note_write();
    if (nvic_.enabled(kBusFault)) {
        // Pended: taken when the execution priority lets it in, never escalated for priority.
        note_fault(f, kBusFault, "");
        nvic_.set_pending(kBusFault, true);
        check_exceptions_ = true;
        return;
    }
    std::string why = std::string("BusFault is not enabled (") + enable_bit(kBusFault) + ")";
    if (execution_priority() > -1) {
        note_fault(f, kHardFault, why);
        nvic_.set_pending(kHardFault, true);
        check_exceptions_ = true;
        return;
    }
    why += nvic_.active(2) ? ", in the NMI handler" : ", in the HardFault handler";
    note_fault(f, 0, why);
    lockup(faults_.back());
}

bool Machine::derived_fault(const Fault& f, uint32_t exc_return) {
    std::string why;
    const int target = fault_target(f.exception, &why);
    note_fault(f, target, why);
    if (target == 0) {
        lockup(faults_.back());
        return false;
    }
    static constexpr Reg kRegs[] = {Reg::kXpsr, Reg::kControl, Reg::kMsp};
    uint32_t regs[3];
    cpu_->read_regs(kRegs, regs, 3);
    return enter_handler(target, exc_return, regs[0], regs[1], regs[2]);
}

// ---- what the core met --------------------------------------------------------------------------

void Machine::trap(const Halt& halt) {
    Fault f;
    f.exception = kUsageFault;
    f.pc = halt.pc;
    switch (halt.trap) {
        case Trap::kUndefined:
            f.cfsr = cfsr::kUndefinstr;
            break;
        case Trap::kInvalidState:
            f.cfsr = cfsr::kInvstate;
            f.thumb_clear = true;
            break;
        case Trap::kNoCoprocessor:
            f.cfsr = cfsr::kNocp;
            break;
        case Trap::kUnaligned:
            f.cfsr = cfsr::kUnaligned;
            f.has_address = true;
            f.address = halt.address;
            break;
        case Trap::kDivideByZero:
            f.cfsr = cfsr::kDivbyzero;
            break;
        case Trap::kNoMemory:
        case Trap::kReadOnly:
            bus_error(halt);
            return;
        case Trap::kNone:
            emulation_failure(halt);
            return;
    }
    raise_fault(f);
}

void Machine::emulation_failure(const Halt& halt) {
    if (halt.trap == Trap::kNoMemory && chip_ != nullptr) {
        const std::string why =
            chip_->explain_unclaimed(halt.address, halt.size, halt.write, halt.fetch);
        if (!why.empty()) {
            fail(why + "\n" + backtrace());
            return;
        }
    }
    std::string message = halt.what;
    if (halt.size != 0 || halt.address != 0) {
        message += " (" + std::string(halt.write ? "write" : "read") + " of " +
                   std::to_string(halt.size) + " bytes at " + hex(halt.address) + ")";
    }
    fail(message + "\n" + backtrace());
}

bool Machine::reserved(uint32_t address) const {
    return chip_ != nullptr && chip_->is_reserved(address);
}

bool Machine::precise_store(uint32_t address) const {
    return (scs_.actlr() & kActlrDisdefwbuf) != 0 || !buffered_store(address);
}

void Machine::bus_error(const Halt& halt) {
    const uint32_t a = halt.address;
    Fault f;
    f.has_address = true;
    f.address = a;
    f.pc = halt.pc;
    if (halt.fetch) {
        if (execute_never(a)) {
            f.exception = kMemManage;
            f.cfsr = cfsr::kIaccviol;  // MMFAR is not valid for a fetch
        } else if (reserved(a)) {
            f.exception = kBusFault;
            f.cfsr = cfsr::kIbuserr;
        } else {
            emulation_failure(halt);
            return;
        }
        f.pc = a;
        raise_fault(f);
        return;
    }
    if (halt.trap != Trap::kReadOnly && !reserved(a)) {
        emulation_failure(halt);  // something the chip has but the emulation does not model
        return;
    }
    f.exception = kBusFault;
    if (halt.write && !precise_store(a)) {
        // The store went into the write buffer: the program goes on after it, and the fault
        // comes as the bus answers.
        f.cfsr = cfsr::kImpreciserr;
        f.pc = skip_instruction(halt.pc);
        raise_imprecise(f);
        return;
    }
    f.cfsr = cfsr::kPreciserr;
    f.address_valid = true;
    raise_fault(f);
}

void Machine::io_bus_fault(uint32_t address, unsigned size, bool write) {
    if (idle_->probing()) {
        idle_->abandon_probe();  // undone with the probe; the fault comes when the loop is left
        return;
    }
    Fault f;
    f.exception = kBusFault;
    f.has_address = true;
    f.address = address;
    if (write && !precise_store(address)) {
        f.cfsr = cfsr::kImpreciserr;
        f.pc = cpu_->instruction_of(address, size, true);
        raise_imprecise(f);
        return;
    }
    // Precise: the engine leaves the access undone at once, and the fault is taken at its
    // instruction when it has stopped (on_halt).
    f.cfsr = cfsr::kPreciserr;
    f.address_valid = true;
    f.pc = cpu_->stop_at_access(address, size, write, Cpu::AccessEnd::kBefore);
    if (f.pc == 0) {
        fail("a bus fault at " + hex(address) + " by no instruction the emulator could find in " +
             "its block\n" + backtrace());
        return;
    }
    io_fault_ = f;
}

uint32_t Machine::skip_instruction(uint32_t pc) {
    uint16_t first = 0;
    cpu_->read(pc, &first, 2);
    cpu_->set_reg(Reg::kXpsr, thumb::it_advance(cpu_->reg(Reg::kXpsr)) | kThumbBit);
    const uint32_t next = pc + thumb::length(first);
    cpu_->set_reg(Reg::kPc, next);
    return next;
}

}  // namespace mcu
