/*
 * Predicts from header fields how much memory decoding an image will hold and how many bytes of
 * samples it will produce, and words a refusal when a limit is passed. readDecodeHeader fills a
 * DecodeHeader from libvips metadata, and for a TIFF readTiffChunk parses the file's own
 * directory; estimateDecode turns the header into an estimate, which decodeRefusal compares with
 * the limits. Missing metadata falls back to defaults, and a loader that is not recognised is
 * charged a whole frame. No state is kept between calls.
 */
#include "core/export/DecodeEstimate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace bv {

namespace {

bool isLoader(const DecodeHeader& h, std::string_view name) {
    // File, buffer and source loaders share the prefix: "jpegload_source".
    return std::string_view(h.loader).substr(0, name.size()) == name;
}

// Next multiple of a nonzero step: 3000 in steps of 16 gives 3008, while 4000 stays 4000.
std::uint64_t roundUp(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

// Samples per pixel of a JPEG's components, from libvips' name for its chroma
// subsampling; all of them at full size when it is not known.
double jpegSamplesPerPixel(std::uint64_t bands, std::string_view subsample) {
    // With 4:2:0 each of the two chroma planes has a quarter of the pixels, so 1 + 2 * 0.25 = 1.5;
    // with 4:2:2 each has half, which makes 2.
    if (bands == 1) return 1.0;
    if (bands == 3) {
        if (subsample == "4:2:0" || subsample == "4:1:1") return 1.5;
        if (subsample == "4:2:2" || subsample == "4:4:0") return 2.0;
    }
    return static_cast<double>(bands);
}

// libvips keeps strings as VipsRefString, and may change that: any type that
// converts to a string will do.
std::string stringField(const vips::VImage& image, const char* name) {
    const GType type = image.get_typeof(name);
    // A type of 0 means the field is absent; the caller then sees an empty string, as it does for
    // a failed conversion.
    if (type == 0 || !g_value_type_transformable(type, G_TYPE_STRING)) return {};
    char* value = nullptr;
    if (vips_image_get_as_string(image.get_image(), name, &value) != 0) {
        // libvips collects errors in a shared buffer; clearing it keeps this harmless failure out
        // of a later message.
        vips_error_clear();
        return {};
    }
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

int intField(const vips::VImage& image, const char* name, int fallback) {
    // get_int throws on a missing field or another type, so the type is checked first.
    if (image.get_typeof(name) != G_TYPE_INT) return fallback;
    return image.get_int(name);
}

struct File {
    int fd = -1;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    bool readAt(std::uint64_t offset, void* into, std::size_t length) const {
        auto* p = static_cast<unsigned char*>(into);
        while (length > 0) {
            // pread may return fewer bytes than asked, hence the loop; end of file (0) fails like
            // an error, so true means the whole length was read.
            const ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
            if (n <= 0) return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
};

}  // namespace

DecodeEstimate estimateDecode(const DecodeHeader& h) {
    DecodeEstimate e;
    const std::uint64_t line = h.width * h.bands * h.sampleBytes;
    const std::uint64_t frame = line * h.height;
    // For 6000 x 4000 8-bit RGB a row is 18000 bytes, so the frame is 72000000 bytes but the
    // streaming window only 1536 rows, 27648000 bytes.
    const std::uint64_t streaming = line * std::min(h.height, kStreamingRows);
    e.samples = frame;

    // What must be held on top of the streaming window; it stays 0 for loaders that hand out rows
    // as they read them.
    std::uint64_t hold = 0;
    if (isLoader(h, "jpegload")) {
        if (h.multiscan) {
            // libjpeg gathers every scan before the first row: 16-bit
            // coefficients of the whole image, in blocks of up to 16 pixels.
            const double perPixel =
                h.jpegSamplesPerPixel > 0.0 ? h.jpegSamplesPerPixel : static_cast<double>(h.bands);
            // Two bytes a coefficient: 4000 x 3000 in 4:2:0 gives 2 * 1.5 * 4000 * 3008 = 36096000
            // bytes.
            hold = static_cast<std::uint64_t>(
                std::ceil(2.0 * perPixel * double(roundUp(h.width, 16)) * double(roundUp(h.height, 16))));
            e.holds = "a JPEG of several scans keeps the whole image";
        }
    } else if (isLoader(h, "pngload")) {
        if (h.interlaced) {
            hold = frame;
            e.holds = "an interlaced PNG is decoded whole";
        }
    } else if (isLoader(h, "gifload")) {
        // Each frame is drawn into an RGBA bitmap of the whole screen; with
        // several frames, the one before is kept for the next.
        hold = h.width * h.height * 4 * (h.pages > 1 ? 2 : 1);
        e.holds = "a GIF is drawn into a bitmap of its whole screen";
    } else if (isLoader(h, "tiffload")) {
        // A chunk narrower than the image is a tile. An image 10000 wide in 256 x 256 tiles of
        // 8-bit RGB spans 40 tiles, so two rows of them take 2 * 10240 * 256 * 3 bytes, 15 MB.
        if (h.chunkWidth >= h.width && h.chunkHeight > 0) {
            // Strips, however tall, are read a few rows at a time.
        } else if (h.chunkWidth > 0 && h.chunkHeight > 0) {
            // A region that crosses a row of tiles needs the rows on both sides.
            hold = 2 * roundUp(h.width, h.chunkWidth) * h.chunkHeight * h.bands * h.sampleBytes;
            e.holds = "a TIFF is read by whole rows of tiles";
        } else {
            // Reached when readTiffChunk gave nothing and the chunk sizes are still 0.
            hold = frame;
            e.holds = "a TIFF of unknown layout is taken as decoded whole";
        }
    } else if (isLoader(h, "ppmload") || isLoader(h, "radload") || isLoader(h, "vipsload")) {
        // Read row by row, or mapped.
    } else if (isLoader(h, "webpload")) {
        // libwebp works in 32-bit ARGB (or YUV planes) beside the frame it
        // hands out. An animation adds its canvas.
        hold = frame + h.width * h.height * 4 * (h.pages > 1 ? 2 : 1);
        e.holds = "a WebP image is decoded whole";
    } else if (isLoader(h, "jp2kload")) {
        hold = h.width * h.height * h.bands * 4;  // 32 bits a sample
        e.holds = "a JPEG 2000 image is decoded whole";
    } else if (isLoader(h, "heifload") || isLoader(h, "jxlload")) {
        // The decoder's planes, its RGB and libvips' copy: three times the frame.
        hold = 3 * frame;
        e.holds = "the image is decoded whole";
    } else if (isLoader(h, "magickload")) {
        // 16-bit RGBA in ImageMagick's cache beside two frames.
        hold = h.width * h.height * 8 + 2 * frame;
        e.holds = "ImageMagick decodes the whole image";
    } else {
        hold = frame;
        e.holds = "the image is decoded whole";
    }
    if (h.turned) {
        // Only the part kept in memory counts: a 300 MB frame adds 100 MB, since libvips puts one
        // that large in a temporary file. A reason already named by the loader's branch is kept.
        hold += std::min(frame, kRandomAccessInMemory);
        if (e.holds.empty()) e.holds = "a turned image is decoded before it is turned";
    }
    e.bytes = hold + streaming;
    if (hold == 0) e.holds = "the rows it decodes at once";
    return e;
}

std::string describeBytes(std::uint64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    // Units are binary. Kilobytes round up, so a single byte reads as "1 KB" and not as "0 KB".
    if (bytes >= (std::uint64_t{1} << 30))
        std::snprintf(text, sizeof text, "%.1f GB", b / double(1u << 30));
    else if (bytes >= (std::uint64_t{1} << 20))
        std::snprintf(text, sizeof text, "%.0f MB", b / double(1u << 20));
    else
        std::snprintf(text, sizeof text, "%.0f KB", std::ceil(b / 1024.0));
    return text;
}

std::optional<std::string> decodeRefusal(const DecodeEstimate& e) {
    // Both limits are inclusive: an estimate of exactly 768 MB passes. Memory is tested first, so
    // it is the reason given when both are exceeded.
    if (e.bytes > kMaxDecodeBytes)
        return "needs " + describeBytes(e.bytes) + " of memory to decode (" + e.holds + "), more than the " +
               describeBytes(kMaxDecodeBytes) + " one image may use";
    if (e.samples > kMaxDecodeSamples)
        return "would decode " + describeBytes(e.samples) + " of pixel data, more than the " +
               describeBytes(kMaxDecodeSamples) + " (about 20 seconds) one image may take";
    return std::nullopt;
}

DecodeHeader readDecodeHeader(const vips::VImage& image, const std::string& path) {
    DecodeHeader h;
    // The loader and bands must be set before the format-specific steps below, which depend on
    // them. turned keeps its default of false here, so the estimate counts turning only if the
    // caller sets it.
    h.loader = stringField(image, "vips-loader");
    // Clamped before the cast, as a negative int would become a huge unsigned size.
    h.width = static_cast<std::uint64_t>(std::max(image.width(), 0));
    h.height = static_cast<std::uint64_t>(std::max(image.height(), 0));
    h.bands = static_cast<std::uint64_t>(std::max(image.bands(), 0));
    h.sampleBytes = static_cast<std::uint64_t>(std::max<guint64>(vips_format_sizeof(image.format()), 1));
    h.pages = static_cast<std::uint64_t>(std::max(intField(image, "n-pages", 1), 1));
    h.interlaced = intField(image, "interlaced", 0) != 0;
    h.multiscan = intField(image, "jpeg-multiscan", 0) != 0;
    if (isLoader(h, "jpegload")) {
        h.jpegSamplesPerPixel = jpegSamplesPerPixel(h.bands, stringField(image, "jpeg-chroma-subsample"));
    }
    if (isLoader(h, "tiffload")) {
        if (auto chunk = readTiffChunk(path)) {
            h.chunkWidth = chunk->width;
            h.chunkHeight = chunk->height;
        }
    }
    return h;
}

std::optional<TiffChunk> readTiffChunk(const std::string& path) {
    File file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return std::nullopt;
    std::array<unsigned char, 16> head{};
    if (!file.readAt(0, head.data(), 8)) return std::nullopt;
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) return std::nullopt;
    // Reads an integer in the file's byte order, whatever the machine's: 2A 00 in an "II" file and
    // 00 2A in an "MM" file both give 42.
    auto number = [little](const unsigned char* p, int size) {
        std::uint64_t v = 0;
        for (int i = 0; i < size; ++i) v |= std::uint64_t(p[little ? i : size - 1 - i]) << (8 * i);
        return v;
    };
    const auto magic = number(head.data() + 2, 2);
    const bool big = magic == 43;
    if (magic != 42 && !big) return std::nullopt;
    // Classic TIFF has a 4-byte directory offset at byte 4; BigTIFF has an 8-byte one at byte 8,
    // beyond the first read.
    std::uint64_t ifd = number(head.data() + 4, 4);
    if (big) {
        if (!file.readAt(8, head.data() + 8, 8)) return std::nullopt;
        ifd = number(head.data() + 8, 8);
    }
    const int countSize = big ? 8 : 2;
    // An entry is a 2-byte tag, a 2-byte type, a count and a value: 2 + 2 + 4 + 4 = 12 bytes, or 2
    // + 2 + 8 + 8 = 20 in BigTIFF.
    const int entrySize = big ? 20 : 12;
    const int valueSize = big ? 8 : 4;
    unsigned char countBytes[8];
    if (!file.readAt(ifd, countBytes, static_cast<std::size_t>(countSize))) return std::nullopt;
    const std::uint64_t entries = number(countBytes, countSize);
    // The count comes from the file and sizes the buffer below; the cap keeps that to 4096 * 20 =
    // 81920 bytes.
    if (entries == 0 || entries > 4096) return std::nullopt;

    // The whole directory in one read.
    std::vector<unsigned char> directory(static_cast<std::size_t>(entries * entrySize));
    if (!file.readAt(ifd + countSize, directory.data(), directory.size())) return std::nullopt;

    std::uint64_t width = 0, length = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const unsigned char* entry = directory.data() + i * entrySize;
        const auto tag = number(entry, 2);
        const auto type = number(entry + 2, 2);
        const auto count = number(entry + 4, big ? 8 : 4);
        const unsigned char* value = entry + 4 + (big ? 8 : 4);
        // The fields wanted here hold a single number, stored in the entry itself; with more
        // values the field may hold an offset instead.
        if (count != 1) continue;
        std::uint64_t v = 0;
        // A short value sits in the first bytes of its field, so the width read must follow the
        // type: 256 in an "MM" file is 01 00 00 00, which as four bytes would give 16777216.
        if (type == 3)  // SHORT
            v = number(value, 2);
        else if (type == 4)  // LONG
            v = number(value, 4);
        else if (type == 16 && valueSize == 8)  // LONG8
            v = number(value, 8);
        else
            continue;
        switch (tag) {
            case 256:
                width = v;
                break;
            case 257:
                length = v;
                break;
            case 278:
                rowsPerStrip = v;
                break;
            case 322:
                tileWidth = v;
                break;
            case 323:
                tileLength = v;
                break;
            default:
                break;
        }
    }
    // Tile sizes take precedence over strips. The strip height is capped at the image's, because a
    // writer may store 4294967295 rows for a single strip; with 3000 rows that becomes 3000.
    if (tileWidth > 0 && tileLength > 0) return TiffChunk{tileWidth, tileLength};
    if (width == 0 || length == 0) return std::nullopt;
    // Without RowsPerStrip the whole image is one strip.
    return TiffChunk{width, rowsPerStrip > 0 ? std::min(rowsPerStrip, length) : length};
}

}  // namespace bv
