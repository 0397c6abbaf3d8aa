// The exception state of an ARMv7-M core: which exceptions are pending, active and enabled,
// their priorities, and which one the core takes next.
//
// Exception numbers as the architecture counts them: 1 reset, 2 NMI, 3 HardFault, 4
// MemManage, 5 BusFault, 6 UsageFault, 11 SVCall, 12 DebugMonitor, 14 PendSV, 15 SysTick, 16 +
// n external interrupt n. A lower priority value is more urgent; reset, NMI and HardFault have
// the fixed priorities -3, -2, -1.
#pragma once

#include <array>
#include <cstdint>

namespace mcu {

class Nvic {
public:
    static constexpr int kMaxIrqs = 240;
    static constexpr int kExceptions = 16 + kMaxIrqs;
    static constexpr int kSvcall = 11;
    static constexpr int kPendsv = 14;
    static constexpr int kSystick = 15;
    // No exception active, nothing masked.
    static constexpr int kThreadPriority = 256;

    // `irqs` external interrupts; `priority_bits` implemented bits of each priority (the high
    // ones; the K66F has 4).
    Nvic(int irqs, int priority_bits);

    void reset();
    int irqs() const { return irqs_; }
    uint8_t priority_mask() const { return priority_mask_; }

    // ---- state, by exception number ---------------------------------------------------------
    bool pending(int n) const { return pending_[n]; }
    bool active(int n) const { return active_[n]; }
    // The core's exceptions are always enabled but for MemManage, BusFault and UsageFault,
    // which SHCSR enables (a pending one that is disabled is not taken).
    bool enabled(int n) const { return enabled_[n] || (n < 16 && (n < 4 || n > 6)); }
    void set_pending(int n, bool on);
    void set_enabled(int n, bool on) { enabled_[n] = on; }
    // The active state as software writes it (SHCSR's active bits), without entry or return.
    void set_active(int n, bool on);
    // The configurable priority (0..255, low bits beyond the implemented ones read as zero).
    uint8_t priority(int n) const { return priority_[n]; }
    void set_priority(int n, uint8_t value) {
        priority_[n] = value & priority_mask_;
        active_priority_known_ = false;
    }
    // AIRCR.PRIGROUP: the priority's bits [PRIGROUP:0] are the subpriority.
    uint32_t prigroup() const { return prigroup_; }
    void set_prigroup(uint32_t value) {
        prigroup_ = value & 7u;
        active_priority_known_ = false;
    }

    // An interrupt request line (a level): asserting makes the interrupt pending; a line still
    // asserted when its handler returns makes it pending again.
    void set_line(int irq, bool asserted);
    bool line(int irq) const { return line_[16 + irq]; }

    // ---- priorities -------------------------------------------------------------------------
    // Priority of exception `n` as the preemption rules see it (the group priority).
    int group_priority(int n) const;
    // The current execution priority: the most urgent active exception, raised by the masks.
    int execution_priority(bool primask, uint8_t basepri, bool faultmask) const;
    // The pending, enabled exception of the most urgent priority (ties: the lowest number), or
    // 0 if none.
    int most_urgent_pending() const;
    // Whether exception `n` preempts the current execution priority.
    bool preempts(int n, bool primask, uint8_t basepri, bool faultmask) const {
        return group_priority(n) < execution_priority(primask, basepri, faultmask);
    }
    // The exception the core takes now, or 0 if nothing pending preempts the current priority.
    int to_take(bool primask, uint8_t basepri, bool faultmask) const;
    // Counts every time an exception becomes pending (what wakes a WFI).
    uint64_t pend_count() const { return pend_count_; }
    bool any_pending() const { return pending_count_ > 0; }

    // ---- entry and return -------------------------------------------------------------------
    void activate(int n);
    // Returns false if `n` was not active (a return from an exception that was not taken).
    bool deactivate(int n);
    // Active exceptions other than `n` (ICSR.RETTOBASE is set when none).
    int active_count() const { return active_count_; }

private:
    int irqs_;
    uint8_t priority_mask_;
    uint32_t prigroup_ = 0;
    std::array<bool, kExceptions> pending_{};
    std::array<bool, kExceptions> active_{};
    std::array<bool, kExceptions> enabled_{};
    std::array<bool, kExceptions> line_{};
    std::array<uint8_t, kExceptions> priority_{};
    // The pending and the active exceptions as bits as well: the searches run on every block
    // while an interrupt waits behind a mask, and visit only the set bits.
    static constexpr int kWords = (kExceptions + 63) / 64;
    std::array<uint64_t, kWords> pending_bits_{};
    std::array<uint64_t, kWords> active_bits_{};
    // The most urgent group priority of the active exceptions (kThreadPriority when none), kept
    // from one change of the active set, the priorities or PRIGROUP to the next: asked several
    // times for every exception taken and every block an interrupt waits at.
    mutable int active_priority_ = kThreadPriority;
    mutable bool active_priority_known_ = false;
    int pending_count_ = 0;
    int active_count_ = 0;
    uint64_t pend_count_ = 0;
};

}  // namespace mcu
