// The sweep's heat map: one column per track (and car variant), one row per preset, each cell
// coloured by its median lap time relative to the fastest preset on that track.
#include <cairo.h>

#include <algorithm>
#include <cstdio>

#include "carsim/picture_files.h"
#include "carsim/sweep.h"

namespace carsim::sweep {

namespace {

// Sizes in the drawing's own units, shared by the layout sums and the drawing code in
// write_heatmap.
constexpr double kCellW = 150.0;
constexpr double kCellH = 50.0;
constexpr double kLabelW = 110.0;
constexpr double kTopH = 84.0;
constexpr double kLegendH = 70.0;
constexpr double kMargin = 16.0;

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Fastest dark green, through yellow, to slowest pale orange.
void ramp(cairo_t* cr, double fraction) {
    struct Rgb {
        double r, g, b;
    };
    static const Rgb stops[] = {
        {0.10, 0.50, 0.28}, {0.60, 0.78, 0.30}, {0.98, 0.85, 0.35}, {0.98, 0.62, 0.35}};
    constexpr int kLast = 3;
    // The fraction is spread over three segments between four stops: 0.5 gives x = 1.5, so i = 1
    // and f = 0.5, halfway between the second and third colours.
    const double x = std::clamp(fraction, 0.0, 1.0) * kLast;
    // At a fraction of 1 x is 3, and the limit keeps i at 2 with f = 1. That gives the last colour
    // without reading past the end of the table.
    const int i = std::min(static_cast<int>(x), kLast - 1);
    const double f = x - i;
    cairo_set_source_rgb(cr, stops[i].r + (stops[i + 1].r - stops[i].r) * f,
                         stops[i].g + (stops[i + 1].g - stops[i].g) * f,
                         stops[i].b + (stops[i + 1].b - stops[i].b) * f);
}

// Draws in the colour the caller has set, with y at the baseline of the letters and x at their
// left end, or at their middle when centred.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold = false,
          bool centred = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    if (centred) {
        // Measured after the font and size are set, because the extents depend on both.
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        x -= e.x_advance / 2.0;
    }
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

// One car on one track, with the range of its median lap times. The colours are scaled within a
// column, so they compare presets on the same track and say nothing between tracks.
struct Column {
    std::string car;
    std::string track;
    double fastest = 0.0;  // lowest median lap time in the column (0: none)
    double slowest = 0.0;
};

}  // namespace

// The grid fixes the columns and rows, and the summaries are looked up by name, so a combination
// without a summary still gets its grey box. The result is the list of picture paths that
// sweep_command prints.
std::vector<std::string> write_heatmap(const std::string& dir, const Grid& grid,
                                       const std::vector<Summary>& summaries,
                                       const std::vector<Fastest>& fastest) {
    std::vector<Column> columns;
    for (const std::string& car : grid.cars) {
        for (const std::string& track : grid.tracks) {
            Column c{car, track};
            for (const Summary& s : summaries) {
                if (s.car == car && s.track == track && s.median_lap_s) {
                    // Zero marks a column without a lap so far, so the first median replaces it; a
                    // plain minimum would stay at zero.
                    c.fastest =
                        c.fastest == 0.0 ? *s.median_lap_s : std::min(c.fastest, *s.median_lap_s);
                    c.slowest = std::max(c.slowest, *s.median_lap_s);
                }
            }
            columns.push_back(c);
        }
    }
    // One car on three tracks needs 32 + 110 + 450 = 592, which is raised to 640 to leave room for
    // the legend's text; four tracks need 742.
    const double width = std::max(2 * kMargin + kLabelW + kCellW * columns.size(), 640.0);
    const double height = 2 * kMargin + kTopH + kCellH * grid.presets.size() + kLegendH;

    // Paints the complete picture from its background up and changes none of the captured values,
    // so it can be called again for another surface. It captures by reference and must not outlive
    // this function.
    auto draw = [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        text(cr, kMargin, kMargin + 16, "Median lap time per preset and track", 16, true);
        text(cr, kMargin, kMargin + 36,
             std::to_string(grid.seeds.size()) + " seeds x " + std::to_string(grid.laps) + " laps" +
                 (grid.camera_noise_lsb > 0.0
                      ? ", camera noise " + fixed(grid.camera_noise_lsb, 0) + " counts"
                      : ", no camera noise"),
             12);
        const double x0 = kMargin + kLabelW;
        const double y0 = kMargin + kTopH;
        for (size_t ci = 0; ci < columns.size(); ++ci) {
            const Column& col = columns[ci];
            const double cx = x0 + kCellW * ci + kCellW / 2;
            cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
            // With several cars the track name moves up from 12 to 26 above the grid, which frees
            // the line below it for the car's label.
            text(cr, cx, y0 - (grid.cars.size() > 1 ? 26 : 12), col.track, 13, true, true);
            if (grid.cars.size() > 1) {
                text(cr, cx, y0 - 10, car_label(col.car), 10, false, true);
            }
        }
        for (size_t ri = 0; ri < grid.presets.size(); ++ri) {
            cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
            text(cr, kMargin, y0 + kCellH * ri + kCellH / 2 + 5, preset_label(grid.presets[ri]), 13,
                 true);
        }
        for (size_t ci = 0; ci < columns.size(); ++ci) {
            const Column& col = columns[ci];
            for (size_t ri = 0; ri < grid.presets.size(); ++ri) {
                const Summary* s = nullptr;
                for (const Summary& x : summaries) {
                    if (x.car == col.car && x.track == col.track && x.preset == grid.presets[ri]) {
                        s = &x;
                    }
                }
                const double x = x0 + kCellW * ci;
                const double y = y0 + kCellH * ri;
                // Two cases are grey: no summary at all, which ends below with an empty box, and a
                // summary without a median, which still gets its text.
                if (s == nullptr || !s->median_lap_s) {
                    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
                } else {
                    const double span = col.slowest - col.fastest;
                    // With a fastest of 10 s and a slowest of 16 s, a median of 12 s gives 2/6,
                    // the second colour stop. The span is zero when all medians in the column are
                    // equal, and the test then avoids 0/0 and picks the fastest colour.
                    ramp(cr, span > 0 ? (*s->median_lap_s - col.fastest) / span : 0.0);
                }
                // The inset of 1 on each side leaves a white gap of 2 between neighbouring cells.
                cairo_rectangle(cr, x + 1, y + 1, kCellW - 2, kCellH - 2);
                cairo_fill(cr);
                cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
                if (s == nullptr) {
                    continue;
                }
                const double cx = x + kCellW / 2;
                // Reads like "4/5 done, 1 failed". If a run left the track, the count of
                // departures replaces this note further down.
                std::string note =
                    std::to_string(s->finished) + "/" + std::to_string(s->runs) + " done";
                if (s->failures > 0) {
                    note += ", " + std::to_string(s->failures) + " failed";
                }
                if (s->departures > 0) {
                    // A departure crosses the cell out in red, under its text.
                    cairo_set_source_rgba(cr, 0.80, 0.05, 0.05, 0.55);
                    cairo_set_line_width(cr, 2.5);
                    cairo_move_to(cr, x + 6, y + 6);
                    cairo_line_to(cr, x + kCellW - 6, y + kCellH - 6);
                    cairo_move_to(cr, x + kCellW - 6, y + 6);
                    cairo_line_to(cr, x + 6, y + kCellH - 6);
                    cairo_stroke(cr);
                    note = std::to_string(s->departures) + "/" + std::to_string(s->runs) +
                           " left the track";
                }
                // Sets the dark text colour again, since the cross leaves red as the current
                // colour.
                cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
                text(cr, cx, y + 22, s->median_lap_s ? fixed(*s->median_lap_s, 2) + " s" : "no lap",
                     14, s->median_lap_s.has_value(), true);
                if (s->departures > 0) {
                    cairo_set_source_rgb(cr, 0.65, 0.0, 0.0);
                }
                text(cr, cx, y + 40, note, 10, s->departures > 0, true);
            }
            // Frames come after the column's cells, so a later fill cannot cover them. A column
            // whose entry has no preset gets no frame.
            for (const Fastest& f : fastest) {
                if (f.car != col.car || f.track != col.track || !f.preset) {
                    continue;
                }
                // The row is the preset's position in the grid, so the preset must be one of
                // grid.presets.
                const auto it = std::find(grid.presets.begin(), grid.presets.end(), *f.preset);
                const double y = y0 + kCellH * static_cast<double>(it - grid.presets.begin());
                cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
                cairo_set_line_width(cr, 3.5);
                // The line reaches 1.75 to each side of its path, so with an inset of 2.5 the
                // frame stays within its own cell.
                cairo_rectangle(cr, x0 + kCellW * ci + 2.5, y + 2.5, kCellW - 5, kCellH - 5);
                cairo_stroke(cr);
            }
        }
        const double ly = y0 + kCellH * grid.presets.size() + 22;
        // A hundred strips are set 2 apart but drawn 2.5 wide, so they overlap and show no seams.
        // Dividing by 99 makes the last strip exactly 1, the slowest colour.
        for (int i = 0; i < 100; ++i) {
            ramp(cr, i / 99.0);
            cairo_rectangle(cr, kMargin + 2.0 * i, ly, 2.5, 12);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        text(cr, kMargin, ly + 26, "fastest", 10);
        text(cr, kMargin + 160, ly + 26, "slowest", 10);
        text(cr, kMargin + 220, ly + 10,
             "colour: median lap time within its track; grey: no lap completed", 11);
        text(cr, kMargin + 220, ly + 26,
             "red cross: a run left the track; black frame: fastest preset with no departure", 11);
    };
    return write_svg_and_png(dir, "heatmap", static_cast<int>(width), static_cast<int>(height),
                             draw);
}

}  // namespace carsim::sweep
