// The flash configuration field at 0x400-0x40F, which the flash controller reads at every reset:
// the backdoor key (8 bytes), FPROT3-0, FSEC, FOPT, FEPROT, FDPROT.
//
// FSEC decides whether a debugger can ever reach the chip again: SEC (bits 1:0) = 2 leaves it
// unsecured, MEEN (bits 5:4) != 2 keeps mass erase enabled, KEYEN (bits 7:6) != 2 leaves the
// backdoor key off. Any other value can lock a user out of the board for good, so the image's
// field is checked twice: here at compile time, and on the linked image by
// target/tools/check_flash_config.py.
#pragma once

#include <cstdint>

namespace k66f {

struct FlashConfig {
    uint8_t bytes[16];
};

constexpr uint32_t kFlashConfigAddress = 0x400;
constexpr uint32_t kFsecIndex = 12;  // 0x40C
constexpr uint8_t kFsecUnsecuredMassEraseEnabled = 0xFE;

constexpr bool fsec_is_safe(uint8_t fsec) {
    const bool unsecured = (fsec & 0x3u) == 0x2u;
    const bool mass_erase_enabled = ((fsec >> 4) & 0x3u) != 0x2u;
    const bool backdoor_off = ((fsec >> 6) & 0x3u) != 0x2u;
    return unsecured && mass_erase_enabled && backdoor_off;
}

// No backdoor key, no flash region protected (FPROT all ones), unsecured with mass erase
// enabled, FOPT all ones (normal boot, NMI pin enabled), no EEPROM or data-flash protection.
constexpr FlashConfig kFlashConfig = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // key
                                       0xFF, 0xFF, 0xFF, 0xFF,                          // FPROT
                                       kFsecUnsecuredMassEraseEnabled, 0xFF, 0xFF, 0xFF}};

static_assert(kFlashConfig.bytes[kFsecIndex] == kFsecUnsecuredMassEraseEnabled &&
                  fsec_is_safe(kFlashConfig.bytes[kFsecIndex]),
              "FSEC must leave the chip unsecured with mass erase enabled (0xFE)");

}  // namespace k66f
