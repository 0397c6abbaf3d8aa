// The track seen from above with the path the car drove, coloured by its speed.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "carsim/outputs.h"
#include "carsim/picture_files.h"

namespace carsim {

namespace {

struct Rgb {
    double r, g, b;
};

// Slow blue, through cyan, green and yellow, to fast red.
Rgb speed_colour(double fraction) {
    static const Rgb stops[] = {{0.19, 0.23, 0.80},
                                {0.10, 0.70, 0.90},
                                {0.20, 0.75, 0.25},
                                {0.95, 0.80, 0.10},
                                {0.85, 0.12, 0.10}};
    constexpr int kLast = 4;
    // Spreads the fraction over the four gaps between five stops. 0.6 gives x = 2.4, so i = 2 and
    // f = 0.4, and red is 0.20 + 0.75 * 0.4 = 0.50. Capping i at 3 lets a fraction of 1 end on the
    // last stop with f = 1 instead of reading past the array.
    const double x = std::clamp(fraction, 0.0, 1.0) * kLast;
    const int i = std::min(static_cast<int>(x), kLast - 1);
    const double f = x - i;
    return {stops[i].r + (stops[i + 1].r - stops[i].r) * f,
            stops[i].g + (stops[i + 1].g - stops[i].g) * f,
            stops[i].b + (stops[i + 1].b - stops[i].b) * f};
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Maps metres to pixels and paints the scene in layers. The constructor settles bounds, scale,
// size and top speed; drawing only reads them, so one object can draw on several surfaces. It
// keeps references to the track and the result, which must outlive it.
class Picture {
public:
    // Length of the longer side of the mapped area alone. Margins, header and legend come on top,
    // so a square track gives a picture 1276 px high.
    static constexpr double kMaxSidePx = 1100.0;
    static constexpr double kMarginPx = 30.0;
    static constexpr double kHeaderPx = 56.0;
    static constexpr double kLegendPx = 60.0;

    Picture(const sim::Track& track, const RunResult& result) : track_(track), result_(result) {
        // The track's own box comes first; the loop can then only widen it.
        track.bounds(&min_x_, &min_y_, &max_x_, &max_y_);
        for (const CycleRecord& c : result.cycles) {
            // The path may run off the track: keep it in the picture.
            min_x_ = std::min(min_x_, c.world.pose.x_m);
            max_x_ = std::max(max_x_, c.world.pose.x_m);
            min_y_ = std::min(min_y_, c.world.pose.y_m);
            max_y_ = std::max(max_y_, c.world.pose.y_m);
            top_speed_ = std::max(top_speed_, c.world.speed_mps);
        }
        // One scale serves both axes, so shapes keep their proportions. An area of 4 m by 2 m
        // gives 275 px per metre, a width of 1160 and a height of 550 + 60 + 56 + 60 = 726. The
        // floor of 0.1 m prevents a division by zero.
        const double span = std::max({max_x_ - min_x_, max_y_ - min_y_, 0.1});
        scale_ = kMaxSidePx / span;
        width_ = std::ceil((max_x_ - min_x_) * scale_ + 2 * kMarginPx);
        // A tall, narrow area still gets this width. The extra space falls on the right, because
        // px measures from the left margin.
        width_ = std::max(width_, 520.0);
        height_ = std::ceil((max_y_ - min_y_) * scale_ + 2 * kMarginPx + kHeaderPx + kLegendPx);
    }

    int width() const { return static_cast<int>(width_); }
    int height() const { return static_cast<int>(height_); }

    // Later strokes cover earlier ones, so the order of the calls is the order of the layers.
    // legend must also follow header, because it sets a font size but takes over the face header
    // selected last.
    void draw(cairo_t* cr) const {
        const sim::TrackDescription& d = track_.description();
        // Floor.
        grey(cr, d.floor_reflectance);
        cairo_paint(cr);

        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        const std::vector<sim::TrackPoint> centre = track_.centreline(0.01);
        // The lines, then the surface over them: where the track crosses itself the surface
        // interrupts the other branch's lines, as on the ground.
        centreline_path(cr, centre);
        grey(cr, d.line_reflectance);
        // A stroke is centred on its path, so the width is twice the distance to the outer edge.
        // The narrower surface stroke then covers the middle and leaves just the rims showing as
        // lines.
        cairo_set_line_width(cr, 2.0 * track_.outer_edge_m() * scale_);
        cairo_stroke(cr);
        centreline_path(cr, centre);
        grey(cr, d.surface_reflectance);
        cairo_set_line_width(cr, 2.0 * track_.half_width_m() * scale_);
        cairo_stroke(cr);
        // The centreline, dashed.
        centreline_path(cr, centre);
        cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
        cairo_set_line_width(cr, 1.0);
        const double dash[] = {6.0, 6.0};
        cairo_set_dash(cr, dash, 2, 0.0);
        cairo_stroke(cr);
        // Dashing stays set in the cairo context, so it is switched off here or the strokes that
        // follow would be dashed too.
        cairo_set_dash(cr, nullptr, 0, 0.0);

        start_line(cr);
        driven_path(cr);
        departure(cr);
        header(cr);
        legend(cr);
    }

private:
    double px(double x_m) const { return kMarginPx + (x_m - min_x_) * scale_; }
    // World y grows upwards and cairo's y downwards, hence the subtraction from max_y_. The
    // topmost point lands at 56 + 30 = 86 px, below the header.
    double py(double y_m) const { return kHeaderPx + kMarginPx + (max_y_ - y_m) * scale_; }

    static void grey(cairo_t* cr, double reflectance) {
        const double v = std::clamp(reflectance, 0.0, 1.0);
        cairo_set_source_rgb(cr, v, v, v);
    }

    // Called again before each stroke because cairo_stroke clears the path. The first
    // cairo_line_to has no current point and so acts as a move; closing the path joins the end of
    // the lap to its start.
    void centreline_path(cairo_t* cr, const std::vector<sim::TrackPoint>& centre) const {
        cairo_new_path(cr);
        for (const sim::TrackPoint& p : centre) {
            cairo_line_to(cr, px(p.x_m), py(p.y_m));
        }
        cairo_close_path(cr);
    }

    // A chequered bar across the track at the start of the lap.
    void start_line(cairo_t* cr) const {
        const sim::TrackPoint s = track_.point_at(0.0);
        // The heading turned left by a quarter turn: heading 0 gives (0, 1), so the bar runs along
        // y, across the track.
        const double nx = -std::sin(s.heading_rad);
        const double ny = std::cos(s.heading_rad);
        const double h = track_.outer_edge_m();
        cairo_move_to(cr, px(s.x_m + nx * h), py(s.y_m + ny * h));
        cairo_line_to(cr, px(s.x_m - nx * h), py(s.y_m - ny * h));
        // Round caps would add half the line width, 3 px, to both ends of each dash and so fill
        // the 6 px gaps between the white squares. They are restored below for the driven path.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_width(cr, 6.0);
        cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
        // Keeps the path, so the white dashes go exactly over the black bar.
        cairo_stroke_preserve(cr);
        const double dash[] = {6.0, 6.0};
        cairo_set_dash(cr, dash, 2, 0.0);
        cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    }

    void driven_path(cairo_t* cr) const {
        cairo_set_line_width(cr, 2.5);
        const std::vector<CycleRecord>& c = result_.cycles;
        // A stroke has a single colour here, so each step between two cycles is stroked by itself.
        // With fewer than two cycles nothing is drawn.
        for (size_t i = 1; i < c.size(); ++i) {
            const sim::Pose& a = c[i - 1].world.pose;
            const sim::Pose& b = c[i].world.pose;
            const double v = 0.5 * (c[i - 1].world.speed_mps + c[i].world.speed_mps);
            // Speeds of 1.0 and 1.4 m/s with a top speed of 2.0 give 1.2 / 2.0 = 0.6. A car that
            // never moved has a top speed of 0 and takes the slow colour instead of dividing by
            // it.
            const Rgb col = speed_colour(top_speed_ > 0.0 ? v / top_speed_ : 0.0);
            cairo_set_source_rgb(cr, col.r, col.g, col.b);
            cairo_move_to(cr, px(a.x_m), py(a.y_m));
            cairo_line_to(cr, px(b.x_m), py(b.y_m));
            cairo_stroke(cr);
        }
    }

    void departure(cairo_t* cr) const {
        if (!result_.left_track) {
            return;
        }
        const sim::WorldSnapshot& d = result_.departure;
        const double x = px(d.pose.x_m);
        const double y = py(d.pose.y_m);
        cairo_set_source_rgb(cr, 0.9, 0.0, 0.0);
        cairo_set_line_width(cr, 3.0);
        // Needs an empty path, which the strokes before it leave: with a current point, cairo_arc
        // would first draw a line to the circle. The sizes are in pixels, so the mark looks the
        // same at any scale.
        cairo_arc(cr, x, y, 12.0, 0.0, 2.0 * M_PI);
        cairo_stroke(cr);
        cairo_move_to(cr, x - 8, y - 8);
        cairo_line_to(cr, x + 8, y + 8);
        cairo_move_to(cr, x + 8, y - 8);
        cairo_line_to(cr, x - 8, y + 8);
        cairo_stroke(cr);
        cairo_set_font_size(cr, 13.0);
        const std::string label = "left the track at " + fixed(d.t_s, 2) + " s";
        cairo_text_extents_t extents;
        cairo_text_extents(cr, label.c_str(), &extents);
        // Beside the mark, on whichever side the picture has room.
        const double left =
            x + 16.0 + extents.x_advance <= width_ - 4.0 ? x + 16.0 : x - 16.0 - extents.x_advance;
        // With a width of 520, x = 480 and a label 150 px wide, the right side would end at 646,
        // so the text starts at 480 - 16 - 150 = 314. The lower limit keeps its start inside the
        // left edge.
        cairo_move_to(cr, std::max(4.0, left), y + 5.0);
        cairo_show_text(cr, label.c_str());
    }

    void header(cairo_t* cr) const {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 16.0);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        const std::string title =
            "Track \"" + track_.name() + "\", " + fixed(track_.length_m(), 2) +
            " m: " + std::to_string(result_.laps) + (result_.laps == 1 ? " lap" : " laps") +
            " in " + fixed(result_.sim_s, 2) + " s";
        cairo_move_to(cr, kMarginPx, 24);
        cairo_show_text(cr, title.c_str());
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 13.0);
        std::string laps = "lap times:";
        for (double t : result_.lap_times_s) {
            laps += " " + fixed(t, 2) + " s";
        }
        if (result_.lap_times_s.empty()) {
            laps += " none";
        }
        laps += result_.left_track ? "; left the track" : "; stayed on the track";
        cairo_move_to(cr, kMarginPx, 44);
        cairo_show_text(cr, laps.c_str());
    }

    void legend(cairo_t* cr) const {
        // Measured from the bottom: the colour strip starts 16 px into the legend band and the
        // speed labels sit 28 px below that, inside its 60 px.
        const double y = height_ - kLegendPx + 16;
        const double x0 = kMarginPx;
        const double w = 300.0;
        for (int i = 0; i < 100; ++i) {
            // Dividing by 99 makes the last of the 100 patches exactly 1, the colour of the top
            // speed. Each is 3 px wide plus half a pixel of overlap, which hides seams between
            // neighbours.
            const Rgb col = speed_colour(i / 99.0);
            cairo_set_source_rgb(cr, col.r, col.g, col.b);
            cairo_rectangle(cr, x0 + w * i / 100.0, y, w / 100.0 + 0.5, 12.0);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        cairo_set_font_size(cr, 12.0);
        cairo_move_to(cr, x0, y + 28);
        cairo_show_text(cr, "0 m/s");
        // driven_path divides by the same top speed, so the strip fits this picture; equal colours
        // in pictures of two runs can mean different speeds.
        const std::string top = fixed(top_speed_, 2) + " m/s";
        cairo_move_to(cr, x0 + w - 50, y + 28);
        cairo_show_text(cr, top.c_str());
        cairo_move_to(cr, x0 + w + 16, y + 11);
        cairo_show_text(cr, "speed of the car along its path (chequered bar: start line)");
    }

    const sim::Track& track_;
    const RunResult& result_;
    double min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0;
    double scale_ = 1.0;
    double width_ = 0, height_ = 0;
    double top_speed_ = 0.0;
};

}  // namespace

std::vector<std::string> write_track_picture(const std::string& dir, const sim::Track& track,
                                             const RunResult& result) {
    const Picture picture(track, result);
    // The callback refers to the local picture, so it must not be kept beyond this call.
    return write_svg_and_png(dir, "track", picture.width(), picture.height(),
                             [&picture](cairo_t* cr) { picture.draw(cr); });
}

}  // namespace carsim
