// Exception entry and return of the Cortex-M4, beside the NVIC that decides what is taken: the
// frame stacked on the main or process stack (basic, or with the FP context when CONTROL.FPCA
// is set, lazily with FPCCR.LSPEN), the alignment bit, EXC_RETURN, tail-chaining and late
// arrival, and the checks of a return. The faults these raise go to faults.cpp.
#include <algorithm>

#include "exception_frame.h"
#include "idle_loops.h"
#include "mcu/faults.h"
#include "mcu/machine.h"

namespace mcu {

uint32_t Machine::ipsr() const {
    return cpu_->reg(Reg::kXpsr) & 0x1FFu;
}

int Machine::exception_to_take() const {
    if (!nvic_.any_pending()) {
        return 0;
    }
    // The masks only raise the execution priority: what the active handlers' priority alone
    // keeps out is decided without reading them from the core (asked at every block while an
    // interrupt waits for its handler's turn).
    const int n = nvic_.most_urgent_pending();
    if (n == 0 || !nvic_.preempts(n, false, 0, false)) {
        return 0;
    }
    static constexpr Reg kMasks[] = {Reg::kPrimask, Reg::kBasepri, Reg::kFaultmask};
    uint32_t masks[3];
    cpu_->read_regs(kMasks, masks, 3);
    if ((masks[0] | masks[1] | masks[2]) == 0) {
        return n;
    }
    // As Nvic::to_take(), with the most urgent pending one already known.
    return nvic_.preempts(n, masks[0] != 0, static_cast<uint8_t>(masks[1]), masks[2] != 0) ? n : 0;
}

bool Machine::exception_ready() const {
    return exception_to_take() != 0;
}

void Machine::take_exceptions(uint32_t pc, bool thumb_clear, int ready) {
    for (int guard = 0; guard < Nvic::kExceptions && !failed_ && nvic_.any_pending(); ++guard) {
        const int n = guard == 0 && ready != 0 ? ready : exception_to_take();
        if (n == 0 || !enter_exception(n, pc, thumb_clear)) {
            break;
        }
        // A higher priority that is also ready preempts the new handler before its first
        // instruction, which is then the return address: the PC the last entry wrote (a fault
        // on the way enters its own handler last).
        pc = handler_pc_;
        thumb_clear = false;
        sleeping_ = false;
    }
    check_exceptions_ = nvic_.any_pending();
}

void Machine::take_exceptions_at_pc() {
    if (!nvic_.any_pending()) {
        check_exceptions_ = false;  // nothing to take: the PC is not read
        return;
    }
    take_exceptions(cpu_->reg(Reg::kPc));
}

bool Machine::enter_exception(int n, uint32_t pc, bool thumb_clear) {
    // What the entry needs, read at once (an interrupt at speed comes every few microseconds).
    // SP is the stack in use, the frame's; the engine reads MSP and PSP as 0 from unprivileged
    // thread mode, and the handler's main stack is SP once handler mode is written.
    static constexpr Reg kEntryRegs[] = {Reg::kR0, Reg::kR1,   Reg::kR2,      Reg::kR3, Reg::kR12,
                                         Reg::kLr, Reg::kXpsr, Reg::kControl, Reg::kSp};
    uint32_t regs[sizeof kEntryRegs / sizeof kEntryRegs[0]];
    cpu_->read_regs(kEntryRegs, regs, sizeof kEntryRegs / sizeof kEntryRegs[0]);
    const uint32_t xpsr = regs[6];
    const uint32_t control = regs[7];
    const bool handler = (xpsr & 0x1FFu) != 0;
    const bool use_psp = !handler && (control & kControlSpsel) != 0;
    const bool fp = (control & kControlFpca) != 0;
    const uint32_t sp = regs[8];
    const uint32_t frame_size = fp ? kFpFrame : kBasicFrame;
    uint32_t frame = sp - frame_size;
    bool realigned = false;
    if ((scs_.ccr() & 0x200u) != 0 && (frame & 4u) != 0) {
        frame -= 4;
        realigned = true;
    }
    uint32_t words[kFpFrame / 4] = {};
    for (int i = 0; i < 6; ++i) {
        words[i] = regs[i];  // R0-R3, R12, LR
    }
    words[6] = pc & ~1u;
    words[7] = (xpsr & ~kAlignedBit) | (realigned ? kAlignedBit : 0u);
    if (thumb_clear) {
        words[7] &= ~kThumbBit;
    }
    // With FPCCR.LSPEN the FP part of the frame is reserved but not written: S0-S15 and FPSCR
    // go there only if the handler uses the FPU (preserve_lazy_fp()).
    const bool lazy = fp && (scs_.fpccr() & SystemControl::kFpccrLspen) != 0;
    if (fp && !lazy) {
        uint32_t sregs[32];
        cpu_->read_sregs(sregs);
        std::copy(sregs, sregs + 16, words + 8);
        words[24] = cpu_->reg(Reg::kFpscr);
    }
    const uint32_t exc_return =
        0xFFFFFFE1u | (fp ? 0u : 0x10u) | (handler ? 0u : 8u) | (use_psp ? 4u : 0u);
    if (!cpu_->write(frame, words, lazy ? kBasicFrame : frame_size)) {
        return stacking_fault(n, pc, frame, frame_size, use_psp, exc_return,
                              use_psp ? cpu_->reg(Reg::kMsp) : frame);
    }
    if (lazy) {
        scs_.begin_lazy_fp(frame + kBasicFrame, lazy_fp_ready(handler, control));
        cpu_->watch_floating_point(true);
    }
    // The process stack's new top goes to the core with the handler's registers; the main stack
    // is then as it was.
    return enter_handler(n, exc_return, xpsr, control, use_psp ? 0u : frame,
                         use_psp ? &frame : nullptr);
}

// FPCCR's USER, THREAD and ...RDY bits for a lazy FP frame reserved now: the mode, and which
// faults a failed preservation could raise at the execution priority in force.
uint32_t Machine::lazy_fp_ready(bool handler, uint32_t control) const {
    const int current = execution_priority();
    uint32_t ready = 0;
    if (!handler) {
        ready |= SystemControl::kFpccrThread;
        ready |= (control & 1u) != 0 ? SystemControl::kFpccrUser : 0u;
    }
    ready |= current > -1 ? SystemControl::kFpccrHfrdy : 0u;
    const auto can_take = [&](int n) {
        return nvic_.enabled(n) && nvic_.group_priority(n) < current;
    };
    ready |= can_take(kMemManage) ? SystemControl::kFpccrMmrdy : 0u;
    ready |= can_take(kBusFault) ? SystemControl::kFpccrBfrdy : 0u;
    return ready;
}

// The first floating-point instruction after a lazy FP frame was reserved: the context that
// was interrupted goes into it before the instruction runs.
bool Machine::on_floating_point() {
    if (idle_->probing()) {
        idle_->abandon_probe();  // memory a probe cannot undo: the real run does it
        return false;
    }
    preserve_lazy_fp();
    return !failed_;
}

void Machine::preserve_lazy_fp() {
    uint32_t words[32];  // S0-S15 and FPSCR go to the frame
    cpu_->read_sregs(words);
    words[16] = cpu_->reg(Reg::kFpscr);
    if (!cpu_->write(scs_.fpcar(), words, 17 * 4)) {
        fail("the lazy FP frame at FPCAR " + hex(scs_.fpcar()) +
             " cannot be written: the stack it was reserved on is gone\n" + backtrace());
        return;
    }
    scs_.end_lazy_fp();
    cpu_->watch_floating_point(false);
}

bool Machine::stacking_fault(int n, uint32_t pc, uint32_t frame, uint32_t frame_size, bool use_psp,
                             uint32_t exc_return, uint32_t msp) {
    if (!reserved(frame) && !reserved(frame + frame_size - 1)) {
        fail("stacking the frame of exception " + std::to_string(n) + " at " + hex(frame) + " (" +
             (use_psp ? "process" : "main") + " stack) failed: stack overflow?\n" + backtrace());
        return false;
    }
    // A bus error on the stack: the stack pointer has moved down by the frame all the same, and
    // the BusFault (STKERR) arrives late, entered in place of exception n, which stays pending.
    cpu_->set_reg(use_psp ? Reg::kPsp : Reg::kMsp, frame);
    cpu_->set_reg(Reg::kMsp, msp);
    Fault f;
    f.exception = kBusFault;
    f.cfsr = cfsr::kStkerr;
    f.has_address = true;
    f.address = frame;
    f.pc = pc & ~1u;
    return derived_fault(f, exc_return);
}

bool Machine::vector_fault(int n, uint32_t exc_return, uint32_t msp) {
    const uint32_t vector_address = scs_.vtor() + 4u * static_cast<uint32_t>(n);
    if (!reserved(vector_address)) {
        fail("vector " + std::to_string(n) + " at " + hex(vector_address) +
             " cannot be read (VTOR " + hex(scs_.vtor()) + ")\n" + backtrace());
        return false;
    }
    // A bus error on the vector read: HardFault (VECTTBL), on the same frame.
    Fault f;
    f.exception = kHardFault;
    f.hfsr = hfsr::kVecttbl;
    f.has_address = true;
    f.address = vector_address;
    f.pc = cpu_->reg(Reg::kPc) & ~1u;
    cpu_->set_reg(Reg::kMsp, msp);
    if (n == kHardFault) {
        note_fault(f, 0, "the HardFault vector cannot be read");
        lockup(faults_.back());
        return false;
    }
    return derived_fault(f, exc_return);
}

bool Machine::handler_thumb_clear(uint32_t vector) {
    // The handler would run with the Thumb bit clear: INVSTATE at its first instruction.
    Fault f;
    f.exception = kUsageFault;
    f.cfsr = cfsr::kInvstate;
    f.pc = vector & ~1u;
    f.thumb_clear = true;
    raise_fault(f);
    return !failed_;
}

bool Machine::enter_handler(int n, uint32_t exc_return, uint32_t xpsr, uint32_t control,
                            uint32_t msp, const uint32_t* psp) {
    uint32_t vector = 0;
    if (!cpu_->read(scs_.vtor() + 4u * static_cast<uint32_t>(n), &vector, 4)) {
        if (psp != nullptr) {
            msp = cpu_->reg(Reg::kMsp);
            cpu_->set_reg(Reg::kPsp, *psp);
        }
        return vector_fault(n, exc_return, msp);
    }
    // The mode, then the stack the frame went to (once privileged: the core ignores MSP and PSP
    // written from unprivileged thread mode), LR and PC, in one write. In handler mode SP is the
    // main stack: from the process stack it is the main stack as it was, MSP is not written.
    const Reg handler_reg_ids[] = {Reg::kXpsr, Reg::kControl,
                                   psp != nullptr ? Reg::kPsp : Reg::kMsp, Reg::kLr, Reg::kPc};
    const uint32_t handler_regs[] = {
        ((xpsr & ~(0x1FFu | kItBits)) | kThumbBit) | static_cast<uint32_t>(n),
        control & ~(kControlSpsel | kControlFpca), psp != nullptr ? *psp : msp, exc_return,
        vector & ~1u};
    cpu_->write_regs(handler_reg_ids, handler_regs, 5);
    handler_pc_ = vector & ~1u;
    nvic_.activate(n);
    ++figures_.exceptions;
    if ((vector & 1u) == 0) {
        return handler_thumb_clear(vector);
    }
    return true;
}

bool Machine::return_from_exception(uint32_t exc_return) {
    // What the return needs, read at once: the mode and the stack the frame is on.
    const bool use_psp = (exc_return & 4u) != 0;
    const Reg return_regs_in[] = {Reg::kXpsr, Reg::kControl, use_psp ? Reg::kPsp : Reg::kMsp};
    uint32_t regs[3];
    cpu_->read_regs(return_regs_in, regs, 3);
    const uint32_t n = regs[0] & 0x1FFu;
    if (n == 0) {
        // In thread mode a branch to 0xFFFFFFxx is an instruction fetch from the System
        // region, which is execute-never.
        Fault f;
        f.exception = kMemManage;
        f.cfsr = cfsr::kIaccviol;
        f.has_address = true;
        f.address = exc_return & ~1u;
        f.pc = exc_return & ~1u;
        raise_fault(f);
        return !failed_;
    }
    if (!exception_return_allowed(exc_return, static_cast<int>(n))) {
        return bad_exception_return(exc_return);  // INVPC
    }
    nvic_.deactivate(static_cast<int>(n));
    const bool to_thread = (exc_return & 8u) != 0;
    const bool fp = (exc_return & 0x10u) == 0;
    const uint32_t frame = regs[2];
    const uint32_t frame_size = fp ? kFpFrame : kBasicFrame;
    uint32_t words[kFpFrame / 4] = {};
    if (!cpu_->read(frame, words, frame_size)) {
        if (!reserved(frame) && !reserved(frame + frame_size - 1)) {
            fail("unstacking the exception frame at " + hex(frame) + " failed\n" + backtrace());
            return false;
        }
        // A bus error on the unstacking: BusFault (UNSTKERR), tail-chained.
        Fault f;
        f.exception = kBusFault;
        f.cfsr = cfsr::kUnstkerr;
        f.has_address = true;
        f.address = frame;
        f.pc = exc_return;
        return derived_fault(f, exc_return);
    }
    const uint32_t stacked_xpsr = words[7];
    const uint32_t new_sp = frame + frame_size + ((stacked_xpsr & kAlignedBit) != 0 ? 4u : 0u);
    const uint32_t returning_ipsr = stacked_xpsr & 0x1FFu;
    if (to_thread != (returning_ipsr == 0)) {
        // The frame says another mode than EXC_RETURN: INVPC, the frame left on the stack.
        Fault f;
        f.exception = kUsageFault;
        f.cfsr = cfsr::kInvpc;
        f.pc = exc_return;
        return derived_fault(f, exc_return);
    }
    uint32_t control = regs[1] & ~(kControlSpsel | kControlFpca);
    control |= (to_thread && use_psp) ? kControlSpsel : 0u;
    control |= fp ? kControlFpca : 0u;
    // The mode, then the stack pointer, the frame's registers and the return address, in one
    // write. The mode written, SP is the stack the frame was on (the process stack only in
    // thread mode with SPSEL, the only way back to it); the other one keeps its value. SP and
    // not MSP or PSP: thread mode may be unprivileged now, and the core ignores writes of
    // those from there.
    static constexpr Reg kReturnRegs[] = {Reg::kXpsr, Reg::kControl, Reg::kSp,  Reg::kR0, Reg::kR1,
                                          Reg::kR2,   Reg::kR3,      Reg::kR12, Reg::kLr, Reg::kPc};
    const uint32_t return_regs[] = {(stacked_xpsr & ~kAlignedBit) | kThumbBit,
                                    control,
                                    new_sp,
                                    words[0],
                                    words[1],
                                    words[2],
                                    words[3],
                                    words[4],
                                    words[5],
                                    words[6] & ~1u};
    cpu_->write_regs(kReturnRegs, return_regs, 10);
    if (fp && scs_.lazy_fp_active()) {
        // The handler never used the FPU: the registers still hold the context returned to.
        scs_.end_lazy_fp();
        cpu_->watch_floating_point(false);
    } else if (fp) {
        cpu_->write_sregs(words + 8, 16);
        cpu_->set_reg(Reg::kFpscr, words[24]);
    }
    check_exceptions_ = nvic_.any_pending();
    if ((stacked_xpsr & kThumbBit) == 0) {
        // Returned to code with the Thumb bit clear: INVSTATE at the return address.
        Fault f;
        f.exception = kUsageFault;
        f.cfsr = cfsr::kInvstate;
        f.pc = words[6] & ~1u;
        f.thumb_clear = true;
        raise_fault(f);
        return !failed_;
    }
    if (to_thread && scs_.sleep_on_exit() && nvic_.active_count() == 0) {
        sleeping_ = true;
        sleep_pend_count_ = nvic_.pend_count();
    }
    return true;
}

bool Machine::on_exception_return(uint32_t exc_return) {
    if (idle_->probing() || failed_) {
        return false;
    }
    if (return_from_exception(exc_return) && !failed_) {
        if (sleeping_) {
            cpu_->stop();  // sleep-on-exit: the run_until loop sleeps to the next event
        } else {
            take_exceptions_at_pc();  // tail-chaining
        }
    }
    // A failed return has asked the engine to stop.
    return true;
}

bool Machine::bad_exception_return(uint32_t exc_return) {
    const int n = static_cast<int>(ipsr());
    nvic_.deactivate(n);
    Fault f;
    f.exception = kUsageFault;
    f.cfsr = cfsr::kInvpc;
    f.pc = exc_return;
    return derived_fault(f, exc_return);
}

bool Machine::exception_return_allowed(uint32_t exc_return, int n) const {
    const uint32_t low = exc_return & 0xFu;
    if ((exc_return & 0x0FFFFFE0u) != 0x0FFFFFE0u || (low != 1 && low != 9 && low != 13) ||
        !nvic_.active(n)) {
        return false;
    }
    const int nested = nvic_.active_count();
    if (low == 1) {
        return nested != 1;  // back to a handler: another exception must be active
    }
    return nested == 1 || (scs_.ccr() & kCcrNonbasethrdena) != 0;
}

}  // namespace mcu
