// The flash configuration field (0x400-0x40F of the image): what the chip loads from it at
// reset decides whether the flash is secured and whether a mass erase can recover it. An
// image that secures the chip or disables mass erase would lock a real board for good.
#include "mcu/k66f_chip.h"

#include <cstdio>

namespace k66f {

namespace {
constexpr unsigned kFsec = 12;  // after the 8-byte backdoor key and FPROT0-3
constexpr uint8_t kSecUnsecured = 0x2;
constexpr uint8_t kMeenDisabled = 0x2;

std::string hex(uint8_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}
}  // namespace

std::string Chip::check_flash_config(const uint8_t field[16]) {
    const uint8_t fsec = field[kFsec];
    if ((fsec & 0x3u) != kSecUnsecured) {
        return "flash configuration field: FSEC " + hex(fsec) +
               " secures the chip (SEC must be 0b10; 0xFE is the usual unsecured value)";
    }
    if ((fsec >> 4 & 0x3u) == kMeenDisabled) {
        return "flash configuration field: FSEC " + hex(fsec) +
               " disables mass erase (MEEN = 0b10), so a secured chip could never be recovered";
    }
    return {};
}

}  // namespace k66f
