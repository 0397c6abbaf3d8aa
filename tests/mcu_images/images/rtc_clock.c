/* The RTC from power-on: the time is invalid; the 32 kHz oscillator is switched on and waited
 * for (PTD0 high from OSCE until TPR counts); then the date is set (PTD1 goes high), the seconds
 * interrupt toggles PTD2 and prints TSR, and an alarm three seconds on sets PTD3 and prints.
 * TAF sets as TSR increments from the value in TAR, so three seconds on is TAR = TSR + 2. */
#include "bare.h"

#define RTC_TSR REG32(0x4003D000u)
#define RTC_TPR REG32(0x4003D004u)
#define RTC_TAR REG32(0x4003D008u)
#define RTC_CR REG32(0x4003D010u)
#define RTC_SR REG32(0x4003D014u)
#define RTC_IER REG32(0x4003D01Cu)
#define CR_OSCE 0x100u
#define CR_SC8P 0x800u
#define CR_SC4P 0x1000u
#define SR_TIF 0x01u
#define SR_TCE 0x10u
#define IER_TAIE 0x04u
#define IER_TSIE 0x10u
#define RTC_IRQ 46u
#define RTC_SECONDS_IRQ 47u

#define DATE 1700000000u

static volatile uint32_t seconds;

void RTC_Seconds_IRQHandler(void) {
    GPIO_PTOR(PORT_D) = 1u << 2;
    ++seconds;
    print("second ");
    print_u32(RTC_TSR);
    put('\n');
}

void RTC_IRQHandler(void) {
    GPIO_PSOR(PORT_D) = 1u << 3;
    print("alarm ");
    print_u32(RTC_TSR);
    put('\n');
    RTC_TAR = 0; /* clears TAF; behind TSR, it raises no more alarms */
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    SIM_SCGC5 |= 1u << 12; /* PORTD */
    SIM_SCGC6 |= 1u << 29; /* RTC register access */
    for (unsigned pin = 0; pin < 4; ++pin) {
        PORT_PCR(PORT_D, pin) = PCR_MUX(1);
    }
    GPIO_PDDR(PORT_D) |= 0xFu;
    print("rtc\n");
    if ((RTC_SR & SR_TIF) != 0) {
        print("time invalid\n");
    }

    GPIO_PSOR(PORT_D) = 1u << 0;
    RTC_CR = CR_OSCE | CR_SC8P | CR_SC4P;
    RTC_TSR = 1; /* a valid time, so that the prescaler counts once the oscillator runs */
    RTC_SR = SR_TCE;
    while (RTC_TPR == 0) {
    }
    GPIO_PCOR(PORT_D) = 1u << 0;
    print("oscillator running\n");

    RTC_SR = 0; /* TSR and TPR are written with the counter disabled */
    RTC_TPR = 0;
    RTC_TSR = DATE;
    RTC_TAR = DATE + 2;
    RTC_IER = IER_TAIE | IER_TSIE;
    irq_enable(RTC_IRQ);
    irq_enable(RTC_SECONDS_IRQ);
    RTC_SR = SR_TCE;
    GPIO_PSOR(PORT_D) = 1u << 1;

    while (seconds < 5) {
        __asm__ volatile("wfi");
    }
    print("done\n");
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character has left */
    }
    bare_exit(0);
    return 0;
}
