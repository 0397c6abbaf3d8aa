// Time plots: one or more stacked panels sharing one time axis, each with one or more named
// series of (t, y) points, written as SVG or PNG.
//
// The same figure always gives the same bytes (on the same fonts): the SVG carries no date and
// its element ids are numbered from the figure alone.
//
//     plot::Figure fig;
//     fig.title = "Run 3";
//     fig.x_label = "time [s]";
//     fig.panels.push_back({"Road error", "error [px]", {{"road error", points}}});
//     plot::write(fig, "run3.svg");
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plot {

struct Point {
    double t;
    double y;  // NaN leaves a gap in a line
};

enum class Style {
    kLine,    // straight lines between points
    kSteps,   // each value held until the next point
    kPoints,  // a dot per point
};

struct Series {
    std::string name;  // shown in the legend
    std::vector<Point> points;
    Style style = Style::kLine;
};

struct Panel {
    std::string title;    // above the panel
    std::string y_label;  // beside the y axis, with its unit, e.g. "angle [deg]"
    std::vector<Series> series;
    // Fixed y range; otherwise the range of the data with a small margin.
    std::optional<double> y_min;
    std::optional<double> y_max;
};

struct Figure {
    std::string title;
    std::string x_label = "time [s]";
    std::vector<Panel> panels;
    int width = 1000;             // pixels
    int panel_height = 260;       // pixels per panel
    std::optional<double> t_min;  // fixed time range; otherwise that of all the data
    std::optional<double> t_max;
};

enum class Format { kSvg, kPng };

// Failure to render or write a figure; the message names the file and the reason.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The format for a file name ending in .svg or .png (any letter case), if any.
std::optional<Format> format_for(const std::string& path);

std::string render_svg(const Figure& figure);
std::vector<std::uint8_t> render_png(const Figure& figure);

// Writes the figure in the format its file name asks for; throws Error.
void write(const Figure& figure, const std::string& path);
void write(const Figure& figure, const std::string& path, Format format);

// Tick positions that cover [lo, hi] with round steps (1, 2 or 5 times a power of ten), about
// `target` of them, and their labels with just enough decimals.
struct Tick {
    double value;
    std::string label;
};
std::vector<Tick> ticks(double lo, double hi, int target);

}  // namespace plot
