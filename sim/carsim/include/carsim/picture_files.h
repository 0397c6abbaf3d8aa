// Writes one drawing as an SVG and a PNG of the same size, the way every carsim picture is kept.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

namespace carsim {

// Draws `draw` on a `width` x `height` SVG surface into `<dir>/<stem>.svg` and on an RGB image
// into `<dir>/<stem>.png`; returns both paths. Throws InputError naming `what` (the option that
// chose the folder) and the file when one cannot be written.
std::vector<std::string> write_svg_and_png(const std::string& dir, const std::string& stem,
                                           int width, int height,
                                           const std::function<void(cairo_t*)>& draw,
                                           const std::string& what = "--out");

}  // namespace carsim
