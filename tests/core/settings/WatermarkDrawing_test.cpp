// The watermark group's options and placement reach the renderer.
#include "core/settings/WatermarkDrawing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/render/TextLayout.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/HKWatermark.h"
#include "tests/core/settings/SettingsTestSupport.h"

namespace bv {
namespace {

using test::appContext;

AttributedString red(const std::string& text, double size) {
    TextAttributes a;
    a.font = Font{"Helvetica", size};
    a.foreground = Color::rgb(1, 0, 0);
    return {text, {{utf16Length(text), a}}};
}

// Position 6 is the lower-left corner, a quarter of the surface in from each
// edge; the box reaches 5 units beyond the text.
TEST(WatermarkDrawing, DrawsTheBoxWhereTheGroupPlacesTheText) {
    startVips();
    HKWatermark watermark(appContext());
    auto options = watermark.options();
    options->setAtrStr(red("Hi", 20));
    options->setLocation(6);
    options->setMarge(0.25f);
    options->setDrawBackground(true);
    options->setBackgroundColor(Color::rgb(0, 0, 1));
    EXPECT_FALSE(drawWatermark(watermark, {200, 100}, {200, 100}).has_value());  // off

    options->setDrawWatermark(true);
    auto o = drawWatermark(watermark, {200, 100}, {200, 100});
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->left, 45);
    EXPECT_EQ(o->top + o->image.height(), 80);
    EXPECT_EQ(o->image.getpoint(0, o->image.height() - 1), (std::vector<double>{0, 0, 255, 255}));
}

// The pre-rendered image has the text's natural size; for position
// 4 the text fills it, and with the box on the whole image is box-coloured.
TEST(WatermarkDrawing, GenerateWatermarkMakesAnImageOfTheNaturalSize) {
    startVips();
    HKWatermark watermark(appContext());
    auto options = watermark.options();
    options->setAtrStr(red("Brevato", 24));
    options->setLocation(4);
    EXPECT_FALSE(generateWatermark(watermark).has_value());  // off

    options->setDrawWatermark(true);
    options->setDrawBackground(true);
    options->setBackgroundColor(Color::rgb(0, 1, 0));
    auto image = generateWatermark(watermark);
    ASSERT_TRUE(image.has_value());
    NSSize n = naturalSizeOfAttributedString(options->atrStr());
    EXPECT_EQ(image->width(), int(std::lround(n.width)));
    EXPECT_EQ(image->height(), int(std::lround(n.height)));
    EXPECT_EQ(image->getpoint(0, 0), (std::vector<double>{0, 255, 0, 255}));
    EXPECT_EQ(image->getpoint(image->width() - 1, image->height() - 1),
              (std::vector<double>{0, 255, 0, 255}));
}

}  // namespace
}  // namespace bv
