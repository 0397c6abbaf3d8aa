// The platform's time, timed events, critical sections and fatal errors on a Cortex-M core.
//
// Bare metal, no kernel: the firmware's main runs in thread mode on its own stack (see the
// startup code in target/), interrupts run on the main stack pointer. Timed events (Ticker,
// Timeout) sit in one list sorted by due time; the board's deadline interrupt runs
// dispatch_events(), which calls every due event with interrupts masked, in time order, and
// events due at the same microsecond in the order they were scheduled.
#include <cstdint>

#include "board.h"
#include "mbed/hal.h"

namespace hal {

namespace {

uint32_t g_critical_depth = 0;
bool g_interrupts_were_masked = false;
bool g_timer_started = false;
TimedEvent* g_events = nullptr;  // sorted by due_us; same due_us in scheduling order
// dispatch_events() is calling events: the deadline is set once, when they are done, not by
// every event a callback schedules or cancels.
bool g_dispatching = false;

inline uint32_t primask() {
    uint32_t value;
    __asm volatile("mrs %0, primask" : "=r"(value));
    return value;
}

void ensure_timer() {
    if (!g_timer_started) {
        g_timer_started = true;
        board::timer_init();
    }
}

// Links `event` in after every event due at or before its time. Interrupts masked.
void insert(TimedEvent& event) {
    TimedEvent** link = &g_events;
    while (*link != nullptr && (*link)->due_us <= event.due_us) {
        link = &(*link)->next;
    }
    event.next = *link;
    *link = &event;
    event.armed = true;
}

// Unlinks `event` if it is armed. Interrupts masked.
void remove(TimedEvent& event) {
    if (!event.armed) {
        return;
    }
    for (TimedEvent** link = &g_events; *link != nullptr; link = &(*link)->next) {
        if (*link == &event) {
            *link = event.next;
            break;
        }
    }
    event.next = nullptr;
    event.armed = false;
}

void update_deadline() {
    if (g_dispatching) {
        return;
    }
    if (g_events != nullptr) {
        board::set_deadline(g_events->due_us);
    } else {
        board::clear_deadline();
    }
}

}  // namespace

void fatal(const char* message) {
    __asm volatile("cpsid i" ::: "memory");
    board::halt(message);
}

void critical_enter() {
    const bool masked = (primask() & 1u) != 0;
    __asm volatile("cpsid i" ::: "memory");
    if (g_critical_depth == 0) {
        g_interrupts_were_masked = masked;
    }
    ++g_critical_depth;
}

void critical_exit() {
    if (g_critical_depth == 0) {
        fatal("critical section exit without enter");
    }
    --g_critical_depth;
    if (g_critical_depth == 0 && !g_interrupts_were_masked) {
        __asm volatile("cpsie i" ::: "memory");
    }
}

uint64_t now_us() {
    if (!g_timer_started) {
        critical_enter();
        ensure_timer();
        critical_exit();
    }
    // The board's clock masks interrupts itself for as long as it needs: a busy wait reads it
    // every round, so no critical section of ours around it.
    return board::clock_us();
}

void busy_wait_us(uint64_t us) {
    const uint64_t start = now_us();  // starts the timer if nothing has yet
    while (board::clock_us() - start < us) {
    }
}

void event_schedule(TimedEvent& event, uint64_t due_us, uint64_t period_us) {
    critical_enter();
    ensure_timer();
    remove(event);
    event.due_us = due_us;
    event.period_us = period_us;
    insert(event);
    update_deadline();
    critical_exit();
}

void event_cancel(TimedEvent& event) {
    critical_enter();
    remove(event);
    update_deadline();
    critical_exit();
}

void dispatch_events() {
    critical_enter();
    const uint64_t now = board::clock_us();
    // Only events due by `now` run: an event that a callback schedules for `now` or earlier
    // runs in the next interrupt, so a dispatch always ends.
    g_dispatching = true;
    while (g_events != nullptr && g_events->due_us <= now) {
        TimedEvent& event = *g_events;
        remove(event);
        if (event.period_us != 0) {
            event.due_us += event.period_us;
            insert(event);
        }
        event.fire(event.owner);
    }
    g_dispatching = false;
    update_deadline();
    critical_exit();
}

}  // namespace hal
