/* An FTM channel's compare drives a GPIO pattern through the eDMA. FTM0 counts the system clock
 * (60 MHz) with MOD 5999, a period of 100 us; channel 0 compares at 3000 without a pin (ELS 00)
 * and, with CHIE and DMA, asks the eDMA at every match instead of interrupting. DMAMUX channel 0
 * routes FTM0 channel 0's request (source 20) to eDMA channel 0, which writes the next word of
 * a table to GPIOC_PDOR at each request: PTC5 toggles every period, PTC6 every second one. The
 * eDMA's acknowledge clears CHF, so each match moves one word. FTM0's interrupt is enabled in
 * the NVIC and counts any interrupt that comes (none must). */
#include "edma.h"
#include "ftm.h"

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
    FTM_CSC(0, 0) &= ~CSC_CHF;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("ftm_dma_gpio\n");
    SIM_SCGC6 |= 1u << 1; /* DMAMUX */
    pin_mux(PORT_C, 5, 1);
    pin_mux(PORT_C, 6, 1);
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

    ftm_setup(0, 5999u);
    /* Compare, no pin: the flag asks the DMA. */
    ftm_channel(0, 0, CSC_MSA | CSC_CHIE | CSC_DMA, 3000u);
    FTM_SC(0) = SC_CLKS_SYSTEM;
    sleep_until_set(&done);
    /* The DMA channel is off (DREQ): the next match's flag stays set, asking a channel that
     * no longer serves it. */
    while ((FTM_CSC(0, 0) & CSC_CHF) == 0) {
    }
    FTM_SC(0) = 0;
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
