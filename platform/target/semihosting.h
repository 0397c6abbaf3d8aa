// Arm semihosting: the debugger or emulator (qemu -semihosting) performs the call for the
// program; BKPT 0xAB on M-profile cores. Without a host attached the BKPT faults, so only the
// emulated test board uses it.
#pragma once

#include <cstdint>

namespace semihosting {

inline uint32_t call(uint32_t operation, const void* argument) {
    register uint32_t r0 __asm("r0") = operation;
    register const void* r1 __asm("r1") = argument;
    __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

// Writes a NUL-terminated string to the host's console.
inline void write(const char* text) {
    call(0x04, text);
}  // SYS_WRITE0

inline void write_char(char c) {
    call(0x03, &c);
}  // SYS_WRITEC

// Ends the program with `code` as the emulator's exit status.
[[noreturn]] inline void exit(uint32_t code) {
    const uint32_t block[2] = {0x20026, code};  // ADP_Stopped_ApplicationExit
    call(0x20, block);                          // SYS_EXIT_EXTENDED
    for (;;) {
    }
}

}  // namespace semihosting
