#include "core/export/ShrinkOnLoad.h"

#include "core/export/SourceOrigin.h"

namespace bv {

int jpegShrinkFor(double reduction) {
    // Leave at least a factor of two for the final resampling: the decoder's
    // reduction is a plain average, the resampling's kernel gives the quality.
    for (int shrink : {8, 4, 2})
        if (reduction > 0.0 && reduction * shrink <= 0.5) return shrink;
    return 1;
}

double webpScaleFor(double reduction) {
    if (!(reduction > 0.0) || reduction > 0.25) return 1.0;
    return 2.0 * reduction;
}

void shrinkOnLoad(LoadedSource& source, double reduction) {
    using Decoder = LoadedSource::Origin::Decoder;
    const auto& origin = source.origin;
    int shrink = origin.decoder == Decoder::Jpeg ? jpegShrinkFor(reduction) : 1;
    double scale = origin.decoder == Decoder::Webp ? webpScaleFor(reduction) : 1.0;
    if (shrink == 1 && scale >= 1.0) return;
    try {
        vips::VImage stored =
            sourcefile::decode(origin, sourcefile::accessFor(origin.orientation), shrink, scale);
        const bool turned = origin.orientation >= 5;
        const int storedW = turned ? source.height : source.width;
        const int storedH = turned ? source.width : source.height;
        if (storedW < 1 || storedH < 1 || stored.width() < 1 || stored.height() < 1) return;
        bool exact = false;
        if (shrink > 1) {
            // libvips leaves out the last, partly covered pixel of a size that
            // is not a multiple of the shrink. The edge repeated stands in for
            // it, so that the decoded image still covers the whole source.
            const int w = (storedW + shrink - 1) / shrink, h = (storedH + shrink - 1) / shrink;
            exact = (stored.width() == w || stored.width() == w - 1) &&
                    (stored.height() == h || stored.height() == h - 1);
            if (exact && (stored.width() != w || stored.height() != h))
                stored = stored.embed(0, 0, w, h, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        vips::VImage image = sourcefile::sourceChain(stored, origin, source.health);
        const double w = source.width, h = source.height;
        const double dw = image.width(), dh = image.height();
        const double sx = exact ? 1.0 / shrink : dw / w, sy = exact ? 1.0 / shrink : dh / h;
        source.image = image;
        source.scaleX = sx;
        source.scaleY = sy;
        // A decoded size rounded up reaches past the stored image's last
        // column and row; these orientations turn that end to the left (x)
        // or to the top (y).
        const int o = origin.orientation;
        source.offsetX = (o == 2 || o == 3 || o == 6 || o == 7) ? dw - w * sx : 0.0;
        source.offsetY = (o == 3 || o == 4 || o == 7 || o == 8) ? dh - h * sy : 0.0;
    } catch (const vips::VError&) {
        // The source as opened first tells what is wrong, when it is read.
    }
}

NSRect decodedRect(const LoadedSource& source, const NSRect& rect) {
    // Through the top-left coordinates in which the offsets are given.
    const double top = source.height - rect.y - rect.height;
    const double left = source.offsetX + rect.x * source.scaleX;
    const double width = rect.width * source.scaleX;
    const double height = rect.height * source.scaleY;
    const double decodedTop = source.offsetY + top * source.scaleY;
    return {left, source.image.height() - decodedTop - height, width, height};
}

}  // namespace bv
