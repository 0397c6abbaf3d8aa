/* A K66F program that is not the car: stops the watchdog, prints "hello" on the board's debug
 * UART (UART0, TX on PTB17) at the reset clock, then echoes what arrives on PTB16 in brackets
 * and prints "button" when SW3 (PTA4, pulled up) goes low. */
#include <stdint.h>

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))

#define WDOG_STCTRLH REG16(0x40052000u)
#define WDOG_UNLOCK REG16(0x4005200Eu)
#define SIM_SCGC4 REG32(0x40048034u)
#define SIM_SCGC5 REG32(0x40048038u)
#define PORTA_PCR(n) REG32(0x40049000u + 4u * (n))
#define PORTB_PCR(n) REG32(0x4004A000u + 4u * (n))
#define GPIOA_PDIR REG32(0x400FF010u)
#define UART0_BDH REG8(0x4006A000u)
#define UART0_BDL REG8(0x4006A001u)
#define UART0_C2 REG8(0x4006A003u)
#define UART0_S1 REG8(0x4006A004u)
#define UART0_D REG8(0x4006A007u)

extern uint32_t __stack_top[];

static void put(char c) {
    while ((UART0_S1 & 0x80u) == 0) {
    }
    UART0_D = (uint8_t)c;
}

static void print(const char* s) {
    while (*s != 0) put(*s++);
}

void reset_handler(void) {
    WDOG_UNLOCK = 0xC520;
    WDOG_UNLOCK = 0xD928;
    WDOG_STCTRLH = 0x01D2;
    SIM_SCGC5 |= (1u << 9) | (1u << 10); /* PORTA, PORTB */
    SIM_SCGC4 |= 1u << 10;               /* UART0 */
    PORTB_PCR(16) = 3u << 8;             /* UART0_RX */
    PORTB_PCR(17) = 3u << 8;             /* UART0_TX */
    PORTA_PCR(4) = (1u << 8) | 3u;       /* GPIO with pull-up */
    /* 115200 baud from the 20.97 MHz reset core clock: SBR 11. */
    UART0_BDH = 0;
    UART0_BDL = 11;
    UART0_C2 = 0x0C; /* TE, RE */
    print("hello\n");
    int pressed = 0;
    for (;;) {
        if ((UART0_S1 & 0x20u) != 0) {
            const char c = (char)UART0_D;
            put('[');
            put(c);
            put(']');
        }
        if (!pressed && (GPIOA_PDIR & (1u << 4)) == 0) {
            pressed = 1;
            print("button\n");
        }
    }
}

static void halt(void) {
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))__stack_top, reset_handler, halt, halt, halt, halt, halt, 0, 0, 0, 0, halt,
    halt, 0, halt, halt,
};

/* Backdoor key, FPROT, FSEC 0xFE (unsecured, mass erase allowed), FOPT, FEPROT, FDPROT. The
 * SECURED variant has FSEC 0x00, which a real chip would lock itself with. */
#ifdef SECURED
#define FSEC 0x00
#else
#define FSEC 0xFE
#endif
__attribute__((section(".flash_config"), used)) const uint8_t flash_config[16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, FSEC, 0xFF, 0xFF, 0xFF,
};
