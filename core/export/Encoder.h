// The output encoder: an 8-bit sRGB bitmap with alpha to the bytes of a JPEG,
// PNG, TIFF or GIF file. It sees only plain settings, so it can be tested and
// reused on its own; the pipeline fills them from the file-type options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vips/vips8>

#include "core/archive/PlistValue.h"
#include "core/util/Result.h"

namespace bv {

struct EncodeSettings {
    std::int32_t fileType = 0;     // 0 JPEG, 1 PNG, 2 TIFF, 3 GIF; anything else is refused
    double jpegCompression = 1.0;  // 0 to 1; quality = round(x 100) between 1 and 100
    bool progressive = false;      // JPEG
    bool pngInterlaced = false;
    bool gifDither = true;
    // JPEG only: the source's EXIF block to copy. Its orientation is written
    // as 1 (the pixels are already upright) and its pixel-dimension tags as the
    // output's size; its embedded thumbnail is dropped. Without it, and for
    // the other types, no metadata is kept.
    std::optional<std::string> exif;
    double ppi = 72.0;  // recorded resolution, pixels per inch
};

// JPEG quality from the compression factor.
int jpegQuality(double compression);

// Outputs above this many pixels are best streamed into their file
// (encodeImageToFile) than held in memory whole.
inline constexpr double kStreamedOutputPixels = double(1 << 22);
// Up to this many pixels an encoder may hold the whole image (optimised
// Huffman tables and progressive scans of a JPEG, an interlaced PNG, a GIF's
// frame). Larger JPEGs and PNGs are written baseline and not interlaced, so
// that memory stays bounded whatever the size; a larger GIF is refused.
inline constexpr double kWholeFrameOutputPixels = double(1 << 25);
// The largest side a JPEG can have.
inline constexpr int kMaxJpegSide = 65500;
inline constexpr const char* kWriteFailed = "the file could not be written: ";

// Why an output of this type and pixel size cannot be made, before anything
// is decoded; nothing when it can.
std::optional<std::string> outputSizeRefusal(std::int32_t fileType, int width, int height);

// The file's bytes, or an Error saying why the encoder refused.
Result<plist::Data> encodeImage(const vips::VImage& image, const EncodeSettings& settings);
// The same file written straight into the open file descriptor (from its
// current offset; read and seek are needed for TIFF), holding only a few rows
// of the image at a time. The descriptor stays open. An Error starting with
// kWriteFailed is the file's fault (a full disc), not the encoder's.
Status encodeImageToFile(const vips::VImage& image, const EncodeSettings& settings, int descriptor);

}  // namespace bv
