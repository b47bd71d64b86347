// Both scaling back ends on real pixels: output sizes and the recorded sizes,
// where the image lies in a box and what surrounds it, the crop region, the
// watermark's place, the resolution and the EXIF that reach the file.
#include <gtest/gtest.h>

#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKLocationOptions.h"
#include "core/settings/HKSizeOptions.h"
#include "core/settings/HKWatermarkOptions.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

constexpr int kBitmap = 0, kLanczos = 1;

void setBox(Rig& rig, int method, float w, float h, int margin = 0) {
    rig.size()->setExportMethod(method);
    rig.size()->setWidth(w);
    rig.size()->setHeight(h);
    rig.size()->setBoxMarge(margin);
}

fs::path redSource(Rig& rig, int w, int h) { return save(solid(w, h, {255, 0, 0}), rig.dir / "source.png"); }

vips::VImage written(const ImageData& data) {
    EXPECT_EQ(data.outcome, ExportOutcome::Written) << data.message;
    return data.newPath ? load(*data.newPath) : solid(1, 1, {0, 0, 0});
}

TEST(ScalingBackEnds, OutputSizesAndRecordedSizesPerMethod) {
    struct Case {
        const char* what;
        int method;
        int sw, sh;
        float w, h;
        int margin;
        NSSize bitmapNewSize, lanczosNewSize;
        int outW, outH;
    } cases[] = {
        {"normal", 0, 800, 600, 640, 480, 0, {640, 479.99998569488565}, {640, 479.99998569488565}, 640, 480},
        {"stretch", 1, 300, 200, 80, 80, 0, {80, 80}, {80, 80}, 80, 80},
        {"crop", 3, 300, 200, 100, 100, 0, {100, 100}, {100, 100}, 100, 100},
        // The Lanczos box takes the margin twice and records the scaled image.
        {"box", 2, 300, 200, 100, 100, 10, {100, 100}, {60, 53.33333492279053 - 20}, 100, 100},
        {"mixed", 4, 600, 800, 640, 480, 0, {480, 640}, {480, 640}, 480, 640},
    };
    for (const auto& c : cases) {
        for (int engine : {kBitmap, kLanczos}) {
            SCOPED_TRACE(std::string(c.what) + (engine == kBitmap ? " bitmap" : " lanczos"));
            Rig rig;
            rig.filetype()->setFileType(1);
            setBox(rig, c.method, c.w, c.h, c.margin);
            ImageData data = rig.run(engine, redSource(rig, c.sw, c.sh));
            vips::VImage out = written(data);
            EXPECT_EQ(out.width(), c.outW);
            EXPECT_EQ(out.height(), c.outH);
            EXPECT_EQ(data.originalSize, (NSSize{double(c.sw), double(c.sh)}));
            EXPECT_EQ(data.newSize, engine == kBitmap ? c.bitmapNewSize : c.lanczosNewSize);
            EXPECT_TRUE(rig.owner.recorded().alerts.empty());
        }
    }
}

// The box of a 3000 x 2000 source into 1000 x 1000 with a
// margin of 10: the bitmap back end draws 980 x 653.33 at (10, 173.33), the
// Lanczos back end 960 x 640 moved by (20, 183). Rows are counted from the top.
TEST(ScalingBackEnds, WhereTheImageLiesInTheBox) {
    struct Edge {
        int x, y;
        double alpha, tolerance;
    };
    struct Case {
        int engine;
        std::vector<Edge> edges;
    } cases[] = {
        {kBitmap,
         {{500, 172, 0, 1},
          {500, 173, 0.67 * 255, 40},
          {500, 174, 255, 1},
          {500, 826, 0.67 * 255, 40},
          {500, 827, 0, 1},
          {9, 500, 0, 1},
          {10, 500, 255, 1},
          {989, 500, 255, 1},
          {990, 500, 0, 1}}},
        {kLanczos,
         {{500, 176, 0, 1},
          {500, 177, 255, 2},
          {500, 816, 255, 2},
          {500, 817, 0, 1},
          {19, 500, 0, 1},
          {20, 500, 255, 2},
          {979, 500, 255, 2},
          {980, 500, 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine == kBitmap ? "bitmap" : "lanczos");
        Rig rig;
        rig.filetype()->setFileType(1);
        setBox(rig, 2, 1000, 1000, 10);
        vips::VImage out = written(rig.run(c.engine, redSource(rig, 3000, 2000)));
        ASSERT_EQ(out.width(), 1000);
        for (const auto& e : c.edges) {
            Rgba p = pixel(out, e.x, e.y);
            EXPECT_NEAR(p[3], e.alpha, e.tolerance) << "at " << e.x << ", " << e.y;
            if (p[3] > 30) {
                EXPECT_TRUE(near(p, {255, 0, 0}, 3)) << "at " << e.x << ", " << e.y;
            }
        }
    }
}

TEST(ScalingBackEnds, WhatSurroundsTheImageInTheBox) {
    const Rgba blue{0, 0, 255, 255};
    struct Case {
        int engine;
        int fileType;
        bool bgColor;
        Rgba corner;
    } cases[] = {
        {kBitmap, 0, false, kWhite},  // white only behind a JPEG of the bitmap back end
        {kBitmap, 1, false, kClear},  {kBitmap, 0, true, blue},  {kBitmap, 1, true, blue},
        {kLanczos, 0, false, kBlack},  // transparent, as the JPEG encoder makes it
        {kLanczos, 1, false, kClear}, {kLanczos, 0, true, blue}, {kLanczos, 1, true, blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.engine) + " type " + std::to_string(c.fileType) +
                     (c.bgColor ? " colour" : ""));
        Rig rig;
        rig.filetype()->setFileType(c.fileType);
        setBox(rig, 2, 100, 100, 10);
        rig.size()->setBoxHasBGColor(c.bgColor);
        rig.size()->setBgColor(Color::rgb(0, 0, 1));
        vips::VImage out = written(rig.run(c.engine, redSource(rig, 300, 200)));
        EXPECT_TRUE(near(pixel(out, 2, 2), c.corner, 8));
        EXPECT_TRUE(near(pixel(out, 50, 50), kRed, 8));
    }
}

// The crop keeps the centred 200 x 200 of a 300 x 200 source whose bands are
// red, green, blue and yellow: only green and blue may reach the output.
TEST(ScalingBackEnds, CropKeepsTheCentredRegion) {
    for (int engine : {kBitmap, kLanczos}) {
        SCOPED_TRACE(engine == kBitmap ? "bitmap" : "lanczos");
        Rig rig;
        rig.filetype()->setFileType(1);
        setBox(rig, 3, 100, 100);
        fs::path source =
            save(bands({50, 100, 100, 50}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}, 200),
                 rig.dir / "b.png");
        vips::VImage out = written(rig.run(engine, source));
        for (int x : {0, 2, 25, 47}) EXPECT_TRUE(near(pixel(out, x, 50), kGreen, 6)) << x;
        for (int x : {53, 75, 97, 99}) EXPECT_TRUE(near(pixel(out, x, 50), kBlue, 6)) << x;
    }
}

struct Mark {
    int left, top, right, bottom;  // bounds of the non-white pixels, y down
    int count;
};

Mark nonWhite(const vips::VImage& out) {
    vips::VImage flat = out.extract_band(0, vips::VImage::option()->set("n", 3)).copy_memory();
    Mark m{out.width(), out.height(), -1, -1, 0};
    const auto* p = static_cast<const unsigned char*>(flat.data());
    for (int y = 0; y < flat.height(); ++y)
        for (int x = 0; x < flat.width(); ++x) {
            const unsigned char* q = p + (std::size_t(y) * flat.width() + x) * 3;
            if (q[0] > 245 && q[1] > 245 && q[2] > 245) continue;
            m.left = std::min(m.left, x), m.top = std::min(m.top, y);
            m.right = std::max(m.right, x), m.bottom = std::max(m.bottom, y);
            ++m.count;
        }
    return m;
}

// On a white 400 x 300 image the watermark at the bottom left with a margin
// of 0.05 lies at R = (20, 15, sw, sh). Nothing else may change: the bitmap
// back end's box reaches 5 pixels beyond R, the pre-rendered one is R itself.
TEST(ScalingBackEnds, TheWatermarkLiesInItsRectangleAndNowhereElse) {
    struct Case {
        int engine;
        bool box;
        double reach;  // how far the marks may go beyond R
    } cases[] = {{kBitmap, false, 2}, {kBitmap, true, 5}, {kLanczos, false, 1}, {kLanczos, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.engine) + (c.box ? " with box" : ""));
        Rig rig;
        rig.filetype()->setFileType(1);
        setBox(rig, 0, 1024, 768);
        auto wm = rig.watermark();
        wm->setDrawWatermark(true);
        wm->setLocation(6);
        wm->setMarge(0.05f);
        wm->setDrawBackground(c.box);
        wm->setBackgroundColor(Color::rgb(0, 1, 0));
        fs::path source = save(solid(400, 300, {255, 255, 255}), rig.dir / "white.png");
        vips::VImage out = written(rig.run(c.engine, source));
        NSRect r = rig.owner.groups().watermark->getLoctationOfWatermark({400, 300});
        ASSERT_NEAR(r.x, 20, 1e-5);
        ASSERT_NEAR(r.y, 15, 1e-5);
        const double top = 300 - r.y - r.height;
        Mark m = nonWhite(out);
        ASSERT_GT(m.count, 30);
        EXPECT_GE(m.left, r.x - c.reach - 1);
        EXPECT_LE(m.right, r.x + r.width + c.reach);
        EXPECT_GE(m.top, top - c.reach - 1);
        EXPECT_LE(m.bottom, 300 - r.y + c.reach);
        if (c.box) {
            // The box's own colour where the text is not: in its border for
            // the bitmap back end; the pre-rendered image has no border, but
            // its text is moved right by the margin, leaving R's left edge.
            Rgba inBorder = pixel(out, int(std::lround(r.x)) - 3, int(std::lround(top)) - 3);
            Rgba leftEdge = pixel(out, int(std::lround(r.x)) + 1, int(std::lround(top + r.height / 2)));
            if (c.engine == kBitmap) {
                EXPECT_TRUE(near(inBorder, kGreen, 3));
            } else {
                EXPECT_TRUE(near(inBorder, kWhite, 3));
                EXPECT_TRUE(near(leftEdge, kGreen, 3));
            }
        }
    }
}

TEST(ScalingBackEnds, APipelineMadeWithTheWatermarkOffNeverShowsOne) {
    Rig rig;
    rig.filetype()->setFileType(1);
    setBox(rig, 0, 1024, 768);
    auto pipeline = rig.pipeline(kLanczos);
    rig.watermark()->setDrawWatermark(true);
    fs::path source = save(solid(200, 100, {255, 255, 255}), rig.dir / "white.png");
    ImageData data = pipeline->exportBVImage(Rig::image(source), (rig.dir / "out").string(), 0);
    EXPECT_EQ(nonWhite(written(data)).count, 0);
}

TEST(ScalingBackEnds, ResolutionRecordedInTheFile) {
    struct Case {
        Flavour flavour;
        int engine;
        double ppi;
    } cases[] = {{Flavour::Application, kBitmap, 300},
                 {Flavour::Application, kLanczos, 72},
                 {Flavour::Droplet, kBitmap, 72}};
    for (const auto& c : cases) {
        for (int type : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(c.engine) + " type " + std::to_string(type));
            Rig rig(c.flavour);
            rig.size()->setPixels(300);
            rig.filetype()->setFileType(type);
            setBox(rig, 0, 64, 64);
            vips::VImage out = written(rig.run(c.engine, redSource(rig, 100, 50)));
            EXPECT_EQ(out.width(), 64);
            EXPECT_NEAR(out.xres() * 25.4, c.ppi, 0.5);
        }
    }
}

// The camera file is stored turned (orientation 6) with its EXIF. Exported
// upright, the copy's EXIF says orientation 1 and the output's size, so no
// viewer turns it again. Each back end reads "exportEXIF" from its own domain.
TEST(ScalingBackEnds, ExifOnlyWhenAskedWithOrientationOne) {
    struct Case {
        bool inOwnDomain, inMainDomain;
        bool bitmapCopies, lanczosCopies;
    } cases[] = {{false, false, false, false}, {true, false, true, false}, {false, true, false, true}};
    for (const auto& c : cases) {
        for (int engine : {kBitmap, kLanczos}) {
            SCOPED_TRACE(std::to_string(engine) + (c.inOwnDomain ? " own" : "") +
                         (c.inMainDomain ? " main" : ""));
            Rig rig;
            rig.filetype()->setFileType(0);
            setBox(rig, 0, 1024, 768);
            rig.prefs->saveBool(c.inOwnDomain, "exportEXIF");
            rig.mainPrefs->saveBool(c.inMainDomain, "exportEXIF");
            vips::VImage stored = bands({20, 20}, {{255, 0, 0}, {0, 0, 255}}, 20);
            stored.set("orientation", 6);
            fs::path source =
                save(stored, rig.dir / "camera.jpg", vips::VImage::option()->set("strip", false));
            ImageData data = rig.run(engine, source);
            vips::VImage out = written(data);
            ASSERT_EQ(out.width(), 20);
            ASSERT_EQ(out.height(), 40);
            bool copies = engine == kBitmap ? c.bitmapCopies : c.lanczosCopies;
            EXPECT_EQ(out.get_typeof(VIPS_META_EXIF_NAME) != 0, copies);
            if (copies) {
                EXPECT_EQ(out.get_int(VIPS_META_ORIENTATION), 1);
                EXPECT_EQ(std::atoi(out.get_string("exif-ifd2-PixelXDimension")), 20);
                EXPECT_EQ(std::atoi(out.get_string("exif-ifd2-PixelYDimension")), 40);
            }
            vips::VImage upright = out.autorot();
            EXPECT_TRUE(near(pixel(upright, 10, 5), kRed, 40));
            EXPECT_EQ(upright.height(), 40);
        }
    }
}

TEST(ScalingBackEnds, ProgressiveOnlyTogetherWithExif) {
    struct Case {
        bool exportExif, progressive, interlaced;
    } cases[] = {{false, true, false}, {true, true, true}, {true, false, false}};
    for (const auto& c : cases) {
        Rig rig;
        rig.filetype()->setFileType(0);
        rig.filetype()->setProgressive(c.progressive);
        rig.prefs->saveBool(c.exportExif, "exportEXIF");
        setBox(rig, 0, 1024, 768);
        vips::VImage out = written(rig.run(kBitmap, redSource(rig, 64, 64)));
        EXPECT_EQ(out.get_typeof("interlaced") != 0, c.interlaced) << c.exportExif << c.progressive;
    }
}

TEST(ScalingBackEnds, InterlacedPngAsSet) {
    for (bool on : {false, true}) {
        Rig rig;
        rig.filetype()->setFileType(1);
        rig.filetype()->setFileTypePNGOptions(on);
        setBox(rig, 0, 1024, 768);
        vips::VImage out = written(rig.run(kLanczos, redSource(rig, 32, 32)));
        EXPECT_EQ(out.get_typeof("interlaced") != 0, on);
    }
}

}  // namespace
}  // namespace bv
