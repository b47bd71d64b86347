// Opening a source image for the pipeline: the one place where files are
// decoded.
//
// A source comes out upright (EXIF orientation applied), in 8-bit sRGB with
// three bands, or four when it has alpha; the first page of a multi-page or
// animated file. Nothing is decoded until pixels are asked for: decoding
// happens while the output is encoded, streaming where the source allows it.
// Opening reads the header alone, so the geometry is computed from the
// source's true size first; shrinkOnLoad (ShrinkOnLoad.h) then lets a JPEG or
// WebP decoder deliver fewer pixels when the output needs fewer. The colours
// are SourceColour's, the EXIF block SourceExif's.
//
// Thread contract: any thread may load; the returned image may be used from
// that thread (libvips computes it with its own worker threads).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <vips/vips8>

#include "core/export/SourceColour.h"
#include "core/util/Result.h"

namespace bv {

// Whether the decoder failed while the pipeline pulled pixels from it (set
// from libvips' worker threads), and the source's EXIF block as its header
// gave it, for the encoder, which then need not open the file again.
struct SourceHealth {
    std::atomic<bool> failed{false};
    std::optional<std::string> exif;
};

struct LoadOptions {
    RenderingIntent intent = RenderingIntent::LibraryDefault;
};

struct LoadedSource {
    // The decoded pixels: the whole source, or fewer after shrinkOnLoad.
    vips::VImage image;
    int width = 0;  // the source's own upright pixel size, whatever was decoded
    int height = 0;
    std::shared_ptr<SourceHealth> health;
    // Where the source's pixels lie in the decoded image, per axis and
    // counted from the top left: decoded = offset + source x scale. 1 and 0
    // unless shrinkOnLoad reduced it. A JPEG decoder reduces by exactly 1/2,
    // 1/4 or 1/8 and leaves out a last, partly covered pixel; the edge is
    // repeated in its place (3001 pixels at 1/2 give 1501, the last half
    // outside the source), at the end of the stored image, which the EXIF
    // turn may bring to the left or the top. A WebP decoder maps the whole
    // width onto its rounded size.
    double scaleX = 1.0;
    double scaleY = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;

    // How the file was opened, so that it can be decoded again reduced: the
    // file is opened and sniffed once, and every later decoding goes through
    // the same descriptor (or, for ImageMagick, the same bytes) to the loader
    // found then, whatever has replaced the file under its name meanwhile.
    struct Origin {
        std::string path;
        LoadOptions options;
        int orientation = 1;
        enum class Decoder { Other, Jpeg, Webp } decoder = Decoder::Other;
        std::string loader;  // libvips' nickname: "jpegload_source"
        std::shared_ptr<VipsSource> source;
        std::shared_ptr<VipsBlob> bytes;
    } origin;
};

// The source at path, or an Error naming the file and what is wrong with it:
// not a file, empty, not an image, a format we do not read (whatever the
// file's name: the loader is found from the content), a header claiming more
// pixels than kMaxImagePixels, a broken header (in libvips' words, taken
// exactly for this file; see vipsErrorOf) or colours that cannot be
// converted. Any number of threads may load at once: each message is about
// its own file.
Result<LoadedSource> loadSource(const std::string& path, const LoadOptions& options = {});

}  // namespace bv
