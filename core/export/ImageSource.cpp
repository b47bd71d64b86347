#include "core/export/ImageSource.h"

#include <vips/vips.h>

#include "core/export/DecodeEstimate.h"
#include "core/export/DecodeGate.h"
#include "core/export/SourceExif.h"
#include "core/export/SourceOrigin.h"
#include "core/render/PixelGrid.h"
#include "core/render/VipsRuntime.h"

namespace bv {

using namespace sourcefile;

Result<LoadedSource> loadSource(const std::string& path, const LoadOptions& options) {
    startVips();
    VipsWork work;
    auto origin = openOrigin(path);
    if (!origin) return Error{origin.error()};
    origin->options = options;
    // Everything after opening; done again for libvips' words when it fails.
    auto open = [&]() -> Result<LoadedSource> {
        LoadedSource source;
        source.origin = *origin;
        vips::VImage image = decode(source.origin, VIPS_ACCESS_SEQUENTIAL);
        if (source.origin.bytes && !magickFormatAccepted(image))
            return Error{fileLabel(path) + " is not an image that can be read"};
        // The header alone: nothing is decoded before this check passes.
        if (!fitsPixelLimits(image.width(), image.height()))
            return Error{fileLabel(path) + " claims " + std::to_string(image.width()) + " x " +
                         std::to_string(image.height()) + " pixels, more than can be processed"};
        source.origin.orientation = orientationOf(image);
        // What decoding will hold and produce, told by the header: beyond the
        // limits the image is refused, within them it waits for room beside
        // the images in flight.
        DecodeHeader header = readDecodeHeader(image, path);
        header.turned = source.origin.orientation != 1;
        const DecodeEstimate estimate = estimateDecode(header);
        if (auto refusal = decodeRefusal(estimate)) return Error{fileLabel(path) + " " + *refusal};
        if (!admitDecode(estimate.bytes)) return Error{fileLabel(path) + " was not read: the export stopped"};
        if (source.origin.orientation != 1)
            image = decode(source.origin, accessFor(source.origin.orientation));

        source.health = std::make_shared<SourceHealth>();
        source.health->exif = exifOf(image);
        source.image = sourceChain(image, source.origin, source.health);
        source.width = source.image.width();
        source.height = source.image.height();
        return source;
    };
    try {
        return open();
    } catch (const vips::VError&) {
        // The buffer is the process's: the words are taken from the same
        // steps done again while no other image is in libvips.
        std::string why = withoutSourcePlaces(vipsErrorOf([&] { (void)open(); }));
        return Error{fileLabel(path) + " cannot be read: " +
                     (why.empty() ? std::string("its header is damaged or incomplete") : why)};
    }
}

}  // namespace bv
