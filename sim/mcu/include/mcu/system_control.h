// The core's own registers in the system control space (0xE000E000): the NVIC's enable,
// pending, active and priority registers, the SCB (CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR,
// SHCSR, the fault status and address registers, CPACR, FPCCR) and SysTick, counting core
// cycles; and the DWT cycle counter (0xE0001000). Unclaimed offsets end the run like any
// peripheral's.
#pragma once

#include <cstdint>

#include "mcu/cpu.h"
#include "mcu/nvic.h"
#include "mcu/peripheral.h"

namespace mcu {

// What the system control registers see of the core.
class CoreState {
public:
    virtual ~CoreState() = default;
    virtual uint64_t cycles() const = 0;                // core cycles since power-on
    virtual Picos time_at_cycle(uint64_t c) const = 0;  // in the current clock
    virtual uint32_t ipsr() const = 0;                  // the exception being handled, 0 in thread
    virtual void exceptions_changed() = 0;              // something became pending or enabled
    virtual void checks_changed() = 0;                  // CCR or CPACR changed the core's checks
};

class SystemControl final : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE000E000u;
    static constexpr uint32_t kCpuidCortexM4r0p1 = 0x410FC241u;

    SystemControl(Nvic& nvic, CoreState& core, ChipHost& host);

    const char* name() const override { return "SCS"; }
    uint32_t base() const override { return kBase; }
    uint32_t size() const override { return 0x1000; }
    Access read(uint32_t offset, unsigned size, uint32_t& value) override;
    Access write(uint32_t offset, unsigned size, uint32_t value) override;
    std::string register_name(uint32_t offset) const override;
    void reset() override;
    Picos next_event() const override;
    void advance(Picos now) override;

    uint32_t vtor() const { return vtor_; }
    uint32_t ccr() const { return ccr_; }
    uint32_t cpacr() const { return cpacr_; }
    uint32_t actlr() const { return actlr_; }
    bool sleep_on_exit() const { return (scr_ & 2u) != 0; }
    // The checks CCR (UNALIGN_TRP, DIV_0_TRP) and CPACR (CP10/CP11) ask of the core.
    CoreChecks checks() const;

    // A fault sets its status bits (faults.h); MMFAR and BFAR are one register on the
    // Cortex-M4, so an address given with BFARVALID or MMARVALID makes the other bit clear.
    void record_fault(uint32_t cfsr_bits, uint32_t hfsr_bits);
    void record_fault_address(uint32_t valid_bit, uint32_t address);
    // SysTick's current value, for tests and diagnostics.
    uint32_t systick_value() const;

    // Lazy stacking of the FP context (FPCCR, FPCAR). An exception entry that reserves the FP
    // part of its frame without writing it records where (`fpcar`, the S0 slot) and the state
    // it was taken in (`ready`: the USER, THREAD and ...RDY bits); the first floating-point
    // instruction after it, or the return, ends it.
    static constexpr uint32_t kFpccrLspact = 1u << 0;
    static constexpr uint32_t kFpccrUser = 1u << 1;
    static constexpr uint32_t kFpccrThread = 1u << 3;
    static constexpr uint32_t kFpccrHfrdy = 1u << 4;
    static constexpr uint32_t kFpccrMmrdy = 1u << 5;
    static constexpr uint32_t kFpccrBfrdy = 1u << 6;
    static constexpr uint32_t kFpccrLspen = 1u << 30;
    static constexpr uint32_t kFpccrAspen = 1u << 31;
    uint32_t fpccr() const { return fpccr_; }
    uint32_t fpcar() const { return fpcar_; }
    bool lazy_fp_active() const { return (fpccr_ & kFpccrLspact) != 0; }
    void begin_lazy_fp(uint32_t fpcar, uint32_t ready);
    void end_lazy_fp() { fpccr_ &= ~kFpccrLspact; }

private:
    Access read_word(uint32_t offset, uint32_t& value);
    Access write_word(uint32_t offset, uint32_t value);
    bool systick_running() const { return (syst_csr_ & 1u) != 0 && syst_rvr_ != 0; }
    // The cycle of the next 1-to-0 count after `after`, for a running SysTick.
    uint64_t next_wrap(uint64_t after) const;
    void restart_systick(uint32_t value);

    Nvic& nvic_;
    CoreState& core_;
    ChipHost& host_;
    uint32_t shcsr() const;
    void write_shcsr(uint32_t value);

    uint32_t actlr_ = 0, vtor_ = 0, scr_ = 0, ccr_ = 0, cfsr_ = 0, hfsr_ = 0;
    // MMFAR and BFAR: one register, which the valid bit in CFSR says is which.
    uint32_t fault_address_ = 0;
    uint32_t afsr_ = 0, cpacr_ = 0, fpccr_ = 0, fpcar_ = 0, fpdscr_ = 0;
    uint32_t dhcsr_ = 0, dcrsr_ = 0, dcrdr_ = 0, demcr_ = 0;
    // SysTick: the counter held `base_value_` at cycle `base_cycle_` and counts down by one a
    // cycle while enabled; wraps up to `handled_cycle_` have raised their flag and interrupt.
    uint32_t syst_csr_ = 0, syst_rvr_ = 0;
    uint32_t base_value_ = 0;
    uint64_t base_cycle_ = 0;
    uint64_t handled_cycle_ = 0;
};

// The DWT's cycle counter, which firmware uses to time its own code.
class CycleCounter final : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE0001000u;
    explicit CycleCounter(CoreState& core) : core_(core) {}
    const char* name() const override { return "DWT"; }
    uint32_t base() const override { return kBase; }
    uint32_t size() const override { return 0x1000; }
    Access read(uint32_t offset, unsigned size, uint32_t& value) override;
    Access write(uint32_t offset, unsigned size, uint32_t value) override;
    std::string register_name(uint32_t offset) const override;
    void reset() override;
    // The count is computed from the core's cycles when read: nothing to do on its own.
    bool has_events() const override { return false; }

private:
    uint32_t count() const;
    CoreState& core_;
    uint32_t ctrl_ = 0;
    uint32_t held_ = 0;         // the count while stopped
    uint64_t start_cycle_ = 0;  // the cycle at which the count would have been 0
};

}  // namespace mcu
