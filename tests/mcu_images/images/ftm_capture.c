/* Input capture on FTM0 channel 2 (PTC3, mux 4), both edges, with the counter free-running on
 * the system clock divided by 16 (3.75 MHz at a 60 MHz bus). The board drives one pulse; the
 * image prints the two captured counts and the pulse width in counts (modulo 2^16). */
#include "ftm.h"

static uint32_t capture(void) {
    while ((FTM_CSC(0, 2) & CSC_CHF) == 0) {
    }
    const uint32_t count = FTM_CV(0, 2);
    FTM_CSC(0, 2) &= ~CSC_CHF; /* read with CHF set, then 0 written: cleared */
    return count;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    pin_mux(PORT_C, 3, 4);
    ftm_setup(0, 0xFFFF);
    FTM_CSC(0, 2) = CSC_ELSB | CSC_ELSA;
    FTM_SC(0) = SC_CLKS_SYSTEM | SC_PS_16;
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
