// What exception entry and return, and the faults that come of them, share: the frame the
// core stacks, the bits of xPSR and CONTROL it sets, and addresses as the messages print them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mcu {

constexpr uint32_t kThumbBit = 1u << 24;
constexpr uint32_t kAlignedBit = 1u << 9;  // the stacked xPSR's "SP was realigned" bit
constexpr uint32_t kItBits = 0x0600FC00u;
constexpr uint32_t kControlSpsel = 2;
constexpr uint32_t kControlFpca = 4;
constexpr uint32_t kBasicFrame = 0x20;  // R0-R3, R12, LR, return address, xPSR
constexpr uint32_t kFpFrame = 0x68;     // and S0-S15, FPSCR, a reserved word
constexpr uint32_t kCcrNonbasethrdena = 1u << 0;

inline std::string hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", value);
    return buf;
}

}  // namespace mcu
