// Opening sources: hostile files are refused before anything is decoded or
// fail cleanly while decoding; real photos come out upright in 8-bit sRGB.
// Formats we do not read are refused by content; messages are each their own.
#include "core/export/ImageSource.h"
#include "core/export/ShrinkOnLoad.h"
#include "core/export/SourceExif.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "core/export/Encoder.h"
#include "core/render/PixelGrid.h"
#include "core/render/VipsRuntime.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A well-formed PNG header that claims width x height pixels, with one tiny
// (and wrong) data chunk.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", "");
}

fs::path truncatedJpeg(const fs::path& dir) {
    auto full = save(vips::VImage::xyz(256, 256)[0].cast(VIPS_FORMAT_UCHAR), dir / "full.jpg");
    plist::Data bytes = test::readAll(full);
    test::writeAll(dir / "truncated.jpg", std::string(bytes.begin(), bytes.begin() + bytes.size() / 2));
    return dir / "truncated.jpg";
}

TEST(ImageSource, RefusesWhatIsNotAReadableImageWithAMessageNamingTheFile) {
    startVips();
    fs::path dir = test::tempDir("hostile");
    test::writeAll(dir / "empty.jpg", "");
    test::writeAll(dir / "text.png", "This is not a picture, only some text.\n");
    test::writeAll(dir / "huge.png", pngClaiming(100000, 100000));
    test::writeAll(dir / "wide.png", pngClaiming(2000000, 1));
    fs::create_directories(dir / "folder.jpg");
    struct Case {
        const char* name;
        const char* says;
    } cases[] = {
        {"empty.jpg", "is empty"},   {"text.png", "not an image"}, {"huge.png", "100000 x 100000"},
        {"wide.png", "2000000 x 1"}, {"folder.jpg", "not a file"}, {"missing.png", "does not exist"},
    };
    for (const auto& c : cases) {
        auto r = loadSource((dir / c.name).string());
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error().find(c.name), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    }
}

// The header of a truncated JPEG is fine; its data runs out while encoding.
// That failure is the source's, not the encoder's.
TEST(ImageSource, ATruncatedFileFailsWhileEncodingAndSaysTheSourceBroke) {
    startVips();
    fs::path file = truncatedJpeg(test::tempDir("truncated"));
    auto source = loadSource(file.string());
    ASSERT_TRUE(source.ok()) << source.error();
    EncodeSettings png;
    png.fileType = 1;
    auto bytes = encodeImage(source->image, png);
    EXPECT_FALSE(bytes.ok());
    EXPECT_TRUE(source->health->failed);

    auto good = loadSource((file.parent_path() / "full.jpg").string());
    ASSERT_TRUE(good.ok());
    EXPECT_TRUE(encodeImage(good->image, png).ok());
    EXPECT_FALSE(good->health->failed);
}

// Orientation 6: the stored pixels are shown turned a quarter clockwise, so
// the stored left (red) is the top of the upright image.
TEST(ImageSource, AppliesTheExifOrientation) {
    startVips();
    fs::path dir = test::tempDir("orientation");
    vips::VImage stored = bands({20, 20}, {{255, 0, 0}, {0, 0, 255}}, 20);
    stored.set("orientation", 6);
    save(stored, dir / "turned.jpg", vips::VImage::option()->set("strip", false));
    auto source = loadSource((dir / "turned.jpg").string());
    ASSERT_TRUE(source.ok()) << source.error();
    EXPECT_EQ(source->width, 20);
    EXPECT_EQ(source->height, 40);
    EXPECT_TRUE(near(pixel(source->image, 10, 5), kRed, 40));
    EXPECT_TRUE(near(pixel(source->image, 10, 35), kBlue, 40));
}

TEST(ImageSource, UsesTheFirstPageOfAMultiPageFile) {
    startVips();
    fs::path dir = test::tempDir("pages");
    vips::VImage pages = solid(10, 10, {255, 0, 0}).join(solid(10, 10, {0, 0, 255}), VIPS_DIRECTION_VERTICAL);
    pages.set("page-height", 10);
    save(pages, dir / "two.tif");
    save(pages, dir / "two.gif");
    for (const char* name : {"two.tif", "two.gif"}) {
        auto source = loadSource((dir / name).string());
        ASSERT_TRUE(source.ok()) << source.error();
        EXPECT_EQ(source->height, 10) << name;
        EXPECT_TRUE(near(pixel(source->image, 5, 5), kRed, 40)) << name;
    }
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

using namespace pipelinetest;

// Formats we do not read are refused by what the file holds, not by its name:
// an SVG (which draws the files it references into its pixels), a PDF, a
// matrix, libvips' own format, and for ImageMagick anything but BMP, icons
// and Photoshop documents.
TEST(ImageSource, FormatsWeDoNotReadAreRefusedWhateverTheFileIsNamed) {
    startVips();
    fs::path dir = test::tempDir("refused");
    fs::create_directories(dir / "private");
    save(solid(16, 16, {10, 200, 30}), dir / "private" / "secret.jpg");
    test::writeAll(dir / "drawing.png",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                   "width=\"16\" height=\"16\"><image xlink:href=\"private/secret.jpg\" width=\"16\" "
                   "height=\"16\"/></svg>\n");
    test::writeAll(
        dir / "document.png",
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>"
        "endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 16 16]>>endobj\ntrailer<</Root 1 0 R>>\n"
        "%%EOF\n");
    test::writeAll(dir / "matrix.png", "2 2\n1 2\n3 4\n");
    solid(8, 8, {1, 2, 3}).vipssave((dir / "native.v").c_str());
    fs::rename(dir / "native.v", dir / "native.jpg");
    test::writeAll(dir / "bitmap.bmp",
                   "#define b_width 8\n#define b_height 1\nstatic char b_bits[] = {0x00};\n");
    for (const char* name : {"drawing.png", "document.png", "matrix.png", "native.jpg", "bitmap.bmp"}) {
        auto r = loadSource((dir / name).string());
        ASSERT_FALSE(r.ok()) << name << " was read";
        EXPECT_NE(r.error().find(name), std::string::npos) << r.error();
        EXPECT_NE(r.error().find("not"), std::string::npos) << r.error();
        EXPECT_FALSE(readExifBlock((dir / name).string()).has_value()) << name;
    }
}

// What only ImageMagick reads here still reads: hand-made 2 x 2 red images
// (libvips writes neither format itself).
TEST(ImageSource, BitmapsAndTargaImagesAreStillRead) {
    startVips();
    fs::path dir = test::tempDir("magick");
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // Blue-green-red pixels; BMP rows are padded to 4 bytes.
    const std::string red2 = std::string("\0\0\xff\0\0\xff", 6);
    const std::string bmpRow = red2 + std::string(2, '\0');
    test::writeAll(dir / "red.Bmp", "BM" + le32(54 + 16) + le32(0) + le32(54) + le32(40) + le32(2) + le32(2) +
                                        le16(1) + le16(24) + le32(0) + le32(16) + le32(2835) + le32(2835) +
                                        le32(0) + le32(0) + bmpRow + bmpRow);
    // Uncompressed true colour, no colour map, 24 bits.
    test::writeAll(dir / "red.tga", std::string("\0\0\2", 3) + std::string(9, '\0') + le16(2) + le16(2) +
                                        std::string("\x18\0", 2) + red2 + red2);
    for (const char* name : {"red.Bmp", "red.tga"}) {
        auto source = loadSource((dir / name).string());
        ASSERT_TRUE(source.ok()) << name << ": " << source.error();
        EXPECT_EQ(source->width, 2) << name;
        EXPECT_TRUE(near(pixel(source->image, 1, 1), kRed, 2)) << name;
    }
}

// A source is opened once: what is decoded later (reduced on load, the EXIF
// block) comes from the file as it was opened, even when another file has
// taken its name meanwhile.
TEST(ImageSource, DecodesTheFileAsOpenedEvenAfterItsNameIsTaken) {
    startVips();
    fs::path dir = test::tempDir("opened-once");
    vips::VImage red = solid(64, 64, {255, 0, 0});
    red.set("orientation", 1);
    save(red, dir / "p.jpg", vips::VImage::option()->set("strip", false));
    save(solid(64, 64, {0, 0, 255}), dir / "other.jpg");
    auto source = loadSource((dir / "p.jpg").string());
    ASSERT_TRUE(source.ok()) << source.error();
    EXPECT_TRUE(source->health->exif.has_value());
    fs::rename(dir / "other.jpg", dir / "p.jpg");
    shrinkOnLoad(*source, 0.1);
    ASSERT_LT(source->scaleX, 1.0) << "reduced on load";
    EXPECT_TRUE(near(pixel(source->image, 2, 2), kRed, 40));
    EXPECT_FALSE(source->health->failed);
}

// Any number of threads may load broken files at once: each message names
// its own file's fault, the same as when it is loaded alone.
TEST(ImageSource, MessagesOfBrokenFilesLoadedAtOnceAreEachTheirOwn) {
    startVips();
    fs::path dir = test::tempDir("messages");
    save(solid(300, 200, {1, 2, 3}), dir / "whole.tif");
    save(solid(900, 600, {1, 2, 3}), dir / "whole.jpg");
    const auto tif = test::readAll(dir / "whole.tif"), jpg = test::readAll(dir / "whole.jpg");
    test::writeAll(dir / "truncated.tif", std::string(tif.begin(), tif.begin() + 400));
    std::string badDirectory(tif.begin(), tif.end());
    badDirectory.replace(4, 4, "\xff\xff\xff\x7f");
    test::writeAll(dir / "bad-directory.tif", badDirectory);
    test::writeAll(dir / "header-only.jpg", std::string(jpg.begin(), jpg.begin() + 300));
    test::writeAll(dir / "text.png", "only words");
    const std::vector<std::string> names = {"truncated.tif", "bad-directory.tif", "header-only.jpg",
                                            "text.png"};
    std::map<std::string, std::string> alone;
    for (const auto& name : names) {
        auto r = loadSource((dir / name).string());
        ASSERT_FALSE(r.ok()) << name;
        alone[name] = r.error();
    }
    EXPECT_NE(alone["bad-directory.tif"].find("2147483647"), std::string::npos) << alone["bad-directory.tif"];
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> wrong(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const std::string& name = names[std::size_t(t + i) % names.size()];
                auto r = loadSource((dir / name).string());
                if (r.ok() || r.error() != alone[name])
                    wrong[std::size_t(t)].push_back(r.ok() ? "read" : r.error());
            }
            releaseVipsThreadState();
        });
    for (auto& t : threads) t.join();
    for (const auto& w : wrong) EXPECT_TRUE(w.empty()) << w.front();
}

// libvips' untrusted operations stay blocked, except the loaders of formats
// we read: a PNM loads, an SVG does not even through libvips' own entry.
TEST(ImageSource, UntrustedOperationsStayBlockedButTheLoadersWeAccept) {
    startVips();
    fs::path dir = test::tempDir("blocked");
    test::writeAll(dir / "grey.pgm", std::string("P5\n2 2\n255\n", 11) + std::string(4, '\x40'));
    test::writeAll(dir / "red.svg",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" "
                   "height=\"4\" fill=\"red\"/></svg>");
    auto grey = loadSource((dir / "grey.pgm").string());
    ASSERT_TRUE(grey.ok()) << grey.error();
    EXPECT_TRUE(near(pixel(grey->image, 1, 1), {64, 64, 64, 255}, 1));
    EXPECT_THROW((void)vips::VImage::new_from_file((dir / "red.svg").c_str()).avg(), vips::VError);
}

}  // namespace
}  // namespace bv
