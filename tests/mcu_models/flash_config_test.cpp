// The flash configuration field check: a secured image or one that disables mass erase is
// refused with the reason; the usual unsecured field passes.
#include <gtest/gtest.h>

#include "mcu/k66f_chip.h"

namespace {

struct FsecCase {
    uint8_t fsec;
    const char* refusal;  // part of the message, or nullptr when the image is fine
};

class FlashConfigTest : public ::testing::TestWithParam<FsecCase> {};

TEST_P(FlashConfigTest, FsecDecidesWhetherTheImageIsRefused) {
    uint8_t field[16];
    for (uint8_t& b : field) {
        b = 0xFF;
    }
    field[12] = GetParam().fsec;
    const std::string message = k66f::Chip::check_flash_config(field);
    if (GetParam().refusal == nullptr) {
        EXPECT_EQ(message, "");
    } else {
        EXPECT_NE(message.find(GetParam().refusal), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fsec, FlashConfigTest,
    ::testing::Values(FsecCase{0xFE, nullptr},  // the usual: unsecured, mass erase enabled
                      FsecCase{0xDE, nullptr},  // MEEN 01: enabled too
                      FsecCase{0x7E, nullptr},  // backdoor key disabled: still fine
                      FsecCase{0xFF, "FSEC 0xFF secures the chip"},  // erased flash: secured
                      FsecCase{0xFC, "secures the chip"}, FsecCase{0xFD, "secures the chip"},
                      FsecCase{0xEE, "FSEC 0xEE disables mass erase"}));

}  // namespace
