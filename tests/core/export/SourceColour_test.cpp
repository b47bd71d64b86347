// Every source reaches the pipeline in 8-bit sRGB: through its profile,
// libvips' own conversions, or untouched when its profile is sRGB's own.
#include "core/export/SourceColour.h"

#include <gtest/gtest.h>
#include "core/export/ImageSource.h"

#include "core/render/VipsRuntime.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

// Every kind of source comes out as 8-bit sRGB, with alpha when it has one.
TEST(SourceColour, ConvertsEveryKindOfSourceTo8BitSRGB) {
    startVips();
    fs::path dir = test::tempDir("kinds");
    auto opts = [] { return vips::VImage::option(); };
    // CMYK: full magenta and yellow is red.
    save(srgb(vips::VImage::black(8, 8, opts()->set("bands", 4)) + Rgba{0, 255, 255, 0})
             .copy(opts()->set("interpretation", VIPS_INTERPRETATION_CMYK)),
         dir / "cmyk.jpg");
    save((vips::VImage::black(8, 8, opts()->set("bands", 4)) + Rgba{65535, 0, 32768, 32768})
             .cast(VIPS_FORMAT_USHORT)
             .copy(opts()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
         dir / "rgba16.png");
    save((vips::VImage::black(8, 8) + 100)
             .cast(VIPS_FORMAT_UCHAR)
             .copy(opts()->set("interpretation", VIPS_INTERPRETATION_B_W)),
         dir / "grey.png");
    save((vips::VImage::black(8, 8, opts()->set("bands", 2)) + Rgba{200, 64})
             .cast(VIPS_FORMAT_UCHAR)
             .copy(opts()->set("interpretation", VIPS_INTERPRETATION_B_W)),
         dir / "greyalpha.png");
    save(solid(8, 8, {0, 128, 255, 255}), dir / "palette.png", opts()->set("palette", true));
    // Display P3 green, profile embedded: sRGB green again once the profile is applied.
    save(solid(8, 8, {0, 255, 0}).icc_transform("p3", opts()->set("input_profile", "srgb")), dir / "p3.png",
         opts()->set("strip", false));
    struct Case {
        const char* file;
        int bands;
        Rgba expected;
        double tolerance;
    } cases[] = {
        {"cmyk.jpg", 3, {230, 30, 40}, 30},    {"rgba16.png", 4, {255, 0, 128, 128}, 1},
        {"grey.png", 3, {100, 100, 100}, 1},   {"greyalpha.png", 4, {200, 200, 200, 64}, 1},
        {"palette.png", 3, {0, 128, 255}, 12}, {"p3.png", 3, {0, 255, 0}, 12},
    };
    for (const auto& c : cases) {
        auto source = loadSource((dir / c.file).string());
        ASSERT_TRUE(source.ok()) << c.file << ": " << source.error();
        EXPECT_EQ(source->image.format(), VIPS_FORMAT_UCHAR) << c.file;
        EXPECT_EQ(source->image.interpretation(), VIPS_INTERPRETATION_sRGB) << c.file;
        EXPECT_EQ(source->image.bands(), c.bands) << c.file;
        Rgba p = const_cast<vips::VImage&>(source->image).getpoint(4, 4);
        EXPECT_TRUE(near(p, c.expected, c.tolerance)) << c.file;
    }
}

// A copy of sRGB's own profile changes nothing: the stored pixels come out
// as they are. Another profile is still applied (the P3 case above).
TEST(SourceColour, AnEmbeddedSRGBProfileLeavesThePixelsAsStored) {
    startVips();
    fs::path dir = test::tempDir("srgb-profile");
    const vips::VImage xy = vips::VImage::xyz(64, 48);
    const vips::VImage stored =
        srgb((vips::VImage::bandjoin({xy[0] * 4, xy[1] * 5, xy[0] + xy[1]}) % 256).copy_memory());
    ASSERT_EQ(stored.bands(), 3);
    const vips::VImage tagged =
        stored.icc_transform("srgb", vips::VImage::option()->set("input_profile", "srgb")->set("depth", 8));
    ASSERT_NE(tagged.get_typeof(VIPS_META_ICC_NAME), 0u);
    save(tagged, dir / "tagged.png", vips::VImage::option()->set("strip", false));
    for (int pass = 0; pass < 2; ++pass) {  // the second answered from what the first found
        auto source = loadSource((dir / "tagged.png").string());
        ASSERT_TRUE(source.ok()) << source.error();
        EXPECT_EQ((source->image.cast(VIPS_FORMAT_INT) - tagged.cast(VIPS_FORMAT_INT)).abs().max(), 0.0);
    }
}

// 8-bit CIELAB TIFFs arrive packed (LabQ), 16-bit ones as LabS: all become
// sRGB like any other colour space.
TEST(SourceColour, CielabTiffsOfEveryDepthComeOutInSRGB) {
    startVips();
    fs::path dir = test::tempDir("lab");
    const vips::VImage red = solid(8, 8, {255, 0, 0}).colourspace(VIPS_INTERPRETATION_LAB);
    save(red.colourspace(VIPS_INTERPRETATION_LABQ), dir / "lab8.tif");
    save(red.colourspace(VIPS_INTERPRETATION_LABS), dir / "lab16.tif");
    save(red, dir / "labfloat.tif");
    save(red.bandjoin(128.0), dir / "labalpha.tif");
    struct Case {
        const char* file;
        int bands;
        Rgba expected;
    } cases[] = {{"lab8.tif", 3, kRed},
                 {"lab16.tif", 3, kRed},
                 {"labfloat.tif", 3, kRed},
                 {"labalpha.tif", 4, {255, 0, 0, 128}}};
    for (const auto& c : cases) {
        auto source = loadSource((dir / c.file).string());
        ASSERT_TRUE(source.ok()) << c.file << ": " << source.error();
        EXPECT_EQ(source->image.format(), VIPS_FORMAT_UCHAR) << c.file;
        EXPECT_EQ(source->image.bands(), c.bands) << c.file;
        EXPECT_TRUE(near(pixel(source->image, 4, 4), c.expected, 4)) << c.file;
    }
}

}  // namespace
}  // namespace bv
