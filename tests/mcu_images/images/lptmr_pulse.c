/* LPTMR0 counting pulses on LPTMR0_ALT2 (PTC5, mux 3), which the board drives.
 *
 * First without the glitch filter, counting rising edges: CMR = 2 matches at every third one.
 * After two matches, with the glitch filter (2 LPO clocks) counting falling edges: CMR = 1
 * matches at the second low pulse the filter passes; shorter glitches do not count. The handler
 * toggles PTD0 and prints each match. */
#include "bare.h"

#define LPTMR0_CSR REG32(0x40040000u)
#define LPTMR0_PSR REG32(0x40040004u)
#define LPTMR0_CMR REG32(0x40040008u)
#define CSR_TEN 0x01u
#define CSR_TMS 0x02u
#define CSR_TPP 0x08u
#define CSR_TPS_ALT2 0x20u
#define CSR_TIE 0x40u
#define CSR_TCF 0x80u
#define PSR_PCS_LPO 0x1u
#define PSR_PBYP 0x4u
#define PSR_PRESCALE(n) ((uint32_t)(n) << 3)
#define LPTMR0_IRQ 58u

static volatile uint32_t matches;
static uint32_t csr; /* the running configuration, written back with TCF to clear it */

void LPTMR0_IRQHandler(void) {
    GPIO_PTOR(PORT_D) = 1u << 0;
    LPTMR0_CSR = csr | CSR_TCF;
    ++matches;
    print("match ");
    print_u32(matches);
    put('\n');
}

static void start(uint32_t psr, uint32_t cmr, uint32_t config) {
    LPTMR0_CSR = 0;
    LPTMR0_PSR = psr;
    LPTMR0_CMR = cmr;
    csr = config | CSR_TMS | CSR_TPS_ALT2 | CSR_TIE | CSR_TEN;
    LPTMR0_CSR = csr;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SIM_SCGC5 |= (1u << 11) | (1u << 12) | (1u << 0); /* PORTC, PORTD, LPTMR */
    PORT_PCR(PORT_C, 5) = PCR_MUX(3);
    PORT_PCR(PORT_D, 0) = PCR_MUX(1);
    GPIO_PDDR(PORT_D) |= 1u << 0;
    print("lptmr pulse\n");
    irq_enable(LPTMR0_IRQ);

    start(PSR_PCS_LPO | PSR_PBYP, 2, 0); /* rising edges, counted directly */
    while (matches < 2) {
        __asm__ volatile("wfi");
    }
    start(PSR_PCS_LPO | PSR_PRESCALE(1), 1, CSR_TPP); /* falling edges, filtered */
    print("filter\n");
    while (matches < 3) {
        __asm__ volatile("wfi");
    }
    print("done\n");
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character has left */
    }
    bare_exit(0);
    return 0;
}
