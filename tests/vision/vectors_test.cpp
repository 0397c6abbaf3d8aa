// The shared vector tables, checked here exactly as the target test image checks them.
#include <gtest/gtest.h>

#include <string>

#include "all.h"
#include "gtest_reporter.h"

namespace {

// One row per table: the name labels the test, and the pointer selects a checker already
// instantiated for this reporter.
struct VectorTable {
    const char* name;
    void (*check)(vectors::GtestReporter&);
};

const VectorTable kTables[] = {
    {"Numeric", &vectors::check_numeric<vectors::GtestReporter>},
    {"Image", &vectors::check_image<vectors::GtestReporter>},
    {"BorderDetector", &vectors::check_border_detector<vectors::GtestReporter>},
    {"Pid", &vectors::check_pid<vectors::GtestReporter>},
};

class SharedVectors : public testing::TestWithParam<VectorTable> {};

TEST_P(SharedVectors, EveryCaseHolds) {
    vectors::GtestReporter r;
    GetParam().check(r);
    // A table without cases would otherwise pass unnoticed.
    EXPECT_GT(r.checked, 0) << "the table checked nothing";
}

INSTANTIATE_TEST_SUITE_P(Vision, SharedVectors, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<VectorTable>& info) {
                             // GoogleTest puts this into the test name, so the names must be
                             // unique and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
