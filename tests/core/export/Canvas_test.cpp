// The drawing surface of the back ends: the pixel grid, fractional placement,
// the kernels and premultiplied resampling, checked on pixels.
#include "core/export/Canvas.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

TEST(PixelGrid, SizesThatAreNotWholeBecomeTheNearestWholePixelsAndAtLeastOne) {
    struct Case {
        NSSize size;
        PixelSize pixels;
    } cases[] = {
        {{640, 479.99998569488565}, {640, 480}},
        {{613.3333516120911, 460}, {613, 460}},
        {{980, 653.5}, {980, 654}},
        {{0.4, 2.49}, {1, 2}},
        {{std::nan(""), 1e12}, {1, INT_MAX}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixelGrid(c.size), c.pixels) << c.size.width << " x " << c.size.height;
        Canvas canvas(c.size);
        if (c.pixels.count() < 1e7) {
            EXPECT_EQ(canvas.image().width(), c.pixels.width);
            EXPECT_EQ(canvas.image().height(), c.pixels.height);
        }
    }
}

TEST(Canvas, StartsTransparentAndDrawsWithTheOriginAtTheLowerLeft) {
    startVips();
    Canvas canvas({40, 30});
    EXPECT_TRUE(near(pixel(canvas.image(), 20, 15), kClear, 0));
    // A 10 x 10 red square at (0, 0), y up: the bottom-left corner of the image.
    canvas.drawImage(solid(10, 10, {255, 0, 0}), {0, 0, 10, 10}, {0, 0, 10, 10}, Kernel::HighQuality);
    vips::VImage im = canvas.image();
    EXPECT_TRUE(near(pixel(im, 2, 27), kRed, 1));
    EXPECT_TRUE(near(pixel(im, 2, 2), kClear, 0));
    EXPECT_TRUE(near(pixel(im, 12, 27), kClear, 0));
}

// Top edge of the image at 4.33 pixels from the top, bottom edge at 14.33:
// rows 4 and 14 are partly covered, as their share of the pixel.
TEST(Canvas, FractionalPlacementIsHonouredNotRounded) {
    startVips();
    struct Case {
        Kernel kernel;
        double tolerance;
    } cases[] = {{Kernel::Linear, 3}, {Kernel::HighQuality, 30}};
    for (const auto& c : cases) {
        Canvas canvas({20, 20});
        canvas.drawImage(solid(10, 10, {255, 0, 0}), {0, 0, 10, 10}, {5, 20 - 4.33 - 10, 10, 10}, c.kernel);
        vips::VImage im = canvas.image();
        EXPECT_TRUE(near(pixel(im, 8, 3), kClear, 1));
        EXPECT_TRUE(near(pixel(im, 8, 4), {255, 0, 0, 0.67 * 255}, c.tolerance));
        EXPECT_TRUE(near(pixel(im, 8, 5), kRed, 2));
        EXPECT_TRUE(near(pixel(im, 8, 13), kRed, 2));
        EXPECT_TRUE(near(pixel(im, 8, 14), {255, 0, 0, 0.33 * 255}, c.tolerance));
        EXPECT_TRUE(near(pixel(im, 8, 15), kClear, 1));
        // A whole edge stays sharp.
        EXPECT_TRUE(near(pixel(im, 4, 8), kClear, 1));
        EXPECT_TRUE(near(pixel(im, 5, 8), kRed, 2));
    }
    // The nearest pixel snaps: row 4's centre lies inside the image.
    Canvas canvas({20, 20});
    canvas.drawImage(solid(10, 10, {255, 0, 0}), {0, 0, 10, 10}, {5, 20 - 4.33 - 10, 10, 10},
                     Kernel::Nearest);
    EXPECT_TRUE(near(pixel(canvas.image(), 8, 3), kClear, 0));
    EXPECT_TRUE(near(pixel(canvas.image(), 8, 4), kRed, 0));
}

// Without premultiplied alpha the transparent black half bleeds into the
// white edge and leaves a grey seam.
TEST(Canvas, TransparentEdgesLeaveNoDarkFringe) {
    startVips();
    vips::VImage source = bands({20, 20}, {{255, 255, 255, 255}, {0, 0, 0, 0}}, 10);
    for (Kernel k : {Kernel::Linear, Kernel::HighQuality}) {
        Canvas canvas({13, 5});  // shrinks by 3: pixel 6 straddles the edge
        canvas.drawImage(source, {0, 0, 40, 10}, {0, 0, 13, 5}, k);
        vips::VImage im = canvas.image();
        for (int x = 0; x < 13; ++x) {
            Rgba p = pixel(im, x, 2);
            if (p[3] > 8) {
                EXPECT_TRUE(near(p, {255, 255, 255}, 3)) << "column " << x;
            }
        }
        EXPECT_GT(pixel(im, 6, 2)[3], 40);
        EXPECT_LT(pixel(im, 6, 2)[3], 215);
    }
}

TEST(Canvas, KernelsFollowTheInterpolationPreference) {
    EXPECT_EQ(kernelFromPreference(1), Kernel::Nearest);
    EXPECT_EQ(kernelFromPreference(2), Kernel::Linear);
    for (int v : {0, 3, 7, -1}) EXPECT_EQ(kernelFromPreference(v), Kernel::HighQuality) << v;
}

// An upscale with the nearest pixel keeps hard steps; high quality blends them.
TEST(Canvas, NearestKeepsStepsWhereHighQualityBlends) {
    startVips();
    vips::VImage source = bands({1, 1}, {{0, 0, 0}, {255, 255, 255}}, 1);
    Canvas nearest({8, 4}), smooth({8, 4});
    nearest.drawImage(source, {0, 0, 2, 1}, {0, 0, 8, 4}, Kernel::Nearest);
    smooth.drawImage(source, {0, 0, 2, 1}, {0, 0, 8, 4}, Kernel::HighQuality);
    for (int x = 0; x < 8; ++x) {
        double v = pixel(nearest.image(), x, 1)[0];
        EXPECT_TRUE(v == 0 || v == 255) << x;
    }
    double middle = pixel(smooth.image(), 3, 1)[0];
    EXPECT_GT(middle, 10);
    EXPECT_LT(middle, 245);
}

// Source rectangles are y up as well: the lower half of the source is the
// part that ends up in the canvas.
TEST(Canvas, SourceRectanglesAreMeasuredFromTheLowerLeft) {
    startVips();
    vips::VImage source = solid(10, 10, {255, 0, 0}).insert(solid(10, 5, {0, 0, 255}), 0, 5);  // blue below
    Canvas canvas({10, 5});
    canvas.drawImage(source, {0, 0, 10, 5}, {0, 0, 10, 5}, Kernel::HighQuality);
    EXPECT_TRUE(near(pixel(canvas.image(), 5, 2), kBlue, 2));
}

TEST(Canvas, FillsAndOverlaysComposeSourceOver) {
    startVips();
    Canvas canvas({10, 10});
    canvas.fill(Color::rgb(0, 0, 1));
    WatermarkOverlay half{solid(4, 4, {255, 0, 0, 128}), 8, -2};  // reaches outside: clipped
    canvas.drawOverlay(half);
    vips::VImage im = canvas.image();
    EXPECT_TRUE(near(pixel(im, 9, 0), {128, 0, 127, 255}, 3));
    EXPECT_TRUE(near(pixel(im, 7, 0), kBlue, 0));
    EXPECT_TRUE(near(pixel(im, 9, 2), kBlue, 0));
}

// An opaque source over the whole canvas gives its colours without alpha too,
// the same as the canvas's, so that a JPEG need not flatten them; anything
// that may leave a pixel less than opaque gives none.
TEST(Canvas, KnowsWhenEveryPixelIsOpaque) {
    startVips();
    const vips::VImage photo = bands({10, 10}, {{255, 0, 0}, {0, 0, 255}}, 20);  // no alpha
    const vips::VImage withAlpha = solid(20, 20, {0, 255, 0, 200});
    struct Case {
        const char* name;
        std::function<void(Canvas&)> draw;
        bool opaque;
    } cases[] = {
        {"covered at the same size",
         [&](Canvas& c) {
             c.drawImage(photo, {0, 0, 20, 20}, {0, 0, 20, 20}, Kernel::HighQuality);
         },
         true},
        {"covered, reduced",
         [&](Canvas& c) {
             c.drawImage(photo, {0, 0, 20, 20}, {0, 0, 8, 8}, Kernel::HighQuality);
         },
         true},
        {"covered, cropped",
         [&](Canvas& c) {
             c.drawImage(photo, {3, 0, 12, 20}, {0, 0, 8, 8}, Kernel::Linear);
         },
         true},
        {"a box with a margin",
         [&](Canvas& c) {
             c.drawImage(photo, {0, 0, 20, 20}, {1, 1, 6, 6}, Kernel::HighQuality);
         },
         false},
        {"a source with alpha",
         [&](Canvas& c) {
             c.drawImage(withAlpha, {0, 0, 20, 20}, {0, 0, 8, 8}, Kernel::HighQuality);
         },
         false},
        {"a watermark over it",
         [&](Canvas& c) {
             c.drawImage(photo, {0, 0, 20, 20}, {0, 0, 8, 8}, Kernel::HighQuality);
             c.drawOverlay({solid(2, 2, {255, 255, 255, 128}), 1, 1});
         },
         false},
        {"a fill, then the photo over all of it",
         [&](Canvas& c) {
             c.fill(Color::rgb(1, 1, 1));
             c.drawImage(photo, {0, 0, 20, 20}, {0, 0, 8, 8}, Kernel::HighQuality);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas({8, 8});
        c.draw(canvas);
        auto opaque = canvas.opaqueImage();
        ASSERT_EQ(opaque.has_value(), c.opaque);
        if (!opaque) continue;
        vips::VImage all = canvas.image();
        ASSERT_EQ(all.bands(), 4);
        ASSERT_EQ(opaque->bands(), 3);
        EXPECT_EQ(all[3].min(), 255.0);
        EXPECT_EQ((all.extract_band(0, vips::VImage::option()->set("n", 3)) - *opaque).abs().max(), 0.0);
    }
}

}  // namespace
}  // namespace bv
