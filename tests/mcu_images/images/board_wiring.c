/* Uses the board around the chip: a jumper from PTD2 (a GPIO output) to PTD3 (a GPIO input), and
 * the voltage on PTB2 (ADC0_SE12). Prints "loop " and what PTD3 reads after each of four writes
 * to PTD2, then "adc " and a 16-bit conversion of PTB2, and exits. */
#include "bare.h"

#define ADC0_SC1A REG32(0x4003B000u)
#define ADC0_CFG1 REG32(0x4003B008u)
#define ADC0_RA REG32(0x4003B010u)

int main(void) {
    uart0_init(20971520u);
    SIM_SCGC5 |= (1u << 10) | (1u << 12); /* PORTB, PORTD */
    SIM_SCGC6 |= 1u << 27;                /* ADC0 */
    PORT_PCR(PORT_D, 2) = PCR_MUX(1);
    PORT_PCR(PORT_D, 3) = PCR_MUX(1);
    GPIO_PDDR(PORT_D) = 1u << 2;
    print("loop");
    for (unsigned i = 0; i < 4; ++i) {
        if ((i & 1u) != 0) {
            GPIO_PSOR(PORT_D) = 1u << 2;
        } else {
            GPIO_PCOR(PORT_D) = 1u << 2;
        }
        put(' ');
        put((GPIO_PDIR(PORT_D) & (1u << 3)) != 0 ? '1' : '0');
    }
    /* 16-bit single-ended on the bus clock / 2, one conversion of channel 12 (PTB2). */
    ADC0_CFG1 = (1u << 5) | (3u << 2);
    ADC0_SC1A = 12;
    while ((ADC0_SC1A & 0x80u) == 0) {
    }
    print(" adc ");
    print_u32(ADC0_RA);
    print("\n");
    bare_exit(0);
    return 0;
}
