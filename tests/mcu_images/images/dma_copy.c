/* eDMA memory to memory, started by software: channel 0 copies a text from flash into RAM,
 * a minor loop of 8 bytes at a time, each minor loop linking to the channel itself so that one
 * start runs the whole major loop; at its end the major-loop interrupt counts, and
 * scatter-gather loads the next descriptor from RAM, which starts itself and copies a second
 * text. The program polls the last descriptor's DONE, then prints both copies and the number of
 * interrupts. */
#include "bare.h"
#include "edma.h"

/* A TCD as it lies in memory for scatter-gather: 32 bytes on a 32-byte boundary. */
struct tcd {
    uint32_t saddr;
    uint16_t soff, attr;
    uint32_t nbytes, slast, daddr;
    uint16_t doff, citer;
    uint32_t dlast_sga;
    uint16_t csr, biter;
};

static const char first_text[33] __attribute__((aligned(4))) = "eDMA copied 32 bytes from flash!";
static const char second_text[17] __attribute__((aligned(4))) = "then gathered 16";
static char first_copy[33] __attribute__((aligned(4)));
static char second_copy[17] __attribute__((aligned(4)));
static struct tcd second __attribute__((aligned(32)));
static volatile uint32_t interrupts;

void DMA0_IRQHandler(void) {
    DMA_CINT = 0;
    interrupts++;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);

    second.saddr = (uint32_t)second_text;
    second.soff = 4;
    second.attr = ATTR_32BIT;
    second.nbytes = 16;
    second.slast = (uint32_t)-16;
    second.daddr = (uint32_t)second_copy;
    second.doff = 4;
    second.citer = second.biter = 1;
    second.dlast_sga = 0;
    second.csr = CSR_START | CSR_INTMAJOR;

    TCD_CSR(0) = 0;
    TCD_SADDR(0) = (uint32_t)first_text;
    TCD_SOFF(0) = 4;
    TCD_ATTR(0) = ATTR_32BIT;
    TCD_NBYTES(0) = 8;
    TCD_SLAST(0) = (uint32_t)-32;
    TCD_DADDR(0) = (uint32_t)first_copy;
    TCD_DOFF(0) = 4;
    TCD_CITER(0) = CITER_ELINK(0, 4);
    TCD_BITER(0) = CITER_ELINK(0, 4);
    TCD_DLASTSGA(0) = (uint32_t)&second;
    TCD_CSR(0) = CSR_ESG | CSR_INTMAJOR;
    irq_enable(0);

    DMA_SSRT = 0;
    while ((TCD_CSR(0) & CSR_DONE) == 0) {
    }
    print("copy: ");
    print(first_copy);
    print("\ngathered: ");
    print(second_copy);
    print("\ninterrupts: ");
    print_u32(interrupts);
    print(" errors: ");
    print_u32(DMA_ERR);
    print("\n");
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character is out */
    }
    bare_exit(0);
    return 0;
}
