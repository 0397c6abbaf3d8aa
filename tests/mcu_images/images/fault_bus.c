/* BusFaults taken by a handler of the program (SHCSR.BUSFAULTENA): a load from a reserved
 * address of the memory map and a load from the PIT while its clock gate is closed (precise:
 * BFAR holds the address), stores to both (imprecise, through the write buffer: no address,
 * and the handler comes after the store), a store with PRIMASK set (the imprecise fault waits,
 * pended, until PRIMASK is cleared), and a store to the reserved address again with
 * ACTLR.DISDEFWBUF set (precise). The handler prints SHCSR (enabled, active), CFSR and BFAR,
 * clears CFSR and steps the stacked PC past the instruction of a precise fault; main goes on
 * after each. */
#include "bare.h"

#define SCB_ACTLR REG32(0xE000E008u)
#define SCB_SHCSR REG32(0xE000ED24u)
#define SCB_CFSR REG32(0xE000ED28u)
#define SCB_BFAR REG32(0xE000ED38u)
#define ACTLR_DISDEFWBUF (1u << 1)
#define SHCSR_BUSFAULTENA (1u << 17)
#define SHCSR_BUSFAULTPENDED (1u << 14)
#define CFSR_PRECISERR (1u << 9)
#define CFSR_BFARVALID (1u << 15)

#define RESERVED 0x40001000u /* a slot of peripheral bridge 0 that nothing answers */
#define PIT_MCR 0x40037000u  /* SIM_SCGC6.PIT stays clear: the PIT's clock is off */

/* Waits until the last character has left UART0 (TC), so that the run sees all of it. */
static void drain(void) {
    while ((UART0_S1 & 0x40u) == 0) {
    }
}

static volatile uint32_t faults;

static void print_hex(uint32_t v) {
    print("0x");
    for (int i = 28; i >= 0; i -= 4) {
        put("0123456789abcdef"[(v >> i) & 15u]);
    }
}

/* The frame the core stacked: R0-R3, R12, LR, return address, xPSR. */
void bus_fault(uint32_t* frame) {
    const uint32_t cfsr = SCB_CFSR;
    print(" shcsr=");
    print_hex(SCB_SHCSR);
    print(" cfsr=");
    print_hex(cfsr);
    if ((cfsr & CFSR_BFARVALID) != 0) {
        print(" bfar=");
        print_hex(SCB_BFAR);
    }
    SCB_CFSR = cfsr;
    if ((cfsr & CFSR_PRECISERR) != 0) {
        const uint16_t first = *(const uint16_t*)frame[6];
        frame[6] += first >= 0xE800u ? 4u : 2u;
    }
    ++faults;
}

__attribute__((naked)) void BusFault_Handler(void) {
    __asm volatile(
        "tst lr, #4\n"
        "ite eq\n"
        "mrseq r0, msp\n"
        "mrsne r0, psp\n"
        "b bus_fault\n");
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SCB_SHCSR |= SHCSR_BUSFAULTENA;

    print("load reserved:");
    (void)REG32(RESERVED);
    print(" after\n");

    print("load gated:");
    (void)REG32(PIT_MCR);
    print(" after\n");

    print("store reserved:");
    REG32(RESERVED) = 1u;
    __asm volatile("dsb" ::: "memory");
    print(" after\n");

    print("store gated:");
    REG32(PIT_MCR) = 0u;
    __asm volatile("dsb" ::: "memory");
    print(" after\n");

    print("store masked:");
    __asm volatile("cpsid i" ::: "memory");
    REG32(RESERVED) = 1u;
    __asm volatile("dsb" ::: "memory");
    const uint32_t pended = SCB_SHCSR & SHCSR_BUSFAULTPENDED;
    __asm volatile("cpsie i" ::: "memory");
    print(pended != 0 ? " was pended" : " was not pended");
    print(" after\n");

    SCB_ACTLR |= ACTLR_DISDEFWBUF;
    print("store unbuffered:");
    REG32(RESERVED) = 1u;
    print(" after\n");

    print("faults ");
    print_u32(faults);
    put('\n');
    drain();
    bare_exit(0);
    return 0;
}
