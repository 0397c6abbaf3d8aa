/* A fault inside the HardFault handler: the load from a reserved address escalates to
 * HardFault (BusFault is not enabled), and the handler loads from another reserved address.
 * Nothing can take that fault: the core locks up. */
#include "bare.h"

/* Waits until the last character has left UART0 (TC), so that the run sees all of it. */
static void drain(void) {
    while ((UART0_S1 & 0x40u) == 0) {
    }
}

void HardFault_Handler(void) {
    print("hardfault\n");
    drain();
    (void)REG32(0x40002000u);
    print("not reached\n");
}

int main(void) {
    go_120mhz();
    uart0_init(CORE_HZ);
    print("start\n");
    (void)REG32(0x40001000u);
    print("not reached\n");
    bare_exit(0);
    return 0;
}
