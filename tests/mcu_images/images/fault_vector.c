/* A vector that cannot be read: the vector table moves to the last 128 bytes of SRAM_U
 * (VTOR 0x2002FF80), where the core's vectors and IRQs 0-15 fit and the vectors of IRQ 16 and
 * up lie beyond the end of SRAM, reserved. IRQ 20 is then made pending: its vector read is a
 * bus error and the core takes HardFault with HFSR.VECTTBL. The handler prints HFSR and
 * withdraws the interrupt, which stays pending otherwise. The stack moves below the table
 * first. */
#include "bare.h"

#define SCB_VTOR REG32(0xE000ED08u)
#define SCB_HFSR REG32(0xE000ED2Cu)
#define NVIC_ISPR(n) REG32(0xE000E200u + 4u * (n))

#define TABLE 0x2002FF80u
#define IRQ 20u

/* Waits until the last character has left UART0 (TC), so that the run sees all of it. */
static void drain(void) {
    while ((UART0_S1 & 0x40u) == 0) {
    }
}

extern void (*const vectors[116])(void);

static void print_hex(uint32_t v) {
    print("0x");
    for (int i = 28; i >= 0; i -= 4) {
        put("0123456789abcdef"[(v >> i) & 15u]);
    }
}

void HardFault_Handler(void) {
    const uint32_t hfsr = SCB_HFSR;
    print(" hfsr=");
    print_hex(hfsr);
    SCB_HFSR = hfsr;
    NVIC_ICPR(IRQ / 32u) = 1u << (IRQ % 32u);
}

__attribute__((used, noreturn)) static void run(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    volatile uint32_t* table = (volatile uint32_t*)TABLE;
    for (unsigned i = 0; i < 32u; ++i) {
        table[i] = (uint32_t)vectors[i];
    }
    __asm volatile("dsb" ::: "memory");
    SCB_VTOR = TABLE;
    __asm volatile("dsb\n isb" ::: "memory");
    print("vector:");
    irq_enable(IRQ);
    NVIC_ISPR(IRQ / 32u) = 1u << (IRQ % 32u);
    __asm volatile("dsb\n isb" ::: "memory");
    print(" after\n");
    drain();
    bare_exit(0);
    for (;;) {
    }
}

__attribute__((naked)) int main(void) {
    __asm volatile(
        "ldr r0, =0x2002FF00\n"
        "msr msp, r0\n"
        "isb\n"
        "b run\n");
}
