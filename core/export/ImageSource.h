// Opening a source image for the pipeline: the one place where files are
// decoded, so that shrink-on-load and read-ahead can be added here alone.
//
// A source comes out upright (EXIF orientation applied), in 8-bit sRGB with
// three bands, or four when it has alpha; the first page of a multi-page or
// animated file. Nothing is decoded until pixels are asked for: decoding
// happens while the output is encoded, streaming where the source allows it.
//
// Thread contract: any thread may load; the returned image may be used from
// that thread (libvips computes it with its own worker threads).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <vips/vips8>

#include "core/util/Result.h"

namespace bv {

// How the colours of an embedded profile map into sRGB.
enum class RenderingIntent { LibraryDefault, Absolute, Relative, Perceptual, Saturation };

// The "colorRenderingIntent" preference: 1 to 4 choose an intent; 0 and any
// other value leave the library's default.
RenderingIntent renderingIntentFromPreference(int value);

// Whether the decoder failed while the pipeline pulled pixels from it. Set from
// libvips' worker threads.
struct SourceHealth {
    std::atomic<bool> failed{false};
};

struct LoadedSource {
    vips::VImage image;
    int width = 0;  // upright pixel size
    int height = 0;
    std::shared_ptr<SourceHealth> health;
};

struct LoadOptions {
    RenderingIntent intent = RenderingIntent::LibraryDefault;
};

// The source at path, or an Error naming the file and what is wrong with it:
// not a file, empty, not an image, a header claiming more pixels than
// kMaxImagePixels, a broken header or colour profile.
Result<LoadedSource> loadSource(const std::string& path, const LoadOptions& options = {});

// The EXIF block of a file, read from its header without decoding pixels;
// nothing when the file has none or cannot be read.
std::optional<std::string> readExifBlock(const std::string& path);

}  // namespace bv
