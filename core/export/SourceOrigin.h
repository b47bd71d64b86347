// A source file opened once and decoded through the loader found for it then,
// as often as the pipeline asks (again, reduced, for shrink-on-load),
// whatever has replaced the file under its name meanwhile. For the source's
// own files (ImageSource, ShrinkOnLoad, SourceExif); any thread.
#pragma once

#include <memory>
#include <string>

#include <vips/vips8>

#include "core/export/ImageSource.h"
#include "core/util/Result.h"

namespace bv::sourcefile {

// A path as messages quote it.
std::string fileLabel(const std::string& path);

// Opens the file once and finds its loader from its content, refusing every
// loader outside the formats we read (a file named .png may hold an SVG that
// draws other files in). The origin's path, loader and descriptor (or bytes)
// come back set; the Error says what is wrong, in our words.
Result<LoadedSource::Origin> openOrigin(const std::string& path);

// The opened file decoded by the loader found for it, header read, nothing
// decoded. A decoder asked to shrink gives the reduced size in the header
// already. Throws vips::VError.
vips::VImage decode(const LoadedSource::Origin& origin, VipsAccess access, int jpegShrink = 1,
                    double webpScale = 1.0);

// What ImageMagick decoded must be what the first bytes promised.
bool magickFormatAccepted(const vips::VImage& image);

// libvips' words for a failure, without ImageMagick's places in its sources.
std::string withoutSourcePlaces(const std::string& words);

// The EXIF orientation, 1 to 8 (1 when there is none or it is out of range).
int orientationOf(const vips::VImage& image);

// Turning an image needs its rows out of order, which a streamed decoder
// cannot give.
VipsAccess accessFor(int orientation);

// The opened file to the pipeline's source: watched for decoder failures
// (health), upright (after any reduction, so the decoder reduces the stored
// pixels), in 8-bit sRGB.
vips::VImage sourceChain(vips::VImage image, const LoadedSource::Origin& origin,
                         const std::shared_ptr<SourceHealth>& health);

}  // namespace bv::sourcefile
