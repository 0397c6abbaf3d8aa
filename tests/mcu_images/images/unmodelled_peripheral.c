/* Prints "start", then reads a register of FlexCAN 0, which the emulated chip does not model:
 * the run must end naming it rather than go on with a made-up value. */
#include "bare.h"

int main(void) {
    uart0_init(20971520u);
    print("start\n");
    SIM_SCGC6 |= 1u << 4; /* FlexCAN 0 */
    const uint32_t mcr = REG32(0x40024000u);
    print_u32(mcr);
    bare_exit(0);
    return 0;
}
