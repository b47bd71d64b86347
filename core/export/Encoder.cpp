#include "core/export/Encoder.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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

}  // namespace

int jpegQuality(double compression) {
    if (!std::isfinite(compression)) return 100;
    return static_cast<int>(std::clamp<long>(std::lround(compression * 100.0), 1, 100));
}

Result<plist::Data> encodeImage(const vips::VImage& input, const EncodeSettings& s) {
    startVips();
    if (s.fileType < 0 || s.fileType > 3)
        return Error{"unknown output file type " + std::to_string(s.fileType)};
    try {
        double ppi = std::isfinite(s.ppi) && s.ppi > 0 ? s.ppi : 72.0;
        vips::VImage image = withoutMetadata(input).copy(
            vips::VImage::option()->set("xres", ppi / 25.4)->set("yres", ppi / 25.4));
        void* buffer = nullptr;
        size_t length = 0;
        VipsImage* in = image.get_image();
        int failed = 0;
        switch (s.fileType) {
            case 0: {
                // JPEG has no alpha. Transparent areas come out black, as an
                // encoder handed premultiplied pixels makes them: the same as
                // flattening onto black. Only the bitmap back end's box of a
                // JPEG is filled white before it gets here.
                vips::VImage rgb = image.bands() == 4 ? image.flatten(vips::VImage::option()->set(
                                                            "background", std::vector<double>{0.0, 0.0, 0.0}))
                                                      : image;
                if (rgb.format() != VIPS_FORMAT_UCHAR) rgb = rgb.rint().cast(VIPS_FORMAT_UCHAR);
                rgb = rgb.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
                if (s.exif) {
                    const std::string exif = withoutThumbnail(*s.exif);
                    vips_image_set_blob_copy(rgb.get_image(), VIPS_META_EXIF_NAME, exif.data(), exif.size());
                    rgb.set(VIPS_META_ORIENTATION, 1);
                }
                // On saving, libvips rebuilds the EXIF block: orientation from
                // the field above, dimensions and resolution from the image.
                failed = vips_jpegsave_buffer(
                    rgb.get_image(), &buffer, &length, "Q", jpegQuality(s.jpegCompression), "optimize_coding",
                    TRUE, "interlace", s.progressive ? TRUE : FALSE, "strip", s.exif ? FALSE : TRUE, nullptr);
                break;
            }
            case 1:
                failed = vips_pngsave_buffer(in, &buffer, &length, "interlace",
                                             s.pngInterlaced ? TRUE : FALSE, "strip", TRUE, nullptr);
                break;
            case 2:
                failed = vips_tiffsave_buffer(in, &buffer, &length, "compression",
                                              VIPS_FOREIGN_TIFF_COMPRESSION_NONE, "resunit",
                                              VIPS_FOREIGN_TIFF_RESUNIT_INCH, "strip", TRUE, nullptr);
                break;
            case 3:
                failed = vips_gifsave_buffer(in, &buffer, &length, "dither", s.gifDither ? 1.0 : 0.0, "strip",
                                             TRUE, nullptr);
                break;
        }
        // libvips' error buffer may hold another image's failure: our words.
        if (failed != 0) return Error{"the encoder failed"};
        plist::Data bytes = takeBuffer(buffer, length);
        if (s.fileType == 0) addJfifDensity(bytes, ppi);
        return bytes;
    } catch (const vips::VError&) {
        return Error{"the encoder failed"};
    }
}

}  // namespace bv
