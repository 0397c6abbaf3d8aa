// The shared vector tables, checked here exactly as the target test image checks them.
#include <gtest/gtest.h>

#include "all.h"
#include "gtest_reporter.h"

namespace {

TEST(SharedVectors, Numeric) {
    vectors::GtestReporter r;
    vectors::check_numeric(r);
    EXPECT_GT(r.checked, 0);
}

TEST(SharedVectors, Image) {
    vectors::GtestReporter r;
    vectors::check_image(r);
    EXPECT_GT(r.checked, 0);
}

TEST(SharedVectors, BorderDetector) {
    vectors::GtestReporter r;
    vectors::check_border_detector(r);
    EXPECT_GT(r.checked, 0);
}

TEST(SharedVectors, Pid) {
    vectors::GtestReporter r;
    vectors::check_pid(r);
    EXPECT_GT(r.checked, 0);
}

}  // namespace
