/* Input capture on FTM0 channel 2 (PTC3, mux 4), both edges, with the counter free-running on
 * the system clock divided by 16 (3.75 MHz at a 60 MHz bus). The board drives one pulse; the
 * image prints the two captured counts and the pulse width in counts (modulo 2^16). */
#include "bare.h"

#define FTM0_SC REG32(0x40038000u)
#define FTM0_MOD REG32(0x40038008u)
#define FTM0_CSC(n) REG32(0x4003800Cu + 8u * (n))
#define FTM0_CV(n) REG32(0x40038010u + 8u * (n))
#define SC_CLKS_SYSTEM (1u << 3)
#define SC_PS_16 4u
#define CSC_CHF 0x80u
#define CSC_ELSB 0x08u
#define CSC_ELSA 0x04u

static uint32_t capture(void) {
    while ((FTM0_CSC(2) & CSC_CHF) == 0) {
    }
    const uint32_t count = FTM0_CV(2);
    FTM0_CSC(2) &= ~CSC_CHF; /* read with CHF set, then 0 written: cleared */
    return count;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SIM_SCGC5 |= 1u << 11; /* PORTC */
    SIM_SCGC6 |= 1u << 24; /* FTM0 */
    PORT_PCR(PORT_C, 3) = PCR_MUX(4);
    FTM0_MOD = 0xFFFF;
    FTM0_CSC(2) = CSC_ELSB | CSC_ELSA;
    FTM0_SC = SC_CLKS_SYSTEM | SC_PS_16;
    print("ready\n");
    const uint32_t rise = capture();
    const uint32_t fall = capture();
    print("capture ");
    print_u32(rise);
    put(' ');
    print_u32(fall);
    print(" width ");
    print_u32((fall - rise) & 0xFFFFu);
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character is out */
    }
    bare_exit(0);
    return 0;
}
