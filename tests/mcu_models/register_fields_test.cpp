// The registers' named fields, as the I/O trace shows a write: which names a pattern covers,
// how a change reads, and the models' tables on a few registers the car's image writes.
#include "chip_fixture.h"

namespace k66f_test {
namespace {

TEST(RegisterFields, PatternsNumberRegistersWithDigitsOnly) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"PCR#", "PCR0", true},  {"PCR#", "PCR31", true},         {"PCR#", "PCR", false},
        {"PCR#", "PCRx", false}, {"PCR#", "PCR1A", false},        {"C#SC", "C3SC", true},
        {"C#SC", "C3V", false},  {"TCD#_CSR", "TCD12_CSR", true}, {"SC", "SC1A", false},
        {"SC1A", "SC1A", true},  {"SC1A", "SC1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mcu::name_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

TEST(RegisterFields, AChangeReadsAsTheFieldsItTouchedWithTheirNewValues) {
    const mcu::Fields c2 = {{"TIE", 7}, {"TE", 3}, {"RE", 2}, {"SBR", 15, 8}};
    struct Case {
        uint32_t before;
        uint32_t after;
        const char* text;
    };
    const Case cases[] = {
        {0x00, 0x0C, "TE=1 RE=1"},
        {0x8C, 0x0C, "TIE=0"},
        {0x0000, 0x1A00, "SBR=0x1a"},          // wider than one digit: hexadecimal
        {0x0900, 0x0400, "SBR=4"},             // decimal below ten
        {0x00, 0x41, "bits 0x00000041"},       // bits no field names
        {0x00, 0x48, "TE=1 bits 0x00000040"},  // both
        {0x0C, 0x0C, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mcu::describe_change(c2, c.before, c.after), c.text) << std::hex << c.before;
    }
}

class ModelFieldsTest : public ChipTest {};

TEST_F(ModelFieldsTest, TheModelsNameTheFieldsOfTheirRegisters) {
    open_gates();
    struct Case {
        uint32_t address;
        uint32_t value;
        unsigned size;
        const char* text;
    };
    const Case cases[] = {
        {0x4006B003, 0x0C, 1, "TE=1 RE=1"},                        // UART1_C2
        {0x4004B00C, 0x00000300, 4, "MUX=3"},                      // PORTC_PCR3
        {0x40037108, 0x3, 4, "TIE=1 TEN=1"},                       // PIT_TCTRL0
        {0x400BB008, 0x7D, 4, "ADIV=3 ADLSMP=1 MODE=3 ADICLK=1"},  // ADC1_CFG1
    };
    for (const Case& c : cases) {
        mcu::Peripheral* p = at(c.address);
        ASSERT_NE(p, nullptr);
        const uint32_t offset = c.address - p->base();
        const mcu::Fields* fields = p->fields(offset);
        ASSERT_NE(fields, nullptr) << p->register_name(offset);
        const uint32_t before = p->held_value(offset).value();
        write(c.address, c.value, c.size);
        const uint32_t after = p->held_value(offset).value();
        EXPECT_EQ(mcu::describe_change(*fields, before, after), c.text) << p->register_name(offset);
    }
}

}  // namespace
}  // namespace k66f_test
