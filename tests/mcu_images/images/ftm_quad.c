/* FTM1's quadrature decoder on FTM1_QD_PHA/PHB (PTB0/PTB1, mux 6), phase A and B encoding,
 * counting between CNTIN 0 and MOD 99. The board turns the encoder forwards, then backwards
 * past zero; the image prints the count and QUADIR after each, and TOF and TOFDIR at the end.
 * PIT channel 0 times the waits. */
#include "ftm.h"

#define PIT_MCR REG32(0x40037000u)
#define PIT_LDVAL0 REG32(0x40037100u)
#define PIT_TCTRL0 REG32(0x40037108u)
#define PIT_TFLG0 REG32(0x4003710Cu)

static void delay_ms(uint32_t ms) {
    PIT_TCTRL0 = 0;
    PIT_LDVAL0 = ms * (BUS_HZ / 1000u) - 1u;
    PIT_TFLG0 = 1;
    PIT_TCTRL0 = 1;
    while ((PIT_TFLG0 & 1u) == 0) {
    }
    PIT_TCTRL0 = 0;
}

static void report(const char* what) {
    const uint32_t qd = FTM_QDCTRL(1);
    print(what);
    print(" cnt=");
    print_u32(FTM_CNT(1));
    print(" quadir=");
    print_u32((qd & QDCTRL_QUADIR) != 0);
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SIM_SCGC6 |= 1u << 23; /* PIT */
    PIT_MCR = 0;
    pin_mux(PORT_B, 0, 6);
    pin_mux(PORT_B, 1, 6);
    ftm_setup(1, 99);
    FTM_QDCTRL(1) = QDCTRL_QUADEN;
    FTM_SC(1) = SC_CLKS_SYSTEM;
    print("ready\n");
    delay_ms(6);
    report("fwd");
    put('\n');
    delay_ms(6);
    report("back");
    print(" tof=");
    print_u32((FTM_SC(1) & SC_TOF) != 0);
    print(" tofdir=");
    print_u32((FTM_QDCTRL(1) & QDCTRL_TOFDIR) != 0);
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character is out */
    }
    bare_exit(0);
    return 0;
}
