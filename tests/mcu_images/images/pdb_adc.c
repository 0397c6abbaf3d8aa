/* PDB0 starts ADC0's conversions in hardware-trigger mode. First PIT channel 0 triggers the
 * PDB every millisecond (one-shot counts of one bus clock: pre-trigger 0 at 10 us converts
 * PTB2 through SC1A, pre-trigger 1 at 40 us PTB3 through SC1B, the delay interrupt at 50 us);
 * then the software trigger, once with the pre-triggers at 2 and 25 us and once with
 * pre-trigger 1 at 5 us, while pre-trigger 0's conversion still runs: a sequence error.
 *
 * PTD0 toggles just before each run is started, ADC0's interrupt toggles PTD1 for an SC1A
 * result and PTD2 for an SC1B one; the results and the interrupt counts go out on UART0. */
#include "bare.h"

#define PIT_MCR REG32(0x40037000u)
#define PIT_LDVAL0 REG32(0x40037100u)
#define PIT_TCTRL0 REG32(0x40037108u)

#define PDB0_SC REG32(0x40036000u)
#define PDB0_MOD REG32(0x40036004u)
#define PDB0_IDLY REG32(0x4003600Cu)
#define PDB0_CH0C1 REG32(0x40036010u)
#define PDB0_CH0S REG32(0x40036014u)
#define PDB0_CH0DLY0 REG32(0x40036018u)
#define PDB0_CH0DLY1 REG32(0x4003601Cu)
#define PDB_SC_PDBEIE (1u << 17)
#define PDB_SC_SWTRIG (1u << 16)
#define PDB_SC_TRGSEL(n) ((uint32_t)(n) << 8)
#define PDB_SC_PDBEN (1u << 7)
#define PDB_SC_PDBIF (1u << 6)
#define PDB_SC_PDBIE (1u << 5)
#define PDB_SC_LDOK (1u << 0)
#define PDB_TRGSEL_PIT0 4u
#define PDB_TRGSEL_SOFTWARE 15u

#define ADC0_SC1A REG32(0x4003B000u)
#define ADC0_SC1B REG32(0x4003B004u)
#define ADC0_CFG1 REG32(0x4003B008u)
#define ADC0_RA REG32(0x4003B010u)
#define ADC0_RB REG32(0x4003B014u)
#define ADC0_SC2 REG32(0x4003B020u)
#define ADC0_SC3 REG32(0x4003B024u)
#define ADC_SC1_COCO 0x80u
#define ADC_SC1_AIEN 0x40u

#define ADC0_IRQ 39u
#define PDB0_IRQ 52u

#define MARK (1u << 0)
#define A_DONE (1u << 1)
#define B_DONE (1u << 2)

#define PIT_RUNS 5u

static volatile uint32_t a_count, b_count, pdb_irqs, seq_errors, err_bits;
static volatile uint32_t a_result[PIT_RUNS + 2], b_result[PIT_RUNS + 2];

void ADC0_IRQHandler(void) {
    if ((ADC0_SC1A & ADC_SC1_COCO) != 0) {
        GPIO_PTOR(PORT_D) = A_DONE;
        a_result[a_count % (PIT_RUNS + 2)] = ADC0_RA; /* reading RA clears COCO */
        a_count++;
    }
    if ((ADC0_SC1B & ADC_SC1_COCO) != 0) {
        GPIO_PTOR(PORT_D) = B_DONE;
        b_result[b_count % (PIT_RUNS + 2)] = ADC0_RB;
        b_count++;
    }
}

void PDB0_IRQHandler(void) {
    const uint32_t errors = PDB0_CH0S & 0x3u;
    if (errors != 0) {
        err_bits |= errors;
        seq_errors++;
        PDB0_CH0S = ~errors; /* ERR bits written 0 clear; the 1s leave CF */
    }
    if ((PDB0_SC & PDB_SC_PDBIF) != 0) {
        pdb_irqs++;
        PDB0_SC &= ~PDB_SC_PDBIF;
    }
}

/* Sleeps until *count reaches n; interrupts are masked around the test so that none slips
 * in between it and the WFI (a pending interrupt still ends the WFI). */
static void wait_for(volatile uint32_t* count, uint32_t n) {
    for (;;) {
        __asm__ volatile("cpsid i" ::: "memory");
        if (*count >= n) {
            __asm__ volatile("cpsie i" ::: "memory");
            return;
        }
        __asm__ volatile("wfi");
        __asm__ volatile("cpsie i" ::: "memory");
    }
}

static void print_field(const char* name, uint32_t v) {
    print(name);
    print_u32(v);
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("pdb_adc\n");

    SIM_SCGC5 |= (1u << 10) | (1u << 12);              /* PORTB, PORTD */
    SIM_SCGC6 |= (1u << 22) | (1u << 23) | (1u << 27); /* PDB, PIT, ADC0 */
    PORT_PCR(PORT_B, 2) = PCR_MUX(0);                  /* ADC0_SE12 */
    PORT_PCR(PORT_B, 3) = PCR_MUX(0);                  /* ADC0_SE13 */
    for (unsigned n = 0; n < 3; ++n) {
        PORT_PCR(PORT_D, n) = PCR_MUX(1);
    }
    GPIO_PDDR(PORT_D) = MARK | A_DONE | B_DONE;

    /* 16-bit, bus / 8 = 7.5 MHz, 4 samples averaged: 3 + 4 x 25 ADCK + 5 bus clocks. */
    ADC0_CFG1 = 0x6Cu;
    ADC0_SC3 = 0x04u;
    ADC0_SC2 = 0x40u; /* ADTRG */
    ADC0_SC1A = ADC_SC1_AIEN | 12u;
    ADC0_SC1B = ADC_SC1_AIEN | 13u;

    const uint32_t irqs = PDB_SC_PDBEN | PDB_SC_PDBIE | PDB_SC_PDBEIE;
    PDB0_SC = irqs | PDB_SC_TRGSEL(PDB_TRGSEL_PIT0);
    PDB0_MOD = 5999u; /* 100 us */
    PDB0_IDLY = 3000u;
    PDB0_CH0DLY0 = 600u;
    PDB0_CH0DLY1 = 2400u;
    PDB0_CH0C1 = 0x0303u; /* EN and TOS of pre-triggers 0 and 1 */
    PDB0_SC |= PDB_SC_LDOK;
    irq_enable(ADC0_IRQ);
    irq_enable(PDB0_IRQ);

    PIT_MCR = 0;
    PIT_LDVAL0 = BUS_HZ / 1000u - 1u;
    GPIO_PTOR(PORT_D) = MARK;
    PIT_TCTRL0 = 1u; /* TEN */
    wait_for(&b_count, PIT_RUNS);
    PIT_TCTRL0 = 0;

    PDB0_SC = irqs | PDB_SC_TRGSEL(PDB_TRGSEL_SOFTWARE);
    PDB0_CH0DLY0 = 120u;
    PDB0_CH0DLY1 = 1500u;
    PDB0_SC |= PDB_SC_LDOK;
    GPIO_PTOR(PORT_D) = MARK;
    PDB0_SC |= PDB_SC_SWTRIG;
    wait_for(&pdb_irqs, PIT_RUNS + 1u);

    PDB0_CH0DLY1 = 300u;
    PDB0_SC |= PDB_SC_LDOK;
    GPIO_PTOR(PORT_D) = MARK;
    PDB0_SC |= PDB_SC_SWTRIG;
    wait_for(&pdb_irqs, PIT_RUNS + 2u);

    for (uint32_t k = 0; k < PIT_RUNS; ++k) {
        print_field("pit A=", a_result[k]);
        print_field(" B=", b_result[k]);
        print("\n");
    }
    print_field("sw A=", a_result[PIT_RUNS]);
    print_field(" B=", b_result[PIT_RUNS]);
    print("\n");
    print_field("error A=", a_result[PIT_RUNS + 1]);
    print_field(" err=", err_bits);
    print("\n");
    print_field("pdb_irqs=", pdb_irqs);
    print_field(" seq_errors=", seq_errors);
    print_field(" adc_irqs=", a_count + b_count);
    print("\n");
    bare_exit(0);
    return 0;
}
