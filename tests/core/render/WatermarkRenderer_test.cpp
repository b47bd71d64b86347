// Drawing the watermark: the box with its 5-unit border, the text's colours,
// clipping to the surface, antialiasing off, and the pre-rendered image.
#include "core/render/WatermarkRenderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/render/TextLayout.h"
#include "core/render/VipsRuntime.h"

namespace bv {
namespace {

std::vector<double> at(const WatermarkOverlay& o, int x, int y) {
    return const_cast<vips::VImage&>(o.image).getpoint(x - o.left, y - o.top);
}

AttributedString red(const std::string& text, double size) {
    TextAttributes a;
    a.font = Font{"Helvetica", size};
    a.foreground = Color::rgb(1, 0, 0);
    return {text, {{utf16Length(text), a}}};
}

// The box keeps the text's fractional geometry: the overlay spans every pixel
// the box touches, and a pixel the box's edge crosses is covered in
// proportion. The text's line height is whole for some fonts and not for
// others (Nimbus Sans 20 is 20 high, DejaVu Sans 20 is 23.28), so placing it
// at whole and at fractional points checks both kinds of edge with any font.
TEST(WatermarkRenderer, TheBoxReachesFiveUnitsBeyondTheText) {
    startVips();
    WatermarkStyle style{red("Hi", 20), true, Color::rgb(0, 0, 1), true};
    NSSize natural = naturalSizeOfAttributedString(style.text);
    struct Case {
        double x, y;
    } cases[] = {{20, 30}, {20.25, 30.4}, {7.5, 12.75}, {31.875, 29.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text at " << c.x << ", " << c.y);
        // On a 200 x 100 surface, y up: the box's edges in pixels, y down.
        const double left = c.x - 5, right = c.x + natural.width + 5;
        const double top = 100 - c.y - natural.height - 5, bottom = 100 - c.y + 5;
        auto o =
            drawWatermarkOverlay(style, {c.x, c.y, natural.width, natural.height}, {200, 100}, {200, 100});
        ASSERT_TRUE(o.has_value());
        EXPECT_EQ(o->left, int(std::floor(left)));
        EXPECT_EQ(o->top, int(std::floor(top)));
        EXPECT_EQ(o->left + o->image.width(), int(std::ceil(right)));
        EXPECT_EQ(o->top + o->image.height(), int(std::ceil(bottom)));

        // Inside the border: box colour, opaque. On the edges: the covered share.
        const int innerX = int(std::ceil(left)), innerY = int(std::ceil(top));
        EXPECT_EQ(at(*o, innerX, innerY), (std::vector<double>{0, 0, 255, 255}));
        const double coverTop = std::ceil(top) - top, coverLeft = std::ceil(left) - left;
        const double coverBottom = bottom - std::floor(bottom), coverRight = right - std::floor(right);
        if (coverTop > 0) {
            EXPECT_NEAR(at(*o, innerX, o->top)[3], 255 * coverTop, 20);
        }
        if (coverLeft > 0) {
            EXPECT_NEAR(at(*o, o->left, innerY)[3], 255 * coverLeft, 20);
        }
        if (coverBottom > 0) {
            EXPECT_NEAR(at(*o, innerX, o->top + o->image.height() - 1)[3], 255 * coverBottom, 20);
        }
        if (coverRight > 0) {
            EXPECT_NEAR(at(*o, o->left + o->image.width() - 1, innerY)[3], 255 * coverRight, 20);
        }

        // Somewhere in the text: red over blue.
        bool sawRed = false;
        for (int x = int(c.x); x < int(c.x + natural.width); ++x)
            for (int y = int(top + 5); y < int(bottom - 5); ++y) {
                auto p = at(*o, x, y);
                if (p[0] > 200 && p[2] < 60) sawRed = true;
            }
        EXPECT_TRUE(sawRed);
    }
}

TEST(WatermarkRenderer, DrawsOnlyWhatFallsOnTheSurface) {
    startVips();
    WatermarkStyle style{red("Clipped", 30), true, Color::white(), true};
    NSSize n = naturalSizeOfAttributedString(style.text);
    auto o =
        drawWatermarkOverlay(style, {-n.width / 2, -n.height / 2, n.width, n.height}, {50, 50}, {50, 50});
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->left, 0);
    EXPECT_LE(o->top + o->image.height(), 50);
    EXPECT_LE(o->image.width(), 50);
    EXPECT_FALSE(drawWatermarkOverlay(style, {500, 500, n.width, n.height}, {50, 50}, {50, 50}).has_value());
}

TEST(WatermarkRenderer, AntialiasOffLeavesNoPartlyCoveredPixels) {
    startVips();
    for (bool antialias : {true, false}) {
        WatermarkStyle style{red("Aliased?", 17.3), false, Color::white(), antialias};
        NSSize n = naturalSizeOfAttributedString(style.text);
        auto o = drawWatermarkOverlay(style, {3.4, 2.7, n.width, n.height}, {120, 40}, {120, 40});
        ASSERT_TRUE(o.has_value());
        vips::VImage alpha = o->image[3].copy_memory();
        const auto* p = static_cast<const unsigned char*>(alpha.data());
        int partial = 0;
        for (int i = 0; i < alpha.width() * alpha.height(); ++i) partial += p[i] > 0 && p[i] < 255;
        if (antialias)
            EXPECT_GT(partial, 0);
        else
            EXPECT_EQ(partial, 0);
    }
}

int coveredPixels(const WatermarkOverlay& o) {
    vips::VImage alpha = o.image[3].copy_memory();
    const auto* p = static_cast<const unsigned char*>(alpha.data());
    int n = 0;
    for (int i = 0; i < alpha.width() * alpha.height(); ++i) n += p[i] > 128;
    return n;
}

// Underline, strikethrough and a run's background each add their own marks.
TEST(WatermarkRenderer, RunAttributesReachThePixels) {
    startVips();
    auto draw = [](const TextAttributes& a) {
        AttributedString s{"mmmm", {{4, a}}};
        NSSize n = naturalSizeOfAttributedString(s);
        auto o = drawWatermarkOverlay({s, false, Color::white(), true}, {2, 2, n.width, n.height}, {100, 40},
                                      {100, 40});
        EXPECT_TRUE(o.has_value());
        return *o;
    };
    TextAttributes plain;
    plain.font = Font{"Helvetica", 20};
    const int base = coveredPixels(draw(plain));
    TextAttributes under = plain, struck = plain, boxed = plain;
    under.underline = 1;
    struck.strikethrough = 1;
    boxed.background = Color::rgb(0, 0, 1);
    EXPECT_GT(coveredPixels(draw(under)), base + 20);
    EXPECT_GT(coveredPixels(draw(struck)), base + 20);
    WatermarkOverlay b = draw(boxed);
    EXPECT_GT(coveredPixels(b), 3 * base);
    EXPECT_EQ(const_cast<vips::VImage&>(b.image).getpoint(b.image.width() / 2, 1),
              (std::vector<double>{0, 0, 255, 255}));
}

// The pre-rendered image is drawn into its own transparent background.
TEST(WatermarkRenderer, RenderWatermarkImageHasTheTextsNaturalSize) {
    startVips();
    WatermarkStyle style{red("Brevato", 24), false, Color::white(), true};
    NSSize n = naturalSizeOfAttributedString(style.text);
    vips::VImage image = renderWatermarkImage(style, {0, 0, n.width, n.height});
    EXPECT_EQ(image.width(), int(std::lround(n.width)));
    EXPECT_EQ(image.height(), int(std::lround(n.height)));
    EXPECT_EQ(image.bands(), 4);
    EXPECT_EQ(image.getpoint(0, 0)[3], 0);
}

}  // namespace
}  // namespace bv
