#include "core/settings/HKWatermark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/render/TextLayout.h"
#include "core/settings/SettingsRegistry.h"
#include "tests/core/settings/SettingsTestSupport.h"

namespace bv {
namespace {

using test::appContext;

struct PlacementCase {
    const char* name;
    std::int32_t location;
    float marge;
    NSSize text;
    NSRect expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, OnAnImageOf800By600) {
    const auto& c = GetParam();
    HKWatermark watermark(appContext());
    watermark.options()->setLocation(c.location);
    watermark.options()->setMarge(c.marge);
    EXPECT_EQ(watermark.getLoctationOfWatermark({800, 600}, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(PlacementCase{"TopLeft", 0, 0.125f, {200, 40}, {100, 485, 200, 40}},
                      PlacementCase{"TopCentre", 1, 0.125f, {200, 40}, {300, 485, 200, 40}},
                      PlacementCase{"TopRight", 2, 0.125f, {200, 40}, {500, 485, 200, 40}},
                      PlacementCase{"Centre", 4, 0.125f, {200, 40}, {300, 280, 200, 40}},
                      PlacementCase{"MiddleRight", 5, 0.125f, {200, 40}, {500, 280, 200, 40}},
                      PlacementCase{"BottomLeft", 6, 0.125f, {200, 40}, {100, 75, 200, 40}},
                      PlacementCase{"BottomRight", 8, 0.125f, {200, 40}, {500, 75, 200, 40}},
                      PlacementCase{"UnknownCodeAtOrigin", 9, 0.125f, {200, 40}, {0, 0, 200, 40}},
                      PlacementCase{"NegativeCodeAtOrigin", -1, 0.125f, {200, 40}, {0, 0, 200, 40}},
                      PlacementCase{"NoMargeFlushRight", 2, 0.0f, {200, 40}, {600, 560, 200, 40}},
                      PlacementCase{
                          "WideTextCentredGoesNegative", 7, 0.125f, {1000, 40}, {-100, 75, 1000, 40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HKWatermark, PlacementUsesTheTextsNaturalSize) {
    HKWatermark watermark(appContext());
    watermark.options()->setLocation(4);
    const NSSize text = naturalSizeOfAttributedString(watermark.options()->atrStr());
    ASSERT_GT(text.width, 0);
    const NSRect r = watermark.getLoctationOfWatermark({800, 600});
    EXPECT_EQ(r, (NSRect{(800 - text.width) * 0.5, (600 - text.height) * 0.5, text.width, text.height}));
}

TEST(HKWatermarkOptions, FirstUseStoresDefaultTextAndColour) {
    auto ctx = appContext();
    HKWatermarkOptions o(ctx);
    EXPECT_EQ(o.atrStr(), AttributedString::plain("MyWatermark"));
    EXPECT_EQ(o.backgroundColor(), Color::white());
    EXPECT_EQ(o.location(), 1);
    EXPECT_EQ(o.marge(), 0.05f);
    EXPECT_FALSE(o.drawWatermark());
    auto stored = ctx.prefs->objectForKey("WatermarkAtrStr");
    ASSERT_TRUE(stored && stored->isData());
    EXPECT_EQ(*unarchiveAttributedString(stored->data()), AttributedString::plain("MyWatermark"));
    EXPECT_TRUE(ctx.prefs->contains("WatermarkBackgroundColor"));
}

AttributedString styledText() {
    AttributedString s = AttributedString::plain("© Zoë");
    TextAttributes a;
    a.font = Font{"Helvetica-Bold", 24.0, 16};
    a.foreground = Color::rgb(1, 0, 0);
    s.runs.push_back({utf16Length(s.text), a});
    return s;
}

std::shared_ptr<HKWatermarkOptions> decode(const archive::CodablePtr& root, const SettingsContext& ctx) {
    auto data = archive::KeyedArchiver::archivedDataWithRootObject(archive::Object(root));
    auto decoded = archive::KeyedUnarchiver::unarchiveObjectWithData(data, settingsRegistry(ctx));
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error());
    return decoded.ok() ? decoded->as<HKWatermarkOptions>() : nullptr;
}

TEST(HKWatermarkOptions, DecodingAssignsTheFourScalarsWithoutStoringThem) {
    auto source =
        HKWatermarkOptions::withValues(appContext(), styledText(), 4, 0.2f, Color::rgb(0, 0, 1), true, true);
    auto ctx = appContext();
    ctx.prefs->saveInt(7, "WatermarkLocation");
    ctx.prefs->saveFloat(0.3f, "WatermarkMarge");

    auto o = decode(source, ctx);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->location(), 4);
    EXPECT_EQ(o->marge(), 0.2f);
    EXPECT_TRUE(o->drawWatermark());
    EXPECT_TRUE(o->drawBackground());
    EXPECT_EQ(o->atrStr(), styledText());
    EXPECT_EQ(o->backgroundColor(), Color::rgb(0, 0, 1));

    const auto& p = *ctx.prefs;
    EXPECT_EQ(p.intForKey("WatermarkLocation"), 7);
    EXPECT_EQ(p.floatForKey("WatermarkMarge"), 0.3f);
    EXPECT_FALSE(p.contains("WatermarkDrawWatermark"));
    EXPECT_FALSE(p.contains("WatermarkDrawBackground"));
    EXPECT_EQ(*unarchiveAttributedString(p.objectForKey("WatermarkAtrStr")->data()), styledText());
    EXPECT_EQ(*unarchiveColor(p.objectForKey("WatermarkBackgroundColor")->data()), Color::rgb(0, 0, 1));
}

class LocationOnly : public archive::Codable {
public:
    std::string className() const override { return "HKWatermarkOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override { coder.encodeInt32("location", 8); }
};

TEST(HKWatermarkOptions, ArchiveWithoutTextGivesTheDefaultText) {
    auto o = decode(std::make_shared<LocationOnly>(), appContext());
    ASSERT_TRUE(o);
    EXPECT_EQ(o->atrStr(), AttributedString::plain("MyWatermark"));
    EXPECT_EQ(o->backgroundColor(), Color::white());
    EXPECT_EQ(o->location(), 8);
}

class BrokenNestedColour : public archive::Codable {
public:
    std::string className() const override { return "HKWatermarkOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override {
        coder.encodeObject("backgroundColor", archive::Object(plist::Data{'n', 'o', 'p', 'e'}));
    }
};

TEST(HKWatermarkOptions, NestedDataThatIsNoColourFailsTheDecode) {
    auto data = archive::KeyedArchiver::archivedDataWithRootObject(
        archive::Object(std::make_shared<BrokenNestedColour>()));
    auto decoded = archive::KeyedUnarchiver::unarchiveObjectWithData(data, settingsRegistry(appContext()));
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().find("backgroundColor"), std::string::npos) << decoded.error();
}

TEST(HKWatermarkOptions, CopyRewritesAllSixPreferences) {
    auto ctx = appContext();
    auto source =
        HKWatermarkOptions::withValues(ctx, styledText(), 3, 0.1f, Color::rgb(0, 1, 0), true, false);
    ctx.prefs->saveInt(0, "WatermarkLocation");
    ctx.prefs->saveBool(false, "WatermarkDrawBackground");
    ctx.prefs->saveObject(plist::Value(archiveAttributedString(AttributedString::plain("other"))),
                          "WatermarkAtrStr");

    auto copy = source->copy();
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->atrStr(), styledText());
    EXPECT_EQ(ctx.prefs->intForKey("WatermarkLocation"), 3);
    EXPECT_TRUE(ctx.prefs->boolForKey("WatermarkDrawBackground"));
    EXPECT_EQ(*unarchiveAttributedString(ctx.prefs->objectForKey("WatermarkAtrStr")->data()), styledText());
}

TEST(HKWatermarkOptions, DrawWatermarkIsAnnouncedAroundTheStore) {
    auto ctx = appContext();
    HKWatermarkOptions o(ctx);
    std::vector<std::pair<ChangePhase, bool>> seen;
    o.addObserver([&](const std::string& key, ChangePhase phase) {
        if (key == "drawWatermark") seen.emplace_back(phase, o.drawWatermark());
    });
    o.setDrawWatermark(true);
    EXPECT_EQ(seen, (std::vector<std::pair<ChangePhase, bool>>{{ChangePhase::Will, false},
                                                               {ChangePhase::Did, true}}));
    EXPECT_TRUE(ctx.prefs->boolForKey("WatermarkDrawWatermark"));
}

}  // namespace
}  // namespace bv
