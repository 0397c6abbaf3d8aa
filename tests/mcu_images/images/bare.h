/* What every bare-metal K66F test image shares: register access, the board's 120 MHz clock
 * set-up, text on the debug UART (UART0, TX on PTB17) and the NVIC. Written from the reference
 * manual; each image adds the registers of the peripheral it tries. */
#ifndef BARE_H
#define BARE_H

#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

#define WDOG_STCTRLH REG16(0x40052000u)
#define WDOG_UNLOCK REG16(0x4005200Eu)

#define SIM_SOPT1 REG32(0x40047000u)
#define SIM_SOPT2 REG32(0x40048004u)
#define SIM_SOPT4 REG32(0x4004800Cu)
#define SIM_SOPT7 REG32(0x40048018u)
#define SIM_SCGC1 REG32(0x40048028u)
#define SIM_SCGC3 REG32(0x40048030u)
#define SIM_SCGC4 REG32(0x40048034u)
#define SIM_SCGC5 REG32(0x40048038u)
#define SIM_SCGC6 REG32(0x4004803Cu)
#define SIM_SCGC7 REG32(0x40048040u)
#define SIM_CLKDIV1 REG32(0x40048044u)

#define PORT_PCR(port, pin) REG32(0x40049000u + 0x1000u * (port) + 4u * (pin))
#define PORT_ISFR(port) REG32(0x400490A0u + 0x1000u * (port))
enum { PORT_A, PORT_B, PORT_C, PORT_D, PORT_E };
#define PCR_MUX(n) ((uint32_t)(n) << 8)
#define GPIO_PDOR(port) REG32(0x400FF000u + 0x40u * (port))
#define GPIO_PSOR(port) REG32(0x400FF004u + 0x40u * (port))
#define GPIO_PCOR(port) REG32(0x400FF008u + 0x40u * (port))
#define GPIO_PTOR(port) REG32(0x400FF00Cu + 0x40u * (port))
#define GPIO_PDIR(port) REG32(0x400FF010u + 0x40u * (port))
#define GPIO_PDDR(port) REG32(0x400FF014u + 0x40u * (port))

#define MCG_C1 REG8(0x40064000u)
#define MCG_C2 REG8(0x40064001u)
#define MCG_C5 REG8(0x40064004u)
#define MCG_C6 REG8(0x40064005u)
#define MCG_S REG8(0x40064006u)

#define UART0_BDH REG8(0x4006A000u)
#define UART0_BDL REG8(0x4006A001u)
#define UART0_C2 REG8(0x4006A003u)
#define UART0_S1 REG8(0x4006A004u)
#define UART0_D REG8(0x4006A007u)
#define UART0_C4 REG8(0x4006A00Au)

#define NVIC_ISER(n) REG32(0xE000E100u + 4u * (n))
#define NVIC_ICPR(n) REG32(0xE000E280u + 4u * (n))

/* Clocks after go_120mhz(): core 120 MHz, bus 60 MHz. */
#define CORE_HZ 120000000u
#define BUS_HZ 60000000u

/* Pin `pin` of `port` on alternative `mux`, the port's clock gate (SCGC5) turned on first. */
static inline void pin_mux(unsigned port, unsigned pin, unsigned mux) {
    SIM_SCGC5 |= 1u << (9u + port);
    PORT_PCR(port, pin) = PCR_MUX(mux);
}

static inline void irq_enable(unsigned irq) {
    NVIC_ICPR(irq / 32) = 1u << (irq % 32);
    NVIC_ISER(irq / 32) = 1u << (irq % 32);
}

/* The board's usual set-up: 12 MHz crystal, PLL x20 / 2 = 120 MHz core, bus 60, flash 24 MHz. */
static inline void go_120mhz(void) {
    SIM_CLKDIV1 = 0x01140000u;
    MCG_C2 = 0x24;                 /* RANGE very high, EREFS crystal */
    MCG_C1 = 0xA0;                 /* CLKS external, FRDIV /1024, IREFS 0 */
    while ((MCG_S & 0x02u) == 0) { /* OSCINIT0 */
    }
    while ((MCG_S & 0x0Cu) != 0x08u) { /* CLKST external */
    }
    MCG_C5 = 0x00;
    MCG_C6 = 0x44;                 /* PLLS, VDIV x20 */
    while ((MCG_S & 0x40u) == 0) { /* LOCK0 */
    }
    MCG_C1 = 0x20; /* CLKS PLL */
    while ((MCG_S & 0x0Cu) != 0x0Cu) {
    }
}

/* UART0 at 115200 baud on PTB16/PTB17 from a core clock of `core_hz`. */
static inline void uart0_init(uint32_t core_hz) {
    SIM_SCGC5 |= 1u << 10; /* PORTB */
    SIM_SCGC4 |= 1u << 10; /* UART0 */
    PORT_PCR(PORT_B, 16) = PCR_MUX(3);
    PORT_PCR(PORT_B, 17) = PCR_MUX(3);
    const uint32_t div32 = (2u * core_hz + 115200u / 2u) / 115200u; /* 32 x SBR + BRFA */
    UART0_BDH = (uint8_t)(div32 >> 13);
    UART0_BDL = (uint8_t)(div32 >> 5);
    UART0_C4 = (uint8_t)(div32 & 0x1Fu);
    UART0_C2 = 0x0C;
}

static inline void put(char c) {
    while ((UART0_S1 & 0x80u) == 0) {
    }
    UART0_D = (uint8_t)c;
}

static inline void print(const char* s) {
    while (*s != 0) {
        put(*s++);
    }
}

static inline void print_u32(uint32_t v) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v != 0);
    while (n > 0) {
        put(digits[--n]);
    }
}

static inline void print_i32(int32_t v) {
    if (v < 0) {
        put('-');
        print_u32((uint32_t)0 - (uint32_t)v);
    } else {
        print_u32((uint32_t)v);
    }
}

/* Semihosting SYS_EXIT_EXTENDED: the run ends with `status` (k66frun's exit status). */
static inline void bare_exit(uint32_t status) {
    uint32_t block[2] = {0x20026u, status};
    register uint32_t r0 __asm__("r0") = 0x20;
    register uint32_t* r1 __asm__("r1") = block;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
}

/* Sleeps until `*flag` is non-zero (an interrupt handler sets it); interrupts are masked around
 * the test so that one coming between the test and the WFI still ends the WFI. */
static inline void sleep_until_set(volatile uint32_t* flag) {
    for (;;) {
        __asm__ volatile("cpsid i" ::: "memory");
        if (*flag != 0) {
            __asm__ volatile("cpsie i" ::: "memory");
            return;
        }
        __asm__ volatile("wfi");
        __asm__ volatile("cpsie i" ::: "memory");
    }
}

#endif
