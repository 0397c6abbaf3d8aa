/* Edge-aligned PWM on FTM0 channel 0 (PTC1, mux 4) at 120 MHz core, 60 MHz bus: the counter on
 * the system clock, MOD 5999 (6000 clocks, 100 us a period), C0V 1500 high-true (high for
 * 1500 clocks, 25 us). The overflow interrupt counts 20 periods while the core sleeps; then
 * the timer stops and the image prints how many it counted. */
#include "bare.h"

#define FTM0_SC REG32(0x40038000u)
#define FTM0_MOD REG32(0x40038008u)
#define FTM0_CSC(n) REG32(0x4003800Cu + 8u * (n))
#define FTM0_CV(n) REG32(0x40038010u + 8u * (n))
#define SC_TOF 0x80u
#define SC_TOIE 0x40u
#define SC_CLKS_SYSTEM (1u << 3)
#define CSC_MSB 0x20u
#define CSC_ELSB 0x08u
#define FTM0_IRQ 42u

static volatile uint32_t periods;

void FTM0_IRQHandler(void) {
    const uint32_t sc = FTM0_SC; /* TOF clears with a 0 written after this read */
    FTM0_SC = sc & ~SC_TOF;
    ++periods;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("epwm\n");
    SIM_SCGC5 |= 1u << 11; /* PORTC */
    SIM_SCGC6 |= 1u << 24; /* FTM0 */
    PORT_PCR(PORT_C, 1) = PCR_MUX(4);
    FTM0_MOD = 5999;
    FTM0_CV(0) = 1500;
    FTM0_CSC(0) = CSC_MSB | CSC_ELSB;
    irq_enable(FTM0_IRQ);
    FTM0_SC = SC_TOIE | SC_CLKS_SYSTEM;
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
