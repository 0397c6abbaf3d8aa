/* Instruction fetches that fault: a call into the peripheral bridge, which the default memory
 * map makes execute-never (MemManage, IACCVIOL), and a call to a reserved address of the Code
 * region (BusFault, IBUSERR). Both handlers are enabled; each prints its status and returns to
 * the caller of the bad call. */
#include "bare.h"

#define SCB_SHCSR REG32(0xE000ED24u)
#define SCB_CFSR REG32(0xE000ED28u)
#define SHCSR_MEMFAULTENA (1u << 16)
#define SHCSR_BUSFAULTENA (1u << 17)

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

void fetch_fault(uint32_t* frame) {
    const uint32_t cfsr = SCB_CFSR;
    print(" cfsr=");
    print_hex(cfsr);
    print(" pc=");
    print_hex(frame[6]);
    SCB_CFSR = cfsr;
    frame[6] = frame[5] & ~1u; /* back to the caller */
}

#define FAULT_ENTRY(name)                    \
    __attribute__((naked)) void name(void) { \
        __asm volatile(                      \
            "tst lr, #4\n"                   \
            "ite eq\n"                       \
            "mrseq r0, msp\n"                \
            "mrsne r0, psp\n"                \
            "b fetch_fault\n");              \
    }
FAULT_ENTRY(MemManage_Handler)
FAULT_ENTRY(BusFault_Handler)

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SCB_SHCSR |= SHCSR_MEMFAULTENA | SHCSR_BUSFAULTENA;

    print("execute-never:");
    ((void (*)(void))0x40001001u)();
    print(" after\n");

    print("reserved code:");
    ((void (*)(void))0x00300001u)();
    print(" after\n");
    drain();
    bare_exit(0);
    return 0;
}
