/*
 * Draws a figure of stacked time panels with cairo and returns SVG text or PNG bytes, or writes
 * them to a file. Both renderers check the size, open a surface and let a Painter draw the same
 * picture on it, so the formats differ in encoding and not in layout. Painter works out one time
 * range for the whole figure, then draws the panels from top to bottom and carries the colour
 * index from one to the next. Cairo reports failures as status values, which are turned into
 * Error. Rendering is finished before an output file is opened.
 */
#include "plot/plot.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro.
#define PLOT_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The query has an #if of its own because a preprocessor
// without that feature could not parse it in a combined condition.
#define PLOT_LSAN 1
#endif
#endif
#if defined(PLOT_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace plot {

namespace {

// Layout, in pixels.
constexpr double kLeft = 84;         // y tick labels and the y label
constexpr double kRight = 180;       // legend
constexpr double kTitleHeight = 36;  // figure title
constexpr double kTopPad = 10;       // above the first panel when there is no title
constexpr double kPanelTitle = 22;   // panel title above each plot area
constexpr double kPanelGap = 14;     // below each plot area
constexpr double kBottom = 48;       // time tick labels and the time label
constexpr double kFontSize = 12;
constexpr double kTitleFontSize = 16;
constexpr const char* kFont = "DejaVu Sans";

// Components run from 0 to 1, as cairo expects them.
struct Rgb {
    double r, g, b;
};

// Colours that stay apart on screen and on grey-scale print.
constexpr std::array<Rgb, 8> kPalette = {{{0.12, 0.47, 0.71},
                                          {0.84, 0.15, 0.16},
                                          {0.17, 0.63, 0.17},
                                          {1.00, 0.50, 0.05},
                                          {0.58, 0.40, 0.74},
                                          {0.55, 0.34, 0.29},
                                          {0.89, 0.47, 0.76},
                                          {0.09, 0.75, 0.81}}};

// Starts inverted, with lo at plus and hi at minus infinity, so the first finite value sets both
// ends and a range without values reads as empty.
struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();

    void add(double v) {
        // NaN marks a gap and infinity has no place on an axis, so neither may stretch the range.
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    bool empty() const { return !(lo <= hi); }
};

// A range with room around the data; never empty nor zero-wide.
Range padded(Range r, double fraction) {
    if (r.empty()) {
        return {0, 1};
    }
    // A single value needs some width, or the mapping to pixels would divide by zero: 50 becomes
    // 45 to 55, and 0 becomes -1 to 1.
    if (r.hi == r.lo) {
        const double d = r.lo == 0 ? 1 : std::abs(r.lo) * 0.1;
        return {r.lo - d, r.hi + d};
    }
    // With a fraction of 0.05, data from 0 to 100 gets the range -5 to 105.
    const double d = (r.hi - r.lo) * fraction;
    return {r.lo - d, r.hi + d};
}

std::string format_number(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // "-0", "-0.00": a tick at zero has no sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) {
        s.erase(0, 1);
    }
    return s;
}

// cairo's font lookup leaves fontconfig patterns behind that nothing frees; they are not ours
// to fix, so the leak checker does not look at what drawing allocates.
struct LeakCheckPause {
#if defined(PLOT_LSAN)
    __lsan::ScopedDisabler disabler;
#endif
};

// One deleter serves both cairo handle types. In render_svg and render_png the surface is declared
// before its context, so the context is released first.
struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Context = std::unique_ptr<cairo_t, CairoDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;

double figure_height(const Figure& f) {
    // A figure without panels still gets the height of one, to match the empty panel that draw
    // puts there. With a title and two panels of 260 the height is 36 + 520 + 48 = 604.
    const std::size_t panels = std::max<std::size_t>(f.panels.size(), 1);
    return (f.title.empty() ? kTopPad : kTitleHeight) +
           static_cast<double>(panels) * f.panel_height + kBottom;
}

// Refuses sizes that leave no room for a plot area: the width must be at least 84 + 180 + 100 =
// 364 and a panel at least 22 + 14 + 60 = 96 high. Zero and negative sizes fail the same tests.
// The renderers call this before they create a surface.
void check_size(const Figure& f) {
    if (f.width < kLeft + kRight + 100 || f.panel_height < kPanelTitle + kPanelGap + 60 ||
        f.width > 20000 || f.panel_height > 20000 || f.panels.size() > 64) {
        throw Error("plot: figure size " + std::to_string(f.width) + " x " +
                    std::to_string(f.panel_height) + " per panel, " +
                    std::to_string(f.panels.size()) + " panels is out of range");
    }
}

// Draws one figure on one cairo context. It owns neither, so both must outlive it. The colour
// index moves on with each panel, so draw is meant to run once per object.
class Painter {
public:
    Painter(cairo_t* cr, const Figure& f) : cr_(cr), f_(f) {}

    void draw() {
        // The background has to be painted first: a new image surface is black, and an SVG surface
        // has no background.
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
        cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

        const double right = f_.width - kRight;
        double top = kTopPad;
        if (!f_.title.empty()) {
            text(f_.title, kTitleFontSize, f_.width / 2.0, 24, 0.5, true);
            top = kTitleHeight;
        }

        // Range and ticks are computed once and handed to the panels, so their grid lines stand
        // exactly below one another.
        const Range t = time_range();
        // Aims at one tick per 90 pixels: at the default width the plot area is 736 wide, which
        // asks for 8.
        const auto t_ticks = ticks(t.lo, t.hi, std::max(2, static_cast<int>((right - kLeft) / 90)));

        const std::size_t n = f_.panels.size();
        if (n == 0) {
            const Panel empty;
            panel(empty, t, t_ticks, top, right, true);
        }
        for (std::size_t i = 0; i < n; ++i) {
            // The last argument is true for the lowest panel, the one that carries the time
            // labels.
            panel(f_.panels[i], t, t_ticks, top + static_cast<double>(i) * f_.panel_height, right,
                  i + 1 == n);
        }
        const double bottom = figure_height(f_);
        text(f_.x_label, kFontSize, (kLeft + right) / 2, bottom - 10, 0.5, false);
    }

private:
    Range time_range() const {
        Range r;
        for (const auto& p : f_.panels) {
            for (const auto& s : p.series) {
                for (const auto& pt : s.points) {
                    r.add(pt.t);
                }
            }
        }
        // No margin in time, so the lines begin and end at the edges of the plot area. The call
        // still widens a single instant and replaces an empty range by 0 to 1.
        r = padded(r, 0);
        if (f_.t_min) {
            r.lo = *f_.t_min;
        }
        if (f_.t_max) {
            r.hi = *f_.t_max;
        }
        // A fixed end can land on the wrong side of the data: t_min 10 with data up to 8 would
        // give an inverted range and becomes 10 to 11. The mapping to pixels divides by this
        // width.
        if (!(r.lo < r.hi)) {
            r.hi = r.lo + 1;
        }
        return r;
    }

    // Takes in the points of the whole series, also those outside a fixed time range. A fixed
    // limit replaces just its own end, after the margin was added.
    static Range y_range(const Panel& p) {
        Range r;
        for (const auto& s : p.series) {
            for (const auto& pt : s.points) {
                r.add(pt.y);
            }
        }
        r = padded(r, 0.05);
        if (p.y_min) {
            r.lo = *p.y_min;
        }
        if (p.y_max) {
            r.hi = *p.y_max;
        }
        if (!(r.lo < r.hi)) {
            r.hi = r.lo + 1;
        }
        return r;
    }

    // Draws one panel from back to front: grid, frame, data. The later steps depend on the cairo
    // state being restored after the rotated label and after the clip.
    void panel(const Panel& p, const Range& t, const std::vector<Tick>& t_ticks, double top,
               double right, bool last) {
        const double y0 = top + kPanelTitle;
        const double y1 = top + f_.panel_height - kPanelGap;
        const double h = y1 - y0;
        const Range y = y_range(p);
        // Maps time linearly to pixels: for a range of 0 to 10 at the default width, time 5 falls
        // on 84 + 0.5 * 736 = 452.
        auto px = [&](double v) { return kLeft + (v - t.lo) / (t.hi - t.lo) * (right - kLeft); };
        // Pixel rows count downwards, so the value is subtracted from the lower edge y1.
        auto py = [&](double v) { return y1 - (v - y.lo) / (y.hi - y.lo) * h; };

        if (!p.title.empty()) {
            text(p.title, kFontSize + 1, kLeft, top + 15, 0, true);
        }

        // Grid and ticks.
        cairo_set_line_width(cr_, 1);
        // One tick per 40 pixels or so: the default panel has a plot height of 260 - 22 - 14 =
        // 224, which asks for 5.
        const auto y_ticks = ticks(y.lo, y.hi, std::max(2, static_cast<int>(h / 40)));
        for (const auto& tk : y_ticks) {
            // A line one pixel wide is centred on its coordinate. The added half places it in the
            // middle of a pixel row, where it stays sharp instead of smearing over two.
            const double yy = std::round(py(tk.value)) + 0.5;
            grid_line(kLeft, yy, right, yy);
            text(tk.label, kFontSize, kLeft - 6, yy + 4, 1, false);
        }
        for (const auto& tk : t_ticks) {
            const double xx = std::round(px(tk.value)) + 0.5;
            grid_line(xx, y0, xx, y1);
            if (last) {
                text(tk.label, kFontSize, xx, y1 + 16, 0.5, false);
            }
        }

        // Frame.
        cairo_set_source_rgb(cr_, 0.2, 0.2, 0.2);
        cairo_rectangle(cr_, kLeft + 0.5, y0 + 0.5, right - kLeft - 1, h - 1);
        cairo_stroke(cr_);

        if (!p.y_label.empty()) {
            cairo_save(cr_);
            // Moves the origin to the middle of the axis before rotating, so the label can be
            // centred at 0, 0 and reads upwards.
            cairo_translate(cr_, 18, (y0 + y1) / 2);
            cairo_rotate(cr_, -M_PI / 2);
            text(p.y_label, kFontSize, 0, 0, 0.5, false);
            cairo_restore(cr_);
        }

        // Data, clipped to the plot area.
        cairo_save(cr_);
        cairo_rectangle(cr_, kLeft, y0, right - kLeft, h);
        cairo_clip(cr_);
        for (std::size_t i = 0; i < p.series.size(); ++i) {
            // The palette has eight entries, so the ninth series of a figure gets the first colour
            // again.
            const Rgb c = kPalette[(first_colour_ + i) % kPalette.size()];
            cairo_set_source_rgb(cr_, c.r, c.g, c.b);
            series(p.series[i], px, py, right - kLeft);
        }
        cairo_restore(cr_);

        // Legend beside the plot area.
        double ly = y0 + 12;
        // Entries are 18 pixels apart and stop at the lower edge of the plot area. The default
        // height has room for 12, and further series are drawn without a legend entry.
        for (std::size_t i = 0; i < p.series.size() && ly < y1; ++i) {
            const Rgb c = kPalette[(first_colour_ + i) % kPalette.size()];
            // Set anew for each entry, because text leaves its own dark grey as the current
            // colour.
            cairo_set_source_rgb(cr_, c.r, c.g, c.b);
            if (p.series[i].style == Style::kPoints) {
                cairo_arc(cr_, right + 24, ly - 4, 2.5, 0, 2 * M_PI);
                cairo_fill(cr_);
            } else {
                cairo_set_line_width(cr_, 2);
                cairo_move_to(cr_, right + 12, ly - 4);
                cairo_line_to(cr_, right + 36, ly - 4);
                cairo_stroke(cr_);
            }
            text(p.series[i].name, kFontSize, right + 42, ly, 0, false);
            ly += 18;
        }
        // Every series of the figure gets a colour of its own.
        first_colour_ += p.series.size();
    }

    // Draws one series in the colour that the caller has set. The mappings are template
    // parameters, so the lambdas of panel can be passed directly.
    template <typename Px, typename Py>
    void series(const Series& s, Px px, Py py, double width_px) {
        const std::vector<Point> pts = thin(s.points, px, width_px);
        cairo_set_line_width(cr_, 1.5);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        if (s.style == Style::kPoints) {
            for (const auto& pt : pts) {
                // Thinning keeps points that are not finite, so they have to be skipped here.
                if (std::isfinite(pt.t) && std::isfinite(pt.y)) {
                    cairo_arc(cr_, px(pt.t), py(pt.y), 2.0, 0, 2 * M_PI);
                    cairo_fill(cr_);
                }
            }
            return;
        }
        bool pen_down = false;
        double last_y = 0;
        for (const auto& pt : pts) {
            if (!std::isfinite(pt.t) || !std::isfinite(pt.y)) {
                // Lifts the pen, so the next finite point starts a new piece. The single stroke
                // after the loop paints the pieces together.
                pen_down = false;
                continue;
            }
            const double x = px(pt.t), y = py(pt.y);
            if (!pen_down) {
                cairo_move_to(cr_, x, y);
                pen_down = true;
            } else {
                if (s.style == Style::kSteps) {
                    // First goes across at the old height and then up or down: from (0, 1) to (2,
                    // 3) the line passes through (2, 1).
                    cairo_line_to(cr_, x, last_y);
                }
                cairo_line_to(cr_, x, y);
            }
            last_y = y;
        }
        cairo_stroke(cr_);
    }

    // Long series keep, per pixel column, their first, lowest, highest and last point: the
    // drawing looks the same and the file stays small.
    template <typename Px>
    static std::vector<Point> thin(const std::vector<Point>& pts, Px px, double width_px) {
        // Four points per pixel column is what thinning could leave anyway, so shorter series are
        // returned whole. At 736 pixels the limit is 2944 points.
        if (pts.size() <= static_cast<std::size_t>(4 * width_px)) {
            return pts;
        }
        std::vector<Point> out;
        std::size_t i = 0;
        while (i < pts.size()) {
            // Gap markers are kept, since series needs them to break the line.
            if (!std::isfinite(pts[i].t) || !std::isfinite(pts[i].y)) {
                out.push_back(pts[i++]);
                continue;
            }
            // Groups neighbouring points that fall into the same column. Points in time order give
            // one group per column and gap-free stretch, unordered ones give more groups and less
            // saving.
            const double column = std::floor(px(pts[i].t));
            std::size_t j = i, lo = i, hi = i;
            while (j < pts.size() && std::isfinite(pts[j].t) && std::isfinite(pts[j].y) &&
                   std::floor(px(pts[j].t)) == column) {
                // The strict comparisons keep the earliest of equal values.
                lo = pts[j].y < pts[lo].y ? j : lo;
                hi = pts[j].y > pts[hi].y ? j : hi;
                ++j;
            }
            // Sorting the two extremes by index keeps the points in their order. A group of 10 to
            // 19 with its lowest at 17 and its highest at 12 yields 10, 12, 17 and 19.
            std::array<std::size_t, 4> keep = {i, std::min(lo, hi), std::max(lo, hi), j - 1};
            std::size_t prev = pts.size();
            for (std::size_t k : keep) {
                // The indices ascend, so duplicates are neighbours and one comparison is enough. A
                // group with a single point is written once. The start value pts.size() equals no
                // index.
                if (k != prev) {
                    out.push_back(pts[k]);
                }
                prev = k;
            }
            i = j;
        }
        return out;
    }

    // Uses the line width set by the caller and leaves light grey as the current colour, so
    // whatever is drawn next must set its own.
    void grid_line(double x0, double y0, double x1, double y1) {
        cairo_set_source_rgb(cr_, 0.88, 0.88, 0.88);
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        cairo_stroke(cr_);
    }

    // Draws `s` with its baseline at y; `align` 0 puts x at the left end, 0.5 centre, 1 right.
    void text(const std::string& s, double size, double x, double y, double align, bool bold) {
        if (s.empty()) {
            return;
        }
        cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr_, s.c_str(), &e);
        cairo_set_source_rgb(cr_, 0.1, 0.1, 0.1);
        // The advance width is what the text takes up on the line: 40 pixels with align 0.5 at x
        // 100 start at 80.
        cairo_move_to(cr_, x - align * e.x_advance, y);
        cairo_show_text(cr_, s.c_str());
        // Showing text leaves a current point behind its last glyph. An arc drawn next, such as a
        // legend dot, would be joined to it by a line.
        cairo_new_path(cr_);
    }

    cairo_t* cr_;
    const Figure& f_;
    // Number of series in the panels drawn so far.
    std::size_t first_colour_ = 0;
};

// Output callback for both the SVG and the PNG stream. The closure must be a std::string that
// outlives the writing. Passing the length keeps zero bytes in PNG data.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::string*>(closure);
    out->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void check(cairo_status_t status, const char* what) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw Error(std::string("plot: ") + what + ": " + cairo_status_to_string(status));
    }
}

// Escapes text for use between tags or in quotes. It works byte by byte, and the unsigned cast
// lets UTF-8 bytes from 0x80 up pass where a signed char would be negative. Carriage returns are
// dropped with the other control characters.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters are not allowed in XML 1.0 text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
                    out += c;
                }
        }
    }
    return out;
}

// cairo numbers its surfaces with a counter global to the process; give the ids the numbers
// they get in a fresh process so the same figure always gives the same document.
std::string renumber_surface_ids(const std::string& svg) {
    static const std::regex id(R"(surface(\d+))");
    std::string out;
    std::vector<std::string> seen;
    auto begin = std::sregex_iterator(svg.begin(), svg.end(), id);
    std::size_t last = 0;
    // Numbers are given in order of first appearance: surface17, surface20, surface17 becomes
    // surface1, surface2, surface1. Repeated numbers map to the same result, so references in the
    // document still meet their targets.
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const std::string number = m[1].str();
        auto found = std::find(seen.begin(), seen.end(), number);
        if (found == seen.end()) {
            seen.push_back(number);
            // Adding to the vector may move its elements, so the iterator is taken afresh before
            // its position is used.
            found = seen.end() - 1;
        }
        // Copies the text between the previous match and this one. The part after the last match
        // follows behind the loop.
        out.append(svg, last, static_cast<std::size_t>(m.position(0)) - last);
        out += "surface" + std::to_string(found - seen.begin() + 1);
        last = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    out.append(svg, last, std::string::npos);
    return out;
}

// What the figure shows, as text for readers and tools that do not draw the glyphs.
std::string description(const Figure& f) {
    // The point counts are those of the figure, before thinning. Names come from the caller and
    // are escaped, or a "<" in a title would break the document.
    std::string d = "<title>" + xml_escape(f.title) + "</title>\n<desc>";
    for (const auto& p : f.panels) {
        d += "\npanel \"" + xml_escape(p.title) + "\" (" + xml_escape(p.y_label) + "):";
        for (const auto& s : p.series) {
            d += "\n  series \"" + xml_escape(s.name) + "\", " + std::to_string(s.points.size()) +
                 " points";
        }
    }
    d += "\n</desc>\n";
    return d;
}

}  // namespace

std::vector<Tick> ticks(double lo, double hi, int target) {
    std::vector<Tick> out;
    // A range without width or with an end that is not finite gives no ticks. The negated
    // comparison also covers NaN.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi) || target < 1) {
        return out;
    }
    // For 0 to 7 and a target of 4 the raw step is 1.75, its power of ten 1 and the ratio 1.75.
    // That rounds to a step of 2 and gives ticks at 0, 2, 4 and 6.
    const double raw = (hi - lo) / target;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / mag;
    const double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * mag;
    // A step of 0.5 has a logarithm of about -0.3, rounded down to -1, which means one decimal. A
    // step of 20 needs none. The small addition keeps 0.1 from getting a second decimal when its
    // logarithm comes out just below -1.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    // Index of the first multiple of the step inside the range. The tolerance keeps a tick at lo
    // when the division lands slightly above a whole number.
    const double first = std::ceil(lo / step - 1e-9);
    for (double k = first;; k += 1) {
        // Multiplying instead of adding up the step keeps rounding errors from growing along the
        // axis.
        const double v = k * step;
        // The tolerance keeps a tick that lands just beyond hi. The count ends the loop even if k
        // is so large that adding 1 no longer changes it.
        if (v > hi + step * 1e-9 || out.size() > 1000) {
            break;
        }
        out.push_back({v, format_number(v, decimals)});
    }
    return out;
}

// Lowers the letters of the path but not of the extension, so the extensions passed below must be
// in lower case. "Run.SVG" is taken as SVG.
std::optional<Format> format_for(const std::string& path) {
    auto ends_with = [&](const char* ext) {
        const std::size_t n = std::strlen(ext);
        // Without this test the subtraction in the index below would wrap for a short path.
        if (path.size() < n) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const char c = path[path.size() - n + i];
            if (static_cast<char>(std::tolower(static_cast<unsigned char>(c))) != ext[i]) {
                return false;
            }
        }
        return true;
    };
    if (ends_with(".svg")) {
        return Format::kSvg;
    }
    if (ends_with(".png")) {
        return Format::kPng;
    }
    return std::nullopt;
}

std::string render_svg(const Figure& figure) {
    check_size(figure);
    [[maybe_unused]] const LeakCheckPause pause;
    // Declared outside the block because the surface writes into it until it is finished and
    // destroyed.
    std::string svg;
    {
        Surface surface(cairo_svg_surface_create_for_stream(append_bytes, &svg, figure.width,
                                                            figure_height(figure)));
        check(cairo_surface_status(surface.get()), "cannot create the SVG surface");
        // Cairo would otherwise give the document size in points, while the layout is in pixels.
        cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
        Context cr(cairo_create(surface.get()));
        Painter(cr.get(), figure).draw();
        check(cairo_status(cr.get()), "drawing failed");
        cr.reset();
        // Finishing makes cairo write what is left of the document. The text is complete after
        // this call, and write errors show in the surface status, which is why it is checked once
        // more.
        cairo_surface_finish(surface.get());
        check(cairo_surface_status(surface.get()), "cannot write the SVG document");
    }
    // Must run before the description is inserted, or a series that is itself named like
    // "surface7" would be renumbered too.
    svg = renumber_surface_ids(svg);
    const std::size_t svg_tag = svg.find("<svg");
    const std::size_t tag_end = svg_tag == std::string::npos ? svg_tag : svg.find('>', svg_tag);
    // Places the description as the first content of the svg element. If no such tag is found the
    // text is returned without it.
    if (tag_end != std::string::npos) {
        svg.insert(tag_end + 1, "\n" + description(figure));
    }
    return svg;
}

std::vector<std::uint8_t> render_png(const Figure& figure) {
    check_size(figure);
    [[maybe_unused]] const LeakCheckPause pause;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, figure.width,
                                               static_cast<int>(std::ceil(figure_height(figure)))));
    // On a size it does not accept, cairo returns a surface in an error state and not a null
    // pointer, so the status has to be asked for.
    check(cairo_surface_status(surface.get()), "cannot create the image");
    {
        Context cr(cairo_create(surface.get()));
        Painter(cr.get(), figure).draw();
        check(cairo_status(cr.get()), "drawing failed");
    }
    std::string png;
    check(cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png),
          "cannot encode the PNG image");
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

void write(const Figure& figure, const std::string& path) {
    // Settles the format before rendering, so a wrong file name fails at once.
    const auto format = format_for(path);
    if (!format) {
        throw Error("plot: " + path + ": the file name must end in .svg or .png");
    }
    write(figure, path, *format);
}

// Renders first and opens the file afterwards. Opening truncates it, so a figure that cannot be
// rendered leaves an existing file as it was.
void write(const Figure& figure, const std::string& path, Format format) {
    std::string bytes;
    if (format == Format::kSvg) {
        bytes = render_svg(figure);
    } else {
        const auto png = render_png(figure);
        bytes.assign(png.begin(), png.end());
    }
    // Cleared so that an older failure is not reported as the reason. If it is still 0 after a
    // failure, a general text is used.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw Error("plot: cannot write " + path + ": " +
                    (errno ? std::strerror(errno) : "cannot open the file"));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so an error such as a full disk may show up just here. The
    // stream is therefore tested after it.
    out.close();
    if (!out) {
        throw Error("plot: cannot write " + path + ": " +
                    (errno ? std::strerror(errno) : "write failed"));
    }
}

}  // namespace plot
