/* UART0 transmits by DMA: DMAMUX channel 1 routes UART0's transmit request (source 3) to eDMA
 * channel 1, which moves one byte per request from a text in flash to UART0_D. UART0 asks
 * (C5.TDMAS with C2.TIE) whenever its buffer is empty; DREQ switches the request off after the
 * last byte, and the major-loop interrupt tells the program it is done. */
#include "bare.h"
#include "edma.h"

#define UART0_C5 REG8(0x4006A00Bu)

static const char text[] = "sent by the eDMA through UART0\n";
static volatile uint32_t done;

void DMA1_IRQHandler(void) {
    DMA_CINT = 1;
    done++;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("start\n");
    SIM_SCGC6 |= 1u << 1; /* DMAMUX */

    TCD_CSR(1) = 0;
    TCD_SADDR(1) = (uint32_t)text;
    TCD_SOFF(1) = 1;
    TCD_ATTR(1) = 0x0000; /* 8-bit reads and writes */
    TCD_NBYTES(1) = 1;
    TCD_SLAST(1) = (uint32_t) - (int32_t)(sizeof text - 1);
    TCD_DADDR(1) = (uint32_t)&UART0_D;
    TCD_DOFF(1) = 0;
    TCD_CITER(1) = sizeof text - 1;
    TCD_BITER(1) = sizeof text - 1;
    TCD_DLASTSGA(1) = 0;
    TCD_CSR(1) = 0x0A; /* DREQ, INTMAJOR */
    irq_enable(1);

    DMAMUX_CHCFG(1) = 0x80u | 3u; /* ENBL, UART0 transmit */
    DMA_SERQ = 1;
    UART0_C5 = 0x80;        /* TDMAS */
    UART0_C2 |= 0x80;       /* TIE: TDRE requests the DMA */
    while (done == 0) {
    }
    UART0_C2 &= (uint8_t)~0x80u;
    UART0_C5 = 0;
    print("after: erq ");
    print_u32(DMA_ERQ);
    print("\n");
    while ((UART0_S1 & 0x40u) == 0) {
    }
    bare_exit(0);
    return 0;
}
