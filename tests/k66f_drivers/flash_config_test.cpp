// The flash configuration field's security byte: only values that leave the chip reachable.
#include <gtest/gtest.h>

#include <cstdint>

#include "flash_config.h"

namespace {

// Holds fsec_is_safe to a table of security bytes with known verdicts, then checks that the
// image's own configuration field carries the accepted 0xFE and leaves its key and protection
// bytes at 0xFF.
TEST(FlashConfig, SecurityByteMustLeaveTheChipUnsecuredWithMassEraseEnabled) {
    const struct {
        uint8_t fsec;
        bool safe;
        const char* why;
    } cases[] = {
        {0xFE, true, "unsecured, mass erase enabled, backdoor off"},
        {0xDE, true, "MEEN 1 and KEYEN 3 leave mass erase on and the backdoor off"},
        {0xFF, false, "SEC 3: secured"},
        {0xFC, false, "SEC 0: secured"},
        {0xEE, false, "MEEN 2: mass erase disabled"},
        {0xBE, false, "KEYEN 2: backdoor key enabled"},
        {0x64, false, "secured with mass erase disabled: the chip is lost"},
    };
    // 0xBE is 10 11 11 10 in binary: KEYEN 2 on top, then MEEN 3, and SEC 2 at the bottom, so
    // KEYEN alone refuses it.
    for (const auto& c : cases) {
        EXPECT_EQ(k66f::fsec_is_safe(c.fsec), c.safe) << static_cast<int>(c.fsec) << ": " << c.why;
    }
}

TEST(FlashConfig, ImageFieldIsTheSafeOne) {
    EXPECT_EQ(k66f::kFlashConfig.bytes[k66f::kFsecIndex], 0xFE);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(k66f::kFlashConfig.bytes[i], 0xFF) << "backdoor key byte " << i;
    }
    // FPROT follows the eight key bytes, so index 8 is reported as FPROT byte 0.
    for (int i = 8; i < 12; ++i) {
        EXPECT_EQ(k66f::kFlashConfig.bytes[i], 0xFF) << "FPROT byte " << i - 8;
    }
}

}  // namespace
