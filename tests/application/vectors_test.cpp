// The application's shared vector tables, checked here exactly as the target test image checks
// them.
#include <gtest/gtest.h>

#include "gtest_reporter.h"
#include "keypad_vectors.h"
#include "power_law_vectors.h"
#include "telemetry_vectors.h"

namespace {

TEST(SharedVectors, Keypad) {
    vectors::GtestReporter r;
    vectors::check_keypad(r);
    EXPECT_GT(r.checked, 0);
}

TEST(SharedVectors, PowerLaw) {
    vectors::GtestReporter r;
    vectors::check_power_law(r);
    EXPECT_GT(r.checked, 0);
}

TEST(SharedVectors, Telemetry) {
    vectors::GtestReporter r;
    vectors::check_telemetry(r);
    EXPECT_GT(r.checked, 0);
}

}  // namespace
