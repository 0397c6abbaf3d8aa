// Padding a control cycle to its period: the wait after a measured work time, and the overrun
// count of cycles whose work took the whole period.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "cycle_timing.h"
#include "mbed.h"
#include "vboard/board.h"

namespace {

struct PadCase {
    int work_us;
    uint16_t overruns_before;
    uint64_t waited_us;
    uint16_t overruns_after;
};

void PrintTo(const PadCase& c, std::ostream* os) {
    *os << c.work_us << " us work, " << c.overruns_before << " overruns before";
}

class CyclePadding : public ::testing::TestWithParam<PadCase> {};

TEST_P(CyclePadding, WaitsTheRestOrCountsAnOverrun) {
    const PadCase c = GetParam();
    vboard::Board board;
    board.advance_to(12345);
    uint16_t overruns = c.overruns_before;
    rovik::cycle::fillCycle(c.work_us, rovik::cycle::PERIOD_US, overruns);
    EXPECT_EQ(board.now_us() - 12345, c.waited_us);
    EXPECT_EQ(overruns, c.overruns_after);
}

INSTANTIATE_TEST_SUITE_P(Work, CyclePadding,
                         ::testing::Values(PadCase{0, 0, 20000, 0}, PadCase{6193, 7, 13807, 7},
                                           PadCase{19999, 0, 1, 0},    // the last cycle that waits
                                           PadCase{20000, 0, 0, 1},    // the first overrun
                                           PadCase{20001, 41, 0, 42},  // not shortened, counted
                                           PadCase{1000000, 0, 0, 1},  //
                                           PadCase{20000, 65534, 0, 65535},   //
                                           PadCase{20000, 65535, 0, 0},       // the count wraps
                                           PadCase{19999, 65535, 1, 65535}))  // no overrun, no wrap
;

}  // namespace
