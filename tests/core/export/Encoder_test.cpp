// The encoder on its own: quality, resolution, interlacing, compression,
// GIF transparency and which metadata leave the program.
#include "core/export/Encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

EncodeSettings settingsFor(int type) {
    EncodeSettings s;
    s.fileType = type;
    return s;
}

plist::Data encoded(const vips::VImage& im, const EncodeSettings& s) {
    auto r = encodeImage(im, s);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : plist::Data{};
}

// The value of one tag of a little- or big-endian TIFF's first directory.
std::optional<std::uint32_t> tiffTag(const plist::Data& d, std::uint16_t wanted) {
    if (d.size() < 8) return std::nullopt;
    bool le = d[0] == 'I';
    auto u16 = [&](std::size_t o) {
        return le ? std::uint16_t(d[o] | d[o + 1] << 8) : std::uint16_t(d[o] << 8 | d[o + 1]);
    };
    auto u32 = [&](std::size_t o) {
        return le ? std::uint32_t(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | std::uint32_t(d[o + 3]) << 24)
                  : std::uint32_t(std::uint32_t(d[o]) << 24 | d[o + 1] << 16 | d[o + 2] << 8 | d[o + 3]);
    };
    std::size_t ifd = u32(4);
    if (ifd + 2 > d.size()) return std::nullopt;
    std::uint16_t n = u16(ifd);
    for (std::uint16_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= d.size(); ++i) {
        std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) == wanted) return u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
    }
    return std::nullopt;
}

TEST(Encoder, JpegQualityIsTheFactorTimes100RoundedBetween1And100) {
    struct Case {
        double factor;
        int quality;
    } cases[] = {{0.85, 85}, {0.857, 86}, {1.0, 100}, {0.0, 1},
                 {0.004, 1}, {1.7, 100},  {-2, 1},    {std::nan(""), 100}};
    for (const auto& c : cases) EXPECT_EQ(jpegQuality(c.factor), c.quality) << c.factor;
}

TEST(Encoder, HigherCompressionFactorGivesLargerJpegs) {
    startVips();
    vips::VImage noise = srgb(vips::VImage::gaussnoise(64, 64).bandjoin(
        {vips::VImage::gaussnoise(64, 64), vips::VImage::gaussnoise(64, 64)}));
    EncodeSettings low = settingsFor(0), high = settingsFor(0);
    low.jpegCompression = 0.2;
    high.jpegCompression = 0.95;
    EXPECT_LT(encoded(noise, low).size(), encoded(noise, high).size());
}

TEST(Encoder, RecordsTheResolutionInEveryTypeThatHasOne) {
    startVips();
    vips::VImage im = solid(16, 12, {10, 20, 30, 255});
    for (int type : {0, 1, 2}) {
        for (double ppi : {72.0, 300.0}) {
            EncodeSettings s = settingsFor(type);
            s.ppi = ppi;
            vips::VImage back = loadBuffer(encoded(im, s));
            EXPECT_EQ(back.width(), 16);
            EXPECT_NEAR(back.xres() * 25.4, ppi, 0.5) << "type " << type;
            EXPECT_NEAR(back.yres() * 25.4, ppi, 0.5) << "type " << type;
        }
    }
}

TEST(Encoder, InterlacingAsAsked) {
    startVips();
    vips::VImage im = solid(32, 32, {10, 20, 30, 255});
    for (bool on : {false, true}) {
        EncodeSettings jpeg = settingsFor(0), png = settingsFor(1);
        jpeg.progressive = on;
        png.pngInterlaced = on;
        vips::VImage j = loadBuffer(encoded(im, jpeg)), p = loadBuffer(encoded(im, png));
        EXPECT_EQ(j.get_typeof("interlaced") != 0, on);
        EXPECT_EQ(p.get_typeof("interlaced") != 0, on);
    }
}

TEST(Encoder, TiffIsWrittenWithoutCompressionAndKeepsAlpha) {
    startVips();
    plist::Data bytes = encoded(solid(20, 10, {10, 20, 30, 128}), settingsFor(2));
    EXPECT_EQ(tiffTag(bytes, 259), 1u);  // Compression: none
    EXPECT_GE(bytes.size(), 20u * 10u * 4u);
    EXPECT_TRUE(near(pixel(loadBuffer(bytes), 3, 3), {10, 20, 30, 128}, 0));
}

TEST(Encoder, GifIsValidAndKeepsTransparency) {
    startVips();
    vips::VImage im = bands({10, 10}, {{255, 0, 0, 255}, {0, 0, 0, 0}}, 10);
    for (bool dither : {false, true}) {
        EncodeSettings s = settingsFor(3);
        s.gifDither = dither;
        plist::Data bytes = encoded(im, s);
        ASSERT_GE(bytes.size(), 6u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "GIF");
        vips::VImage back = loadBuffer(bytes);
        EXPECT_TRUE(near(pixel(back, 3, 5), kRed, 8));
        EXPECT_EQ(pixel(back, 15, 5)[3], 0);
    }
}

// Transparent pixels come out as premultiplied ones do in an encoder: black.
TEST(Encoder, TransparentAreasOfAJpegAreBlack) {
    startVips();
    vips::VImage im = bands({10, 10}, {{255, 255, 255, 255}, {255, 255, 255, 0}}, 10);
    vips::VImage back = loadBuffer(encoded(im, settingsFor(0)));
    EXPECT_TRUE(near(pixel(back, 3, 5), kWhite, 3));
    EXPECT_TRUE(near(pixel(back, 15, 5), kBlack, 3));
}

TEST(Encoder, KeepsNoMetadataUnlessExifIsCopied) {
    startVips();
    // A source as a camera leaves it: EXIF turned a quarter, a profile, XMP.
    vips::VImage source = solid(40, 20, {200, 100, 50});
    source.set("orientation", 6);
    const char* xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    vips_image_set_blob_copy(source.get_image(), VIPS_META_XMP_NAME, xmp, std::strlen(xmp));
    fs::path dir = test::tempDir("exif");
    save(source.icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb")), dir / "camera.jpg",
         vips::VImage::option()->set("strip", false));
    vips::VImage camFile = load(dir / "camera.jpg");
    size_t n = 0;
    const void* exif = camFile.get_blob(VIPS_META_EXIF_NAME, &n);
    ASSERT_GT(n, 0u);

    vips::VImage output = solid(12, 30, {1, 2, 3});
    output.set("orientation", 6);  // stale fields from the pipeline must not leak either
    for (int type : {0, 1, 2, 3}) {
        vips::VImage back = loadBuffer(encoded(output, settingsFor(type)));
        EXPECT_EQ(back.get_typeof(VIPS_META_EXIF_NAME), 0u) << type;
        EXPECT_EQ(back.get_typeof(VIPS_META_ICC_NAME), 0u) << type;
        EXPECT_EQ(back.get_typeof(VIPS_META_XMP_NAME), 0u) << type;
    }

    EncodeSettings withExif = settingsFor(0);
    withExif.exif = std::string(static_cast<const char*>(exif), n);
    vips::VImage back = loadBuffer(encoded(output, withExif));
    ASSERT_NE(back.get_typeof(VIPS_META_EXIF_NAME), 0u);
    EXPECT_EQ(back.get_int(VIPS_META_ORIENTATION), 1);
    EXPECT_EQ(std::atoi(back.get_string("exif-ifd2-PixelXDimension")), 12);
    EXPECT_EQ(std::atoi(back.get_string("exif-ifd2-PixelYDimension")), 30);
    EXPECT_EQ(back.get_typeof(VIPS_META_ICC_NAME), 0u);
    EXPECT_EQ(back.get_typeof(VIPS_META_XMP_NAME), 0u);
}

// A hand-made camera EXIF block, little-endian: IFD0 with the orientation,
// then IFD1 pointing at a thumbnail that shows the source as it was.
std::string exifWithThumbnail(const plist::Data& thumbnail) {
    auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        return le16(tag) + le16(type) + le32(1) +
               (type == 3 ? le16(std::uint16_t(value)) + le16(0) : le32(value));
    };
    const std::uint32_t ifd1 = 8 + 2 + 12 + 4;
    const std::uint32_t data = ifd1 + 2 + 2 * 12 + 4;
    std::string tiff = "II" + le16(42) + le32(8);
    tiff += le16(1) + entry(0x0112, 3, 6) + le32(ifd1);
    tiff += le16(2) + entry(0x0201, 4, data) + entry(0x0202, 4, std::uint32_t(thumbnail.size())) + le32(0);
    tiff += std::string(thumbnail.begin(), thumbnail.end());
    return std::string("Exif\0\0", 6) + tiff;
}

TEST(Encoder, CopiedExifLosesTheSourcesThumbnail) {
    startVips();
    plist::Data thumbnail = encoded(solid(16, 16, {255, 0, 0}), settingsFor(0));
    EncodeSettings s = settingsFor(0);
    s.exif = exifWithThumbnail(thumbnail);
    // libvips reads the block as it comes: the thumbnail is there to lose.
    vips::VImage marked = solid(8, 8, {1, 2, 3});
    vips_image_set_blob_copy(marked.get_image(), VIPS_META_EXIF_NAME, s.exif->data(), s.exif->size());
    plist::Data kept = test::readAll(
        save(marked, test::tempDir("thumb") / "kept.jpg", vips::VImage::option()->set("strip", false)));
    size_t n = 0;
    loadBuffer(kept).get_blob(VIPS_META_EXIF_NAME, &n);
    ASSERT_GT(n, thumbnail.size());

    vips::VImage back = loadBuffer(encoded(solid(30, 12, {1, 2, 3}), s));
    ASSERT_NE(back.get_typeof(VIPS_META_EXIF_NAME), 0u);
    back.get_blob(VIPS_META_EXIF_NAME, &n);
    EXPECT_LT(n, thumbnail.size());
    EXPECT_EQ(back.get_int(VIPS_META_ORIENTATION), 1);
}

TEST(Encoder, RefusesUnknownTypes) {
    startVips();
    for (int type : {-1, 8, 99}) {
        auto r = encodeImage(solid(4, 4, {0, 0, 0}), settingsFor(type));
        EXPECT_FALSE(r.ok()) << type;
    }
}

// A file streamed into its descriptor is the file made in memory, for every
// type, with the resolution and (JPEG) the JFIF header and EXIF block.
TEST(Encoder, StreamedFilesAreTheFilesMadeInMemory) {
    startVips();
    const fs::path dir = test::tempDir("encoder");
    vips::VImage im = bands({12, 12}, {{200, 30, 10, 255}, {0, 90, 250, 128}}, 16);
    for (int type : {0, 1, 2, 3}) {
        for (bool exif : {false, true}) {
            if (exif && type != 0) continue;
            SCOPED_TRACE("type " + std::to_string(type) + (exif ? " with EXIF" : ""));
            EncodeSettings s = settingsFor(type);
            s.ppi = 300;
            if (exif) s.exif = std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\0\0\0\0\0", 20);
            const fs::path file = dir / ("out" + std::to_string(type) + (exif ? "e" : ""));
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            auto streamed = encodeImageToFile(im, s, fd);
            ::close(fd);
            ASSERT_TRUE(streamed.ok()) << streamed.error();
            EXPECT_EQ(test::readAll(file), encoded(im, s));
        }
    }
}

// A write that fails is the file's fault, not the encoder's: the pipeline
// reports the one as a failed write and the other with the conversion alert.
TEST(Encoder, AFailingWriteWhileStreamingSaysSo) {
    startVips();
    const fs::path file = test::tempDir("encoder") / "read-only";
    test::writeAll(file, "");
    for (int type : {0, 1, 2}) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto r = encodeImageToFile(solid(64, 64, {1, 2, 3, 255}), settingsFor(type), fd);
        ::close(fd);
        ASSERT_FALSE(r.ok()) << type;
        EXPECT_EQ(r.error().rfind(kWriteFailed, 0), 0u) << r.error();
    }
}

// WebP, AVIF, HEIC and JPEG XL: the size, the colours, and the alpha where
// the image has some; a fully opaque image comes back without an alpha band
// only where it was handed over without one.
TEST(Encoder, NewerTypesKeepSizeColoursAndAlpha) {
    startVips();
    vips::VImage half = bands({16, 16}, {{200, 30, 10, 255}, {0, 90, 250, 0}}, 24);
    vips::VImage opaque = solid(32, 24, {40, 160, 90});
    struct Case {
        int type;
        const char* loader;
        bool lossless;
    } cases[] = {{4, "webpload", false}, {4, "webpload", true}, {5, "heifload", false}, {5, "heifload", true},
                 {6, "heifload", false}, {7, "jxlload", false}, {7, "jxlload", true}};
    for (const auto& c : cases) {
        if (auto missing = missingEncoder(c.type)) {
            ADD_FAILURE() << *missing;  // Debian 12's libheif has both encoders
            continue;
        }
        SCOPED_TRACE(std::to_string(c.type) + (c.lossless ? " lossless" : ""));
        EncodeSettings s = settingsFor(c.type);
        s.quality = 0.9;
        s.lossless = c.lossless;
        vips::VImage back = loadBuffer(encoded(half, s));
        EXPECT_EQ(std::string(back.get_string("vips-loader")).rfind(c.loader, 0), 0u);
        ASSERT_EQ(back.width(), 32);
        ASSERT_EQ(back.height(), 24);
        ASSERT_EQ(back.bands(), 4);
        // AVIF's lossless mode still goes through YUV here: a step off.
        const double exact = c.type == 5 ? 2 : 0;
        EXPECT_TRUE(near(pixel(back, 6, 12), {200, 30, 10, 255}, c.lossless ? exact : 12));
        EXPECT_LE(pixel(back, 26, 12)[3], 4);

        vips::VImage flat = loadBuffer(encoded(opaque, s));
        EXPECT_EQ(flat.bands(), 3);
        EXPECT_TRUE(near(pixel(flat, 10, 10), {40, 160, 90, 255}, c.lossless ? exact : 8));
    }
}

// Grey, with or without alpha, is written as colour: grey with alpha once
// threw out of the JPEG XL encoder and ended the program.
TEST(Encoder, GreyImagesInEveryNewerType) {
    startVips();
    vips::VImage grey = srgb(vips::VImage::black(8, 6) + 120);
    vips::VImage greyAlpha = grey.bandjoin_const({255});
    for (int type : {0, 4, 5, 6, 7}) {
        for (const auto& im : {grey, greyAlpha}) {
            SCOPED_TRACE(std::to_string(type) + " bands " + std::to_string(im.bands()));
            vips::VImage back = loadBuffer(encoded(im, settingsFor(type)));
            EXPECT_EQ(back.width(), 8);
            EXPECT_TRUE(near(pixel(back, 4, 3), {120, 120, 120, 255}, 6));
        }
    }
}

// The copied EXIF says orientation 1 where the type carries EXIF (libvips
// 8.14 writes none into JPEG XL), and nothing else of the source's metadata
// goes along.
TEST(Encoder, NewerTypesCopyExifUpright) {
    startVips();
    vips::VImage camera = solid(20, 10, {10, 20, 30});
    camera.set("orientation", 6);
    VipsBlob* blob = camera.jpegsave_buffer(vips::VImage::option()->set("strip", false));
    size_t length = 0;
    const void* bytes = vips_blob_get(blob, &length);
    vips::VImage camFile = loadBuffer(plist::Data(static_cast<const std::uint8_t*>(bytes),
                                                  static_cast<const std::uint8_t*>(bytes) + length));
    vips_area_unref(VIPS_AREA(blob));
    size_t n = 0;
    const void* exif = camFile.get_blob(VIPS_META_EXIF_NAME, &n);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(camFile.get_int(VIPS_META_ORIENTATION), 6);
    for (int type : {4, 5, 6, 7}) {
        SCOPED_TRACE(type);
        EncodeSettings s = settingsFor(type);
        vips::VImage plain = loadBuffer(encoded(solid(12, 30, {1, 2, 3}), s));
        // libvips 8.14 gives every WebP an EXIF block of its own, holding
        // the resolution and orientation 1 only.
        if (type != 4) EXPECT_EQ(plain.get_typeof(VIPS_META_EXIF_NAME), 0u);
        s.exif = std::string(static_cast<const char*>(exif), n);
        vips::VImage back = loadBuffer(encoded(solid(12, 30, {1, 2, 3}), s));
        EXPECT_EQ(back.width(), 12);
        EXPECT_EQ(back.height(), 30);
        if (back.get_typeof(VIPS_META_ORIENTATION) != 0) EXPECT_EQ(back.get_int(VIPS_META_ORIENTATION), 1);
        if (type == 7) continue;
        ASSERT_NE(back.get_typeof(VIPS_META_EXIF_NAME), 0u);
        EXPECT_EQ(back.autorot().width(), 12);
        if (back.get_typeof("exif-ifd0-Orientation") != 0)
            EXPECT_EQ(std::string(back.get_string("exif-ifd0-Orientation")).rfind("1 ", 0), 0u)
                << back.get_string("exif-ifd0-Orientation");
    }
}

// The size limit on real encoders: the file fits at the highest quality that
// fits (the next one up does not), or, where even quality 1 is too large, it
// is written at 1 and said to be over the limit.
TEST(Encoder, SizeLimitFindsTheHighestQualityThatFits) {
    startVips();
    const std::vector<vips::VImage> planes{vips::VImage::gaussnoise(96, 96), vips::VImage::gaussnoise(96, 96),
                                           vips::VImage::gaussnoise(96, 96)};
    vips::VImage noise = srgb(vips::VImage::bandjoin(planes));
    ASSERT_EQ(noise.bands(), 3);
    for (int type : {0, 4, 5, 6, 7}) {
        SCOPED_TRACE(type);
        EncodeSettings s = atQuality(settingsFor(type), 90);
        const auto best = encoded(noise, s).size();
        const auto worst = encoded(noise, atQuality(s, 1)).size();
        ASSERT_LT(worst, best);
        s.maxFileSize = std::int64_t(worst + (best - worst) / 3);
        auto r = encodeImageWithin(noise, s);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_FALSE(r->overLimit);
        EXPECT_LE(std::int64_t(r->bytes.size()), s.maxFileSize);
        ASSERT_GT(r->quality, 1);
        ASSERT_LT(r->quality, 90);
        EXPECT_GT(std::int64_t(encoded(noise, atQuality(s, r->quality + 1)).size()), s.maxFileSize);
        EXPECT_LE(r->encodes, 14);
        EXPECT_EQ(loadBuffer(r->bytes).width(), 96);

        s.maxFileSize = std::int64_t(worst) - 1;
        r = encodeImageWithin(noise, s);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->overLimit);
        EXPECT_EQ(r->quality, 1);
        EXPECT_EQ(r->bytes.size(), worst);

        s.maxFileSize = std::int64_t(best);
        r = encodeImageWithin(noise, s);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_FALSE(r->overLimit);
        EXPECT_EQ(r->quality, 0);  // not lowered
        EXPECT_EQ(r->encodes, 1);
    }
    // Types without a quality are written as they come, and said to be over.
    EncodeSettings png = settingsFor(1);
    png.maxFileSize = 100;
    auto r = encodeImageWithin(noise, png);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->overLimit);
    EXPECT_EQ(r->encodes, 1);
}

// A JPEG XL distance stands for the quality libvips maps to it, so that a
// limit starts its search there and not above.
TEST(Encoder, JxlDistanceAsAQuality) {
    struct Case {
        double distance;
        int quality;
    } cases[] = {{0.0, 75}, {1.0, 90}, {0.1, 100}, {2.35, 75}, {15.0, 8}};
    for (const auto& c : cases) {
        EncodeSettings s = settingsFor(7);
        s.quality = 0.75;
        s.jxlDistance = c.distance;
        EXPECT_EQ(qualityOf(s), c.quality) << c.distance;
    }
}

// Sizes no file of the type can have, or that it cannot be made in bounded
// memory, are known before anything is decoded.
TEST(Encoder, OutputSizesBeyondWhatATypeHolds) {
    struct Case {
        int type, width, height;
        bool refused;
    } cases[] = {
        {0, 65500, 100, false}, {0, 65501, 100, true},  {0, 100, 70000, true},  {1, 70000, 100, false},
        {2, 100, 70000, false}, {3, 5792, 5792, false}, {3, 6000, 6000, true},  {4, 16383, 100, false},
        {4, 16384, 100, true},  {4, 100, 20000, true},  {7, 70000, 100, false},
    };
    for (const auto& c : cases) {
        auto why = outputSizeRefusal(c.type, c.width, c.height);
        EXPECT_EQ(why.has_value(), c.refused) << c.type << ": " << c.width << " x " << c.height;
        if (why)
            EXPECT_NE(why->find(std::to_string(c.width) + " x " + std::to_string(c.height)),
                      std::string::npos);
    }
}

}  // namespace
}  // namespace bv
