// Vector table and early reset steps of the Kinetis K66F (16 system exceptions, 100 interrupts).
#include <cstdint>

#include "driver.h"
#include "flash_config.h"
#include "mbed/hal.h"
#include "regs.h"

extern "C" {

// Declared as an array so that the bare name yields the address the linker script assigns, with no
// memory read.
extern uint32_t __isr_stack_top__[];
void Reset_Handler();

void Default_Handler() {
    hal::fatal("unexpected interrupt");
}
void HardFault_Handler() {
    hal::fatal("hard fault");
}

// A weak alias gives way at link time to an ordinary function of exactly the same name with C
// linkage, so a driver takes over its vector without a change to the table. Under a misspelt name
// the event still ends in Default_Handler.
void NMI_Handler() __attribute__((weak, alias("Default_Handler")));
void MemManage_Handler() __attribute__((weak, alias("Default_Handler")));
void BusFault_Handler() __attribute__((weak, alias("Default_Handler")));
void UsageFault_Handler() __attribute__((weak, alias("Default_Handler")));
void SVC_Handler() __attribute__((weak, alias("Default_Handler")));
void DebugMon_Handler() __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler() __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler() __attribute__((weak, alias("Default_Handler")));
void PIT2_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void PORTA_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void PORTB_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void PORTC_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void PORTD_IRQHandler() __attribute__((weak, alias("Default_Handler")));
void PORTE_IRQHandler() __attribute__((weak, alias("Default_Handler")));

// The watchdog runs from reset and must be unlocked and stopped within a few bus cycles: the
// first thing the reset code does.
void board_early_init() {
    // The keys go in this order, and the control register accepts a change only after both.
    k66f::reg16(k66f::WDOG_UNLOCK) = k66f::WDOG_UNLOCK_KEY1;
    k66f::reg16(k66f::WDOG_UNLOCK) = k66f::WDOG_UNLOCK_KEY2;
    k66f::reg16(k66f::WDOG_STCTRLH) = k66f::WDOG_STCTRLH_DISABLED;
}

// The car's clocks, before any static constructor opens a pin or a port.
void board_init() {
    k66f::clock_init();
}

}  // extern "C"

namespace {

using Handler = void (*)();
constexpr int kInterrupts = 100;

// The processor fixes this layout: the initial main stack pointer, exceptions 1 to 15, then the
// interrupts, 1 + 15 + 100 = 116 words or 464 bytes.
struct VectorTable {
    uint32_t* stack_top;
    Handler system[15];
    Handler irq[kInterrupts];
};

constexpr VectorTable make_table() {
    VectorTable table{__isr_stack_top__,
                      {Reset_Handler, NMI_Handler, HardFault_Handler, MemManage_Handler,
                       BusFault_Handler, UsageFault_Handler, nullptr, nullptr, nullptr, nullptr,
                       SVC_Handler, DebugMon_Handler, nullptr, PendSV_Handler, SysTick_Handler},
                      {}};
    // The empty braces left null entries; filling them before the named ones are set sends a stray
    // interrupt to a fatal message instead of address 0.
    for (Handler& handler : table.irq) {
        handler = Default_Handler;
    }
    // The index is the interrupt number, 16 below the exception number: 50 is exception 66, at
    // byte offset 66 * 4 = 264.
    table.irq[50] = PIT2_IRQHandler;
    table.irq[59] = PORTA_IRQHandler;
    table.irq[60] = PORTB_IRQHandler;
    table.irq[61] = PORTC_IRQHandler;
    table.irq[62] = PORTD_IRQHandler;
    table.irq[63] = PORTE_IRQHandler;
    return table;
}

}  // namespace

// No code refers to the table, so without the used attribute the compiler could drop it.
__attribute__((section(".isr_vector"), used)) const VectorTable vector_table = make_table();

__attribute__((section(".flash_config"), used)) const k66f::FlashConfig flash_config =
    k66f::kFlashConfig;
