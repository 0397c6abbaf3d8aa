#include "carsim/camera_view.h"

#include <cmath>
#include <limits>

#include "BorderDetector.h"
#include "Image.h"
#include "simworld/camera_sensor.h"

namespace carsim {

namespace {

// The application's settings of its detector: the border threshold as a percentage of the
// start-up scan's strongest step, and the error's percentage.
constexpr uint8_t kThresholdPercent = 30;
constexpr int32_t kErrorPercent = 92;

// Where along the view line (in pixel-boundary units) the signed distance from the centreline
// crosses `target`, interpolated between boundary points; NaN if it never does.
double crossing(const std::array<double, 129>& offset, double target) {
    for (size_t k = 0; k + 1 < offset.size(); ++k) {
        const double a = offset[k] - target;
        const double b = offset[k + 1] - target;
        if (std::isfinite(a) && std::isfinite(b) && (a == 0.0 || (a < 0.0) != (b < 0.0))) {
            return static_cast<double>(k) + (a == 0.0 ? 0.0 : a / (a - b));
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

std::vector<CameraRow> camera_rows(const RunResult& result, const sim::Track& track,
                                   const sim::CarDescription& car) {
    const sim::CameraOptics optics(car);
    const double line_centre = track.half_width_m() + track.description().line_width_m / 2.0;
    BorderDetector detector;
    std::vector<CameraRow> rows;
    rows.reserve(result.cycles.size());
    for (const CycleRecord& c : result.cycles) {
        CameraRow row;
        row.t_s = c.world.t_s;
        row.scan = &c.scan;
        rovik::Image image;
        image.data = c.scan;
        const rovik::Image difference = image.difference();
        if (rows.empty()) {
            detector.initalize(difference.data, kThresholdPercent);
        }
        detector.findBorder(difference.data);
        row.detected_left = detector.leftBorder;
        row.detected_right = detector.rightBorder;
        row.road_error = detector.error(kErrorPercent);

        // The view line's boundary points on the ground, and their distance from the
        // centreline; pixel 0 looks furthest to the left.
        const sim::Pose& p = c.world.pose;
        const double cos_h = std::cos(p.heading_rad);
        const double sin_h = std::sin(p.heading_rad);
        std::array<double, 129> offset{};
        int piece = -1;
        for (size_t k = 0; k < offset.size(); ++k) {
            const double y = optics.edge_y_m()[k];
            const double gx = p.x_m + optics.view_x_m() * cos_h - y * sin_h;
            const double gy = p.y_m + optics.view_x_m() * sin_h + y * cos_h;
            const sim::TrackProjection proj = track.project_near(gx, gy, piece, 0.5);
            piece = proj.piece;
            offset[k] = proj.offset_m;
        }
        row.true_left = crossing(offset, line_centre);
        row.true_right = crossing(offset, -line_centre);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace carsim
