// Decoding fewer pixels when the output needs fewer: a JPEG or WebP decoder
// reduces, the geometry still comes from the source's own size, and the
// result stays close to resampling the full decode with Lanczos.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/export/ShrinkOnLoad.h"
#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKSizeOptions.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

constexpr int kBitmap = 0, kLanczos = 1;

// What the decoder hands over for a given reduction: sizes stay the source's,
// the decoded image is the decoder's rounding of the reduced size, and the
// whole source lies inside it, the part pixel at the stored image's end (the
// top left once turned by orientation 3).
TEST(ShrinkOnLoad, TheDecoderReducesLeavingAFactorOfTwo) {
    startVips();
    fs::path dir = test::tempDir("shrink");
    vips::VImage grey = solid(3001, 2001, {90, 120, 150});
    save(grey, dir / "odd.jpg");
    save(grey, dir / "odd.webp");
    save(grey, dir / "odd.png");
    grey.set("orientation", 3);
    save(grey, dir / "turned.jpg", vips::VImage::option()->set("strip", false));
    struct Case {
        const char* file;
        double reduction;
        int decodedW, decodedH;
        double scale;  // decoded pixels per source pixel; 0: as the decoded size says
    } cases[] = {
        {"odd.jpg", 0.3, 3001, 2001, 1},     // 1/2 would leave less than two
        {"odd.jpg", 0.25, 1501, 1001, 0.5},  // the last pixel half outside
        {"odd.jpg", 0.1, 751, 501, 0.25},    // 1/8 would leave 1.25
        {"odd.jpg", 0.01, 376, 251, 0.125},  // never beyond 1/8
        {"odd.jpg", 1.5, 3001, 2001, 1},     // enlarging
        {"odd.jpg", std::nan(""), 3001, 2001, 1},
        {"turned.jpg", 0.25, 1501, 1001, 0.5},
        {"odd.webp", 0.1, 600, 400, 0},  // scaled to twice the output
        {"odd.webp", 0.3, 3001, 2001, 1},
        {"odd.png", 0.01, 3001, 2001, 1},  // no decoder reduction for PNG
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.reduction));
        auto source = loadSource((dir / c.file).string());
        ASSERT_TRUE(source.ok()) << source.error();
        shrinkOnLoad(*source, c.reduction);
        EXPECT_EQ(source->width, 3001);
        EXPECT_EQ(source->height, 2001);
        const int dw = source->image.width(), dh = source->image.height();
        EXPECT_NEAR(dw, c.decodedW, 1);
        EXPECT_NEAR(dh, c.decodedH, 1);
        EXPECT_DOUBLE_EQ(source->scaleX, c.scale > 0 ? c.scale : dw / 3001.0);
        EXPECT_DOUBLE_EQ(source->scaleY, c.scale > 0 ? c.scale : dh / 2001.0);
        vips::VImage decoded = source->image.copy_memory();  // the source streams
        EXPECT_TRUE(near(pixel(decoded, 0, 0), {90, 120, 150}, 6));
        EXPECT_TRUE(near(pixel(decoded, dw - 1, dh - 1), {90, 120, 150}, 6));
        // Rectangles are y up: the stored image's end is at the right and
        // the bottom, y = 0.
        NSRect all = decodedRect(*source, {0, 0, 3001, 2001});
        const bool turned = c.file == std::string("turned.jpg");
        EXPECT_NEAR(all.x, turned ? dw - all.width : 0.0, 1e-9);
        EXPECT_NEAR(all.y, turned ? 0.0 : dh - all.height, 1e-9);
        EXPECT_GT(all.width, dw - 1);
        EXPECT_LE(all.width, dw + 1e-9);
        EXPECT_GT(all.height, dh - 1);
        EXPECT_LE(all.height, dh + 1e-9);
    }
}

// Orientation 6 stores the upright image turned: the decoder shrinks the
// stored pixels, the turn comes after, and the sizes stay upright.
TEST(ShrinkOnLoad, TurnsAfterShrinking) {
    startVips();
    fs::path dir = test::tempDir("shrink-turned");
    vips::VImage stored = bands({200, 200}, {{255, 0, 0}, {0, 0, 255}}, 200);
    stored.set("orientation", 6);
    save(stored, dir / "turned.jpg", vips::VImage::option()->set("strip", false));
    auto source = loadSource((dir / "turned.jpg").string());
    ASSERT_TRUE(source.ok()) << source.error();
    shrinkOnLoad(*source, 0.1);
    EXPECT_EQ(source->width, 200);
    EXPECT_EQ(source->height, 400);
    EXPECT_EQ(source->image.width(), 50);
    EXPECT_EQ(source->image.height(), 100);
    EXPECT_TRUE(near(pixel(source->image, 25, 10), kRed, 40));
    EXPECT_TRUE(near(pixel(source->image, 25, 90), kBlue, 40));
}

// A file that breaks off is found out while the reduced decode runs, as it is
// at full size: skipped, without an alert and without a file.
TEST(ShrinkOnLoad, ATruncatedJpegDecodedReducedIsSkipped) {
    for (int engine : {kBitmap, kLanczos}) {
        Rig rig;
        rig.size()->setWidth(100);
        rig.size()->setHeight(100);
        plist::Data full = test::readAll(
            save(vips::VImage::xyz(1601, 1201)[0].cast(VIPS_FORMAT_UCHAR), rig.dir / "full.jpg"));
        test::writeAll(rig.dir / "cut.jpg", std::string(full.begin(), full.begin() + full.size() / 2));
        ImageData data = rig.run(engine, rig.dir / "cut.jpg");
        EXPECT_EQ(data.outcome, ExportOutcome::Skipped) << engine;
        EXPECT_NE(data.message.find("cut.jpg"), std::string::npos) << data.message;
        EXPECT_TRUE(rig.owner.recorded().alerts.empty());
        EXPECT_TRUE(rig.outputs().empty());
    }
}

// Source rectangles reach the reduced image at the right place: the crop of
// the middle band, and the bands inside a box, on a JPEG decoded at 1/4.
TEST(ShrinkOnLoad, TheGeometryStaysThatOfTheSourcesOwnSize) {
    struct Sample {
        int x, y;
        Rgba colour;
    };
    struct Case {
        const char* what;
        int engine, method;
        int outW, outH;
        std::vector<Sample> samples;
    } cases[] = {
        // Crop 250 x 250 of 4000 x 2000: the centred 2000 x 2000, the green band exactly.
        {"crop bitmap", kBitmap, 3, 250, 250, {{3, 3, kGreen}, {246, 246, kGreen}, {125, 125, kGreen}}},
        {"crop lanczos", kLanczos, 3, 250, 250, {{3, 3, kGreen}, {246, 246, kGreen}, {125, 125, kGreen}}},
        // Box 400 x 400, margin 0: the image 400 x 200 from row 100, bands 100, 200, 100 wide.
        {"box bitmap",
         kBitmap,
         2,
         400,
         400,
         {{50, 50, kClear},
          {50, 350, kClear},
          {95, 200, kRed},
          {105, 200, kGreen},
          {295, 200, kGreen},
          {305, 200, kBlue},
          {200, 104, kGreen},
          {200, 295, kGreen}}},
        // Normal into 400 x 400 is 400 x 200.
        {"normal lanczos",
         kLanczos,
         0,
         400,
         200,
         {{95, 100, kRed}, {105, 100, kGreen}, {295, 100, kGreen}, {305, 100, kBlue}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.filetype()->setFileType(1);
        rig.size()->setExportMethod(c.method);
        rig.size()->setWidth(c.method == 3 ? 250 : 400);
        rig.size()->setHeight(c.method == 3 ? 250 : 400);
        rig.size()->setBoxMarge(0);
        // Bands of 1000, 2000 and 1000 (arrayjoin's cells are all of one size).
        fs::path source = save(bands(std::vector<int>(4, 1000), {kRed, kGreen, kGreen, kBlue}, 2000),
                               rig.dir / "bands.jpg", vips::VImage::option()->set("Q", 95));
        ImageData data = rig.run(c.engine, source);
        ASSERT_EQ(data.outcome, ExportOutcome::Written) << data.message;
        EXPECT_EQ(data.originalSize, (NSSize{4000, 2000}));
        vips::VImage out = load(*data.newPath);
        EXPECT_EQ(out.width(), c.outW);
        EXPECT_EQ(out.height(), c.outH);
        for (const auto& s : c.samples)
            EXPECT_TRUE(near(pixel(out, s.x, s.y), s.colour, 24)) << "at " << s.x << ", " << s.y;
    }
}

// Something like a photograph: smooth noise for texture, gradients, and hard
// edges of solid shapes, stored as a good JPEG.
vips::VImage photoLike(int w, int h) {
    auto opts = [] { return vips::VImage::option(); };
    std::vector<vips::VImage> channels;
    for (int band = 0; band < 3; ++band) {
        vips::VImage texture = vips::VImage::gaussnoise(
                                   w, h, opts()->set("sigma", 60.0)->set("mean", 0.0)->set("seed", band + 1))
                                   .gaussblur(1.2);
        vips::VImage xy = vips::VImage::xyz(w, h);
        vips::VImage gradient = xy[0] * (120.0 / w) + xy[1] * (80.0 / h) + 30.0 * band;
        channels.push_back(gradient + texture);
    }
    vips::VImage image = channels[0].bandjoin(channels[1]).bandjoin(channels[2]);
    // Hard-edged shapes at positions that are not multiples of any shrink.
    vips::VImage xy = vips::VImage::xyz(w, h);
    vips::VImage inRect =
        (xy[0] > w * 0.213) & (xy[0] < w * 0.571) & (xy[1] > h * 0.137) & (xy[1] < h * 0.409);
    image = inRect.ifthenelse(std::vector<double>{235, 40, 30}, image);
    vips::VImage bar = (xy[0] > w * 0.77) & (xy[0] < w * 0.79);
    image = bar.ifthenelse(std::vector<double>{10, 10, 10}, image);
    return srgb(image);  // the cast clips to 0 to 255
}

double psnr(const vips::VImage& a, const vips::VImage& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    auto colour = [&](const vips::VImage& im) {
        return im.extract_area(0, 0, w, h)
            .extract_band(0, vips::VImage::option()->set("n", 3))
            .cast(VIPS_FORMAT_FLOAT);
    };
    vips::VImage d = colour(a) - colour(b);
    double mse = (d * d).avg();
    return mse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The decoder's reduction costs no visible quality: against the full decode
// resampled with Lanczos-3 in one step, 40 dB or better. Odd sizes, so that the
// decoder rounds, and turned sources, so that the rounding ends up on every side.
TEST(ShrinkOnLoad, QualityStaysAbove40DecibelsAgainstAFullDecode) {
    struct Case {
        const char* file;
        int sw, sh;  // as stored
        int orientation;
        float box;  // the square the source is fitted into
    } cases[] = {
        {"photo.jpg", 2401, 1601, 1, 400},  // 1/6: decoded at 1/2
        {"photo.jpg", 2401, 1601, 6, 400},
        {"photo.jpg", 4099, 2051, 3, 256},   // 1/16: decoded at 1/8
        {"photo.webp", 2401, 1601, 1, 400},  // decoded at 1/3
    };
    std::map<std::pair<int, int>, vips::VImage> photos;  // made once per size
    for (const auto& c : cases) {
        Rig maker;
        auto made = photos.find({c.sw, c.sh});
        if (made == photos.end())
            made = photos.emplace(std::pair{c.sw, c.sh}, photoLike(c.sw, c.sh).copy_memory()).first;
        vips::VImage photo = made->second.copy();
        photo.set("orientation", c.orientation);
        fs::path source =
            save(photo, maker.dir / c.file, vips::VImage::option()->set("Q", 95)->set("strip", false));
        for (int engine : {kBitmap, kLanczos}) {
            SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.sw) + " x " + std::to_string(c.sh) +
                         " orientation " + std::to_string(c.orientation) + " engine " +
                         std::to_string(engine));
            Rig rig;
            rig.filetype()->setFileType(1);
            rig.size()->setExportMethod(0);
            rig.size()->setWidth(c.box);
            rig.size()->setHeight(c.box);
            ImageData data = rig.run(engine, source);
            ASSERT_EQ(data.outcome, ExportOutcome::Written) << data.message;
            vips::VImage out = load(*data.newPath);
            auto full = loadSource(source.string());
            ASSERT_TRUE(full.ok()) << full.error();
            vips::VImage reference = full->image.resize(
                double(out.width()) / full->width, vips::VImage::option()
                                                       ->set("vscale", double(out.height()) / full->height)
                                                       ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                                       ->set("gap", 0.0));
            EXPECT_GE(psnr(out, reference.rint().cast(VIPS_FORMAT_UCHAR)), 40.0);
        }
    }
}

}  // namespace
}  // namespace bv
