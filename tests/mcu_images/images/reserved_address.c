/* Prints "start", then writes to a reserved slot of the peripheral bridge: a bus error on the
 * chip. */
#include "bare.h"

int main(void) {
    uart0_init(20971520u);
    print("start\n");
    REG32(0x40001000u) = 1u;
    bare_exit(0);
    return 0;
}
