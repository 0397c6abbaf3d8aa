/* LPTMR0 as a one-second tick on the LPO: 1 kHz with the prescaler bypassed and CMR = 999, so a
 * compare match every 1000 clocks. PTD1 goes high as the timer is enabled; the handler toggles
 * PTD0, counts and prints. After five ticks the program ends. */
#include "bare.h"

#define LPTMR0_CSR REG32(0x40040000u)
#define LPTMR0_PSR REG32(0x40040004u)
#define LPTMR0_CMR REG32(0x40040008u)
#define CSR_TEN 0x01u
#define CSR_TIE 0x40u
#define CSR_TCF 0x80u
#define PSR_PCS_LPO 0x1u
#define PSR_PBYP 0x4u
#define LPTMR0_IRQ 58u

static volatile uint32_t ticks;

void LPTMR0_IRQHandler(void) {
    GPIO_PTOR(PORT_D) = 1u << 0;
    LPTMR0_CSR = CSR_TEN | CSR_TIE | CSR_TCF; /* TCF is write-1-to-clear */
    ++ticks;
    print("tick ");
    print_u32(ticks);
    put('\n');
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SIM_SCGC5 |= (1u << 12) | (1u << 0); /* PORTD, LPTMR */
    PORT_PCR(PORT_D, 0) = PCR_MUX(1);
    PORT_PCR(PORT_D, 1) = PCR_MUX(1);
    GPIO_PDDR(PORT_D) |= 0x3u;
    print("lptmr tick\n");

    /* The manual's order: disabled, then PSR and CMR, then TEN with TIE. */
    LPTMR0_CSR = 0;
    LPTMR0_PSR = PSR_PCS_LPO | PSR_PBYP;
    LPTMR0_CMR = 999;
    irq_enable(LPTMR0_IRQ);
    LPTMR0_CSR = CSR_TEN | CSR_TIE;
    GPIO_PSOR(PORT_D) = 1u << 1;

    while (ticks < 5) {
        __asm__ volatile("wfi");
    }
    print("done\n");
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character has left */
    }
    bare_exit(0);
    return 0;
}
