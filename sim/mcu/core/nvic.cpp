/*
 * Tracks which exceptions are pending and active, and picks the one to take next. Each set is held
 * as a bool array, a bit set for fast scans and a count, and these must change together. A request
 * enters through set_line() or set_pending(), to_take() weighs the most urgent one against the
 * current execution priority, activate() moves it from pending to active, and deactivate() ends
 * it.
 */
#include "mcu/nvic.h"

namespace mcu {

Nvic::Nvic(int irqs, int priority_bits)
    : irqs_(irqs < 0 ? 0 : (irqs > kMaxIrqs ? kMaxIrqs : irqs)),
      priority_mask_(static_cast<uint8_t>(0xFFu << (8 - priority_bits))) {
    reset();
}

void Nvic::reset() {
    pending_.fill(false);
    active_.fill(false);
    pending_bits_.fill(0);
    active_bits_.fill(0);
    enabled_.fill(false);
    line_.fill(false);
    priority_.fill(0);
    prigroup_ = 0;
    active_priority_known_ = false;
    pending_count_ = 0;
    active_count_ = 0;
}

void Nvic::set_pending(int n, bool on) {
    if (n <= 0 || n >= 16 + irqs_ || pending_[n] == on) {
        return;
    }
    pending_[n] = on;
    // The toggle is right only because the early return has ruled out an unchanged state.
    pending_bits_[n / 64] ^= uint64_t{1} << (n % 64);
    pending_count_ += on ? 1 : -1;
    if (on) {
        // Counts each change to pending; unlike pending_count_, reset() leaves it alone.
        ++pend_count_;
    }
}

void Nvic::set_line(int irq, bool asserted) {
    if (irq < 0 || irq >= irqs_) {
        return;
    }
    const int n = 16 + irq;
    // Only a rising edge pends; a line that stays high is pended again by deactivate().
    if (asserted && !line_[n]) {
        set_pending(n, true);
    }
    line_[n] = asserted;
}

int Nvic::group_priority(int n) const {
    if (n <= 3) {
        return n - 4;  // reset -3, NMI -2, HardFault -1
    }
    // With prigroup_ 3 the mask is 0x0F, so priority 0x5A falls in group 0x50.
    const uint32_t sub_mask = (2u << prigroup_) - 1u;
    return static_cast<int>(priority_[n] & ~sub_mask & 0xFFu);
}

int Nvic::execution_priority(bool primask, uint8_t basepri, bool faultmask) const {
    // The cached value depends on the active set, priorities and prigroup_, so it is stale once
    // one of them changes with this flag still true.
    if (!active_priority_known_) {
        int active = kThreadPriority;
        for (int w = 0; active_count_ > 0 && w < kWords; ++w) {
            for (uint64_t bits = active_bits_[w]; bits != 0; bits &= bits - 1) {
                const int n = 64 * w + __builtin_ctzll(bits);
                if (group_priority(n) < active) {
                    active = group_priority(n);
                }
            }
        }
        active_priority_ = active;
        active_priority_known_ = true;
    }
    int priority = active_priority_;
    const uint8_t masked_basepri = basepri & priority_mask_;
    // A BASEPRI of 0 masks nothing, rather than masking at priority 0.
    if (masked_basepri != 0) {
        const uint32_t sub_mask = (2u << prigroup_) - 1u;
        const int base = static_cast<int>(masked_basepri & ~sub_mask & 0xFFu);
        if (base < priority) {
            priority = base;
        }
    }
    if (primask && priority > 0) {
        priority = 0;
    }
    if (faultmask && priority > -1) {
        priority = -1;
    }
    return priority;
}

int Nvic::most_urgent_pending() const {
    if (pending_count_ == 0) {
        return 0;
    }
    int best = 0;
    int best_priority = 0x7FFFFFFF;
    for (int w = 0; w < kWords; ++w) {
        for (uint64_t bits = pending_bits_[w]; bits != 0; bits &= bits - 1) {
            const int n = 64 * w + __builtin_ctzll(bits);
            if (!enabled(n)) {
                continue;
            }
            // Full priority (group and subpriority) decides among the pending; then the number.
            const int priority = n <= 3 ? n - 4 : priority_[n];
            // Numbers are scanned upwards, so the strict comparison leaves a tie with the lowest
            // number.
            if (priority < best_priority) {
                best = n;
                best_priority = priority;
            }
        }
    }
    return best;
}

int Nvic::to_take(bool primask, uint8_t basepri, bool faultmask) const {
    const int n = most_urgent_pending();
    if (n == 0) {
        return 0;
    }
    return preempts(n, primask, basepri, faultmask) ? n : 0;
}

// Does not check n before indexing active_, so callers must pass a valid exception number.
void Nvic::activate(int n) {
    set_pending(n, false);
    if (!active_[n]) {
        active_[n] = true;
        active_bits_[n / 64] |= uint64_t{1} << (n % 64);
        ++active_count_;
        active_priority_known_ = false;
    }
}

void Nvic::set_active(int n, bool on) {
    if (n <= 0 || n >= 16 + irqs_ || active_[n] == on) {
        return;
    }
    active_[n] = on;
    active_bits_[n / 64] ^= uint64_t{1} << (n % 64);
    active_count_ += on ? 1 : -1;
    active_priority_known_ = false;
}

bool Nvic::deactivate(int n) {
    if (n <= 0 || n >= kExceptions || !active_[n]) {
        return false;
    }
    active_[n] = false;
    active_bits_[n / 64] &= ~(uint64_t{1} << (n % 64));
    --active_count_;
    active_priority_known_ = false;
    if (n >= 16 && line_[n]) {
        set_pending(n, true);  // a level still asserted: the interrupt comes again
    }
    return true;
}

}  // namespace mcu
