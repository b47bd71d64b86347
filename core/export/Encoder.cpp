#include "core/export/Encoder.h"

#include <libheif/heif.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <unistd.h>

#include "core/export/QualitySearch.h"
#include "core/render/VipsRuntime.h"

namespace bv {

namespace {

// Everything a source brought along (EXIF fields, XMP, IPTC, profiles,
// comments, loader notes) goes; the basic header fields cannot be removed.
vips::VImage withoutMetadata(const vips::VImage& image) {
    vips::VImage out = image.copy();
    gchar** fields = vips_image_get_fields(out.get_image());
    for (gchar** f = fields; f && *f; ++f) vips_image_remove(out.get_image(), *f);
    g_strfreev(fields);
    return out;
}

// libvips records a JPEG's resolution only inside EXIF; a file without EXIF
// gets a JFIF header with the density in dots per inch.
void addJfifDensity(plist::Data& jpeg, double ppi) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
    if (jpeg[2] == 0xFF && jpeg[3] == 0xE0) return;  // has an APP0 already
    const auto density = static_cast<std::uint16_t>(std::clamp<long>(std::lround(ppi), 1, 65535));
    const std::uint8_t hi = density >> 8, lo = density & 0xFF;
    const std::uint8_t app0[] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',
                                 'I',  'F',  0x00, 0x01, 0x01, 0x01 /* dots per inch */,
                                 hi,   lo,   hi,   lo,   0x00, 0x00};
    jpeg.insert(jpeg.begin() + 2, std::begin(app0), std::end(app0));
}

// The EXIF block without its second directory, the embedded thumbnail: that
// still shows the source as it was (turned, uncropped, unmarked), and viewers
// that show thumbnails would show it. Unlinked here; libvips rewrites the
// block on saving and leaves the unreferenced bytes out.
std::string withoutThumbnail(std::string exif) {
    std::size_t base = exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0 ? 6 : 0;
    if (exif.size() < base + 8) return exif;
    const bool little = exif[base] == 'I' && exif[base + 1] == 'I';
    const bool big = exif[base] == 'M' && exif[base + 1] == 'M';
    if (!little && !big) return exif;
    auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(exif[i])); };
    auto u16 = [&](std::size_t i) {
        return little ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1);
    };
    auto u32 = [&](std::size_t i) {
        return little ? byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24
                      : byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3);
    };
    const std::size_t ifd0 = base + std::size_t(u32(base + 4));
    if (ifd0 + 2 > exif.size()) return exif;
    const std::size_t next = ifd0 + 2 + 12 * std::size_t(u16(ifd0));
    if (next + 4 > exif.size()) return exif;
    exif.replace(next, 4, 4, '\0');
    return exif;
}

plist::Data takeBuffer(void* buffer, size_t length) {
    plist::Data bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

// An output on its way into a file descriptor. A failing write shows as the
// encoder's failure inside libvips; its errno is kept here to tell the two
// apart. A JPEG gets its JFIF header the way addJfifDensity gives it: the
// first bytes are held until the header can be judged.
struct FileStream {
    int fd = -1;
    bool jfif = false;
    double ppi = 72.0;
    bool passing = false;
    plist::Data head;
    int error = 0;

    bool put(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                error = errno;
                return false;
            }
            p += w;
            n -= std::size_t(w);
        }
        return true;
    }
    bool flushHead() {
        passing = true;
        if (jfif) addJfifDensity(head, ppi);
        return put(head.data(), head.size());
    }
    static gint64 onWrite(VipsTargetCustom*, const void* data, gint64 length, FileStream* self) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        if (self->passing) return self->put(p, std::size_t(length)) ? length : -1;
        self->head.insert(self->head.end(), p, p + length);
        if (self->head.size() >= 4 && !self->flushHead()) return -1;
        return length;
    }
    // TIFF reads back and seeks; only once the head is out.
    static gint64 onRead(VipsTargetCustom*, void* buffer, gint64 length, FileStream* self) {
        if (!self->passing && !self->flushHead()) return -1;
        for (;;) {
            ssize_t n = ::read(self->fd, buffer, std::size_t(length));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) self->error = errno;
            return n;
        }
    }
    static gint64 onSeek(VipsTargetCustom*, gint64 offset, int whence, FileStream* self) {
        if (!self->passing && !self->flushHead()) return -1;
        off_t at = ::lseek(self->fd, off_t(offset), whence);
        if (at < 0) self->error = errno;
        return at;
    }
    static int onEnd(VipsTargetCustom*, FileStream* self) {
        if (!self->passing && !self->flushHead()) return -1;
        return 0;
    }
};

bool isNewerType(std::int32_t type) { return type >= 4 && type <= 7; }

// The encoder's input: without metadata, with the resolution, and for JPEG
// without alpha; 8-bit, with the EXIF block to copy, for JPEG and the four
// newer types, which keep their alpha.
vips::VImage readyToSave(const vips::VImage& input, const EncodeSettings& s, double ppi) {
    vips::VImage image =
        withoutMetadata(input).copy(vips::VImage::option()->set("xres", ppi / 25.4)->set("yres", ppi / 25.4));
    if (s.fileType != 0 && !isNewerType(s.fileType)) return image;
    // JPEG has no alpha. Transparent areas come out black, as an encoder
    // handed premultiplied pixels makes them: the same as flattening onto
    // black. Only the bitmap back end's box of a JPEG is filled white before
    // it gets here.
    vips::VImage rgb = s.fileType == 0 && (image.bands() == 4 || image.bands() == 2)
                           ? image.flatten(vips::VImage::option()->set(
                                 "background", std::vector<double>(image.bands() - 1, 0.0)))
                           : image;
    if (rgb.format() != VIPS_FORMAT_UCHAR) rgb = rgb.rint().cast(VIPS_FORMAT_UCHAR);
    // Grey comes in as three equal bands: libjxl 0.7 throws out of the
    // encoder (and ends the program) on grey with alpha marked sRGB.
    if (rgb.bands() < 3) {
        vips::VImage grey = rgb.extract_band(0);
        std::vector<vips::VImage> planes{grey, grey, grey};
        if (rgb.bands() == 2) planes.push_back(rgb.extract_band(1));
        rgb = vips::VImage::bandjoin(planes);
    }
    rgb = rgb.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (s.exif) {
        const std::string exif = withoutThumbnail(*s.exif);
        vips_image_set_blob_copy(rgb.get_image(), VIPS_META_EXIF_NAME, exif.data(), exif.size());
        rgb.set(VIPS_META_ORIENTATION, 1);
    }
    return rgb;
}

// libvips' own mapping of a JPEG XL quality to a distance (jxlsave), kept
// within the 15 that libjxl takes: below quality 9 it would give more, and
// libjxl 0.7 then asks for memory without end.
double jxlDistanceForQuality(int q) {
    const double d = q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
    return std::min(d, 15.0);
}

// Saves into a buffer (target null) or a target. On saving, libvips rebuilds
// a JPEG's EXIF block: orientation from the field set above, dimensions and
// resolution from the image.
int save(const vips::VImage& image, const EncodeSettings& s, VipsTarget* target, void** buffer,
         size_t* length) {
    // The image's share of the cores, as the export budget gives it out.
    vips::VImage hinted = image;
    if (const int threads = threadImageConcurrency(); threads > 0) {
        hinted = image.copy();
        hinted.set(VIPS_META_CONCURRENCY, threads);
    }
    VipsImage* in = hinted.get_image();
    const bool wholeFrame = double(image.width()) * double(image.height()) <= kWholeFrameOutputPixels;
    switch (s.fileType) {
        case 0: {
            const int q = jpegQuality(s.jpegCompression);
            const gboolean optimize = wholeFrame ? TRUE : FALSE;
            const gboolean interlace = s.progressive && wholeFrame ? TRUE : FALSE;
            const gboolean strip = s.exif ? FALSE : TRUE;
            if (target)
                return vips_jpegsave_target(in, target, "Q", q, "optimize_coding", optimize, "interlace",
                                            interlace, "strip", strip, nullptr);
            return vips_jpegsave_buffer(in, buffer, length, "Q", q, "optimize_coding", optimize, "interlace",
                                        interlace, "strip", strip, nullptr);
        }
        case 1: {
            const gboolean interlace = s.pngInterlaced && wholeFrame ? TRUE : FALSE;
            if (target)
                return vips_pngsave_target(in, target, "interlace", interlace, "strip", TRUE, nullptr);
            return vips_pngsave_buffer(in, buffer, length, "interlace", interlace, "strip", TRUE, nullptr);
        }
        case 2:
            if (target)
                return vips_tiffsave_target(in, target, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE,
                                            "resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH, "strip", TRUE,
                                            nullptr);
            return vips_tiffsave_buffer(in, buffer, length, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE,
                                        "resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH, "strip", TRUE, nullptr);
        case 3: {
            const double dither = s.gifDither ? 1.0 : 0.0;
            if (target) return vips_gifsave_target(in, target, "dither", dither, "strip", TRUE, nullptr);
            return vips_gifsave_buffer(in, buffer, length, "dither", dither, "strip", TRUE, nullptr);
        }
        case 4: {
            const int q = jpegQuality(s.quality);
            const gboolean lossless = s.lossless ? TRUE : FALSE;
            const gboolean strip = s.exif ? FALSE : TRUE;
            const int effort = s.effort >= 0 ? std::clamp(s.effort, 0, 6) : 4;
            if (target)
                return vips_webpsave_target(in, target, "Q", q, "lossless", lossless, "effort", effort,
                                            "strip", strip, nullptr);
            return vips_webpsave_buffer(in, buffer, length, "Q", q, "lossless", lossless, "effort", effort,
                                        "strip", strip, nullptr);
        }
        case 5:
        case 6: {
            // AVIF's speed is libvips' effort turned round; HEIC has neither
            // a speed nor a lossless mode that its viewers read.
            const bool avif = s.fileType == 5;
            const int q = jpegQuality(s.quality);
            const gboolean lossless = avif && s.lossless ? TRUE : FALSE;
            const gboolean strip = s.exif ? FALSE : TRUE;
            const int effort = avif && s.effort >= 0 ? 9 - std::clamp(s.effort, 0, 9) : 4;
            const VipsForeignHeifCompression compression =
                avif ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1 : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC;
            // Eight bits, as the pixels have: libvips would write 12.
            if (target)
                return vips_heifsave_target(in, target, "Q", q, "lossless", lossless, "compression",
                                            compression, "effort", effort, "bitdepth", 8, "strip", strip,
                                            nullptr);
            return vips_heifsave_buffer(in, buffer, length, "Q", q, "lossless", lossless, "compression",
                                        compression, "effort", effort, "bitdepth", 8, "strip", strip,
                                        nullptr);
        }
        case 7: {
            const double distance = s.jxlDistance > 0 ? std::clamp(s.jxlDistance, 0.1, 15.0)
                                                      : jxlDistanceForQuality(jpegQuality(s.quality));
            const gboolean lossless = s.lossless ? TRUE : FALSE;
            const gboolean strip = s.exif ? FALSE : TRUE;
            const int effort = s.effort >= 0 ? std::clamp(s.effort, 3, 9) : 7;
            if (target)
                return vips_jxlsave_target(in, target, "distance", distance, "lossless", lossless, "effort",
                                           effort, "strip", strip, nullptr);
            return vips_jxlsave_buffer(in, buffer, length, "distance", distance, "lossless", lossless,
                                       "effort", effort, "strip", strip, nullptr);
        }
    }
    return -1;
}

double resolutionOf(const EncodeSettings& s) { return std::isfinite(s.ppi) && s.ppi > 0 ? s.ppi : 72.0; }

}  // namespace

int jpegQuality(double compression) {
    if (!std::isfinite(compression)) return 100;
    return static_cast<int>(std::clamp<long>(std::lround(compression * 100.0), 1, 100));
}

std::optional<std::string> outputSizeRefusal(std::int32_t fileType, int width, int height) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (fileType == 0 && (width > kMaxJpegSide || height > kMaxJpegSide))
        return size + ", more than a JPEG file can hold (" + std::to_string(kMaxJpegSide) + " a side)";
    if (fileType == 3 && double(width) * double(height) > kWholeFrameOutputPixels)
        return size + ", more than a GIF file is made of here (" +
               std::to_string(static_cast<long long>(kWholeFrameOutputPixels) / 1000000) + " million pixels)";
    if (fileType == 4 && (width > kMaxWebpSide || height > kMaxWebpSide))
        return size + ", more than a WebP file can hold (" + std::to_string(kMaxWebpSide) + " a side)";
    return std::nullopt;
}

bool hasQuality(const EncodeSettings& s) {
    switch (s.fileType) {
        case 0:
        case 6:
            return true;
        case 4:
        case 5:
        case 7:
            return !s.lossless;
        default:
            return false;
    }
}

int qualityOf(const EncodeSettings& s) {
    if (s.fileType == 0) return jpegQuality(s.jpegCompression);
    if (s.fileType == 7 && s.jxlDistance > 0) {
        // The mapping falls as the quality rises: the highest quality whose
        // distance is no smaller than the one asked for.
        for (int q = 100; q > 1; --q)
            if (jxlDistanceForQuality(q) >= s.jxlDistance - 1e-9) return q;
        return 1;
    }
    return jpegQuality(s.quality);
}

EncodeSettings atQuality(EncodeSettings s, int quality) {
    const double fraction = std::clamp(quality, 1, 100) / 100.0;
    if (s.fileType == 0) {
        s.jpegCompression = fraction;
    } else {
        s.quality = fraction;
        s.jxlDistance = 0.0;
    }
    return s;
}

std::optional<std::string> missingEncoder(std::int32_t fileType) {
    if (fileType != 5 && fileType != 6) return std::nullopt;
    const bool avif = fileType == 5;
    if (heif_have_encoder_for_format(avif ? heif_compression_AV1 : heif_compression_HEVC))
        return std::nullopt;
    return std::string(avif ? "AVIF" : "HEIC") + " files cannot be written here: libheif has no " +
           (avif ? "AV1 encoder (aom, rav1e or SVT-AV1)" : "HEVC encoder (x265)") +
           "; install libheif's encoder for it";
}

namespace {

Status refusal(std::int32_t fileType) {
    if (fileType < 0 || fileType > 7) return Error{"unknown output file type " + std::to_string(fileType)};
    if (auto missing = missingEncoder(fileType)) return Error{*missing};
    return success();
}

// An image made ready by readyToSave, into memory.
Result<plist::Data> encodeReady(const vips::VImage& ready, const EncodeSettings& s, double ppi) {
    void* buffer = nullptr;
    size_t length = 0;
    if (save(ready, s, nullptr, &buffer, &length) != 0) return Error{"the encoder failed"};
    plist::Data bytes = takeBuffer(buffer, length);
    if (s.fileType == 0) addJfifDensity(bytes, ppi);
    return bytes;
}

}  // namespace

// The failures say "the encoder failed" in our words: libvips' error buffer is
// shared by every image in flight and may hold another image's words.
Result<plist::Data> encodeImage(const vips::VImage& input, const EncodeSettings& s) {
    startVips();
    if (auto refused = refusal(s.fileType); !refused) return Error{refused.error()};
    try {
        const double ppi = resolutionOf(s);
        return encodeReady(readyToSave(input, s, ppi), s, ppi);
    } catch (const vips::VError&) {
        return Error{"the encoder failed"};
    }
}

Result<EncodedFile> encodeImageWithin(const vips::VImage& input, const EncodeSettings& s) {
    startVips();
    if (auto refused = refusal(s.fileType); !refused) return Error{refused.error()};
    try {
        const double ppi = resolutionOf(s);
        vips::VImage ready = readyToSave(input, s, ppi);
        const bool searching = s.maxFileSize > 0 && hasQuality(s);
        // Decoded, scaled and marked once, not at every encode.
        if (searching) ready = ready.copy_memory();
        auto encodeAt = [&](int quality) -> Result<plist::Data> {
            return encodeReady(ready, atQuality(s, quality), ppi);
        };
        if (!searching) {
            auto bytes = encodeReady(ready, s, ppi);
            if (!bytes) return Error{bytes.error()};
            EncodedFile file;
            file.overLimit = s.maxFileSize > 0 && std::int64_t(bytes.value().size()) > s.maxFileSize;
            file.bytes = std::move(bytes).value();
            return file;
        }
        auto found = searchQuality(qualityOf(s), s.maxFileSize, encodeAt);
        if (!found) return Error{found.error()};
        EncodedFile file;
        file.bytes = std::move(found->bytes);
        file.encodes = found->encodes;
        file.overLimit = !found->fits;
        if (found->quality != qualityOf(s)) file.quality = found->quality;
        return file;
    } catch (const vips::VError&) {
        return Error{"the encoder failed"};
    }
}

Status encodeImageToFile(const vips::VImage& input, const EncodeSettings& s, int descriptor) {
    startVips();
    if (auto refused = refusal(s.fileType); !refused) return refused;
    try {
        const double ppi = resolutionOf(s);
        vips::VImage image = readyToSave(input, s, ppi);
        FileStream stream;
        stream.fd = descriptor;
        stream.jfif = s.fileType == 0;
        stream.ppi = ppi;
        VipsTargetCustom* custom = vips_target_custom_new();
        if (!custom) return Error{"the encoder failed"};
        g_signal_connect(custom, "write", G_CALLBACK(FileStream::onWrite), &stream);
        g_signal_connect(custom, "read", G_CALLBACK(FileStream::onRead), &stream);
        g_signal_connect(custom, "seek", G_CALLBACK(FileStream::onSeek), &stream);
        g_signal_connect(custom, "end", G_CALLBACK(FileStream::onEnd), &stream);
        VipsTarget* target = VIPS_TARGET(custom);
        int failed = save(image, s, target, nullptr, nullptr);
        // The saver ends the target; what it could not write shows here too.
        if (failed == 0 && vips_target_end(target) != 0) failed = -1;
        g_object_unref(target);
        if (stream.error != 0) {
            return Error{std::string(kWriteFailed) + std::strerror(stream.error)};
        }
        if (failed != 0) return Error{"the encoder failed"};
        return success();
    } catch (const vips::VError&) {
        return Error{"the encoder failed"};
    }
}

}  // namespace bv
