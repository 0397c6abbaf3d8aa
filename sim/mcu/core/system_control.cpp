/*
 * Emulates the Cortex-M4's system control space: SysTick, fault status, the register view of the
 * NVIC and, in CycleCounter, the DWT cycle count. Accesses enter through read and write, which
 * handle priority bytes and narrow fault-status writes themselves and pass word accesses to
 * read_word and write_word. Neither counter ticks: each keeps a base cycle and derives its value
 * from core_.cycles(), so starting, stopping or setting one rebases it. SysTick wraps are
 * announced by next_event and delivered by advance. Exception state lives in nvic_, and core_ is
 * notified when a register write may change what it takes or checks.
 */
#include "mcu/system_control.h"

#include "mcu/faults.h"

namespace mcu {

namespace {

constexpr uint32_t kCsrEnable = 1u << 0;
constexpr uint32_t kCsrTickint = 1u << 1;
constexpr uint32_t kCsrClksource = 1u << 2;
constexpr uint32_t kCsrCountflag = 1u << 16;
// Must stand in the upper halfword of a write to AIRCR, or the write has no effect.
constexpr uint32_t kAircrKey = 0x05FAu;
constexpr uint32_t kAircrSysresetreq = 1u << 2;
constexpr uint32_t kCcrReset = 0x200;  // STKALIGN: 8-byte aligned exception frames
constexpr uint32_t kCcrUnalignTrp = 1u << 3;
constexpr uint32_t kCcrDiv0Trp = 1u << 4;
constexpr uint32_t kCcrBfhfnmign = 1u << 8;
constexpr uint32_t kFpccrReset = 0xC0000000u;  // ASPEN, LSPEN
// ASPEN, LSPEN, MONRDY, BFRDY, MMRDY, HFRDY, THREAD, USER, LSPACT.
constexpr uint32_t kFpccrWritable = 0xC000017Bu;
// SHCSR's active and pended bits by exception number (12 is DebugMonitor); bits 16-18 enable
// MemManage, BusFault and UsageFault.
struct ShcsrBit {
    int exception;
    uint32_t bit;
};
// Bit positions do not follow exception numbers, in this table or the next, so they are listed
// pair by pair.
constexpr ShcsrBit kShcsrActive[] = {{kMemManage, 0},     {kBusFault, 1}, {kUsageFault, 3},
                                     {Nvic::kSvcall, 7},  {12, 8},        {Nvic::kPendsv, 10},
                                     {Nvic::kSystick, 11}};
constexpr ShcsrBit kShcsrPended[] = {
    {kUsageFault, 12}, {kMemManage, 13}, {kBusFault, 14}, {Nvic::kSvcall, 15}};

}  // namespace

SystemControl::SystemControl(Nvic& nvic, CoreState& core, ChipHost& host)
    : nvic_(nvic), core_(core), host_(host) {
    // Reads core_.cycles(), so the core must be able to report its cycle count when this object is
    // built.
    reset();
}

void SystemControl::reset() {
    actlr_ = vtor_ = scr_ = cfsr_ = hfsr_ = fault_address_ = afsr_ = cpacr_ = 0;
    fpcar_ = fpdscr_ = dhcsr_ = dcrsr_ = dcrdr_ = demcr_ = 0;
    ccr_ = kCcrReset;
    fpccr_ = kFpccrReset;
    syst_csr_ = kCsrClksource;  // the K66F's SysTick runs on the core clock only
    syst_rvr_ = 0;
    base_value_ = 0;
    // The base starts at the present cycle, not zero, because the core's count need not be zero at
    // a reset.
    base_cycle_ = core_.cycles();
    handled_cycle_ = base_cycle_;
}

// ---- SysTick ----------------------------------------------------------------------------------

uint64_t SystemControl::next_wrap(uint64_t after) const {
    // Zero at base_cycle_ + base_value_, then every RVR + 1 cycles.
    const uint64_t period = uint64_t{syst_rvr_} + 1u;
    // With RVR 99 and the counter cleared at cycle 1000, the period is 100 and the first wrap
    // falls at 1100. Had the counter held 5 at cycle 1000, the first wrap would be at 1005.
    uint64_t first = base_cycle_ + base_value_;
    if (base_value_ == 0) {
        first += period;  // a cleared counter reloads without counting a wrap
    }
    if (first > after) {
        return first;
    }
    // The result is strictly later than `after`: with first 1100 and period 100, after = 1100
    // gives 1200 and after = 1250 gives 1300. The loop in advance relies on this to move forward.
    return first + ((after - first) / period + 1u) * period;
}

uint32_t SystemControl::systick_value() const {
    if ((syst_csr_ & kCsrEnable) == 0) {
        return base_value_;
    }
    const uint64_t elapsed = core_.cycles() - base_cycle_;
    // Still in the first countdown, from base_value_ to zero. This part does not depend on RVR,
    // since the starting value need not have come from a reload.
    if (elapsed <= base_value_) {
        return static_cast<uint32_t>(base_value_ - elapsed);
    }
    // With a reload value of zero the counter stays at zero once it gets there.
    if (syst_rvr_ == 0) {
        return 0;
    }
    const uint64_t period = uint64_t{syst_rvr_} + 1u;
    // The cycle after zero shows RVR itself, hence the - 1. With RVR 99 and base 0, one elapsed
    // cycle reads 99, a hundred read 0, which is the wrap, and 101 read 99 again.
    return static_cast<uint32_t>(syst_rvr_ - (elapsed - base_value_ - 1u) % period);
}

// Makes `value` the count as of this cycle. Moving handled_cycle_ along means wraps from before
// the restart are no longer reported.
void SystemControl::restart_systick(uint32_t value) {
    base_value_ = value;
    base_cycle_ = core_.cycles();
    handled_cycle_ = base_cycle_;
}

Picos SystemControl::next_event() const {
    if (!systick_running()) {
        return kNever;
    }
    // Measured from the last wrap handled, not from the current cycle, so a wrap that is already
    // due but not yet delivered is still reported.
    return core_.time_at_cycle(next_wrap(handled_cycle_));
}

void SystemControl::advance(Picos now) {
    if (!systick_running()) {
        return;
    }
    const uint64_t cycle = core_.cycles();
    bool wrapped = false;
    // A wrap counts when the core has reached its cycle and its time is not later than `now`.
    // handled_cycle_ records the last one taken, so no wrap is delivered twice.
    while (next_wrap(handled_cycle_) <= cycle &&
           core_.time_at_cycle(next_wrap(handled_cycle_)) <= now) {
        handled_cycle_ = next_wrap(handled_cycle_);
        wrapped = true;
    }
    // Several wraps in one call collapse into one flag and one pending exception, as neither can
    // hold a count. COUNTFLAG is set even when the interrupt is off, for programs that poll it.
    if (wrapped) {
        syst_csr_ |= kCsrCountflag;
        if ((syst_csr_ & kCsrTickint) != 0) {
            nvic_.set_pending(Nvic::kSystick, true);
            core_.exceptions_changed();
        }
    }
}

// ---- faults ------------------------------------------------------------------------------------

CoreChecks SystemControl::checks() const {
    CoreChecks c;
    c.divide_by_zero = (ccr_ & kCcrDiv0Trp) != 0;
    c.unaligned = (ccr_ & kCcrUnalignTrp) != 0;
    // Bits 20-21 of CPACR hold the access rights for coprocessor 10, half of the pair that makes
    // up the FPU; the field for coprocessor 11 is stored but not consulted.
    c.fpu_access = (cpacr_ >> 20) & 3u;
    return c;
}

// Status bits accumulate over faults until the program clears them by writing ones.
void SystemControl::record_fault(uint32_t cfsr_bits, uint32_t hfsr_bits) {
    cfsr_ |= cfsr_bits;
    hfsr_ |= hfsr_bits;
}

void SystemControl::record_fault_address(uint32_t valid_bit, uint32_t address) {
    // MMFAR and BFAR share one stored address, so both valid bits are dropped before the new one
    // is set. A MemManage address followed by a BusFault address leaves BFARVALID alone, and both
    // registers then read the newer address.
    cfsr_ &= ~(cfsr::kMmarvalid | cfsr::kBfarvalid);
    cfsr_ |= valid_bit;
    fault_address_ = address;
}

uint32_t SystemControl::shcsr() const {
    uint32_t value = 0;
    for (int n : {kMemManage, kBusFault, kUsageFault}) {
        // MemManage, BusFault and UsageFault have consecutive numbers, so n - kMemManage maps them
        // to bits 16, 17 and 18.
        value |= nvic_.enabled(n) ? 1u << (16 + n - kMemManage) : 0u;
    }
    for (const ShcsrBit& b : kShcsrActive) {
        value |= nvic_.active(b.exception) ? 1u << b.bit : 0u;
    }
    for (const ShcsrBit& b : kShcsrPended) {
        value |= nvic_.pending(b.exception) ? 1u << b.bit : 0u;
    }
    return value;
}

// The active and pended bits are written as well as read: the architecture lets software
// change the state (a read-modify-write that sets an enable writes back what it read).
void SystemControl::write_shcsr(uint32_t value) {
    for (int n : {kMemManage, kBusFault, kUsageFault}) {
        nvic_.set_enabled(n, (value >> (16 + n - kMemManage) & 1u) != 0);
    }
    for (const ShcsrBit& b : kShcsrActive) {
        // A zero clears state as surely as a one sets it, so a program that writes a constant
        // instead of a modified read ends exceptions marked active here.
        nvic_.set_active(b.exception, (value >> b.bit & 1u) != 0);
    }
    for (const ShcsrBit& b : kShcsrPended) {
        nvic_.set_pending(b.exception, (value >> b.bit & 1u) != 0);
    }
    // Called once, after all the bits are in place, so the core does not judge a half-written
    // state.
    core_.exceptions_changed();
}

// ---- register access -------------------------------------------------------------------------

Access SystemControl::read(uint32_t offset, unsigned size, uint32_t& value) {
    // Priorities are a byte per exception and may be accessed in any size, so they are handled
    // before the word registers.
    const bool bytewise =
        (offset >= 0x400 && offset < 0x400 + static_cast<uint32_t>(nvic_.irqs())) ||
        (offset >= 0xD18 && offset < 0xD24);
    if (bytewise) {
        value = 0;
        for (unsigned i = 0; i < size; ++i) {
            const uint32_t o = offset + i;
            // 0xD18 holds exception 4, so 0xD23 is exception 15, SysTick; in the other range 0x400
            // is interrupt 0, exception 16.
            const int n = o >= 0xD18 && o < 0xD24 ? static_cast<int>(o - 0xD18 + 4)
                                                  : static_cast<int>(o - 0x400 + 16);
            // A word that runs past the last interrupt line reads zero in the bytes beyond it.
            if (n < 16 + nvic_.irqs()) {
                value |= uint32_t{nvic_.priority(n)} << (8 * i);
            }
        }
        return Access::kOk;
    }
    uint32_t word = 0;
    // A narrow read fetches the whole word, so its side effects apply too: reading one byte of
    // SYST_CSR clears COUNTFLAG.
    const Access a = read_word(offset & ~3u, word);
    // A word is passed on as it is because 1u << 32 would be undefined. A byte at 0xD2A is bits
    // 16-23 of the word at 0xD28.
    value = size == 4 ? word : (word >> (8 * (offset & 3u))) & ((1u << (8 * size)) - 1u);
    return a;
}

Access SystemControl::write(uint32_t offset, unsigned size, uint32_t value) {
    const bool bytewise =
        (offset >= 0x400 && offset < 0x400 + static_cast<uint32_t>(nvic_.irqs())) ||
        (offset >= 0xD18 && offset < 0xD24);
    if (bytewise) {
        for (unsigned i = 0; i < size; ++i) {
            const uint32_t o = offset + i;
            const int n = o >= 0xD18 && o < 0xD24 ? static_cast<int>(o - 0xD18 + 4)
                                                  : static_cast<int>(o - 0x400 + 16);
            if (n >= 4 && n < 16 + nvic_.irqs()) {
                nvic_.set_priority(n, static_cast<uint8_t>(value >> (8 * i)));
            }
        }
        // A new priority can change which pending exception outranks the running code.
        core_.exceptions_changed();
        return Access::kOk;
    }
    if (size != 4 && offset >= 0xD28 && offset < 0xD30) {
        // MMFSR, BFSR and UFSR are written a byte or halfword at a time too: write 1 to clear.
        const uint32_t bits = value << (8 * (offset & 3u));
        if (offset < 0xD2C) {
            cfsr_ &= ~bits;
        } else {
            hfsr_ &= ~(bits & (hfsr::kVecttbl | hfsr::kForced | hfsr::kDebugevt));
        }
        return Access::kOk;
    }
    if (size != 4) {
        return Access::kBusFault;  // the other registers take word accesses only
    }
    return write_word(offset, value);
}

Access SystemControl::read_word(uint32_t offset, uint32_t& value) {
    const int irqs = nvic_.irqs();
    if (offset >= 0x100 && offset < 0x380) {
        // The set and clear banks repeat every 0x80 bytes, so the low seven bits choose the group
        // of 32: 0x104 and 0x184 are both bank 1, interrupts 32-63.
        const uint32_t bank = (offset & 0x7F) / 4;
        if (bank * 32 >= static_cast<uint32_t>(irqs)) {
            value = 0;
            return offset < 0x340 ? Access::kOk : Access::kUnclaimed;
        }
        value = 0;
        // The last bank may be partly filled: with 100 lines, bank 3 has bits 0-3 and the rest
        // read zero.
        for (uint32_t bit = 0; bit < 32 && bank * 32 + bit < static_cast<uint32_t>(irqs); ++bit) {
            const int n = static_cast<int>(16 + bank * 32 + bit);
            bool on = false;
            // Set and clear registers read back the same state, which is why one test covers both:
            // enables below 0x200, pending below 0x300, then active.
            if (offset < 0x200) {
                on = nvic_.enabled(n);
            } else if (offset < 0x300) {
                on = nvic_.pending(n);
            } else {
                on = nvic_.active(n);
            }
            value |= (on ? 1u : 0u) << bit;
        }
        return Access::kOk;
    }
    switch (offset) {
        case 0x004:  // ICTR: lines in groups of 32, minus one
            // 100 lines make four groups, so the register reads 3.
            value = static_cast<uint32_t>((irqs + 31) / 32 - 1);
            return Access::kOk;
        case 0x008:
            value = actlr_;
            return Access::kOk;
        case 0x010: {
            // COUNTFLAG clears when read.
            value = syst_csr_;
            syst_csr_ &= ~kCsrCountflag;
            return Access::kOk;
        }
        case 0x014:
            value = syst_rvr_;
            return Access::kOk;
        case 0x018:
            value = systick_value();
            return Access::kOk;
        case 0x01C:
            value = 0x80000000u;
            return Access::kOk;  // CALIB: no reference clock
        case 0xD00:
            value = kCpuidCortexM4r0p1;
            return Access::kOk;
        case 0xD04: {
            // The most urgent enabled exception, whether or not the current masks or priority
            // would let it in.
            const int pending = nvic_.most_urgent_pending();
            const uint32_t active = core_.ipsr();
            value = active;
            value |= static_cast<uint32_t>(pending) << 12;
            bool others = false;
            // RETTOBASE is set when the running exception is the only active one, so returning
            // from it leads back to thread mode. In thread mode the bit reads zero.
            for (int n = 1; n < 16 + irqs; ++n) {
                if (nvic_.active(n) && static_cast<uint32_t>(n) != active) {
                    others = true;
                    break;
                }
            }
            value |= (active != 0 && !others) ? 1u << 11 : 0u;  // RETTOBASE
            bool external_pending = false;
            // Starts at 16, so system exceptions do not count. A disabled interrupt that is
            // pending does count, although the pending number above leaves it out.
            for (int n = 16; n < 16 + irqs && !external_pending; ++n) {
                external_pending = nvic_.pending(n);
            }
            value |= external_pending ? 1u << 22 : 0u;
            value |= nvic_.pending(Nvic::kSystick) ? 1u << 26 : 0u;
            value |= nvic_.pending(Nvic::kPendsv) ? 1u << 28 : 0u;
            value |= nvic_.pending(2) ? 1u << 31 : 0u;
            return Access::kOk;
        }
        case 0xD08:
            value = vtor_;
            return Access::kOk;
        case 0xD0C:
            // The key reads back as 0xFA05, not as the 0x05FA a write needs, so a
            // read-modify-write must replace the upper half.
            value = 0xFA050000u | (nvic_.prigroup() << 8);
            return Access::kOk;
        case 0xD10:
            value = scr_;
            return Access::kOk;
        case 0xD14:
            value = ccr_;
            return Access::kOk;
        case 0xD24:
            value = shcsr();
            return Access::kOk;
        case 0xD28:
            value = cfsr_;
            return Access::kOk;
        case 0xD2C:
            value = hfsr_;
            return Access::kOk;
        case 0xD34:  // MMFAR
        case 0xD38:  // BFAR
            value = fault_address_;
            return Access::kOk;
        case 0xD3C:
            value = afsr_;
            return Access::kOk;
        case 0xD88:
            value = cpacr_;
            return Access::kOk;
        case 0xDF0:
            value = dhcsr_;
            return Access::kOk;
        case 0xDF4:
            value = dcrsr_;
            return Access::kOk;
        case 0xDF8:
            value = dcrdr_;
            return Access::kOk;
        case 0xDFC:
            value = demcr_;
            return Access::kOk;
        case 0xF34:
            value = fpccr_;
            return Access::kOk;
        case 0xF38:
            value = fpcar_;
            return Access::kOk;
        case 0xF3C:
            value = fpdscr_;
            return Access::kOk;
        default:
            break;
    }
    if (offset >= 0xD40 && offset < 0xD80) {
        value = 0;  // feature registers: read as "not described"
        return Access::kOk;
    }
    if (offset == 0xD90) {
        // MPU_TYPE: no ARMv7-M MPU in this core (the K66F's MPU is the chip's own, on its
        // bus). DREGION 0 tells software so; the MPU's other registers are not there.
        value = 0;
        return Access::kOk;
    }
    return Access::kUnclaimed;
}

Access SystemControl::write_word(uint32_t offset, uint32_t value) {
    const int irqs = nvic_.irqs();
    if (offset >= 0x100 && offset < 0x300) {
        const uint32_t bank = (offset & 0x7F) / 4;
        for (uint32_t bit = 0; bit < 32 && bank * 32 + bit < static_cast<uint32_t>(irqs); ++bit) {
            // Ones act and zeros leave their line alone, so a program can change one interrupt
            // without reading the others first.
            if ((value & (1u << bit)) == 0) {
                continue;
            }
            // Writing 1 << 3 to 0x104 is bank 1, bit 3: interrupt 35, exception 51, enabled.
            const int n = static_cast<int>(16 + bank * 32 + bit);
            if (offset < 0x180) {
                nvic_.set_enabled(n, true);
            } else if (offset < 0x200) {
                nvic_.set_enabled(n, false);
            } else if (offset < 0x280) {
                nvic_.set_pending(n, true);
            } else {
                nvic_.set_pending(n, false);
            }
        }
        core_.exceptions_changed();
        return Access::kOk;
    }
    switch (offset) {
        case 0x008:
            actlr_ = value & 0x307u;
            return Access::kOk;
        case 0x010: {
            // Refused while enabling, not while merely storing the bits of a stopped timer. The
            // refused write changes no register.
            if ((value & kCsrEnable) != 0 && (value & kCsrClksource) == 0) {
                host_.fail(
                    "SysTick set to the external reference clock (CSR.CLKSOURCE = 0), "
                    "which this model does not have; use the core clock");
                return Access::kOk;
            }
            // Taken before CSR changes, because systick_value looks at the enable bit: a running
            // timer is frozen at its present count when stopped, and a stopped one resumes from
            // where it stood.
            const uint32_t value_now = systick_value();
            // COUNTFLAG survives the write; it clears on a read of this register or a write to the
            // current value.
            syst_csr_ = (syst_csr_ & kCsrCountflag) | (value & 7u);
            restart_systick(value_now);
            return Access::kOk;
        }
        case 0x014:
            syst_rvr_ = value & 0xFFFFFFu;
            return Access::kOk;
        case 0x018:
            // Any write clears the counter and COUNTFLAG; the next cycle reloads it.
            syst_csr_ &= ~kCsrCountflag;
            // A base of zero makes next_wrap add a full period, so clearing the counter does not
            // itself count as reaching zero.
            restart_systick(0);
            return Access::kOk;
        case 0xD04:
            if ((value & (1u << 31)) != 0)
                nvic_.set_pending(2, true);
            if ((value & (1u << 28)) != 0)
                nvic_.set_pending(Nvic::kPendsv, true);
            // Clears follow sets, so a write with both bits ends with the exception not pending.
            if ((value & (1u << 27)) != 0)
                nvic_.set_pending(Nvic::kPendsv, false);
            if ((value & (1u << 26)) != 0)
                nvic_.set_pending(Nvic::kSystick, true);
            if ((value & (1u << 25)) != 0)
                nvic_.set_pending(Nvic::kSystick, false);
            core_.exceptions_changed();
            return Access::kOk;
        case 0xD08:
            // Drops the low seven bits, which keeps the vector table on a 128-byte boundary:
            // 0x1FFF0040 becomes 0x1FFF0000.
            vtor_ = value & 0x3FFFFF80u;
            return Access::kOk;
        case 0xD0C:
            if ((value >> 16) != kAircrKey) {
                return Access::kOk;  // writes without the key are ignored
            }
            // The grouping is stored even when the same write asks for a reset. It changes how
            // much of each priority counts for preemption, hence the notice to the core below.
            nvic_.set_prigroup((value >> 8) & 7u);
            if ((value & kAircrSysresetreq) != 0) {
                host_.request_reset("software reset (AIRCR.SYSRESETREQ)");
            }
            core_.exceptions_changed();
            return Access::kOk;
        case 0xD10:
            scr_ = value & 0x16u;
            return Access::kOk;
        case 0xD14:
            if ((value & kCcrBfhfnmign) != 0) {
                host_.fail(
                    "the program set CCR.BFHFNMIGN (handlers at priority -1 and -2 ignore data "
                    "bus faults), which the emulated core does not model");
                return Access::kOk;
            }
            ccr_ = value & 0x31Bu;
            // The divide-by-zero and unaligned traps are reported by checks(), so the core has to
            // fetch them again.
            core_.checks_changed();
            return Access::kOk;
        case 0xD24:
            write_shcsr(value);
            return Access::kOk;
        case 0xD28:
            cfsr_ &= ~value;
            return Access::kOk;  // write 1 to clear
        case 0xD2C:
            hfsr_ &= ~(value & (hfsr::kVecttbl | hfsr::kForced | hfsr::kDebugevt));
            return Access::kOk;
        case 0xD34:  // MMFAR
        case 0xD38:  // BFAR
            fault_address_ = value;
            return Access::kOk;
        case 0xD3C:
            afsr_ = value;
            return Access::kOk;
        case 0xD88:
            // Keeps the fields of coprocessors 10 and 11. Access to the FPU may have changed, so
            // the core is told.
            cpacr_ = value & 0x00F00000u;
            core_.checks_changed();
            return Access::kOk;
        case 0xDF0:
            dhcsr_ = value & 0xFFFFu;
            return Access::kOk;
        case 0xDF4:
            dcrsr_ = value;
            return Access::kOk;
        case 0xDF8:
            dcrdr_ = value;
            return Access::kOk;
        case 0xDFC:
            demcr_ = value;
            return Access::kOk;
        case 0xF00: {  // STIR
            // The low nine bits name an interrupt, not an exception: 5 pends exception 21. Numbers
            // beyond the last line are ignored.
            const int irq = static_cast<int>(value & 0x1FFu);
            if (irq < irqs) {
                nvic_.set_pending(16 + irq, true);
                core_.exceptions_changed();
            }
            return Access::kOk;
        }
        case 0xF34: {
            // Software may set or clear LSPACT itself (an OS switching FP contexts does).
            const bool was_lazy = lazy_fp_active();
            fpccr_ = value & kFpccrWritable;
            if (lazy_fp_active() != was_lazy) {
                core_.checks_changed();
            }
            return Access::kOk;
        }
        case 0xF38:
            // The saved area for FP registers is 8-byte aligned, so the low three bits are
            // dropped.
            fpcar_ = value & ~7u;
            return Access::kOk;
        case 0xF3C:
            fpdscr_ = value & 0x07C00000u;
            return Access::kOk;
        default:
            break;
    }
    if (offset == 0x01C || offset == 0xD00 || offset == 0x004 || offset == 0xD90 ||
        (offset >= 0x300 && offset < 0x380) || (offset >= 0xD40 && offset < 0xD80)) {
        return Access::kOk;  // read-only: writes are ignored
    }
    // Leaves an unknown offset to the caller instead of quietly accepting it.
    return Access::kUnclaimed;
}

// ---- DWT cycle counter -----------------------------------------------------------------------

void CycleCounter::reset() {
    ctrl_ = 0;
    held_ = 0;
    start_cycle_ = core_.cycles();
}

uint32_t CycleCounter::count() const {
    // The cast keeps the low 32 bits, so the count wraps to zero after 0xFFFFFFFF as the register
    // does.
    return (ctrl_ & 1u) != 0 ? static_cast<uint32_t>(core_.cycles() - start_cycle_) : held_;
}

Access CycleCounter::read(uint32_t offset, unsigned size, uint32_t& value) {
    if (size != 4) {
        return Access::kBusFault;
    }
    switch (offset) {
        case 0x0:
            // The comparator count sits in the top four bits, which a write cannot store, so it is
            // added on each read.
            value = ctrl_ | 0x40000000u;
            return Access::kOk;  // NUMCOMP = 4
        case 0x4:
            value = count();
            return Access::kOk;
        default:
            if (offset >= 0xFB0) {
                value = 0;  // lock and identification registers
                return Access::kOk;
            }
            return Access::kUnclaimed;
    }
}

Access CycleCounter::write(uint32_t offset, unsigned size, uint32_t value) {
    if (size != 4) {
        return Access::kBusFault;
    }
    switch (offset) {
        case 0x0: {
            // Read under the old setting before ctrl_ changes. Storing it both as the held value
            // and as a start cycle keeps the count continuous whether the write starts, stops or
            // leaves the counter.
            const uint32_t current = count();
            ctrl_ = value & 0x0FFFFFFFu;
            held_ = current;
            start_cycle_ = core_.cycles() - current;
            return Access::kOk;
        }
        case 0x4:
            held_ = value;
            // The start may wrap below zero without harm: writing 500 at cycle 100 gives a start
            // of -400 modulo 2^64, and at cycle 110 the count reads 510. held_ serves the same
            // write while the counter is stopped.
            start_cycle_ = core_.cycles() - value;
            return Access::kOk;
        default:
            if (offset >= 0xFB0) {
                return Access::kOk;
            }
            return Access::kUnclaimed;
    }
}

// Gives a label for an offset in this space, or an empty string where it has none. Bytes within a
// register share its name.
std::string SystemControl::register_name(uint32_t offset) const {
    struct Named {
        uint32_t offset;
        const char* name;
    };
    static const Named kNamed[] = {
        {0x004, "ICTR"},     {0x008, "ACTLR"},      {0x010, "SYST_CSR"}, {0x014, "SYST_RVR"},
        {0x018, "SYST_CVR"}, {0x01C, "SYST_CALIB"}, {0xD00, "CPUID"},    {0xD04, "ICSR"},
        {0xD08, "VTOR"},     {0xD0C, "AIRCR"},      {0xD10, "SCR"},      {0xD14, "CCR"},
        {0xD18, "SHPR1"},    {0xD1C, "SHPR2"},      {0xD20, "SHPR3"},    {0xD24, "SHCSR"},
        {0xD28, "CFSR"},     {0xD2C, "HFSR"},       {0xD30, "DFSR"},     {0xD34, "MMFAR"},
        {0xD38, "BFAR"},     {0xD3C, "AFSR"},       {0xD88, "CPACR"},    {0xD90, "MPU_TYPE"},
        {0xDF0, "DHCSR"},    {0xDF4, "DCRSR"},      {0xDF8, "DCRDR"},    {0xDFC, "DEMCR"},
        {0xD40, "ID_PFR0"},  {0xD44, "ID_PFR1"},    {0xD48, "ID_DFR0"},  {0xD4C, "ID_AFR0"},
        {0xD50, "ID_MMFR0"}, {0xD54, "ID_MMFR1"},   {0xD58, "ID_MMFR2"}, {0xD5C, "ID_MMFR3"},
        {0xD60, "ID_ISAR0"}, {0xD64, "ID_ISAR1"},   {0xD68, "ID_ISAR2"}, {0xD6C, "ID_ISAR3"},
        {0xD70, "ID_ISAR4"}, {0xF00, "STIR"},       {0xF34, "FPCCR"},    {0xF38, "FPCAR"},
        {0xF3C, "FPDSCR"},
    };
    // The NVIC's banks: a register per 32 lines, the priorities a byte per line.
    struct Bank {
        uint32_t first;
        uint32_t end;
        uint32_t stride;
        const char* name;
    };
    static const Bank kBanks[] = {
        {0x100, 0x120, 4, "NVIC_ISER"}, {0x180, 0x1A0, 4, "NVIC_ICER"},
        {0x200, 0x220, 4, "NVIC_ISPR"}, {0x280, 0x2A0, 4, "NVIC_ICPR"},
        {0x300, 0x320, 4, "NVIC_IABR"}, {0x400, 0x4F0, 4, "NVIC_IPR"},
    };
    const uint32_t word = offset & ~3u;
    for (const Named& n : kNamed) {
        if (n.offset == word) {
            return std::string("SCS.") + n.name;
        }
    }
    for (const Bank& b : kBanks) {
        // The index comes from the aligned offset: 0x405 rounds to 0x404, which is NVIC_IPR1.
        if (offset >= b.first && offset < b.end) {
            return std::string("SCS.") + b.name + std::to_string((word - b.first) / b.stride);
        }
    }
    return "";
}

std::string CycleCounter::register_name(uint32_t offset) const {
    switch (offset & ~3u) {
        case 0x0:
            return "DWT.CTRL";
        case 0x4:
            return "DWT.CYCCNT";
        default:
            return "";
    }
}

// Marks an FP save as owed: fpcar is where the registers belong, and LSPACT stays set until the
// register is written again.
void SystemControl::begin_lazy_fp(uint32_t fpcar, uint32_t ready) {
    fpcar_ = fpcar & ~7u;
    // ASPEN and LSPEN are the program's settings and are carried over. The old readiness and mode
    // bits are dropped, as `ready` describes the new frame.
    fpccr_ = (fpccr_ & (kFpccrAspen | kFpccrLspen)) | (ready & kFpccrWritable) | kFpccrLspact;
}

}  // namespace mcu
