/* FTM1's quadrature decoder on FTM1_QD_PHA/PHB (PTB0/PTB1, mux 6), phase A and B encoding,
 * counting between CNTIN 0 and MOD 99. The board turns the encoder forwards, then backwards
 * past zero; the image prints the count and QUADIR after each, and TOF and TOFDIR at the end.
 * PIT channel 0 times the waits. */
#include "bare.h"

#define FTM1_SC REG32(0x40039000u)
#define FTM1_CNT REG32(0x40039004u)
#define FTM1_MOD REG32(0x40039008u)
#define FTM1_QDCTRL REG32(0x40039080u)
#define SC_TOF 0x80u
#define SC_CLKS_SYSTEM (1u << 3)
#define QDCTRL_QUADIR 0x04u
#define QDCTRL_TOFDIR 0x02u
#define QDCTRL_QUADEN 0x01u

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
    const uint32_t qd = FTM1_QDCTRL;
    print(what);
    print(" cnt=");
    print_u32(FTM1_CNT);
    print(" quadir=");
    print_u32((qd & QDCTRL_QUADIR) != 0);
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SIM_SCGC5 |= 1u << 10;                /* PORTB */
    SIM_SCGC6 |= (1u << 25) | (1u << 23); /* FTM1, PIT */
    PIT_MCR = 0;
    PORT_PCR(PORT_B, 0) = PCR_MUX(6);
    PORT_PCR(PORT_B, 1) = PCR_MUX(6);
    FTM1_MOD = 99;
    FTM1_QDCTRL = QDCTRL_QUADEN;
    FTM1_SC = SC_CLKS_SYSTEM;
    print("ready\n");
    delay_ms(6);
    report("fwd");
    put('\n');
    delay_ms(6);
    report("back");
    print(" tof=");
    print_u32((FTM1_SC & SC_TOF) != 0);
    print(" tofdir=");
    print_u32((FTM1_QDCTRL & QDCTRL_TOFDIR) != 0);
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character is out */
    }
    bare_exit(0);
    return 0;
}
