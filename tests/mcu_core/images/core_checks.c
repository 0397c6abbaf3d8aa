/* Small programs for the emulated core's tests, one per scenario: the test sets the scenario
 * number in the test device before the run. They report through the test device's output
 * register and end through semihosting. No C library, no start-up code beyond what is here:
 * .data is not used, .bss is cleared. */
#include <stdint.h>

#define REG(offset) (*(volatile uint32_t*)(0x40000000u + (offset)))
#define OUT REG(0x00)      /* write: one character of the report */
#define RAISE REG(0x04)    /* write n: assert interrupt line n */
#define LOWER REG(0x08)    /* write n: deassert interrupt line n */
#define TIMER_NS REG(0x0C) /* write: the status flag sets (and line 0 asserts) this long later */
#define STATUS REG(0x10)   /* read: 1 once the timer expired; write: clears it and line 0 */
#define SCENARIO REG(0x14) /* read: which program to run */

#define NVIC_ISER0 (*(volatile uint32_t*)0xE000E100u)
#define NVIC_ICER0 (*(volatile uint32_t*)0xE000E180u)
#define NVIC_IPR ((volatile uint8_t*)0xE000E400u)
#define SCB_ICSR (*(volatile uint32_t*)0xE000ED04u)
#define SCB_VTOR (*(volatile uint32_t*)0xE000ED08u)
#define SCB_SHPR3 (*(volatile uint32_t*)0xE000ED20u)
#define SCB_CPACR (*(volatile uint32_t*)0xE000ED88u)
#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)
#define SCB_CFSR (*(volatile uint32_t*)0xE000ED28u)
#define SCB_HFSR (*(volatile uint32_t*)0xE000ED2Cu)
#define DWT_CTRL (*(volatile uint32_t*)0xE0001000u)
#define DWT_CYCCNT (*(volatile uint32_t*)0xE0001004u)

extern uint32_t __stack_top[];
extern uint32_t __process_stack_top[];
extern uint32_t __bss_start__[];
extern uint32_t __bss_end__[];

static void put(char c) {
    OUT = (uint32_t)c;
}
/* As the architecture asks: a barrier makes sure a newly pending interrupt is taken before the
 * next instruction (the emulated core, like the Cortex-M4, takes it right after the store). */
static void raise_line(uint32_t n) {
    RAISE = n;
    __asm volatile("dsb\n isb" ::: "memory");
}
static void put_hex(uint32_t v) {
    for (int i = 7; i >= 0; --i)
        put("0123456789abcdef"[(v >> (4 * i)) & 15u]);
}

static void semihost(uint32_t op, uint32_t arg) {
    register uint32_t r0 __asm("r0") = op;
    register uint32_t r1 __asm("r1") = arg;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
}
static void finish(uint32_t status) {
    static uint32_t block[2];
    block[0] = 0x20026u; /* application exit */
    block[1] = status;
    semihost(0x20, (uint32_t)block);
    for (;;) {
    }
}

volatile uint32_t g_lr0, g_lr1, g_sp_in_handler, g_count, g_ticks;
volatile float g_float_in_handler;

/* The handlers record their EXC_RETURN value: what the hardware put into LR on entry. */
#define CAPTURE_LR(dest) __asm volatile("str lr, %0" : "=m"(dest))

#define SCB_FPCCR (*(volatile uint32_t*)0xE000EF34u)
#define SCB_FPCAR (*(volatile uint32_t*)0xE000EF38u)
#define FPCCR_LSPACT 1u
#define FPCCR_THREAD 8u
#define FPCCR_HFRDY 0x10u
#define FPCCR_LSPEN (1u << 30)
#define PATTERN 0xDEADBEEFu
#define TWO_AND_A_HALF 0x40200000u /* 2.5f */

/* What the handler saw of FPCCR and of the FP frame's S0 slot, before and after an FPU
 * instruction of its own. The thread painted the stack below it; the slot is found as the one
 * painted word that holds the thread's s0, and after the FPU instruction of a lazy frame, at
 * FPCAR. */
volatile uint32_t g_fpccr_before, g_fpccr_after, g_slot_before, g_slot_after;
volatile uint32_t* volatile g_paint_top;

static uint32_t painted_slot(void) {
    for (volatile uint32_t* p = g_paint_top - 64; p < g_paint_top; ++p) {
        if (*p == TWO_AND_A_HALF) return TWO_AND_A_HALF;
    }
    return PATTERN;
}

static void lazy_fp_handler(void) {
    const uint32_t fpccr = SCB_FPCCR;
    g_fpccr_before = fpccr;
    g_slot_before = painted_slot();
    if (SCENARIO != 20) {
        __asm volatile("vmov s0, %0" ::"r"(0x42F60000u /* 123.0f */) : "s0");
    }
    g_fpccr_after = SCB_FPCCR;
    g_slot_after = (fpccr & FPCCR_LSPEN) != 0 ? *(volatile uint32_t*)SCB_FPCAR : painted_slot();
}

void irq0_handler(void) {
    CAPTURE_LR(g_lr0);
    put('a');
    switch (SCENARIO) {
        case 1: /* nested: the more urgent line 1 preempts at once */
            raise_line(1);
            put('c');
            break;
        case 3: { /* FP frame: clobber s0 in the handler */
            float x = 123.0f;
            __asm volatile("vmov s0, %0" ::"r"(*(uint32_t*)&x) : "s0");
            break;
        }
        case 19: /* lazy FP stacking, the handler uses the FPU */
        case 20: /* lazy, the handler does not */
        case 21: /* LSPEN clear: the FP context is stacked at entry */
            lazy_fp_handler();
            break;
        case 4: {
            uint32_t sp;
            __asm volatile("mov %0, sp" : "=r"(sp));
            g_sp_in_handler = sp;
            break;
        }
        default:
            break;
    }
    LOWER = 0;
    STATUS = 0;
}

void irq1_handler(void) {
    CAPTURE_LR(g_lr1);
    put('b');
    LOWER = 1;
}

/* Waits `cycles` on the cycle counter, or until g_stop is set. */
volatile uint32_t g_stop;
__attribute__((noinline)) static void wait_cycles(uint32_t cycles) {
    const uint32_t start = DWT_CYCCNT;
    while (DWT_CYCCNT - start < cycles && g_stop == 0) {
    }
}

void systick_handler(void) {
    ++g_ticks;
    if (SCENARIO == 23) {
        /* The same wait on the handler's stack, then the end of the thread's wait. */
        wait_cycles(60);
        if (g_ticks == 40) {
            g_stop = 1;
        }
    }
}

void pendsv_handler(void) {
    put('p');
}

void svc_handler(void) {
    put('s');
    if (SCENARIO == 24) {
        /* The unprivileged thread cannot clear BASEPRI itself. */
        const uint32_t none = 0;
        __asm volatile("msr basepri, %0" ::"r"(none) : "memory");
    }
    if (SCENARIO == 22) {
        SCB_ICSR = 1u << 28; /* the unprivileged thread yields: PendSV, tail-chained */
    }
    if (SCENARIO == 14) {
        /* Back "to handler mode" with no other exception active: INVPC. */
        __asm volatile("bx %0" ::"r"(0xFFFFFFF1u));
    }
}

/* A small kernel's context switch between two threads on process stacks of their own (scenario
 * 22): PendSV saves R4-R11 on the outgoing thread's stack, takes the other thread's PSP and
 * CONTROL (one thread runs privileged, the other unprivileged) and returns to it. Other
 * scenarios' PendSV goes to pendsv_handler. */
volatile uint32_t g_thread_psp[2], g_thread_control[2], g_thread;
__attribute__((naked)) void pendsv_entry(void) {
    __asm volatile(
        "ldr r0, =0x40000014\n"
        "ldr r0, [r0]\n"
        "cmp r0, #22\n"
        "beq 1f\n"
        "b pendsv_handler\n"
        "1:\n"
        "mrs r0, psp\n"
        "stmdb r0!, {r4-r11}\n"
        "ldr r1, =g_thread\n"
        "ldr r2, [r1]\n"
        "ldr r3, =g_thread_psp\n"
        "str r0, [r3, r2, lsl #2]\n"
        "eor r2, r2, #1\n"
        "str r2, [r1]\n"
        "ldr r0, [r3, r2, lsl #2]\n"
        "ldmia r0!, {r4-r11}\n"
        "msr psp, r0\n"
        "ldr r3, =g_thread_control\n"
        "ldr r0, [r3, r2, lsl #2]\n"
        "msr control, r0\n"
        "isb\n"
        "ldr lr, =0xFFFFFFFD\n"
        "bx lr\n"
        ".ltorg\n");
}

/* Every fault escalates here (the configurable ones are not enabled): F, CFSR, HFSR, the cycle
 * counter, and the end of the run. */
void hardfault_handler(void) {
    put('F');
    put_hex(SCB_CFSR);
    put_hex(SCB_HFSR);
    put(':');
    put_hex(DWT_CYCCNT);
    finish(3);
}

__attribute__((noinline)) static void scenario_nested(void) {
    NVIC_IPR[0] = 0x80;
    NVIC_IPR[1] = 0x40;
    NVIC_ISER0 = 3;
    raise_line(0);
    put('d');
    put(g_lr0 == 0xFFFFFFF9u ? 'T' : 'x'); /* thread mode, main stack, basic frame */
    put(g_lr1 == 0xFFFFFFF1u ? 'H' : 'x'); /* nested: back to handler mode */
}

__attribute__((noinline)) static void scenario_masks(void) {
    NVIC_IPR[0] = 0x80;
    NVIC_IPR[1] = 0x40;
    NVIC_ISER0 = 3;
    __asm volatile("cpsid i" ::: "memory");
    raise_line(0);
    put('1'); /* masked: nothing yet */
    __asm volatile("cpsie i" ::: "memory");
    put('2');
    uint32_t basepri = 0x80;
    __asm volatile("msr basepri, %0" ::"r"(basepri) : "memory");
    raise_line(0); /* priority 0x80 is masked by BASEPRI 0x80 */
    raise_line(1); /* 0x40 is not */
    put('3');
    basepri = 0;
    __asm volatile("msr basepri, %0" ::"r"(basepri) : "memory");
    put('4');
    /* Both pending at once: the more urgent first, then the other. */
    __asm volatile("cpsid i" ::: "memory");
    raise_line(0);
    raise_line(1);
    __asm volatile("cpsie i" ::: "memory");
    put('5');
}

/* The masks a thread set stay when it drops its privilege (its own CPSIE and MSR are then
 * ignored). Scenario 24: line 0 (0x80) waits under BASEPRI 0x80 for the SVC whose handler
 * clears it. Scenario 25: line 1 waits under PRIMASK, and the SVC that would clear it escalates
 * to HardFault, as under PRIMASK in any mode. */
__attribute__((noinline)) static void scenario_unprivileged_masks(void) {
    NVIC_IPR[0] = 0x80;
    NVIC_IPR[1] = 0x40;
    NVIC_ISER0 = 3;
    const uint32_t basepri = 0x80;
    const uint32_t unprivileged = 1;
    if (SCENARIO == 24) {
        __asm volatile("msr basepri, %0" ::"r"(basepri) : "memory");
    } else {
        __asm volatile("cpsid i" ::: "memory");
    }
    __asm volatile("msr control, %0\n isb" ::"r"(unprivileged) : "memory");
    raise_line(SCENARIO == 24 ? 0 : 1);
    put('1');
    const uint32_t none = 0;
    __asm volatile("cpsie i\n msr basepri, %0" ::"r"(none) : "memory"); /* both ignored */
    put('2');
    __asm volatile("svc 0" ::: "memory");
    put('3');
}

__attribute__((noinline)) static void scenario_fp(void) {
    SCB_CPACR |= 0xFu << 20;
    __asm volatile("dsb\n isb");
    NVIC_ISER0 = 1;
    float x = 2.5f;
    __asm volatile("vmov s0, %0" ::"r"(*(uint32_t*)&x) : "s0");
    raise_line(0);
    uint32_t s0;
    __asm volatile("vmov %0, s0" : "=r"(s0));
    put(g_lr0 == 0xFFFFFFE9u ? 'F' : 'x'); /* thread mode, main stack, FP frame */
    put(s0 == 0x40200000u ? 'S' : 'x');    /* s0 came back from the frame */
}

/* The thread has an FP context (s0 = 2.5) when line 0 interrupts it; the stack below it is
 * painted first, so that the handler sees whether the FP part of its frame was written.
 * Prints: L or E (FPCCR.LSPACT with THREAD and HFRDY at the handler's start, or clear), U or W
 * (the S0 slot unwritten or holding 2.5), the same two after the handler's FPU instruction,
 * 0 (LSPACT clear again in the thread), R (s0 back at 2.5). */
static char fp_slot(uint32_t v) {
    return v == PATTERN ? 'U' : v == TWO_AND_A_HALF ? 'W' : 'x';
}
static char fp_lazy(uint32_t fpccr) {
    const uint32_t lazy = FPCCR_LSPACT | FPCCR_THREAD | FPCCR_HFRDY;
    return (fpccr & lazy) == lazy ? 'L' : (fpccr & FPCCR_LSPACT) == 0 ? 'E' : 'x';
}
__attribute__((noinline)) static void scenario_lazy_fp(void) {
    SCB_CPACR |= 0xFu << 20;
    if (SCENARIO == 21) {
        SCB_FPCCR &= ~FPCCR_LSPEN;
    }
    __asm volatile("dsb\n isb");
    NVIC_ISER0 = 1;
    uint32_t sp;
    __asm volatile("mov %0, sp" : "=r"(sp));
    g_paint_top = (volatile uint32_t*)sp;
    for (volatile uint32_t* p = g_paint_top - 64; p < g_paint_top; ++p) {
        *p = PATTERN;
    }
    __asm volatile("vmov s0, %0" ::"r"(TWO_AND_A_HALF) : "s0");
    raise_line(0);
    uint32_t s0;
    __asm volatile("vmov %0, s0" : "=r"(s0));
    const uint32_t fpccr = SCB_FPCCR;
    put(fp_lazy(g_fpccr_before));
    put(fp_slot(g_slot_before));
    put(fp_lazy(g_fpccr_after));
    put(fp_slot(g_slot_after));
    put((fpccr & FPCCR_LSPACT) == 0 ? '0' : 'x');
    put(s0 == TWO_AND_A_HALF ? 'R' : 'x');
}

__attribute__((noinline)) static void scenario_psp(void) {
    NVIC_ISER0 = 1;
    __asm volatile(
        "msr psp, %0\n"
        "movs r1, #2\n"
        "msr control, r1\n"
        "isb\n" ::"r"(__process_stack_top)
        : "r1", "memory");
    raise_line(0);
    uint32_t control, sp;
    __asm volatile("mrs %0, control\n mov %1, sp" : "=r"(control), "=r"(sp));
    put(g_lr0 == 0xFFFFFFFDu ? 'P' : 'x'); /* thread mode, process stack */
    put(g_sp_in_handler > (uint32_t)__process_stack_top ? 'M' : 'x'); /* handler on MSP */
    put((control & 2u) != 0 && sp <= (uint32_t)__process_stack_top ? 'R' : 'x');
    finish(0); /* this function's caller's frame is on the other stack: never return */
}

__attribute__((noinline)) static void scenario_systick(void) {
    SCB_SHPR3 = 0x20u << 24;
    SYST_RVR = 999; /* 1000 cycles: 10 us at 100 MHz */
    SYST_CVR = 0;
    SYST_CSR = 7;
    while (g_ticks < 10) {
        __asm volatile("wfi");
    }
    SYST_CSR = 0;
    put('0' + (char)g_ticks);
}

__attribute__((noinline)) static void scenario_wait_for_timer(void) {
    NVIC_ISER0 = 1;
    TIMER_NS = 1000000; /* 1 ms */
    __asm volatile("wfi");
    put('w');
    NVIC_ICER0 = 1;
    TIMER_NS = 2000000; /* 2 ms, polled */
    while (STATUS == 0) {
    }
    put('p');
}

__attribute__((noinline)) static void scenario_cycles(void) {
    DWT_CTRL = 1;
    const uint32_t start = DWT_CYCCNT;
    for (volatile int i = 0; i < 100; ++i) {
    }
    put_hex(DWT_CYCCNT - start);
}

/* A poll with a bound: the status register reads the same until the timer expires, only the
 * counter moves. What is left of the bound and the cycle it ends at are printed. */
__attribute__((noinline)) static void scenario_bounded_poll(void) {
    DWT_CTRL = 1;
    TIMER_NS = 300000; /* 300 us */
    uint32_t n = 1000000;
    while (n != 0 && STATUS == 0) {
        --n;
    }
    const uint32_t at = DWT_CYCCNT;
    put_hex(n);
    put_hex(at);
}

/* A busy wait on the cycle counter: the cycle it ends at. */
__attribute__((noinline)) static void scenario_busy_wait(void) {
    DWT_CTRL = 1;
    const uint32_t start = DWT_CYCCNT;
    while (DWT_CYCCNT - start < 50000) {
    }
    put_hex(DWT_CYCCNT - start);
}

/* A busy wait that a tick breaks up every 1000 cycles; the tick's handler waits in the same code
 * and ends the thread's wait at its 40th tick: the ticks and the cycle the wait ended at. */
__attribute__((noinline)) static void scenario_interrupted_wait(void) {
    DWT_CTRL = 1;
    SCB_SHPR3 = 0x20u << 24;
    SYST_RVR = 999;
    SYST_CVR = 0;
    SYST_CSR = 7;
    const uint32_t start = DWT_CYCCNT;
    wait_cycles(1000000);
    const uint32_t at = DWT_CYCCNT;
    SYST_CSR = 0;
    put_hex(g_ticks);
    put_hex(at - start);
}

/* A wait that counts its rounds in memory: every round does something. */
volatile uint32_t g_rounds;
__attribute__((noinline)) static void scenario_counting_wait(void) {
    DWT_CTRL = 1;
    const uint32_t start = DWT_CYCCNT;
    while (DWT_CYCCNT - start < 20000) {
        ++g_rounds;
    }
    put_hex(g_rounds);
}

static uint32_t g_stack_a[128], g_stack_b[128];

static char stack_check(const uint32_t* stack, uint32_t words) {
    uint32_t sp;
    __asm volatile("mov %0, sp" : "=r"(sp));
    return sp > (uint32_t)stack && sp <= (uint32_t)(stack + words) ? 'S' : 'x';
}

/* The unprivileged thread: an interrupt taken there, CONTROL and its own stack checked after
 * it, a count kept across the switches, and SVC to yield (it may not write ICSR). */
static void thread_b(void) {
    for (uint32_t round = 0;; ++round) {
        put('B');
        raise_line(0);
        uint32_t control;
        __asm volatile("mrs %0, control" : "=r"(control));
        put(control == 3u ? 'U' : 'x');
        put(stack_check(g_stack_b, 128));
        put((char)('0' + round));
        __asm volatile("svc 0" ::: "memory");
    }
}

/* The privileged thread yields by pending PendSV itself; its count lives across the switches
 * in what the compiler keeps in registers. */
__attribute__((noinline)) static void thread_a(void) {
    for (uint32_t round = 0; round < 3; ++round) {
        put('A');
        SCB_ICSR = 1u << 28;
        __asm volatile("dsb\n isb" ::: "memory");
        uint32_t control;
        __asm volatile("mrs %0, control" : "=r"(control));
        put(control == 2u ? 'P' : 'x');
        put(stack_check(g_stack_a, 128));
        put((char)('0' + round));
    }
    finish(0);
}

__attribute__((noinline)) static void scenario_threads(void) {
    NVIC_ISER0 = 1;
    /* Thread B starts from a frame as the switch leaves it: R4-R11, then the exception frame
     * (R0-R3, R12, LR, the return address, xPSR with the Thumb bit). */
    uint32_t* b = g_stack_b + 128 - 16;
    for (int i = 0; i < 16; ++i)
        b[i] = 0;
    b[8 + 6] = (uint32_t)thread_b & ~1u;
    b[8 + 7] = 1u << 24;
    g_thread_psp[1] = (uint32_t)b;
    g_thread_control[0] = 2; /* privileged, process stack */
    g_thread_control[1] = 3; /* unprivileged, process stack */
    g_thread = 0;
    __asm volatile(
        "msr psp, %0\n"
        "movs r1, #2\n"
        "msr control, r1\n"
        "isb\n" ::"r"(g_stack_a + 128)
        : "r1", "memory");
    thread_a();
}

__attribute__((noinline)) static void scenario_pendsv_svc(void) {
    SCB_ICSR = 1u << 28;
    __asm volatile("dsb\n isb\n svc 0" ::: "memory");
    put('m');
}

__attribute__((noinline)) static void scenario_undefined(void) {
    __asm volatile(".short 0xde00");
}

__attribute__((noinline)) static void scenario_unclaimed(void) {
    (void)REG(0x100);
}

/* The thread's stack in the reserved hole above RAM: stacking an interrupt's frame is a bus
 * error (STKERR). */
__attribute__((noinline)) static void scenario_stacking(void) {
    NVIC_ISER0 = 1;
    __asm volatile(
        "msr psp, %0\n"
        "movs r1, #2\n"
        "msr control, r1\n"
        "isb\n" ::"r"(0x20010040u)
        : "r1", "memory");
    raise_line(0);
}

/* An SVC while PRIMASK holds the execution priority at 0: it cannot be taken (HardFault). */
__attribute__((noinline)) static void scenario_svc_masked(void) {
    __asm volatile("cpsid i\n svc 0" ::: "memory");
}

/* A wait that walks a pointer down each round, reading where it points, until the timer
 * expires: the pointer leaves RAM first, into the reserved hole below it. The loop is probed
 * ahead while it waits; the probes that reach the hole are undone, and the fault comes at the
 * round it comes in without skipping. */
__attribute__((noinline)) static void scenario_walk_into_the_hole(void) {
    DWT_CTRL = 1;
    TIMER_NS = 1000000;
    volatile uint32_t* p = (volatile uint32_t*)0x20000000u + 3000;
    while (STATUS == 0) {
        (void)*p;
        --p;
    }
    put('x');
}

/* Line 2's handler records where the interrupted code goes on: the return address in the frame
 * the core stacked. */
volatile uint32_t g_return_pc;
void irq2_record(const uint32_t* frame) {
    g_return_pc = frame[6];
    LOWER = 2;
}
__attribute__((naked)) void irq2_handler(void) {
    __asm volatile("mov r0, sp\n b irq2_record");
}

/* A store that pends an interrupt, with no barrier after it: the core takes the interrupt after
 * that instruction, and the rest of its block runs once, after the handler. Three ways to pend
 * line 2: the NVIC's set-pending register, its software trigger register, and a model raising
 * the line. */
#define NVIC_ISPR0_ADDRESS 0xE000E200u
#define NVIC_STIR_ADDRESS 0xE000EF00u
/* Stores `value` at `address`, then counts to 3 in r4 from the label `name` on; prints P when
 * the handler found `name` as the return address, and the count. */
#define PEND_THEN_COUNT(name, address, value)                                       \
    do {                                                                            \
        uint32_t base = (address), v = (value), counted;                            \
        __asm volatile("movs r4, #0\n str %1, [%0]\n .global " #name "\n" #name     \
                       ":\n adds r4, #1\n adds r4, #1\n adds r4, #1\n mov %2, r4\n" \
                       : "+r"(base), "+r"(v), "=r"(counted)                         \
                       :                                                            \
                       : "r4", "memory");                                           \
        extern const uint16_t name[];                                               \
        put(g_return_pc == ((uint32_t)name & ~1u) ? 'P' : 'x');                     \
        put((char)('0' + counted));                                                 \
    } while (0)

__attribute__((noinline)) static void scenario_pend_point(void) {
    NVIC_ISER0 = 1u << 2;
    PEND_THEN_COUNT(pend_ispr, NVIC_ISPR0_ADDRESS, 1u << 2);
    PEND_THEN_COUNT(pend_stir, NVIC_STIR_ADDRESS, 2);
    PEND_THEN_COUNT(pend_raise, 0x40000004u /* RAISE */, 2);
}

void reset_handler(void) {
    for (uint32_t* p = __bss_start__; p < __bss_end__;)
        *p++ = 0;
    switch (SCENARIO) {
        case 1:
            scenario_nested();
            break;
        case 2:
            scenario_masks();
            break;
        case 3:
            scenario_fp();
            break;
        case 4:
            scenario_psp();
            break;
        case 5:
            scenario_systick();
            break;
        case 6:
            scenario_wait_for_timer();
            break;
        case 7:
            scenario_cycles();
            break;
        case 8:
            scenario_pendsv_svc();
            break;
        case 9:
            scenario_undefined();
            break;
        case 10:
            scenario_unclaimed();
            break;
        case 11:
            scenario_bounded_poll();
            break;
        case 12:
            scenario_busy_wait();
            break;
        case 13:
            scenario_counting_wait();
            break;
        case 14:
            scenario_pendsv_svc();
            break;
        case 15:
            scenario_stacking();
            break;
        case 16:
            scenario_svc_masked();
            break;
        case 17:
            scenario_walk_into_the_hole();
            break;
        case 18:
            scenario_pend_point();
            break;
        case 19:
        case 20:
        case 21:
            scenario_lazy_fp();
            break;
        case 22:
            scenario_threads();
            break;
        case 23:
            scenario_interrupted_wait();
            break;
        case 24:
        case 25:
            scenario_unprivileged_masks();
            break;
        default:
            break;
    }
    finish(0);
}

__attribute__((section(".not_k66f"), used)) const uint8_t not_k66f[16] = {0};

__attribute__((section(".vectors"), used)) void (*const vectors[16 + 3])(void) = {
    (void (*)(void))__stack_top,
    reset_handler,
    hardfault_handler,
    hardfault_handler,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    svc_handler,
    0,
    0,
    pendsv_entry,
    systick_handler,
    irq0_handler,
    irq1_handler,
    irq2_handler,
};
