// Reports shared-vector checks as GoogleTest expectations.
#pragma once

#include <gtest/gtest.h>

namespace vectors {

struct GtestReporter {
    int checked = 0;
    void check(bool ok, const char* table, int index, const char* what) {
        ++checked;
        EXPECT_TRUE(ok) << table << "[" << index << "]: " << what;
    }
};

}  // namespace vectors
