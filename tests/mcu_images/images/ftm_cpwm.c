/* Centre-aligned PWM on FTM0 channel 1 (PTC2, mux 4) at 120 MHz core, 60 MHz bus: up-down
 * counting (CPWMS) on the system clock with MOD 2400, so a period is 2 x 2400 = 4800 clocks
 * (80 us); C1V 600 high-true, so the pulse is 2 x 600 = 1200 clocks (20 us) centred on the
 * counter's bottom. The overflow interrupt (at the top) counts 20 periods while the core
 * sleeps; then the timer stops. */
#include "bare.h"

#define FTM0_SC REG32(0x40038000u)
#define FTM0_MOD REG32(0x40038008u)
#define FTM0_CSC(n) REG32(0x4003800Cu + 8u * (n))
#define FTM0_CV(n) REG32(0x40038010u + 8u * (n))
#define SC_TOF 0x80u
#define SC_TOIE 0x40u
#define SC_CPWMS 0x20u
#define SC_CLKS_SYSTEM (1u << 3)
#define CSC_ELSB 0x08u
#define FTM0_IRQ 42u

static volatile uint32_t periods;

void FTM0_IRQHandler(void) {
    const uint32_t sc = FTM0_SC;
    FTM0_SC = sc & ~SC_TOF;
    ++periods;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("cpwm\n");
    SIM_SCGC5 |= 1u << 11; /* PORTC */
    SIM_SCGC6 |= 1u << 24; /* FTM0 */
    PORT_PCR(PORT_C, 2) = PCR_MUX(4);
    FTM0_MOD = 2400;
    FTM0_CV(1) = 600;
    FTM0_CSC(1) = CSC_ELSB;
    irq_enable(FTM0_IRQ);
    FTM0_SC = SC_TOIE | SC_CPWMS | SC_CLKS_SYSTEM;
    while (periods < 20) {
        __asm__ volatile("wfi");
    }
    FTM0_SC = 0;
    print("periods ");
    print_u32(periods);
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character is out */
    }
    bare_exit(0);
    return 0;
}
