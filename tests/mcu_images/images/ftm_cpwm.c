/* Centre-aligned PWM on FTM0 channel 1 (PTC2, mux 4) at 120 MHz core, 60 MHz bus: up-down
 * counting (CPWMS) on the system clock with MOD 2400, so a period is 2 x 2400 = 4800 clocks
 * (80 us); C1V 600 high-true, so the pulse is 2 x 600 = 1200 clocks (20 us) centred on the
 * counter's bottom. The overflow interrupt (at the top) counts 20 periods while the core
 * sleeps; then the timer stops. */
#include "ftm.h"

static volatile uint32_t periods;

void FTM0_IRQHandler(void) {
    ftm_clear_tof(0);
    ++periods;
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("cpwm\n");
    pin_mux(PORT_C, 2, 4);
    ftm_setup(0, 2400);
    ftm_channel(0, 1, CSC_ELSB, 600);
    irq_enable(FTM0_IRQ);
    ftm_run_periods(0, SC_TOIE | SC_CPWMS | SC_CLKS_SYSTEM, &periods, 20);
    print("periods ");
    print_u32(periods);
    put('\n');
    while ((UART0_S1 & 0x40u) == 0) { /* TC: the last character is out */
    }
    bare_exit(0);
    return 0;
}
