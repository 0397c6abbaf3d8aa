/* ADC results moved by the eDMA after PDB triggers. PIT channel 0 expires every millisecond
 * and triggers PDB0 (TRGSEL 4); PDB0's pre-trigger 0, 600 bus clocks later, starts ADC0's
 * SC1A conversion of PTB2 (ADC0_SE12) in hardware-trigger mode. With SC2.DMAEN each result
 * requests DMAMUX source 40, routed to eDMA channel 2, which moves ADC0_RA into the next word of
 * a buffer (the read clears COCO, so the request drops). After RESULTS transfers the major loop
 * ends: DREQ clears the channel's request enable, and the major-loop interrupt toggles PTD1.
 * The PIT keeps triggering conversions for three more periods, which must land nowhere; then
 * the program prints the buffer, the interrupt count and the request enables on UART0.
 *
 * PTD0 toggles just before the PIT starts, the board's time reference for the results. */
#include "bare.h"
#include "edma.h"

#define PIT_MCR REG32(0x40037000u)
#define PIT_LDVAL0 REG32(0x40037100u)
#define PIT_TCTRL0 REG32(0x40037108u)
#define PIT_TFLG0 REG32(0x4003710Cu)

#define PDB0_SC REG32(0x40036000u)
#define PDB0_MOD REG32(0x40036004u)
#define PDB0_CH0C1 REG32(0x40036010u)
#define PDB0_CH0DLY0 REG32(0x40036018u)
#define PDB_SC_TRGSEL(n) ((uint32_t)(n) << 8)
#define PDB_SC_PDBEN (1u << 7)
#define PDB_SC_LDOK (1u << 0)
#define PDB_TRGSEL_PIT0 4u

#define ADC0_SC1A REG32(0x4003B000u)
#define ADC0_CFG1 REG32(0x4003B008u)
#define ADC0_RA_ADDR 0x4003B010u
#define ADC0_SC2 REG32(0x4003B020u)
#define ADC0_SC3 REG32(0x4003B024u)
#define ADC_SC2_ADTRG 0x40u
#define ADC_SC2_DMAEN 0x04u

#define DMAMUX_SOURCE_ADC0 40u

#define CHANNEL 2u
#define DMA2_IRQ 2u

#define MARK (1u << 0)
#define MAJOR_DONE (1u << 1)

#define RESULTS 8u
#define EXTRA_PERIODS 3u

static volatile uint32_t results[RESULTS];
static volatile uint32_t major_loops;

void DMA2_IRQHandler(void) {
    GPIO_PTOR(PORT_D) = MAJOR_DONE;
    DMA_CINT = CHANNEL;
    major_loops++;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("pdb_adc_dma\n");

    SIM_SCGC5 |= (1u << 10) | (1u << 12);                          /* PORTB, PORTD */
    SIM_SCGC6 |= (1u << 1) | (1u << 22) | (1u << 23) | (1u << 27); /* DMAMUX, PDB, PIT, ADC0 */
    PORT_PCR(PORT_B, 2) = PCR_MUX(0);                              /* ADC0_SE12 */
    PORT_PCR(PORT_D, 0) = PCR_MUX(1);
    PORT_PCR(PORT_D, 1) = PCR_MUX(1);
    GPIO_PDDR(PORT_D) = MARK | MAJOR_DONE;

    /* 16-bit, bus / 8 = 7.5 MHz, one sample: 3 + 25 ADCK + 5 bus clocks from the trigger. */
    ADC0_CFG1 = 0x6Cu;
    ADC0_SC3 = 0;
    ADC0_SC2 = ADC_SC2_ADTRG | ADC_SC2_DMAEN;
    ADC0_SC1A = 12u; /* no AIEN: the DMA takes the result */

    TCD_CSR(CHANNEL) = 0;
    TCD_SADDR(CHANNEL) = ADC0_RA_ADDR;
    TCD_SOFF(CHANNEL) = 0;
    TCD_ATTR(CHANNEL) = ATTR_32BIT;
    TCD_NBYTES(CHANNEL) = 4;
    TCD_SLAST(CHANNEL) = 0;
    TCD_DADDR(CHANNEL) = (uint32_t)results;
    TCD_DOFF(CHANNEL) = 4;
    TCD_CITER(CHANNEL) = RESULTS;
    TCD_BITER(CHANNEL) = RESULTS;
    TCD_DLASTSGA(CHANNEL) = (uint32_t)(-(int32_t)sizeof results);
    TCD_CSR(CHANNEL) = CSR_DREQ | CSR_INTMAJOR;
    irq_enable(DMA2_IRQ);
    DMAMUX_CHCFG(CHANNEL) = DMAMUX_ENBL | DMAMUX_SOURCE_ADC0;
    DMA_SERQ = CHANNEL;

    PDB0_SC = PDB_SC_PDBEN | PDB_SC_TRGSEL(PDB_TRGSEL_PIT0);
    PDB0_MOD = 5999u; /* 100 us, well inside the PIT's period */
    PDB0_CH0DLY0 = 600u;
    PDB0_CH0C1 = 0x0101u; /* EN and TOS of pre-trigger 0 */
    PDB0_SC |= PDB_SC_LDOK;

    PIT_MCR = 0;
    PIT_LDVAL0 = BUS_HZ / 1000u - 1u;
    GPIO_PTOR(PORT_D) = MARK;
    PIT_TCTRL0 = 1u; /* TEN */
    sleep_until_set(&major_loops);

    /* The expiry that started the last result has set TIF; count the next ones. */
    PIT_TFLG0 = 1u;
    for (uint32_t k = 0; k < EXTRA_PERIODS; ++k) {
        while ((PIT_TFLG0 & 1u) == 0) {
        }
        PIT_TFLG0 = 1u;
    }
    /* Let the last extra conversion finish too (PDB delay plus conversion, well under 50 us). */
    for (volatile uint32_t spin = 0; spin < 3000u; ++spin) {
    }
    PIT_TCTRL0 = 0;

    for (uint32_t k = 0; k < RESULTS; ++k) {
        print("result ");
        print_u32(k);
        print("=");
        print_u32(results[k]);
        print("\n");
    }
    print("major_loops=");
    print_u32(major_loops);
    print(" erq=");
    print_u32(DMA_ERQ);
    print(" err=");
    print_u32(DMA_ERR);
    print("\n");
    bare_exit(0);
    return 0;
}
