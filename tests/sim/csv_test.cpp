// The per-cycle CSV: one row per cycle, fixed decimals, the frame in the cycle it arrived in.
#include <gtest/gtest.h>

#include "carsim/outputs.h"

namespace {

TEST(CyclesCsv, OneRowPerCycleWithItsFrameAndFixedDecimals) {
    carsim::RunResult r;
    carsim::CycleRecord a;
    a.world.t_s = 0.012;
    // The tiny negative y rounds to zero at five decimals and must print as 0.00000, without the
    // minus sign that plain formatting would leave. Angles are stored in radians but written in
    // degrees: 0.5 becomes 28.648, and the steering angle of -0.1 becomes -5.730.
    a.world.pose = {1.5, -0.0000001, 0.5};
    a.world.speed_mps = 2.25;
    a.world.wheel_left_mps = 2.2;
    a.world.wheel_right_mps = 2.3;
    a.world.servo_deg = 95.5;
    a.world.steer_rad = -0.1;
    a.world.offset_m = -0.012345;
    a.world.progress_m = 1.5;
    a.world.laps = 1;
    carsim::CycleRecord b = a;
    b.world.t_s = 0.032;
    b.world.on_track = false;
    // Only the second cycle has a frame. The first row still keeps its three commas, so both rows
    // have sixteen columns.
    b.frame = sim::ReceivedFrame{0.0327, -12, 37};
    r.cycles = {a, b};
    EXPECT_EQ(carsim::cycles_csv(r),
              "t_s,x_m,y_m,heading_deg,speed_mps,wheel_left_mps,wheel_right_mps,servo_deg,"
              "steer_deg,offset_m,progress_m,laps,on_track,frame_t_s,road_error,steering_deg\n"
              "0.012000,1.50000,0.00000,28.648,2.2500,2.2000,2.3000,95.500,-5.730,-0.01235,"
              "1.5000,1,1,,,\n"
              "0.032000,1.50000,0.00000,28.648,2.2500,2.2000,2.3000,95.500,-5.730,-0.01235,"
              "1.5000,1,0,0.032700,-12,37\n");
}

}  // namespace
