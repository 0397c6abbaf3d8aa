// The camera's view over a run as a waterfall picture.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "carsim/camera_view.h"
#include "carsim/picture_files.h"

namespace carsim {

namespace {

constexpr double kPixelW = 4.0;  // picture width of one camera pixel
constexpr double kLeft = 70.0;   // time axis
constexpr double kTop = 64.0;    // title and pixel axis
constexpr double kRight = 20.0;
constexpr double kBottom = 78.0;  // legend
// Tallest waterfall in picture pixels. The stride in write_camera_picture repeats this 1400 as a
// literal, so both must change together.
constexpr double kMaxRowsPx = 1400.0;

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// x and y give the left end of the text's baseline, not its top corner; the colour is whatever
// source the caller set last.
void label(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

// A round step for time ticks: about one every 60 picture pixels.
double tick_step(double seconds_per_px) {
    // Needs a positive argument because of the logarithm. With 0.01 s per pixel, raw is 0.6 and
    // mag is 0.1, so 0.1, 0.2 and 0.5 are too small and the step becomes 1.0 s.
    const double raw = seconds_per_px * 60.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * mag >= raw) {
            return m * mag;
        }
    }
    return 10.0 * mag;
}

}  // namespace

// The rows only point at their scans, which camera_rows takes from result.cycles, so those cycles
// must still be alive and unmoved here. A run without cycles still gives a picture with title,
// axes and legend.
std::vector<std::string> write_camera_picture(const std::string& dir, const RunResult& result,
                                              const std::vector<CameraRow>& rows) {
    const size_t n = rows.size();
    // Up to 4 picture pixels per cycle; a long run shows every k-th cycle instead.
    const double row_h = n == 0 ? 1.0 : std::clamp(std::floor(kMaxRowsPx / n), 1.0, 4.0);
    // Rounds up so that at most 1400 rows remain: 2000 cycles give a stride of (2000 + 1399) /
    // 1400 = 2 and 1000 shown rows of height 1, while 500 cycles keep stride 1 with rows 2 pixels
    // high.
    const size_t stride = n == 0 ? 1 : std::max<size_t>(1, (n * 1 + 1399) / 1400);
    const size_t shown = n == 0 ? 0 : (n + stride - 1) / stride;
    const double body_h = std::max(shown * row_h, 40.0);
    const double width = kLeft + 128 * kPixelW + kRight + 220.0;
    const double height = kTop + body_h + kBottom;

    // The grey scale spans the brightest value of the run, so a dim run stays readable.
    uint16_t brightest = 1;
    // Starting from 1 keeps the division below defined when every scan is all zero.
    for (const CameraRow& r : rows) {
        brightest = std::max(brightest, *std::max_element(r.scan->begin(), r.scan->end()));
    }
    // The waterfall as an image one pixel per camera pixel and shown cycle, scaled up when drawn.
    cairo_surface_t* grey = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, 128, static_cast<int>(std::max<size_t>(shown, 1)));
    // Cairo requires a flush before its pixel memory is touched directly and mark_dirty
    // afterwards, or it may draw stale content.
    cairo_surface_flush(grey);
    unsigned char* data = cairo_image_surface_get_data(grey);
    const int stride_bytes = cairo_image_surface_get_stride(grey);
    for (size_t i = 0; i < shown; ++i) {
        const std::array<uint16_t, 128>& scan = *rows[i * stride].scan;
        // Rows are stride_bytes apart, which cairo chooses and which may exceed 128 * 4. Each
        // RGB24 pixel is one 32-bit word with red, green and blue in its low 24 bits; a value of
        // 300 with brightest at 600 becomes 127 in all three.
        auto* line = reinterpret_cast<uint32_t*>(data + i * static_cast<size_t>(stride_bytes));
        for (int j = 0; j < 128; ++j) {
            const uint32_t g =
                static_cast<uint32_t>(255.0 * scan[static_cast<size_t>(j)] / brightest);
            line[j] = (g << 16) | (g << 8) | g;
        }
    }
    cairo_surface_mark_dirty(grey);

    const double t0 = n ? rows.front().t_s : 0.0;
    const double t1 = n ? rows.back().t_s : 1.0;
    // Maps the first time to the centre of the top row and the last to the centre of the bottom
    // one, linearly in between. With 101 rows of 4 pixels, the middle of the run lands at 64 + 400
    // / 2 + 2 = 266. If all rows share one time, it stays on the top row.
    auto y_of = [&](double t) {
        return kTop + (t1 > t0 ? (t - t0) / (t1 - t0) : 0.0) * (shown ? (shown - 1) * row_h : 0.0) +
               row_h / 2.0;
    };
    auto x_of = [](double index) { return kLeft + index * kPixelW; };

    auto draw = [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        label(cr, 10, 22,
              "Camera scans over time: " + result.track_name + ", " + std::to_string(n) +
                  " cycles" + (stride > 1 ? " (every " + std::to_string(stride) + ". shown)" : ""),
              15, true);
        // The waterfall.
        cairo_save(cr);
        // Translating first keeps the margins out of the scale. After both, one unit is one camera
        // pixel across and one shown cycle down, matching the image; save and restore confine this
        // to the waterfall.
        cairo_translate(cr, kLeft, kTop);
        cairo_scale(cr, kPixelW, row_h);
        cairo_set_source_surface(cr, grey, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, 0, 0, 128, static_cast<double>(shown));
        cairo_fill(cr);
        cairo_restore(cr);

        // Pixel axis.
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        for (int j = 0; j <= 128; j += 16) {
            label(cr, x_of(j) - 8, kTop - 8, std::to_string(j), 10);
        }
        label(cr, kLeft, kTop - 24, "pixel (0: left end of the view)", 10);
        // Time axis.
        const double step = tick_step(shown > 1 ? (t1 - t0) / ((shown - 1) * row_h) : 1.0);
        // Begins at the first multiple of step not before t0; the small tolerance keeps a last
        // tick that summing has pushed just past t1.
        for (double t = std::ceil(t0 / step) * step; t <= t1 + 1e-9; t += step) {
            label(cr, 8, y_of(t) + 4, fixed(t, step < 1.0 ? 1 : 0) + " s", 10);
            cairo_move_to(cr, kLeft - 6, y_of(t));
            cairo_line_to(cr, kLeft, y_of(t));
            cairo_set_line_width(cr, 1.0);
            cairo_stroke(cr);
        }

        // True line centres: a thin line each, broken where the line is out of view.
        auto true_line = [&](double CameraRow::*side, double r, double g, double b) {
            cairo_set_source_rgba(cr, r, g, b, 0.9);
            cairo_set_line_width(cr, 1.5);
            bool drawing = false;
            for (size_t i = 0; i < shown; ++i) {
                const CameraRow& row = rows[i * stride];
                const double v = row.*side;
                // camera_rows stores NaN when the line is not crossed in view. Dropping the pen
                // makes the next finite point start a new stretch, so no stroke bridges the gap.
                if (!std::isfinite(v)) {
                    drawing = false;
                    continue;
                }
                const double x = x_of(v);
                const double y = y_of(row.t_s);
                drawing ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
                drawing = true;
            }
            cairo_stroke(cr);
        };
        true_line(&CameraRow::true_left, 0.10, 0.80, 0.20);
        true_line(&CameraRow::true_right, 0.10, 0.80, 0.20);

        // Detected borders: a dot per shown cycle; a lost border sits at its reset value.
        const double dot = std::max(1.2, row_h * 0.6);
        for (size_t i = 0; i < shown; ++i) {
            const CameraRow& row = rows[i * stride];
            const double y = y_of(row.t_s);
            cairo_set_source_rgb(cr, 0.95, 0.15, 0.10);
            cairo_arc(cr, x_of(row.detected_left), y, dot, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.15, 0.45, 1.0);
            cairo_arc(cr, x_of(row.detected_right), y, dot, 0, 2 * M_PI);
            cairo_fill(cr);
        }

        // The departure.
        const double right_x = x_of(128) + 8;
        if (result.left_track) {
            // Clamped so that a departure after the last scan is still drawn on the waterfall; the
            // label keeps the real time.
            const double y = y_of(std::min(result.departure.t_s, t1));
            cairo_set_source_rgb(cr, 0.85, 0.0, 0.0);
            cairo_set_line_width(cr, 2.0);
            cairo_move_to(cr, kLeft - 10, y);
            cairo_line_to(cr, right_x, y);
            cairo_stroke(cr);
            label(cr, right_x + 4, y + 4,
                  "left the track at " + fixed(result.departure.t_s, 2) + " s", 11, true);
        }
        for (size_t i = 0; i < result.lap_times_s.size(); ++i) {
            // Lap times are durations, so the end of lap i is the sum up to it: 12.0 and 11.5 put
            // the second mark at 23.5 s. Marks outside the scanned time are left out.
            double at = 0.0;
            for (size_t k = 0; k <= i; ++k) {
                at += result.lap_times_s[k];
            }
            if (at >= t0 && at <= t1) {
                cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
                label(cr, right_x + 4, y_of(at) + 4, "lap " + std::to_string(i + 1) + " done", 10);
            }
        }

        // Legend.
        const double ly = kTop + body_h + 24;
        cairo_set_source_rgb(cr, 0.95, 0.15, 0.10);
        cairo_arc(cr, 20, ly - 4, 4, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.15, 0.45, 1.0);
        cairo_arc(cr, 32, ly - 4, 4, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        label(cr, 44, ly,
              "left / right border found by the firmware's detector (at 0 / 128: not found)", 11);
        cairo_set_source_rgb(cr, 0.10, 0.80, 0.20);
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, 14, ly + 16);
        cairo_line_to(cr, 38, ly + 16);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        label(cr, 44, ly + 20, "true centre of each border line in view (track geometry)", 11);
        label(cr, 44, ly + 40,
              "grey: pixel value, white = " + std::to_string(brightest) + " counts", 11);
    };
    std::vector<std::string> files =
        write_svg_and_png(dir, "camera", static_cast<int>(width), static_cast<int>(height), draw);
    // The draw lambda uses this surface by reference, so it may only go once the files are
    // written.
    cairo_surface_destroy(grey);
    return files;
}

}  // namespace carsim
