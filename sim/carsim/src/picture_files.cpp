/*
 * Renders one drawing to two files, an SVG and a PNG, by calling the same draw function on a fresh
 * cairo context for each. The SVG is finished and checked first, so if it fails no PNG is
 * attempted.
 */
#include "carsim/picture_files.h"

#include <cairo-svg.h>

#include "carsim/config.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace carsim {

std::vector<std::string> write_svg_and_png(const std::string& dir, const std::string& stem,
                                           int width, int height,
                                           const std::function<void(cairo_t*)>& draw,
                                           const std::string& what) {
#if defined(__SANITIZE_ADDRESS__)
    // cairo's font lookup leaves fontconfig patterns behind that nothing frees; not ours to fix.
    __lsan::ScopedDisabler leak_check_pause;
#endif
    const std::string svg_path = dir + "/" + stem + ".svg";
    const std::string png_path = dir + "/" + stem + ".png";

    cairo_surface_t* svg = cairo_svg_surface_create(svg_path.c_str(), width, height);
    cairo_t* cr = cairo_create(svg);
    draw(cr);
    cairo_destroy(cr);
    // Finishing completes the file, so the status read next includes write errors. It must be read
    // before the surface is destroyed.
    cairo_surface_finish(svg);
    const cairo_status_t svg_status = cairo_surface_status(svg);
    cairo_surface_destroy(svg);
    if (svg_status != CAIRO_STATUS_SUCCESS) {
        throw InputError(what + ": cannot write " + svg_path + " (" +
                         cairo_status_to_string(svg_status) + ")");
    }

    // An RGB24 surface starts out black, so draw has to paint its own background, and it must not
    // rely on state left by the first call.
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cr = cairo_create(png);
    draw(cr);
    cairo_destroy(cr);
    const cairo_status_t png_status = cairo_surface_write_to_png(png, png_path.c_str());
    cairo_surface_destroy(png);
    if (png_status != CAIRO_STATUS_SUCCESS) {
        throw InputError(what + ": cannot write " + png_path + " (" +
                         cairo_status_to_string(png_status) + ")");
    }
    return {svg_path, png_path};
}

}  // namespace carsim
