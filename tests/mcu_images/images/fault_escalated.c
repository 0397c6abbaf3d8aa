/* A load from a reserved address while BusFault is not enabled (SHCSR.BUSFAULTENA clear): the
 * fault escalates to HardFault. The HardFault handler prints HFSR (FORCED), CFSR (PRECISERR,
 * BFARVALID) and BFAR, clears them and steps the stacked PC past the load; main goes on. */
#include "bare.h"

#define SCB_CFSR REG32(0xE000ED28u)
#define SCB_HFSR REG32(0xE000ED2Cu)
#define SCB_BFAR REG32(0xE000ED38u)

#define RESERVED 0x40001000u

/* Waits until the last character has left UART0 (TC), so that the run sees all of it. */
static void drain(void) {
    while ((UART0_S1 & 0x40u) == 0) {
    }
}

static void print_hex(uint32_t v) {
    print("0x");
    for (int i = 28; i >= 0; i -= 4) {
        put("0123456789abcdef"[(v >> i) & 15u]);
    }
}

void hard_fault(uint32_t* frame) {
    const uint32_t hfsr = SCB_HFSR;
    const uint32_t cfsr = SCB_CFSR;
    print(" hfsr=");
    print_hex(hfsr);
    print(" cfsr=");
    print_hex(cfsr);
    print(" bfar=");
    print_hex(SCB_BFAR);
    SCB_HFSR = hfsr;
    SCB_CFSR = cfsr;
    const uint16_t first = *(const uint16_t*)frame[6];
    frame[6] += first >= 0xE800u ? 4u : 2u;
}

__attribute__((naked)) void HardFault_Handler(void) {
    __asm volatile(
        "tst lr, #4\n"
        "ite eq\n"
        "mrseq r0, msp\n"
        "mrsne r0, psp\n"
        "b hard_fault\n");
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("load:");
    (void)REG32(RESERVED);
    print(" after hfsr=");
    print_hex(SCB_HFSR);
    put('\n');
    drain();
    bare_exit(0);
    return 0;
}
