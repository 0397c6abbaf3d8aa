/* Edges on a pin time-stamped by the eDMA. PIT channel 0 counts down from 0xFFFFFFFF at the bus
 * clock (60 MHz); PTC4 is a GPIO input whose IRQC (3: DMA request on either edge) makes each
 * edge set ISF and ask the eDMA instead of interrupting. DMAMUX channel 1 routes PORTC's request
 * (source 51) to eDMA channel 1, which copies PIT_CVAL0 into the next word of a table; its
 * acknowledge clears ISF. The board drives the edges; after six the image prints the bus clocks
 * between consecutive edges. The core sleeps (WFI) between them. */
#include "bare.h"
#include "edma.h"

#define PIT_MCR REG32(0x40037000u)
#define PIT_LDVAL0 REG32(0x40037100u)
#define PIT_CVAL0_ADDR 0x40037104u
#define PIT_TCTRL0 REG32(0x40037108u)
#define PORTC_IRQ 61u
#define DMAMUX_SOURCE_PORTC 51u
#define PCR_IRQC(n) ((uint32_t)(n) << 16)
#define PCR_ISF (1u << 24)
#define EDGES 6u

static volatile uint32_t stamps[EDGES];
static volatile uint32_t done;
static volatile uint32_t port_irqs;

void DMA1_IRQHandler(void) {
    DMA_CINT = 1;
    done++;
}

void PORTC_IRQHandler(void) {
    port_irqs++;
    PORT_ISFR(PORT_C) = 0xFFFFFFFFu;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SIM_SCGC5 |= 1u << 11;               /* PORTC */
    SIM_SCGC6 |= (1u << 1) | (1u << 23); /* DMAMUX, PIT */
    PIT_MCR = 0;
    PIT_LDVAL0 = 0xFFFFFFFFu;
    PIT_TCTRL0 = 1u; /* TEN */

    TCD_CSR(1) = 0;
    TCD_SADDR(1) = PIT_CVAL0_ADDR;
    TCD_SOFF(1) = 0;
    TCD_ATTR(1) = ATTR_32BIT;
    TCD_NBYTES(1) = 4;
    TCD_SLAST(1) = 0;
    TCD_DADDR(1) = (uint32_t)stamps;
    TCD_DOFF(1) = 4;
    TCD_CITER(1) = EDGES;
    TCD_BITER(1) = EDGES;
    TCD_DLASTSGA(1) = (uint32_t)(-(int32_t)sizeof stamps);
    TCD_CSR(1) = CSR_DREQ | CSR_INTMAJOR;
    irq_enable(1);
    irq_enable(PORTC_IRQ);
    DMAMUX_CHCFG(1) = DMAMUX_ENBL | DMAMUX_SOURCE_PORTC;
    DMA_SERQ = 1;
    PORT_PCR(PORT_C, 4) = PCR_MUX(1) | PCR_IRQC(3);
    print("ready\n");

    sleep_until_set(&done);
    print("edges");
    for (uint32_t k = 1; k < EDGES; ++k) {
        put(' ');
        print_u32(stamps[k - 1] - stamps[k]); /* the PIT counts down */
    }
    print(" isf ");
    print_u32((PORT_PCR(PORT_C, 4) & PCR_ISF) != 0);
    print(" port irqs ");
    print_u32(port_irqs);
    print(" erq ");
    print_u32(DMA_ERQ);
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) {
    }
    bare_exit(0);
    return 0;
}
