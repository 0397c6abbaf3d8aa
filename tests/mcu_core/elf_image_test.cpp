// The ELF reader: bad files named with what is wrong, symbols for diagnostics.
#include <gtest/gtest.h>

#include <cstring>

#include "mcu/elf_image.h"

namespace {

using mcu::ElfImage;

// Builds a bare 52-byte ELF32 header, little-endian, with every field not set here left at zero.
// Callers get a file with no program headers unless they patch the bytes in afterwards.
std::vector<uint8_t> header(uint8_t elf_class, uint16_t machine) {
    std::vector<uint8_t> file(52, 0);
    // The literal is split because "\x7fE" would read the E as another hex digit of the escape.
    std::memcpy(file.data(),
                "\x7f"
                "ELF",
                4);
    file[4] = elf_class;
    file[5] = 1;
    file[18] = static_cast<uint8_t>(machine);
    file[19] = static_cast<uint8_t>(machine >> 8);
    return file;
}

TEST(ElfImage, BadFilesAreNamedWithWhatIsWrong) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* message;
    };
    std::vector<uint8_t> truncated_headers = header(1, 40);
    // With an entry size of 32 and a count of 1, only the offset is wrong: 0xF0 is 240, past the
    // 52 bytes present.
    truncated_headers[28] = 0xF0;  // program headers at 0xF0, beyond the end
    truncated_headers[42] = 32;
    truncated_headers[44] = 1;
    // Each header differs from an acceptable one in a single respect, so the expected message can
    // only come from that check.
    const Case cases[] = {
        {"empty", {}, "not an ELF file"},
        {"text", std::vector<uint8_t>(100, 'x'), "not an ELF file"},
        {"64-bit", header(2, 40), "not a 32-bit little-endian"},
        {"x86", header(1, 3), "not an ARM image"},
        {"no program headers", header(1, 40), "no program headers"},
        {"program headers outside", truncated_headers, "no program headers"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ElfImage::parse(c.file, "x.elf", &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // Searching backwards from position 0 can match only there, so this tests for a prefix.
        EXPECT_EQ(error.rfind("x.elf: ", 0), 0u) << error;
    }
    std::string error;
    EXPECT_FALSE(ElfImage::load("/nonexistent/image.elf", &error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

TEST(ElfImage, AddressesAreDescribedByTheirFunction) {
    if (std::string(MCU_CORE_TEST_IMAGE).empty()) {
        GTEST_SKIP() << "no arm-none-eabi-gcc: the core's test image was not built";
    }
    std::string error;
    const auto image = ElfImage::load(MCU_CORE_TEST_IMAGE, &error);
    // Fatal, since the lines below dereference the image.
    ASSERT_TRUE(image) << error;
    const auto reset = image->address_of("reset_handler");
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset & 1u, 0u) << "the Thumb bit is cleared";
    EXPECT_TRUE(image->in_code(*reset));
    // Skips the 10-character address, such as 0x00000123, and one separator.
    EXPECT_EQ(image->describe(*reset + 4).substr(11), "reset_handler+0x4");
    EXPECT_EQ(image->describe(0x1FFF0000u), "0x1fff0000");
    ASSERT_TRUE(image->byte_at(0));  // the vector table's first byte
}

}  // namespace
