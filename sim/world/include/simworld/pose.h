// Where the car is: the position of its centre of mass on the ground and its heading.
#pragma once

namespace sim {

struct Pose {
    double x_m = 0.0;
    double y_m = 0.0;
    double heading_rad = 0.0;  // 0 along +x, counter-clockwise positive
};

}  // namespace sim
