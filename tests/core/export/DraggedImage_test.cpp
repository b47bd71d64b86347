// Pictures dragged in as image data: what is not an image is refused, what is
// comes back from its TIFF file with the same pixels, alpha, depth and colour
// profile, under the first free "DraggedImage N.tiff", never under a name that
// another write has, and a write that fails leaves nothing behind.
#include "core/export/DraggedImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <set>
#include <thread>

#include "core/util/SafeWrite.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

std::vector<std::uint8_t> encoded(const vips::VImage& image, const char* suffix) {
    void* buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(suffix, &buffer, &length);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                    static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::string written(const DraggedImage& image, const fs::path& folder) {
    auto path = image.writeInto(folder.string());
    EXPECT_TRUE(path.ok()) << path.error();
    return path.ok() ? *path : std::string();
}

std::string profileOf(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
    size_t length = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &length);
    return std::string(static_cast<const char*>(data), length);
}

class DraggedImageTest : public ::testing::Test {
protected:
    DraggedImageTest() : folder_(test::tempDir("dragged")) { startVips(); }
    fs::path folder_;
};

TEST_F(DraggedImageTest, WhatIsNotAnImageOfOursIsRefused) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" "
        "height=\"8\"/></svg>";
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "just some words dragged out of a page"},
        {"an SVG drawing, which may draw other files in", svg},
        {"a PNG signature without a header", png},
    };
    for (const auto& c : cases) {
        auto opened = DraggedImage::open(bytesOf(c.bytes));
        EXPECT_FALSE(opened.ok()) << c.what;
    }
    EXPECT_TRUE(namesIn(folder_).empty());
}

TEST_F(DraggedImageTest, PixelsAlphaDepthAndProfileComeBackFromTheFile) {
    VipsBlob* srgbProfile = nullptr;
    ASSERT_EQ(vips_profile_load("srgb", &srgbProfile, nullptr), 0);
    size_t profileLength = 0;
    const void* profileData = vips_blob_get(srgbProfile, &profileLength);
    const std::string profile(static_cast<const char*>(profileData), profileLength);
    vips_area_unref(VIPS_AREA(srgbProfile));

    vips::VImage ramp = vips::VImage::xyz(64, 48)[0] * 4;  // 0 .. 252 across
    vips::VImage rgba = srgb(vips::VImage::bandjoin({ramp, ramp / 2, 255 - ramp, ramp.linear(0.5, 64)}));
    vips::VImage withProfile = rgba.copy();
    vips_image_set_blob_copy(withProfile.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    vips::VImage grey16 =
        (vips::VImage::xyz(64, 48)[1] * 1000)
            .cast(VIPS_FORMAT_USHORT)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
    struct Case {
        const char* what;
        vips::VImage image;
        const char* suffix;
        int bands;
    } cases[] = {
        {"PNG with alpha and a profile", withProfile, ".png", 4},
        {"16-bit grey PNG", grey16, ".png", 1},
        {"TIFF with alpha", rgba, ".tif", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = DraggedImage::open(encoded(c.image, c.suffix));
        ASSERT_TRUE(opened.ok()) << opened.error();
        const std::string path = written(*opened, folder_);
        ASSERT_FALSE(path.empty());
        vips::VImage back = load(path);
        EXPECT_EQ(vips::VImage::new_from_file(path.c_str()).get_string("vips-loader"),
                  std::string("tiffload"));
        EXPECT_EQ(back.width(), 64);
        EXPECT_EQ(back.height(), 48);
        EXPECT_EQ(back.bands(), c.bands);
        EXPECT_EQ(back.format(), c.image.format());
        EXPECT_EQ(profileOf(back), profileOf(c.image));
        // Lossless: not a value differs anywhere.
        EXPECT_EQ((back - c.image).abs().max(), 0.0);
    }
}

TEST_F(DraggedImageTest, PixelsHandedOverKeepTheirRowsAlphaAndProfile) {
    // 3 x 2 RGBA, rows padded to 16 bytes as a decoder's buffers often are.
    const std::size_t stride = 16;
    std::vector<std::uint8_t> samples(stride * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int b = 0; b < 4; ++b)
                samples[stride * std::size_t(y) + std::size_t(x * 4 + b)] =
                    std::uint8_t(y * 100 + x * 30 + b);
    auto made = DraggedImage::fromPixels(3, 2, 4, 8, stride, samples, "not a real profile");
    ASSERT_TRUE(made.ok()) << made.error();
    vips::VImage back = load(written(*made, folder_));
    ASSERT_EQ(back.bands(), 4);
    EXPECT_EQ(pixel(back, 2, 1), (Rgba{160, 161, 162, 163}));
    EXPECT_EQ(pixel(back, 0, 0), (Rgba{0, 1, 2, 3}));
    EXPECT_EQ(profileOf(back), "not a real profile");

    // Fewer samples than the sizes promise, or no sizes at all: refused.
    EXPECT_FALSE(DraggedImage::fromPixels(3, 2, 4, 8, stride, std::span(samples).first(stride + 11)).ok());
    EXPECT_FALSE(DraggedImage::fromPixels(3, 2, 4, 8, 11, samples).ok());
    EXPECT_FALSE(DraggedImage::fromPixels(0, 2, 4, 8, stride, samples).ok());
    EXPECT_FALSE(DraggedImage::fromPixels(3, 2, 5, 8, stride, samples).ok());
}

TEST_F(DraggedImageTest, NamesTakeTheFirstFreeNumberAndNeverReplaceAnything) {
    auto opened = DraggedImage::open(encoded(solid(4, 4, {10, 20, 30}), ".png"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(written(*opened, folder_), (folder_ / "DraggedImage 1.tiff").string());
    EXPECT_EQ(written(*opened, folder_), (folder_ / "DraggedImage 2.tiff").string());

    // A gap is filled; a name held by a folder or by a link (even one to
    // nowhere) is passed over and left as it is.
    fs::remove(folder_ / "DraggedImage 1.tiff");
    fs::create_directory(folder_ / "DraggedImage 3.tiff");
    const fs::path elsewhere = test::tempDir("elsewhere") / "target";
    fs::create_symlink(elsewhere, folder_ / "DraggedImage 4.tiff");
    EXPECT_EQ(written(*opened, folder_), (folder_ / "DraggedImage 1.tiff").string());
    EXPECT_EQ(written(*opened, folder_), (folder_ / "DraggedImage 5.tiff").string());
    EXPECT_TRUE(fs::is_directory(folder_ / "DraggedImage 3.tiff"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "DraggedImage 4.tiff"));
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(DraggedImageTest, WritesAtOnceEachGetANameOfTheirOwn) {
    auto opened = DraggedImage::open(encoded(solid(32, 32, {200, 100, 50, 128}), ".png"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    constexpr int kWriters = 8;
    std::vector<std::string> paths(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            // Each thread its own image: a VImage is not shared across threads.
            auto mine = DraggedImage::open(encoded(solid(32, 32, {200, 100, 50, 128}), ".png"));
            if (mine.ok()) {
                auto path = mine->writeInto(folder_.string());
                if (path.ok()) paths[std::size_t(i)] = *path;
            }
            releaseVipsThreadState();
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), std::size_t(kWriters));
    EXPECT_FALSE(distinct.count(""));
    std::vector<std::string> expected;
    for (int n = 1; n <= kWriters; ++n) expected.push_back(DraggedImage::fileName(n));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder_), expected);
    for (const auto& p : paths) {
        if (p.empty()) continue;
        EXPECT_NEAR(pixel(load(p), 16, 16)[3], 128, 0.5) << p;
    }
}

TEST_F(DraggedImageTest, AFailedWriteNamesTheFileAndLeavesNothing) {
    auto opened = DraggedImage::open(encoded(solid(16, 16, {1, 2, 3}), ".png"));
    ASSERT_TRUE(opened.ok()) << opened.error();

    injectWriteFailureForTesting(ENOSPC);
    auto full = opened->writeInto(folder_.string());
    injectWriteFailureForTesting(0);
    ASSERT_FALSE(full.ok());
    EXPECT_NE(full.error().find("DraggedImage 1.tiff"), std::string::npos) << full.error();
    EXPECT_NE(full.error().find(std::strerror(ENOSPC)), std::string::npos) << full.error();
    EXPECT_TRUE(namesIn(folder_).empty());

    auto missing = opened->writeInto((folder_ / "gone").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("gone/DraggedImage 1.tiff"), std::string::npos) << missing.error();
}

TEST_F(DraggedImageTest, AFolderThatCannotBeWrittenIsReported) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    auto opened = DraggedImage::open(encoded(solid(16, 16, {1, 2, 3}), ".png"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ::chmod(folder_.c_str(), 0500);
    auto refused = opened->writeInto(folder_.string());
    ::chmod(folder_.c_str(), 0700);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(std::strerror(EACCES)), std::string::npos) << refused.error();
    EXPECT_TRUE(namesIn(folder_).empty());
}

TEST_F(DraggedImageTest, DataDamagedPastItsHeaderFailsTheWriteAndLeavesNothing) {
    std::vector<std::uint8_t> bytes =
        encoded(vips::VImage::gaussnoise(256, 256).cast(VIPS_FORMAT_UCHAR), ".png");
    bytes.resize(bytes.size() / 2);
    auto opened = DraggedImage::open(bytes);
    ASSERT_TRUE(opened.ok()) << "the header alone is whole: " << opened.error();
    auto damaged = opened->writeInto(folder_.string());
    ASSERT_FALSE(damaged.ok());
    EXPECT_NE(damaged.error().find("damaged"), std::string::npos) << damaged.error();
    EXPECT_TRUE(namesIn(folder_).empty());
}

}  // namespace
}  // namespace bv
