/* An FTM channel's compare drives a GPIO pattern through the eDMA. FTM0 counts the system clock
 * (60 MHz) with MOD 5999, a period of 100 us; channel 0 compares at 3000 without a pin (ELS 00)
 * and, with CHIE and DMA, asks the eDMA at every match instead of interrupting. DMAMUX channel 0
 * routes FTM0 channel 0's request (source 20) to eDMA channel 0, which writes the next word of
 * a table to GPIOC_PDOR at each request: PTC5 toggles every period, PTC6 every second one. The
 * eDMA's acknowledge clears CHF, so each match moves one word. FTM0's interrupt is enabled in
 * the NVIC and counts any interrupt that comes (none must). */
#include "bare.h"
#include "edma.h"

#define FTM0_SC REG32(0x40038000u)
#define FTM0_MOD REG32(0x40038008u)
#define FTM0_CSC(n) REG32(0x4003800Cu + 8u * (n))
#define FTM0_CV(n) REG32(0x40038010u + 8u * (n))
#define SC_CLKS_SYSTEM (1u << 3)
#define CSC_CHF 0x80u
#define CSC_CHIE 0x40u
#define CSC_MSA 0x10u
#define CSC_DMA 0x01u
#define FTM0_IRQ 42u
#define DMAMUX_SOURCE_FTM0_CH0 20u

#define PTC5 (1u << 5)
#define PTC6 (1u << 6)
#define WORDS 8u

static const uint32_t pattern[WORDS] = {
    PTC5 | PTC6, PTC6, PTC5, 0, PTC5 | PTC6, PTC6, PTC5, 0,
};
static volatile uint32_t done;
static volatile uint32_t ftm_irqs;

void DMA0_IRQHandler(void) {
    DMA_CINT = 0;
    done++;
}

void FTM0_IRQHandler(void) {
    ftm_irqs++;
    FTM0_CSC(0) &= ~CSC_CHF;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("ftm_dma_gpio\n");
    SIM_SCGC5 |= 1u << 11;               /* PORTC */
    SIM_SCGC6 |= (1u << 1) | (1u << 24); /* DMAMUX, FTM0 */
    PORT_PCR(PORT_C, 5) = PCR_MUX(1);
    PORT_PCR(PORT_C, 6) = PCR_MUX(1);
    GPIO_PDDR(PORT_C) = PTC5 | PTC6;

    TCD_CSR(0) = 0;
    TCD_SADDR(0) = (uint32_t)pattern;
    TCD_SOFF(0) = 4;
    TCD_ATTR(0) = ATTR_32BIT;
    TCD_NBYTES(0) = 4;
    TCD_SLAST(0) = (uint32_t)(-(int32_t)sizeof pattern);
    TCD_DADDR(0) = (uint32_t)&GPIO_PDOR(PORT_C);
    TCD_DOFF(0) = 0;
    TCD_CITER(0) = WORDS;
    TCD_BITER(0) = WORDS;
    TCD_DLASTSGA(0) = 0;
    TCD_CSR(0) = CSR_DREQ | CSR_INTMAJOR;
    irq_enable(0);
    irq_enable(FTM0_IRQ);
    DMAMUX_CHCFG(0) = DMAMUX_ENBL | DMAMUX_SOURCE_FTM0_CH0;
    DMA_SERQ = 0;

    FTM0_MOD = 5999u;
    FTM0_CV(0) = 3000u;
    FTM0_CSC(0) = CSC_MSA | CSC_CHIE | CSC_DMA; /* compare, no pin: the flag asks the DMA */
    FTM0_SC = SC_CLKS_SYSTEM;
    sleep_until_set(&done);
    /* The DMA channel is off (DREQ): the next match's flag stays set, asking a channel that
     * no longer serves it. */
    while ((FTM0_CSC(0) & CSC_CHF) == 0) {
    }
    FTM0_SC = 0;
    print("major loops ");
    print_u32(done);
    print(" done ");
    print_u32((TCD_CSR(0) & CSR_DONE) != 0);
    print(" erq ");
    print_u32(DMA_ERQ);
    print(" ftm irqs ");
    print_u32(ftm_irqs);
    print(" pdor ");
    print_u32(GPIO_PDOR(PORT_C));
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) {
    }
    bare_exit(0);
    return 0;
}
