/* Edge-aligned PWM on FTM0 channel 0 (PTC1, mux 4) at 120 MHz core, 60 MHz bus: the counter on
 * the system clock, MOD 5999 (6000 clocks, 100 us a period), C0V 1500 high-true (high for
 * 1500 clocks, 25 us). The overflow interrupt counts 20 periods while the core sleeps; then
 * the timer stops and the image prints how many it counted. */
#include "ftm.h"

static volatile uint32_t periods;

void FTM0_IRQHandler(void) {
    ftm_clear_tof(0);
    ++periods;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("epwm\n");
    pin_mux(PORT_C, 1, 4);
    ftm_setup(0, 5999);
    ftm_channel(0, 0, CSC_MSB | CSC_ELSB, 1500);
    irq_enable(FTM0_IRQ);
    ftm_run_periods(0, SC_TOIE | SC_CLKS_SYSTEM, &periods, 20);
    print("periods ");
    print_u32(periods);
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character is out */
    }
    bare_exit(0);
    return 0;
}
