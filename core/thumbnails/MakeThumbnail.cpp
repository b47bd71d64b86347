// makeThumbnail: a source through the export's own loading, reduced.
#include <algorithm>
#include <cmath>

#include <vips/vips8>

#include "core/export/ImageSource.h"
#include "core/export/ShrinkOnLoad.h"
#include "core/export/SourceOrigin.h"
#include "core/render/VipsRuntime.h"
#include "core/thumbnails/Thumbnails.h"

namespace bv::thumbs {

// Fits the source into a square of the given side, keeping its proportions, and returns RGBA
// pixels together with the source's own dimensions. At side 256 a 4000 by 3000 source has scale
// 0.064 and becomes 256 by 192, while a 100 by 50 source keeps its size.
Result<Thumbnail> makeThumbnail(const std::string& absolutePath, int side) {
    const std::string label = sourcefile::fileLabel(absolutePath);
    // The clamps below need an upper bound of at least 1, so a smaller side must be turned away
    // first.
    if (side < 1)
        return Error{"no thumbnail of " + label + " can be " + std::to_string(side) + " pixels wide"};
    startVips();
    VipsWork work;
    auto loaded = loadSource(absolutePath);
    if (!loaded) return Error{loaded.error()};
    LoadedSource& source = *loaded;

    Thumbnail thumbnail;
    thumbnail.sourceWidth = source.width;
    thumbnail.sourceHeight = source.height;
    const double longest = std::max(source.width, source.height);
    const double scale = std::min(1.0, side / longest);  // never enlarged
    // The lower bound matters for long, thin sources: 10000 by 10 at side 128 gives a height of
    // 0.128, which rounds to 0 and is raised to 1.
    thumbnail.width = std::clamp(int(std::lround(source.width * scale)), 1, side);
    thumbnail.height = std::clamp(int(std::lround(source.height * scale)), 1, side);
    // The larger of the two ratios limits the early reduction, so that neither side has to be
    // enlarged again afterwards.
    if (scale < 1.0)
        shrinkOnLoad(source, std::max(double(thumbnail.width) / source.width,
                                      double(thumbnail.height) / source.height));
    try {
        vips::VImage image = source.image;
        const bool alpha = image.bands() == 4;
        // To the decoded image, which shrink-on-load may have made a pixel
        // larger than the source reduced exactly: less than a pixel of the
        // thumbnail either way.
        const double hscale = double(thumbnail.width) / image.width();
        const double vscale = double(thumbnail.height) / image.height();
        if (image.width() != thumbnail.width || image.height() != thumbnail.height) {
            // Colours weighted by their coverage, so that the transparent
            // pixels' colours do not bleed dark into the edges.
            if (alpha) image = image.premultiply();
            image = image.resize(hscale, vips::VImage::option()->set("vscale", vscale));
            // The cast alone would drop fractions and darken the colours slightly, hence the
            // rounding first.
            if (alpha) image = image.unpremultiply().round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
        }
        // An opaque alpha band brings three-band images to RGBA; any other band count is caught by
        // the check that follows.
        if (!alpha) image = image.bandjoin_const({255});
        if (image.width() != thumbnail.width || image.height() != thumbnail.height || image.bands() != 4 ||
            image.format() != VIPS_FORMAT_UCHAR)
            return Error{label + " cannot be read: its thumbnail came out at the wrong size"};
        std::size_t size = 0;
        // libvips works lazily, so the pixels are computed here at the latest. The buffer belongs
        // to the caller and is released with g_free once copied.
        void* pixels = image.write_to_memory(&size);
        const auto* bytes = static_cast<const std::uint8_t*>(pixels);
        thumbnail.rgba.assign(bytes, bytes + size);
        g_free(pixels);
    } catch (const vips::VError&) {
        const bool damaged = source.health && source.health->failed;
        return Error{label + " cannot be read: " +
                     (damaged ? std::string("its pixels are damaged or incomplete")
                              : std::string("its thumbnail could not be made"))};
    }
    // A decoder can note damage without throwing, so this is asked again once the pixels have been
    // pulled through.
    if (source.health && source.health->failed)
        return Error{label + " cannot be read: its pixels are damaged or incomplete"};
    return thumbnail;
}

}  // namespace bv::thumbs
