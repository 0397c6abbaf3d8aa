// Plots written as SVG and PNG: well-formed, complete and the same for the same figure.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plot/plot.h"

namespace {

// Builds one figure that brings together steps, a line and points, a name with characters XML must
// escape, and a gap. n must be at least 1, since the gap is written at index n / 2.
plot::Figure two_panels(std::size_t n) {
    plot::Series error{"road error", {}, plot::Style::kSteps};
    plot::Series angle{"steering angle", {}, plot::Style::kLine};
    plot::Series target{"target <ideal> & co", {}, plot::Style::kPoints};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 0.16 * static_cast<double>(i);
        error.points.push_back({t, 40 * std::sin(t)});
        angle.points.push_back({t, 80 * std::cos(t / 2)});
        target.points.push_back({t, 0});
    }
    // The point stays in the series, so the SVG test still expects 200 points for this curve, not
    // 199.
    angle.points[n / 2].y = NAN;  // a gap
    plot::Figure f;
    f.title = "Test drive";
    f.panels.push_back({"Road error", "error [px]", {error}, std::nullopt, std::nullopt});
    f.panels.push_back({"Steering", "angle [deg]", {angle, target}, -90.0, 90.0});
    return f;
}

// Binary mode keeps the bytes as they are, which the PNG comparison needs. A file that cannot be
// opened reads as an empty string, so a failed write shows up as a mismatch.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "plot_test_" + name;
}

// Counts of opening and closing tags match and every element is closed: enough to catch a
// truncated or spliced document.
bool balanced_xml(const std::string& s) {
    // Tag names are not compared, only counted: each opening tag adds one and each closing tag
    // takes one away.
    int depth = 0;
    for (std::size_t i = s.find('<'); i != std::string::npos; i = s.find('<', i + 1)) {
        const std::size_t end = s.find('>', i);
        // An opening bracket with no closing one after it means the text was cut off inside a tag.
        if (end == std::string::npos) {
            return false;
        }
        const std::string tag = s.substr(i, end - i + 1);
        // Declarations, comments and self-closing elements open nothing, so they leave the depth
        // alone. The character before the final bracket tells a self-closing tag.
        if (tag.rfind("<?", 0) == 0 || tag.rfind("<!", 0) == 0 || tag.end()[-2] == '/') {
            continue;
        }
        depth += tag[1] == '/' ? -1 : 1;
        // Checked at every tag, because a closing tag ahead of its opening one would still add up
        // to 0 at the end.
        if (depth < 0) {
            return false;
        }
    }
    return depth == 0;
}

TEST(Plot, SvgIsWellFormedAndNamesEverySeries) {
    const std::string svg = plot::render_svg(two_panels(200));
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix without scanning the document.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_TRUE(balanced_xml(svg));
    EXPECT_NE(svg.find("<title>Test drive</title>"), std::string::npos);
    EXPECT_NE(svg.find("series \"road error\", 200 points"), std::string::npos);
    EXPECT_NE(svg.find("series \"steering angle\", 200 points"), std::string::npos);
    // The name has to appear in escaped form; written raw, its angle brackets would also be read
    // as a tag by the balance check.
    EXPECT_NE(svg.find("target &lt;ideal&gt; &amp; co"), std::string::npos);
    EXPECT_NE(svg.find("width=\"1000px\""), std::string::npos);
}

TEST(Plot, SameFigureGivesTheSameBytes) {
    const auto f = two_panels(300);
    const std::string svg = plot::render_svg(f);
    EXPECT_EQ(plot::render_svg(f), svg);  // later surfaces in the same process
    EXPECT_EQ(plot::render_png(f), plot::render_png(f));
}

TEST(Plot, WritesBothFormatsByExtension) {
    const auto f = two_panels(50);
    // The upper-case extension checks that the format is chosen without regard to case.
    const std::string svg_path = temp_path("a.svg"), png_path = temp_path("a.PNG");
    plot::write(f, svg_path);
    plot::write(f, png_path);
    EXPECT_EQ(read_file(svg_path), plot::render_svg(f));
    const std::string png = read_file(png_path);
    // Stops the test on a short file, since the header is read at fixed offsets below.
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // IHDR: width and height, big-endian, after the signature and the chunk header.
    auto be32 = [&](std::size_t at) {
        // Each char goes through an unsigned byte first, as a signed one would smear its sign over
        // the upper bits. The width 1000 is stored as 00 00 03 E8, and E8 is such a byte.
        return (std::uint32_t(std::uint8_t(png[at])) << 24) |
               (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    };
    // The width is at 16: 8 bytes of signature, 4 of chunk length and 4 of chunk type come before
    // it. The height follows at 20.
    EXPECT_EQ(be32(16), 1000u);
    EXPECT_GT(be32(20), 2u * 260u);
}

TEST(Plot, BadPathsAreErrorsNamingTheFile) {
    const auto f = two_panels(5);
    struct Case {
        std::string path;
        std::string message;
    };
    // The first path fails on its extension, the second because its directory does not exist. The
    // second message must contain the path itself.
    const Case cases[] = {{temp_path("plot.txt"), "must end in .svg or .png"},
                          {"/nonexistent-dir/plot.svg", "/nonexistent-dir/plot.svg"}};
    for (const auto& c : cases) {
        try {
            plot::write(f, c.path);
            // Reached only if write returned normally, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.path;
        } catch (const plot::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Plot, EmptyAndDegenerateFiguresStillDraw) {
    // The first of the four figures is left as it is, with no panels at all.
    std::vector<plot::Figure> figures(4);
    figures[1].panels.push_back({});                                           // a panel, no series
    figures[2].panels.push_back({"", "", {{"one point", {{3, 7}}}}, {}, {}});  // zero ranges
    // Neither point can be drawn: one has no finite coordinate, the other a finite x but an
    // infinite y. That leaves the axes without data to take a range from.
    figures[3].panels.push_back({"", "", {{"all NaN", {{NAN, NAN}, {1, INFINITY}}}}, {}, {}});
    for (const auto& f : figures) {
        const std::string svg = plot::render_svg(f);
        EXPECT_TRUE(balanced_xml(svg));
        EXPECT_FALSE(plot::render_png(f).empty());
    }
}

// Share of pixels that differ visibly between two PNG images of the same size.
double differing_pixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    auto decode = [](const std::vector<std::uint8_t>& png) {
        // Cairo pulls the data in pieces through a plain C callback, which cannot capture
        // anything. The position reached so far therefore travels in this struct, passed as the
        // closure.
        struct Reader {
            const std::vector<std::uint8_t>* bytes;
            std::size_t at = 0;
        } reader{&png};
        return cairo_image_surface_create_from_png_stream(
            [](void* closure, unsigned char* data, unsigned int length) {
                auto* r = static_cast<Reader*>(closure);
                // The position never passes the end, so the subtraction cannot wrap. Asking for
                // more than is left is reported as a read error instead of reading beyond the
                // buffer.
                if (r->bytes->size() - r->at < length) {
                    return CAIRO_STATUS_READ_ERROR;
                }
                std::copy_n(r->bytes->data() + r->at, length, data);
                r->at += length;
                return CAIRO_STATUS_SUCCESS;
            },
            &reader);
    };
    cairo_surface_t* sa = decode(a);
    cairo_surface_t* sb = decode(b);
    const int w = cairo_image_surface_get_width(sa), h = cairo_image_surface_get_height(sa);
    // This one stride is used to index both images, so they must agree in size and pixel format.
    const int stride = cairo_image_surface_get_stride(sa);
    EXPECT_EQ(w, cairo_image_surface_get_width(sb));
    EXPECT_EQ(h, cairo_image_surface_get_height(sb));
    const unsigned char* pa = cairo_image_surface_get_data(sa);
    const unsigned char* pb = cairo_image_surface_get_data(sb);
    long differing = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w * 4; x += 4) {
            // A pixel takes four bytes. On a little-endian machine the first three are the colours
            // and the fourth, alpha or unused, is left out.
            for (int c = 0; c < 3; ++c) {
                // A channel must differ by more than 64 of 255 to count, so slight differences in
                // edge smoothing are ignored.
                if (std::abs(pa[y * stride + x + c] - pb[y * stride + x + c]) > 64) {
                    ++differing;
                    // One channel is enough; going on could count the same pixel up to three
                    // times.
                    break;
                }
            }
        }
    }
    cairo_surface_destroy(sa);
    cairo_surface_destroy(sb);
    return static_cast<double>(differing) / (static_cast<double>(w) * h);
}

TEST(Plot, LongSeriesAreThinnedButLookTheSame) {
    // A one-sample spike among a million flat points.
    plot::Series full{"flat", {}, plot::Style::kLine};
    for (int i = 0; i < 1000000; ++i) {
        full.points.push_back({i * 1e-3, i == 123457 ? 100.0 : 0.0});
    }
    // Five points that trace the same line as the million: flat up to 123.456, the spike at
    // 123.457 (index 123457 times 0.001), flat again from 123.458 to the last x, 999.999.
    plot::Series few{"flat", {{0, 0}, {123.456, 0}, {123.457, 100}, {123.458, 0}, {999.999, 0}}};
    plot::Figure a, b;
    a.panels.push_back({"", "", {full}, {}, {}});
    b.panels.push_back({"", "", {few}, {}, {}});
    // Less than half a byte per input point, which cannot be met by writing each point out. The
    // image comparison after it then shows that the thinning kept the spike.
    EXPECT_LT(plot::render_svg(a).size(), 400000u);
    EXPECT_LT(differing_pixels(plot::render_png(a), plot::render_png(b)), 0.001);
}

TEST(Plot, TicksAreRoundAndCoverTheRange) {
    struct Case {
        double lo, hi;
        int target;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {-90, 90, 4, {"-50", "0", "50"}},
        {-90, 90, 8, {"-80", "-60", "-40", "-20", "0", "20", "40", "60", "80"}},
        {0, 1, 5, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {-0.3, 0.25, 5, {"-0.3", "-0.2", "-0.1", "0.0", "0.1", "0.2"}},
        {-0.3,
         0.25,
         10,
         {"-0.30", "-0.25", "-0.20", "-0.15", "-0.10", "-0.05", "0.00", "0.05", "0.10", "0.15",
          "0.20", "0.25"}},
        {1000, 1010, 2, {"1000", "1005", "1010"}},
        {0.0001, 0.00045, 4, {"0.0001", "0.0002", "0.0003", "0.0004"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // The target is a wish, not a count: for -90 to 90 a target of 4 gives three ticks 50
        // apart, and 8 gives nine ticks 20 apart. Ticks are multiples of the step inside the
        // range, and all labels of a case share the same number of decimals.
        for (const auto& t : plot::ticks(c.lo, c.hi, c.target)) {
            got.push_back(t.label);
        }
        EXPECT_EQ(got, c.labels) << c.lo << ".." << c.hi;
    }
    // A range without width, or with a bound that is not a number, has no usable step and gives no
    // ticks.
    EXPECT_TRUE(plot::ticks(1, 1, 5).empty());
    EXPECT_TRUE(plot::ticks(0, NAN, 5).empty());
}

}  // namespace
