// The output encoder: an 8-bit sRGB bitmap with alpha to the bytes of a JPEG,
// PNG, TIFF, GIF, WebP, AVIF, HEIC or JPEG XL file. It sees only plain
// settings, so it can be tested and reused on its own; the pipeline fills
// them from the file-type options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vips/vips8>

#include "core/archive/PlistValue.h"
#include "core/util/Result.h"

namespace bv {

struct EncodeSettings {
    // 0 JPEG, 1 PNG, 2 TIFF, 3 GIF, 4 WebP, 5 AVIF, 6 HEIC, 7 JPEG XL;
    // anything else is refused
    std::int32_t fileType = 0;
    double jpegCompression = 1.0;  // 0 to 1; quality = round(x 100) between 1 and 100
    bool progressive = false;      // JPEG
    bool pngInterlaced = false;
    bool gifDither = true;
    // WebP, AVIF, HEIC and JPEG XL: the quality as the JPEG's factor, lossless
    // (not HEIC), and the effort as each encoder counts it (WebP 0 to 6, AVIF
    // a speed from 0 to 9, JPEG XL 3 to 9; -1: the encoder's default).
    double quality = 0.75;
    bool lossless = false;
    int effort = -1;
    // JPEG XL: the butteraugli distance in place of the quality; 0: from the
    // quality.
    double jxlDistance = 0.0;
    // JPEG and the four above: the source's EXIF block to copy. Its
    // orientation is written as 1 (the pixels are already upright) and its
    // pixel-dimension tags as the output's size; its embedded thumbnail is
    // dropped. Without it, and for the other types, no metadata is kept.
    std::optional<std::string> exif;
    double ppi = 72.0;  // recorded resolution, pixels per inch, where the type records one
    // The largest file wanted, in bytes (0: any size). See encodeImageWithin.
    std::int64_t maxFileSize = 0;
};

// Whether the type is written with a quality (JPEG; WebP, AVIF and JPEG XL
// when not lossless; HEIC): what a size limit can lower.
bool hasQuality(const EncodeSettings& settings);
// The quality from 1 to 100 the settings ask for (for JPEG XL with a
// distance, the quality libvips maps to that distance, rounded down).
int qualityOf(const EncodeSettings& settings);
// The same settings at another quality from 1 to 100.
EncodeSettings atQuality(EncodeSettings settings, int quality);

// Why files of this type cannot be written here (an encoder missing from
// libheif), or nothing.
std::optional<std::string> missingEncoder(std::int32_t fileType);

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
inline constexpr int kMaxWebpSide = 16383;
inline constexpr const char* kWriteFailed = "the file could not be written: ";

// Why an output of this type and pixel size cannot be made, before anything
// is decoded; nothing when it can.
std::optional<std::string> outputSizeRefusal(std::int32_t fileType, int width, int height);

// The file's bytes, or an Error saying why the encoder refused. The size
// limit is not looked at.
Result<plist::Data> encodeImage(const vips::VImage& image, const EncodeSettings& settings);

// A file within the settings' size limit, where the quality allows.
struct EncodedFile {
    plist::Data bytes;
    int quality = 0;         // the quality written with, when the limit lowered it; else 0
    int encodes = 1;         // how many encodes it took
    bool overLimit = false;  // larger than the limit even so
};
// With a limit and a quality: the highest quality up to the asked one whose
// file fits, found by searchQuality (the image is held in memory meanwhile);
// when not even quality 1 fits, the file at quality 1, over the limit.
// Without a quality, one encode, over the limit or not.
Result<EncodedFile> encodeImageWithin(const vips::VImage& image, const EncodeSettings& settings);
// The same file written straight into the open file descriptor (from its
// current offset; read and seek are needed for TIFF), holding only a few rows
// of the image at a time. The descriptor stays open. An Error starting with
// kWriteFailed is the file's fault (a full disc), not the encoder's.
Status encodeImageToFile(const vips::VImage& image, const EncodeSettings& settings, int descriptor);

}  // namespace bv
