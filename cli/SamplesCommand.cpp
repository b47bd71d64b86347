/*
 * Draws a fixed set of test images with libvips and writes them below a given directory. Each
 * picture starts as a colour ramp; withShapes then paints on it, or transparentLogo joins an alpha
 * band to it. writeSampleImages builds the whole set before it writes the first file, and
 * runSamples prints the resulting paths or reports the error.
 */
#include "cli/SamplesCommand.h"

#include <vips/vips8>

#include <filesystem>
#include <memory>
#include <ostream>

#include "core/render/VipsRuntime.h"

namespace fs = std::filesystem;
using vips::VImage;

namespace bv::cli {
namespace {

// A diagonal colour ramp from one corner colour to the other.
VImage ramp(int width, int height, std::vector<double> from, std::vector<double> to) {
    // The two bands of xyz hold each pixel's x and y. Scaled to 0..1 and averaged, they give 0 at
    // the top left and 1 at the bottom right, so the grey ramp runs from 40 to 230. The max keeps
    // an image one pixel wide or high from dividing by zero. Both colours need the same number of
    // components.
    VImage xy = VImage::xyz(width, height);
    VImage t = (xy[0] / double(std::max(1, width - 1)) + xy[1] / double(std::max(1, height - 1))) / 2.0;
    std::vector<VImage> bands;
    for (std::size_t b = 0; b < from.size(); ++b) bands.push_back(t * (to[b] - from[b]) + from[b]);
    const auto kind = from.size() == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    return VImage::bandjoin(bands)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", kind))
        .copy_memory();
}

// The draw calls paint into the image itself, which is why ramp ends with its pixels in memory.
// Positions scale with the size: at 1600 by 1067 the disc has its centre at (533, 533) and a
// radius of 213.
VImage withShapes(VImage image, const std::vector<double>& ink) {
    const int w = image.width(), h = image.height();
    image.draw_circle(ink, w / 3, h / 2, std::min(w, h) / 5, VImage::option()->set("fill", true));
    image.draw_rect(ink, w / 2, h / 5, w / 3, h / 8, VImage::option()->set("fill", true));
    image.draw_line(ink, 0, h - 1, w - 1, 0);
    return image;
}

VImage transparentLogo(int size) {
    VImage rgb = ramp(size, size, {20, 90, 200}, {240, 120, 40});
    // Opaque disc on a transparent ground, with a half-transparent ring.
    VImage alpha = VImage::black(size, size).cast(VIPS_FORMAT_UCHAR).copy_memory();
    // The larger disc has to come first, as the second overwrites its middle. For size 600 the
    // radii are 270 and 210, which leaves a ring 60 pixels wide at alpha 128.
    alpha.draw_circle({128}, size / 2, size / 2, size * 45 / 100, VImage::option()->set("fill", true));
    alpha.draw_circle({255}, size / 2, size / 2, size * 35 / 100, VImage::option()->set("fill", true));
    return rgb.bandjoin(alpha).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

Result<std::vector<std::string>> writeSampleImages(const std::string& dir) {
    startVips();
    struct Sample {
        std::string path;
        VImage image;
    };
    std::vector<std::string> written;
    try {
        std::vector<Sample> samples = {
            {"sunset.jpg", withShapes(ramp(1600, 1067, {250, 200, 60}, {120, 20, 90}), {255, 240, 200})},
            {"portrait.jpg", withShapes(ramp(800, 1200, {30, 60, 120}, {200, 220, 255}), {250, 250, 250})},
            {"logo.png", transparentLogo(600)},
            {"scan.tif", withShapes(ramp(1024, 768, {40}, {230}), {0})},
            {"badge.gif", withShapes(ramp(240, 240, {255, 80, 80}, {80, 80, 255}), {255, 255, 255})},
            {"Trip/day1/beach.jpg",
             withShapes(ramp(1200, 800, {0, 150, 200}, {240, 220, 160}), {255, 255, 255})},
            {"Trip/day2/beach.jpg", withShapes(ramp(1200, 800, {0, 90, 160}, {250, 200, 120}), {20, 20, 20})},
        };
        for (auto& s : samples) {
            const fs::path target = fs::path(dir) / s.path;
            fs::create_directories(target.parent_path());
            s.image.write_to_file(target.c_str());
            written.push_back(s.path);
        }
    } catch (const vips::VError& e) {
        // The exception holds its own copy of the text, so the library's error buffer can be
        // emptied before what() is read; otherwise the text would turn up again in a later error.
        vips_error_clear();
        return Error{std::string("could not write the sample images: ") + e.what()};
    } catch (const fs::filesystem_error& e) {
        return Error{std::string("could not write the sample images: ") + e.what()};
    }
    return written;
}

int runSamples(const std::string& dir, const Streams& io) {
    auto written = writeSampleImages(dir);
    if (!written.ok()) {
        reportError(io, written.error());
        return 1;
    }
    for (const auto& f : written.value()) io.out << (fs::path(dir) / f).string() << "\n";
    return 0;
}

}  // namespace bv::cli
