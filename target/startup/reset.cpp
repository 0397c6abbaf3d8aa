// Reset of a Cortex-M4F image: memory set-up, the FPU, then the main thread.
//
// Like the car's operating system, the firmware's main runs as a thread on a stack of its own,
// 4096 bytes (the linker script places it), using the process stack pointer; interrupts run
// on the main stack pointer. So the main thread's stack holds its own frames plus the
// exception frames that interrupts push onto it (104 bytes with FPU context), and nothing of
// the interrupt handlers' own frames.
#include <cstdint>

#include "mbed/hal.h"

extern "C" {

// From the linker script.
extern uint32_t __data_load__[];
extern uint32_t __data_start__[];
extern uint32_t __data_end__[];
extern uint32_t __bss_start__[];
extern uint32_t __bss_end__[];
extern uint32_t __main_thread_stack_start__[];
extern uint32_t __main_thread_stack_top__[];
extern void (*__preinit_array_start[])();
extern void (*__preinit_array_end[])();
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

int main();

// The board's first steps after reset (for example stopping a watchdog), before memory is
// set up; may be empty.
void board_early_init();
// The board's set-up once memory is (for example its clocks), before the static constructors;
// may be empty.
void board_init();

// Runs on the main thread's stack: static constructors, then main.
[[noreturn]] void main_thread_entry();

// start_main_thread(entry, top): switches thread mode to the process stack at `top` and
// calls `entry`.
[[noreturn]] __attribute__((naked)) void start_main_thread(void (*)(), uint32_t*) {
    __asm volatile(
        "msr psp, r1\n"
        "movs r1, #2\n"  // CONTROL.SPSEL: thread mode uses the process stack
        "msr control, r1\n"
        "isb\n"
        "bx r0\n");
}

[[noreturn]] void Reset_Handler() {
    board_early_init();
    for (uint32_t *from = __data_load__, *to = __data_start__; to < __data_end__;) {
        *to++ = *from++;
    }
    for (uint32_t* to = __bss_start__; to < __bss_end__;) {
        *to++ = 0;
    }
    // Full access to coprocessors 10 and 11, the FPU, before any float instruction runs.
    volatile uint32_t& cpacr = *reinterpret_cast<volatile uint32_t*>(0xE000ED88);
    cpacr = cpacr | (0xFu << 20);
    __asm volatile("dsb\n isb" ::: "memory");
    board_init();
    // Painted so that the high-water mark of the main thread's stack can be read.
    for (uint32_t* word = __main_thread_stack_start__; word < __main_thread_stack_top__;) {
        *word++ = 0xDEADBEEFu;
    }
    start_main_thread(&main_thread_entry, __main_thread_stack_top__);
}

void main_thread_entry() {
    for (void (**init)() = __preinit_array_start; init < __preinit_array_end; ++init) {
        (*init)();
    }
    for (void (**init)() = __init_array_start; init < __init_array_end; ++init) {
        (*init)();
    }
    main();
    hal::fatal("main returned");
}

}  // extern "C"
