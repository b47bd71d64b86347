// What decoding a source will hold and do, told from its header alone, and the
// limits an image must keep to be decoded at all.
//
// Most decoders stream: they hand out rows as they read them, and what they
// hold is a window of rows. Some must hold far more before the first row comes
// out, and a small file can make them: an interlaced PNG is decoded whole, a
// JPEG of several scans (progressive) keeps the coefficients of the whole
// image, the GIF decoder draws each frame into a bitmap of the whole screen, a
// tiled TIFF is read by rows of tiles, however large its writer made them. A
// few kilobytes can ask for gigabytes. The estimate names the
// largest of these needs; the memory it gives decides whether an image is
// decoded and when (DecodeGate), the samples it gives bound the time.
//
// Thread contract: plain functions and values; readDecodeHeader reads the
// file (TIFF only) and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vips/vips8>

namespace bv {

// Memory one image's decoding may hold. A 100-megapixel photograph fits in
// the forms cameras and editors write (a progressive JPEG, an interlaced
// 8-bit PNG, a TIFF read a few rows or rows of tiles at a time); past this
// the process would not stay under 1 GB with the image in flight.
inline constexpr std::uint64_t kMaxDecodeBytes = std::uint64_t{768} << 20;

// Memory all the images a process decodes at once may hold together, by
// their estimates. One image above it still runs, alone.
inline constexpr std::uint64_t kDecodeCeiling = std::uint64_t{1} << 30;

// Bytes of samples one image's decoder may produce: a measure of its time,
// some twenty seconds of inflating a PNG on one core. A 30000 x 20000 RGB
// panorama is 1.8 GB, a 16-bit one 3.6 GB, while a 16-bit RGBA PNG of
// 32768 x 32768 (8 GB, 8 MB on disc) is refused.
inline constexpr std::uint64_t kMaxDecodeSamples = std::uint64_t{4} << 30;

// Rows a streaming decode holds on its way through the pipeline (the loader's
// window, the shrink's rows, the threads' regions), for one image of a batch.
inline constexpr std::uint64_t kStreamingRows = 1536;

// libvips' default threshold between decoding into memory and into a
// temporary file, for a source that must be read out of order.
inline constexpr std::uint64_t kRandomAccessInMemory = std::uint64_t{100} << 20;

// What a header tells about decoding its image.
struct DecodeHeader {
    std::string loader;  // libvips' loader nickname: "jpegload", "pngload", ...
    std::uint64_t width = 0;
    std::uint64_t height = 0;  // of the page that is loaded
    std::uint64_t bands = 0;
    std::uint64_t sampleBytes = 1;  // per band, as libvips hands the pixels out
    std::uint64_t pages = 1;        // frames or pages in the file
    bool interlaced = false;        // PNG: Adam7
    bool multiscan = false;         // JPEG: more than one scan (progressive, among others)
    // JPEG: samples per pixel over all components, after chroma subsampling
    // (1.5 for 4:2:0 colour); 0 when not known.
    double jpegSamplesPerPixel = 0.0;
    // TIFF: the pixels read at once, a strip (the whole width and its rows)
    // or a tile; 0 when not known.
    std::uint64_t chunkWidth = 0;
    std::uint64_t chunkHeight = 0;
    // Read out of order (to be turned upright): libvips decodes it first, into
    // memory up to kRandomAccessInMemory, beyond that into a temporary file.
    bool turned = false;
};

struct DecodeEstimate {
    std::uint64_t bytes = 0;    // the most the decoding holds at once
    std::uint64_t samples = 0;  // bytes of samples it produces
    std::string holds;          // what holds the memory, for a message
};

DecodeEstimate estimateDecode(const DecodeHeader& header);

// Why an image is not decoded at all, or nothing when its estimate is within
// the limits: "needs 2.7 GB to decode (an interlaced PNG is decoded whole),
// more than the 768 MB one image may use".
std::optional<std::string> decodeRefusal(const DecodeEstimate& estimate);

// The header of an opened (not decoded) image; for a TIFF also the layout of
// its first directory, read from the file at path.
DecodeHeader readDecodeHeader(const vips::VImage& image, const std::string& path);

// Strip or tile size of the first image directory of a TIFF or BigTIFF file;
// nothing when the file is not one or its directory cannot be read.
struct TiffChunk {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
std::optional<TiffChunk> readTiffChunk(const std::string& path);

// "2.7 GB", "805 MB": sizes in messages.
std::string describeBytes(std::uint64_t bytes);

}  // namespace bv
