// The number syntax every command-line value shares (carsim's options, --analog voltages, fault
// parameters): the whole text is one finite number, and a refused text leaves the value alone.
#include <gtest/gtest.h>

#include <string>

#include "vboard/board.h"

namespace {

struct Good {
    const char* text;
    double value;
};

TEST(ParseNumber, TakesAFiniteNumberThatIsTheWholeText) {
    const Good cases[] = {{"1.65", 1.65},  {"-0.1", -0.1}, {"+2", 2.0},
                          {"1e3", 1000.0}, {"0x10", 16.0}, {"0", 0.0}};
    for (const Good& c : cases) {
        double v = -99.0;
        EXPECT_TRUE(vboard::parse_number(c.text, &v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(ParseNumber, RefusesWhiteSpaceTrailingTextAndWhatIsNotFinite) {
    const char* const cases[] = {"",    " 1",  "1 ",   "\t1",   "1V",     "V1",  ".",
                                 "nan", "inf", "-inf", "1e400", "1e-400", "1,5", "--1"};
    for (const char* text : cases) {
        double v = -99.0;
        EXPECT_FALSE(vboard::parse_number(text, &v)) << '"' << text << '"';
        EXPECT_EQ(v, -99.0) << '"' << text << '"';
    }
    // A NUL inside the text is not the end of it.
    std::string nul_inside = "12";
    nul_inside[1] = '\0';
    double v = -99.0;
    EXPECT_FALSE(vboard::parse_number(nul_inside, &v));
    EXPECT_EQ(v, -99.0);
}

}  // namespace
