// Vector table and early reset steps of the emulated mps2-an386 board (16 system exceptions, 32
// interrupts).
#include <cstdint>

#include "mbed/hal.h"

extern "C" {

extern uint32_t __isr_stack_top__[];
void Reset_Handler();

void Default_Handler() {
    hal::fatal("unexpected interrupt");
}
void HardFault_Handler() {
    hal::fatal("hard fault");
}

// These names resolve to Default_Handler until another object file defines the same name as an
// ordinary C function, which then fills the vector by itself.
void NMI_Handler() __attribute__((weak, alias("Default_Handler")));
void MemManage_Handler() __attribute__((weak, alias("Default_Handler")));
void BusFault_Handler() __attribute__((weak, alias("Default_Handler")));
void UsageFault_Handler() __attribute__((weak, alias("Default_Handler")));
void SVC_Handler() __attribute__((weak, alias("Default_Handler")));
void DebugMon_Handler() __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler() __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler() __attribute__((weak, alias("Default_Handler")));
void TIMER0_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void TIMER1_IRQHandler() __attribute__((weak, alias("Default_Handler")));

// Reset_Handler calls both hooks unconditionally, so they must exist even though this board needs
// no set-up.
void board_early_init() {}
void board_init() {}

}  // extern "C"

namespace {

using Handler = void (*)();
constexpr int kInterrupts = 32;

// 1 + 15 + 32 = 48 words, 192 bytes, in the order the processor expects: word 0 is loaded into the
// main stack pointer and word 1 is where execution starts.
struct VectorTable {
    uint32_t* stack_top;
    Handler system[15];
    Handler irq[kInterrupts];
};

// Evaluated at compile time: the processor reads the table at reset, before any code could fill it
// in.
constexpr VectorTable make_table() {
    VectorTable table{__isr_stack_top__,
                      {Reset_Handler, NMI_Handler, HardFault_Handler, MemManage_Handler,
                       BusFault_Handler, UsageFault_Handler, nullptr, nullptr, nullptr, nullptr,
                       SVC_Handler, DebugMon_Handler, nullptr, PendSV_Handler, SysTick_Handler},
                      {}};
    for (Handler& handler : table.irq) {
        handler = Default_Handler;
    }
    // Interrupt 8 is exception 16 + 8 = 24, so its vector lies at byte offset 96.
    table.irq[8] = TIMER0_IRQHandler;
    table.irq[9] = TIMER1_IRQHandler;
    return table;
}

}  // namespace

__attribute__((section(".isr_vector"), used)) const VectorTable vector_table = make_table();
