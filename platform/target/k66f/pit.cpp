// The platform's clock and deadline on the periodic interrupt timer, at the bus clock: channels
// 0 and 1 chained as the 64-bit lifetime timer, channel 2 as the deadline interrupt.
#include <cstdint>

#include "board.h"
#include "driver.h"
#include "mbed/hal.h"
#include "regs.h"
#include "tick_time.h"

namespace {

using namespace k66f;

constexpr uint32_t kDeadlineChannel = 2;
constexpr TickTime kTime(kBusHz);
static_assert(kTime.ticks_per_period() == 60 && kTime.us_per_period() == 1,
              "a 60 MHz bus gives 60 ticks per microsecond");

TickClock g_clock;

uint64_t ticks() {
    // The lifetime timer counts down from all ones; reading the high word latches the low word.
    const uint32_t high = reg32(PIT_LTMR64H);
    const uint32_t low = reg32(PIT_LTMR64L);
    return ~((static_cast<uint64_t>(high) << 32) | low);
}

void stop_deadline() {
    reg32(pit_tctrl(kDeadlineChannel)) = 0;
    reg32(pit_tflg(kDeadlineChannel)) = PIT_TFLG_TIF;
}

}  // namespace

namespace hal::board {

void timer_init() {
    reg32(SIM_SCGC6) = reg32(SIM_SCGC6) | SIM_SCGC6_PIT;
    reg32(PIT_MCR) = 0;  // MDIS cleared: the timers run
    reg32(pit_ldval(0)) = 0xFFFFFFFFu;
    reg32(pit_ldval(1)) = 0xFFFFFFFFu;
    reg32(pit_tctrl(1)) = PIT_TCTRL_CHN | PIT_TCTRL_TEN;
    reg32(pit_tctrl(0)) = PIT_TCTRL_TEN;
    nvic_enable(IRQ_PIT2);
}

uint64_t clock_us() {
    // Masked throughout: an interrupt that read the lifetime timer between the two reads would
    // latch a newer low word, and one that moved the anchor would leave it half moved.
    uint32_t primask;
    __asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    const uint64_t us = g_clock.us(kTime, ticks());
    __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
    return us;
}

void set_deadline(uint64_t due_us) {
    stop_deadline();
    const uint64_t now = clock_us();
    if (due_us <= now) {
        nvic_pend(IRQ_PIT2);
        return;
    }
    // At most one counter's range ahead; an early interrupt finds nothing due and re-arms.
    reg32(pit_ldval(kDeadlineChannel)) = pit_ldval_for(kTime.ticks_from_us_ceil(due_us - now));
    reg32(pit_tctrl(kDeadlineChannel)) = PIT_TCTRL_TIE | PIT_TCTRL_TEN;
}

void clear_deadline() {
    stop_deadline();
}

}  // namespace hal::board

extern "C" void PIT2_IRQHandler() {
    stop_deadline();
    hal::dispatch_events();
}
