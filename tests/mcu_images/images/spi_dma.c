/* SPI0 as master and SPI1 as slave over jumper wires (the test joins the pins), both fed and
 * drained by the eDMA. The master's TX FIFO takes its PUSHR commands from a table (TFFF with
 * TFFF_DIRS: SPI0 transmit, source 15, on channel 0) and its RX FIFO is emptied into memory
 * (RFDF with RFDF_DIRS: SPI0 receive, source 14, on channel 2). The slave's TX FIFO is filled
 * by channel 1 (SPI1, source 16, TFFF_DIRS only) while its frames received interrupt the CPU
 * (RFDF without DIRS). Eight 8-bit frames go each way, the last command with EOQ. */
#include "bare.h"
#include "edma.h"

#define SPI_MCR(b) REG32((b) + 0x00u)
#define SPI_CTAR0(b) REG32((b) + 0x0Cu)
#define SPI_SR(b) REG32((b) + 0x2Cu)
#define SPI_RSER(b) REG32((b) + 0x30u)
#define SPI_PUSHR(b) (b + 0x34u)
#define SPI_POPR(b) (b + 0x38u)
#define SPI0 0x4002C000u
#define SPI1 0x4002D000u
#define SR_EOQF (1u << 28)
#define SR_RFDF (1u << 17)
#define RSER_TFFF_RE (1u << 25)
#define RSER_TFFF_DIRS (1u << 24)
#define RSER_RFDF_RE (1u << 17)
#define RSER_RFDF_DIRS (1u << 16)
#define PUSHR_CONT (1u << 31)
#define PUSHR_EOQ (1u << 27)
#define PUSHR_PCS0 (1u << 16)
#define FRAMES 8u

static const uint32_t master_cmds[FRAMES] = {
    PUSHR_CONT | PUSHR_PCS0 | 0x11u, PUSHR_CONT | PUSHR_PCS0 | 0x22u,
    PUSHR_CONT | PUSHR_PCS0 | 0x33u, PUSHR_CONT | PUSHR_PCS0 | 0x44u,
    PUSHR_CONT | PUSHR_PCS0 | 0x55u, PUSHR_CONT | PUSHR_PCS0 | 0x66u,
    PUSHR_CONT | PUSHR_PCS0 | 0x77u, PUSHR_EOQ | PUSHR_PCS0 | 0x88u,
};
static const uint32_t slave_data[FRAMES] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
static volatile uint32_t master_got[FRAMES];
static volatile uint32_t slave_got[FRAMES];
static volatile unsigned slave_n;
static volatile uint32_t master_done;
static volatile uint32_t spi0_irqs;

static void print_hex8(uint32_t v) {
    const char* digits = "0123456789abcdef";
    put(digits[(v >> 4) & 0xFu]);
    put(digits[v & 0xFu]);
}

void DMA2_IRQHandler(void) {
    DMA_CINT = 2;
    master_done++;
}

void SPI0_IRQHandler(void) {
    spi0_irqs++;
    SPI_RSER(SPI0) = 0;
}

void SPI1_IRQHandler(void) {
    while (SPI_SR(SPI1) & SR_RFDF) {
        slave_got[slave_n++ % FRAMES] = REG32(SPI_POPR(SPI1));
        SPI_SR(SPI1) = SR_RFDF;
    }
}

/* Channel `ch` moves FRAMES words, one per request, from `from` (stepping `soff`) to `to`
 * (stepping `doff`). */
static void words(unsigned ch, uint32_t from, int16_t soff, uint32_t to, int16_t doff) {
    TCD_CSR(ch) = 0;
    TCD_SADDR(ch) = from;
    TCD_SOFF(ch) = (uint16_t)soff;
    TCD_ATTR(ch) = ATTR_32BIT;
    TCD_NBYTES(ch) = 4;
    TCD_SLAST(ch) = 0;
    TCD_DADDR(ch) = to;
    TCD_DOFF(ch) = (uint16_t)doff;
    TCD_CITER(ch) = FRAMES;
    TCD_BITER(ch) = FRAMES;
    TCD_DLASTSGA(ch) = 0;
    TCD_CSR(ch) = CSR_DREQ;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("spi_dma\n");
    SIM_SCGC5 |= (1u << 12) | (1u << 13);             /* PORTD, PORTE */
    SIM_SCGC6 |= (1u << 1) | (1u << 12) | (1u << 13); /* DMAMUX, SPI0, SPI1 */

    /* SPI0 master on PTD0-3: PCS0, SCK, SOUT, SIN. SPI1 slave on PTE1-4: SOUT, SCK, SIN, SS. */
    for (unsigned pin = 0; pin < 4; ++pin) {
        PORT_PCR(PORT_D, pin) = PCR_MUX(2);
        PORT_PCR(PORT_E, pin + 1) = PCR_MUX(2);
    }

    words(0, (uint32_t)master_cmds, 4, SPI_PUSHR(SPI0), 0);
    words(1, (uint32_t)slave_data, 4, SPI_PUSHR(SPI1), 0);
    words(2, SPI_POPR(SPI0), 0, (uint32_t)master_got, 4);
    TCD_CSR(2) = CSR_DREQ | CSR_INTMAJOR;
    irq_enable(2);
    irq_enable(26);
    irq_enable(27);
    DMAMUX_CHCFG(0) = DMAMUX_ENBL | 15u; /* SPI0 transmit */
    DMAMUX_CHCFG(1) = DMAMUX_ENBL | 16u; /* SPI1 */
    DMAMUX_CHCFG(2) = DMAMUX_ENBL | 14u; /* SPI0 receive */
    DMA_SERQ = 0;
    DMA_SERQ = 1;
    DMA_SERQ = 2;

    SPI_MCR(SPI1) = (1u << 11) | (1u << 10); /* slave, running, FIFOs cleared */
    SPI_CTAR0(SPI1) = 7u << 27;              /* CTAR0_SLAVE: 8-bit frames, CPOL 0, CPHA 0 */
    SPI_RSER(SPI1) = RSER_TFFF_RE | RSER_TFFF_DIRS | RSER_RFDF_RE;

    SPI_MCR(SPI0) = (1u << 31) | (1u << 16) | 1u; /* master, PCS0 idles high, halted */
    SPI_CTAR0(SPI0) = (7u << 27) | 3u;            /* 8 bits, PBR /2, BR /8: 16 bus clocks */
    SPI_RSER(SPI0) = RSER_TFFF_RE | RSER_TFFF_DIRS | RSER_RFDF_RE | RSER_RFDF_DIRS;
    SPI_MCR(SPI0) = (1u << 31) | (1u << 16); /* run */
    while (master_done == 0 || slave_n < FRAMES) {
    }
    print("master got");
    for (unsigned i = 0; i < FRAMES; ++i) {
        put(' ');
        print_hex8(master_got[i]);
    }
    print("\nslave got");
    for (unsigned i = 0; i < FRAMES; ++i) {
        put(' ');
        print_hex8(slave_got[i]);
    }
    print("\neoqf ");
    print_u32((SPI_SR(SPI0) & SR_EOQF) != 0);
    print(" erq ");
    print_u32(DMA_ERQ);
    print(" err ");
    print_u32(DMA_ERR);
    print(" spi0 irqs ");
    print_u32(spi0_irqs);
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) {
    }
    bare_exit(0);
    return 0;
}
