/* UsageFaults taken by a handler of the program (SHCSR.USGFAULTENA): an undefined instruction,
 * a division by zero with and without CCR.DIV_0_TRP, an unaligned word load with and without
 * CCR.UNALIGN_TRP and an unaligned LDRD with it, a call to an even address (the Thumb bit clear:
 * INVSTATE) and a floating-point instruction with the FPU off (NOCP: the handler switches the
 * FPU on in CPACR and lets the instruction run again). The handler prints CFSR and steps past
 * the instruction, or returns to the caller of the call. */
#include "bare.h"

#define SCB_SHCSR REG32(0xE000ED24u)
#define SCB_CCR REG32(0xE000ED14u)
#define SCB_CFSR REG32(0xE000ED28u)
#define SCB_CPACR REG32(0xE000ED88u)
#define SHCSR_USGFAULTENA (1u << 18)
#define CCR_UNALIGN_TRP (1u << 3)
#define CCR_DIV_0_TRP (1u << 4)
#define CFSR_INVSTATE (1u << 17)
#define CFSR_NOCP (1u << 19)
#define XPSR_T (1u << 24)

/* Waits until the last character has left UART0 (TC), so that the run sees all of it. */
static void drain(void) {
    while ((UART0_S1 & 0x40u) == 0) {
    }
}

static volatile uint32_t zero = 0;
static volatile uint32_t quotient;
static volatile uint32_t words[3] = {0x11223344u, 0x55667788u, 0x99AABBCCu};

static void print_hex(uint32_t v) {
    print("0x");
    for (int i = 28; i >= 0; i -= 4) {
        put("0123456789abcdef"[(v >> i) & 15u]);
    }
}

void usage_fault(uint32_t* frame) {
    const uint32_t cfsr = SCB_CFSR;
    print(" cfsr=");
    print_hex(cfsr);
    SCB_CFSR = cfsr;
    if ((cfsr & CFSR_NOCP) != 0) {
        SCB_CPACR |= 0xFu << 20; /* CP10 and CP11 full access: the instruction runs again */
        __asm volatile("dsb\n isb" ::: "memory");
    } else if ((cfsr & CFSR_INVSTATE) != 0) {
        frame[6] = frame[5] & ~1u; /* back to the caller of the call that lost the Thumb bit */
        frame[7] |= XPSR_T;
    } else {
        const uint16_t first = *(const uint16_t*)frame[6];
        frame[6] += first >= 0xE800u ? 4u : 2u;
    }
}

__attribute__((naked)) void UsageFault_Handler(void) {
    __asm volatile(
        "tst lr, #4\n"
        "ite eq\n"
        "mrseq r0, msp\n"
        "mrsne r0, psp\n"
        "b usage_fault\n");
}

static uint32_t divide(uint32_t n) {
    return n / zero;
}

static uint32_t load_word(uintptr_t address) {
    uint32_t v;
    __asm volatile("ldr %0, [%1]" : "=r"(v) : "r"(address) : "memory");
    return v;
}

static uint32_t load_double(uintptr_t address) {
    uint32_t lo = 0, hi = 0;
    __asm volatile("ldrd %0, %1, [%2]" : "=&r"(lo), "=&r"(hi) : "r"(address) : "memory");
    return lo ^ hi;
}

static void landing(void) {
    print(" landed");
}

static uint32_t fpu_sum(uint32_t a) {
    uint32_t r;
    __asm volatile(
        "vmov s0, %1\n"
        "vcvt.f32.u32 s0, s0\n"
        "vadd.f32 s0, s0, s0\n"
        "vcvt.u32.f32 s0, s0\n"
        "vmov %0, s0\n"
        : "=r"(r)
        : "r"(a)
        : "s0");
    return r;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SCB_SHCSR |= SHCSR_USGFAULTENA;

    print("undefined:");
    __asm volatile("udf #7");
    print(" after\n");

    print("divide untrapped: ");
    print_u32(divide(7));
    SCB_CCR |= CCR_DIV_0_TRP;
    print("\ndivide:");
    quotient = divide(7);
    print(" after\n");

    const uintptr_t odd = (uintptr_t)&words[0] + 1u;
    print("unaligned untrapped: ");
    print_hex(load_word(odd));
    SCB_CCR |= CCR_UNALIGN_TRP;
    print("\nunaligned:");
    (void)load_word(odd);
    print(" after\n");
    print("unaligned ldrd:");
    (void)load_double(odd);
    print(" after\n");
    SCB_CCR &= ~CCR_UNALIGN_TRP;

    print("even call:");
    void (*even)(void) = (void (*)(void))((uintptr_t)landing & ~1u);
    even();
    print(" after\n");

    print("fpu:");
    const uint32_t sum = fpu_sum(3);
    print(" sum=");
    print_u32(sum);
    put('\n');
    drain();
    bare_exit(0);
    return 0;
}
