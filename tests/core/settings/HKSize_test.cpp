/*
 * Checks the size group's arithmetic and how its options are stored. Target sizes are computed
 * partly in single precision, and the expected numbers include that rounding, so rewriting a step
 * in doubles changes results. Lengths are turned into pixels through two separate settings: the
 * application-wide display unit, read from the preferences, and the group's own resolution. Each
 * options object works on the context it was made with, which is how the tests carry values from
 * one object to the next or keep them apart. The droplet flavour works in pixels and has no
 * resolution preferences.
 */
#include "core/settings/HKSize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/settings/HKPPIOptions.h"
#include "core/settings/SettingsRegistry.h"
#include "tests/core/settings/SettingsTestSupport.h"

namespace bv {
namespace {

using test::contextFor;

// The limits are the same in all cases, 640 by 480, and are set in the test body.
struct TargetCase {
    const char* name;
    Flavour flavour;
    // Methods 0 and 4 fit the image within the limits, 4 turning them for a portrait image; 1 and
    // 3 return the limits themselves.
    std::int32_t method;
    bool constrainWidth, constrainHeight, constrainPercent;
    float percent;  // 0 to 100
    NSSize source;
    NSSize expected;
};

class TargetSize : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetSize, FollowsTheSinglePrecisionSteps) {
    const auto& c = GetParam();
    HKSize size(contextFor(c.flavour));
    auto o = size.options();
    o->setWidth(640);
    o->setHeight(480);
    o->setConstrainToWidth(c.constrainWidth);
    o->setConstrainToHeight(c.constrainHeight);
    o->setConstrainToPercent(c.constrainPercent);
    o->setPercent(c.percent);
    o->setExportMethod(c.method);
    // Exact comparisons: the single-precision steps are part of the result.
    EXPECT_EQ(size.calculateNewSizeForSize(c.source), c.expected);
}

const Flavour App = Flavour::Application;
const Flavour Drop = Flavour::Droplet;

// 800 by 600 has the ratio 4/3, which as a float is 1.33333337. Limiting the width to 640 gives a
// height of 640 / 1.33333337 = 479.9999857, just under 480, so the height limit stays quiet. A
// portrait image of 600 by 800 has the exact ratio 0.75: method 0 limits the height and gives 360
// by 480, while method 4 swaps the limits and gives 480 by 640. A limit applies only when it is
// exceeded, so a width of 640 passes. Methods 1 and 3 also enlarge.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetSize,
    ::testing::Values(
        // The ratio is rounded to float, so the height step does not fire afterwards.
        TargetCase{"NormalLandscapeKeepsFloatRatio",
                   App,
                   0,
                   true,
                   true,
                   false,
                   75,
                   {800, 600},
                   {640, 479.99998569488565}},
        // The droplet keeps sizes in floats, which rounds that height to 480.
        TargetCase{"DropletNormalLandscapeIsFloat", Drop, 0, true, true, false, 75, {800, 600}, {640, 480}},
        TargetCase{"NormalPortraitOnlyHeightStep", App, 0, true, true, false, 75, {600, 800}, {360, 480}},
        TargetCase{"MixedPortraitTurnsLimits", App, 4, true, true, false, 75, {600, 800}, {480, 640}},
        TargetCase{
            "MixedLandscapeIsNormal", App, 4, true, true, false, 75, {800, 600}, {640, 479.99998569488565}},
        TargetCase{"MixedIgnoresPercent", App, 4, false, false, true, 50, {800, 600}, {800, 600}},
        TargetCase{"MixedSquareHeightLimitsWidth", App, 4, true, true, false, 75, {1000, 1000}, {480, 480}},
        TargetCase{"PercentOnlyHalves", App, 0, false, false, true, 50, {800, 600}, {400, 300}},
        TargetCase{"LimitEqualToWidthDoesNotFire", App, 0, true, false, false, 75, {640, 2000}, {640, 2000}},
        TargetCase{"SmallerImageKeepsItsSize", App, 0, true, true, false, 75, {320, 200}, {320, 200}},
        TargetCase{"StretchIsTheTarget", App, 1, true, true, false, 75, {800, 600}, {640, 480}},
        TargetCase{"CropIsTheTarget", App, 3, false, false, false, 75, {100, 60}, {640, 480}},
        TargetCase{"UnknownMethodGivesFiveByFive", App, 7, true, true, false, 75, {800, 600}, {5, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// The width limit comes first and takes 800 by 600 to 620 by 465, which fits the first box. In the
// second box 465 is still above 460, so the height limit follows and the width becomes 460 times
// the float ratio 1.33333337, or 613.33335 instead of 613.33333.
TEST(HKSizeGeometry, FitIntoBoxTakesTwoFloatSteps) {
    HKSize size(contextFor(Flavour::Application));
    EXPECT_EQ(size.calculateNewSizeFor({800, 600}, {620, 465}), (NSSize{620, 465}));
    EXPECT_EQ(size.calculateNewSizeFor({800, 600}, {620, 460}), (NSSize{613.3333516120911, 460}));
    // Never enlarges.
    EXPECT_EQ(size.calculateNewSizeFor({100, 50}, {620, 460}), (NSSize{100, 50}));
}

// The target supplies proportions, not a size: for 500 by 500 the largest square within 800 by 600
// is 600 by 600.
TEST(HKSizeGeometry, CropRegionIsTheLargestWithTheTargetsProportions) {
    HKSize size(contextFor(Flavour::Application));
    size.options()->setWidth(500);
    size.options()->setHeight(500);
    EXPECT_EQ(size.getSpecialSizeForCrop({800, 600}), (NSSize{600, 600}));
}

// Comparisons with NaN are false, so the width limit does not apply and the NaN is handed on. The
// height of 600 lies below the default limit of 768 and stays as it is.
TEST(HKSizeGeometry, NotANumberNeverTriggersALimit) {
    HKSize size(contextFor(Flavour::Application));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NSSize r = size.calculateNewSizeForSize({nan, 600}, 0);
    EXPECT_TRUE(std::isnan(r.width));
    EXPECT_EQ(r.height, 600);
}

// Input and expected pixels for one combination of units. displayUnit says what width and marge
// are measured in (0 pixels, 1 inches, 2 centimetres); unit says whether pixels counts per inch
// (0) or per centimetre (1).
struct UnitCase {
    const char* name;
    Flavour flavour;
    std::int32_t displayUnit;   // the application-wide "unit"
    std::int32_t pixels, unit;  // the group's resolution
    float width;
    std::int32_t marge;
    float ppi, pixelsWidth;
    // A whole number, unlike the width: the fraction is cut off.
    std::int32_t pixelsMarge;
};

class Units : public ::testing::TestWithParam<UnitCase> {};

TEST_P(Units, ConvertThroughTheResolution) {
    const auto& c = GetParam();
    auto ctx = contextFor(c.flavour);
    // The display unit belongs to the context's preferences and not to the options, so it has no
    // setter here.
    ctx.prefs->saveInt(c.displayUnit, "unit");
    HKSizeOptions o(ctx);
    o.setPixels(c.pixels);
    o.setUnit(c.unit);
    o.setWidth(c.width);
    o.setBoxMarge(c.marge);
    EXPECT_EQ(o.ppi(), c.ppi);
    EXPECT_EQ(o.pixelsWidth(), c.pixelsWidth);
    EXPECT_EQ(o.pixelsMarge(), c.pixelsMarge);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Units,
    ::testing::Values(UnitCase{"Pixels", Flavour::Application, 0, 300, 0, 640, 10, 300, 640, 10},
                      UnitCase{"Inches", Flavour::Application, 1, 300, 0, 4, 1, 300, 1200, 300},
                      UnitCase{"Centimetres", Flavour::Application, 2, 72, 0, 10, 1, 72, 283.46457f, 28},
                      UnitCase{"PerCentimetre", Flavour::Application, 0, 28, 1, 10, 10, 71.12f, 10, 10},
                      UnitCase{"UnknownUnitIs72", Flavour::Application, 1, 300, 5, 2, 1, 72, 144, 72},
                      // A margin from a settings file too large for an int in pixels.
                      UnitCase{"HugeMargeIsHeldAtTheEnd", Flavour::Application, 1, 300, 0, 4, 2000000000, 300,
                               1200, 2147483647},
                      // The droplet knows only pixels, whatever unit the application shows.
                      UnitCase{"DropletIgnoresUnits", Flavour::Droplet, 1, 300, 1, 4, 3, 72, 4, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The stand-alone resolution pair: the size group's rule in whole pixels, its
// preferences and its archive keys.
TEST(HKPPIOptions, WholePixelsPerInchOnTheSizeGroupsKeys) {
    auto ctx = contextFor(Flavour::Application);
    HKPPIOptions o(ctx);
    EXPECT_EQ(o.ppi(), 72);
    EXPECT_EQ(ctx.prefs->intForKey("Pixels"), 72);
    EXPECT_TRUE(ctx.prefs->contains("Unit"));
    struct Case {
        std::int32_t pixels, unit, ppi;
    };
    // 28 per centimetre is 71.12 per inch, cut to 71 here while the size group keeps the fraction.
    // An unknown unit gives 72. Two thousand million per centimetre would be about 5080 million
    // per inch, so the result stops at the largest int.
    const Case cases[] = {
        {300, 0, 300}, {28, 1, 71}, {300, 5, 72}, {2000000000, 1, std::numeric_limits<std::int32_t>::max()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pixels) + " per unit " + std::to_string(c.unit));
        o.setPixels(c.pixels);
        o.setUnit(c.unit);
        EXPECT_EQ(o.ppi(), c.ppi);
        // The preference keeps the number as entered; the limit applies to the computed resolution
        // alone.
        EXPECT_EQ(ctx.prefs->intForKey("Pixels"), c.pixels);
        EXPECT_EQ(ctx.prefs->intForKey("Unit"), c.unit);
    }
    auto source = std::make_shared<HKPPIOptions>(contextFor(Flavour::Application));
    source->setPixels(28);
    source->setUnit(1);
    // A second context, so that the values found in it at the end came through the archive and not
    // from the source's setters.
    auto other = contextFor(Flavour::Application);
    auto decoded = archive::KeyedUnarchiver::unarchiveObjectWithData(
        archive::KeyedArchiver::archivedDataWithRootObject(archive::Object(source)), settingsRegistry(other));
    ASSERT_TRUE(decoded) << decoded.error();
    auto back = decoded->as<HKPPIOptions>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ppi(), 71);
    EXPECT_EQ(other.prefs->intForKey("Pixels"), 28);
    EXPECT_EQ(other.prefs->intForKey("Unit"), 1);
}

TEST(HKSizeOptions, DisplayUnitIsReadOnEveryCall) {
    auto ctx = contextFor(Flavour::Application);
    HKSizeOptions o(ctx);
    o.setWidth(4);
    o.setPixels(300);
    EXPECT_EQ(o.pixelsWidth(), 4);
    // Changed behind the object's back: 4 pixels turn into 4 inches at 300, or 1200. Caching the
    // unit in the object would break this.
    ctx.prefs->saveInt(1, "unit");
    EXPECT_EQ(o.pixelsWidth(), 1200);
}

TEST(HKSizeOptions, NewObjectRegistersTheDefaults) {
    auto ctx = contextFor(Flavour::Application);
    HKSizeOptions o(ctx);
    const auto& p = *ctx.prefs;
    EXPECT_TRUE(p.boolForKey("ConstrainWidth"));
    EXPECT_TRUE(p.boolForKey("ConstrainHeight"));
    EXPECT_FALSE(p.boolForKey("ConstrainPercent"));
    EXPECT_EQ(p.floatForKey("Width"), 1024.0f);
    EXPECT_EQ(p.floatForKey("Height"), 768.0f);
    // The percentage is stored as a fraction, but percent() below reports it on the scale of 0 to
    // 100.
    EXPECT_EQ(p.floatForKey("Percent"), 0.75f);
    EXPECT_EQ(p.intForKey("BoxMarge"), 10);
    EXPECT_EQ(p.intForKey("Pixels"), 72);
    // For these keys presence is what is checked: a default of false or zero would not show by its
    // value whether it had been stored.
    for (const char* key :
         {"ConstrainPercent", "ExportMethod", "BoxHasBGColor", "ExportInBoxBGColor", "Unit"})
        EXPECT_TRUE(p.contains(key)) << key;
    EXPECT_EQ(o.bgColor(), Color::white());
    EXPECT_EQ(o.percent(), 75.0f);
}

TEST(HKSizeOptions, StartsFromTheStoredValues) {
    auto ctx = contextFor(Flavour::Application);
    {
        HKSizeOptions first(ctx);
        first.setWidth(333);
        first.setBgColor(Color::rgb(1, 0, 0));
        first.setPercent(75);
        EXPECT_EQ(ctx.prefs->floatForKey("Percent"), 0.75f);
    }
    HKSizeOptions second(ctx);
    EXPECT_EQ(second.width(), 333);
    EXPECT_EQ(second.bgColor(), Color::rgb(1, 0, 0));
}

// The setters may be called in the droplet without harm to the preferences: the resolution is not
// stored, while the width, a field both flavours have, is.
TEST(HKSizeOptions, DropletHasNoResolutionPreferences) {
    auto ctx = contextFor(Flavour::Droplet);
    HKSizeOptions o(ctx);
    o.setPixels(300);
    o.setUnit(1);
    EXPECT_FALSE(ctx.prefs->contains("Pixels"));
    EXPECT_FALSE(ctx.prefs->contains("Unit"));
    EXPECT_TRUE(ctx.prefs->contains("Width"));
}

TEST(HKSizeOptions, ExportMethodIsAnnounced) {
    HKSizeOptions o(contextFor(Flavour::Application));
    std::vector<std::pair<std::string, ChangePhase>> seen;
    // Records all keys and both phases, so an extra or misplaced announcement would fail the count
    // or the order.
    o.addObserver([&](const std::string& key, ChangePhase phase) { seen.emplace_back(key, phase); });
    o.setExportMethod(2);
    o.setWidth(10);  // every setter announces its field
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("exportMethod"), ChangePhase::Will));
    EXPECT_EQ(seen[1], std::make_pair(std::string("exportMethod"), ChangePhase::Did));
    EXPECT_EQ(seen[2], std::make_pair(std::string("width"), ChangePhase::Will));
    EXPECT_EQ(seen[3], std::make_pair(std::string("width"), ChangePhase::Did));
}

// An archive of the class "HKSizeOptions" holding only the percentage.
class PercentOnly : public archive::Codable {
public:
    // Makes the registry build a real HKSizeOptions from this incomplete archive.
    std::string className() const override { return "HKSizeOptions"; }
    // The archive holds the fraction, so 0.5 has to come back as 50 percent.
    void encodeWithCoder(archive::Encoder& coder) const override { coder.encodeFloat("percent", 0.5f); }
};

// Sends an object through archive bytes and back. The registry is built for ctx, so the decoded
// object belongs to that context and writes its preferences there. On failure it records the error
// and returns null, because a fatal assertion cannot be used in a function that returns a value;
// callers have to check the pointer.
std::shared_ptr<HKSizeOptions> decode(const archive::CodablePtr& root, const SettingsContext& ctx) {
    auto data = archive::KeyedArchiver::archivedDataWithRootObject(archive::Object(root));
    auto decoded = archive::KeyedUnarchiver::unarchiveObjectWithData(data, settingsRegistry(ctx));
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error());
    return decoded.ok() ? decoded->as<HKSizeOptions>() : nullptr;
}

TEST(HKSizeOptions, DecodingSetsAndStoresEveryField) {
    // Changes values away from their defaults, for instance the width from 1024 to 1600, so that a
    // field skipped in decoding would be noticed. The height limit is left on.
    auto source = std::make_shared<HKSizeOptions>(contextFor(Flavour::Application));
    source->setConstrainToWidth(false);
    source->setConstrainToPercent(true);
    source->setWidth(1600);
    source->setHeight(1200.5f);
    source->setPercent(50);
    source->setExportMethod(3);
    source->setBoxHasBGColor(true);
    source->setBgColor(Color::rgb(0.25, 0.5, 0.75, 0.5));
    source->setBoxMarge(7);
    source->setPixels(300);
    source->setUnit(1);

    // Separate from the source's context, where the setters above have already stored these
    // values.
    auto ctx = contextFor(Flavour::Application);
    auto o = decode(source, ctx);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->constrainToWidth());
    // Not touched above: it must arrive as true from the archive, since a missing flag would
    // decode as false.
    EXPECT_TRUE(o->constrainToHeight());
    EXPECT_EQ(o->width(), 1600);
    EXPECT_EQ(o->height(), 1200.5f);
    EXPECT_EQ(o->percent(), 50);
    EXPECT_EQ(o->exportMethod(), 3);
    EXPECT_EQ(o->bgColor(), Color::rgb(0.25, 0.5, 0.75, 0.5));
    EXPECT_EQ(o->pixels(), 300);
    EXPECT_EQ(o->unit(), 1);

    const auto& p = *ctx.prefs;
    EXPECT_FALSE(p.boolForKey("ConstrainWidth"));
    EXPECT_TRUE(p.boolForKey("ConstrainPercent"));
    EXPECT_EQ(p.floatForKey("Width"), 1600);
    EXPECT_EQ(p.floatForKey("Percent"), 0.5f);
    EXPECT_EQ(p.intForKey("ExportMethod"), 3);
    EXPECT_TRUE(p.boolForKey("BoxHasBGColor"));
    EXPECT_EQ(p.intForKey("BoxMarge"), 7);
    EXPECT_EQ(p.intForKey("Pixels"), 300);
    EXPECT_EQ(p.intForKey("Unit"), 1);
    // A new object in that domain starts with the decoded colour.
    EXPECT_EQ(HKSizeOptions(ctx).bgColor(), Color::rgb(0.25, 0.5, 0.75, 0.5));
}

// Absent values become zero instead of the defaults of a new object: the width is 0 and not 1024,
// the resolution 0 and not 72. The colour is the exception.
TEST(HKSizeOptions, MissingKeysDecodeAsZero) {
    auto ctx = contextFor(Flavour::Application);
    auto o = decode(std::make_shared<PercentOnly>(), ctx);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->percent(), 50);
    EXPECT_FALSE(o->constrainToWidth());
    EXPECT_EQ(o->width(), 0);
    EXPECT_EQ(o->pixels(), 0);
    EXPECT_FALSE(ctx.prefs->boolForKey("ConstrainWidth"));
    // The false has really been written, so the next new object in this context starts with the
    // limit off.
    EXPECT_TRUE(ctx.prefs->contains("ConstrainWidth"));
    // No colour in the archive: the box stays white rather than colourless.
    EXPECT_EQ(o->bgColor(), Color::white());
}

TEST(HKSizeOptions, DropletNeitherArchivesNorDecodesTheResolution) {
    // An application object, so the archive does contain the resolution and the droplet has to
    // pass over it.
    auto source = std::make_shared<HKSizeOptions>(contextFor(Flavour::Application));
    source->setPixels(300);
    auto ctx = contextFor(Flavour::Droplet);
    auto o = decode(source, ctx);
    ASSERT_TRUE(o);
    // The fixed 72 of the droplet, not the 300 from the archive.
    EXPECT_EQ(o->ppi(), 72);
    EXPECT_FALSE(ctx.prefs->contains("Pixels"));
    EXPECT_FALSE(ctx.prefs->contains("Unit"));

    // Second direction: the droplet's object is archived in turn. The tree is the archive before
    // it is turned into bytes, so its keys can be searched directly.
    auto tree = archive::KeyedArchiver::archiveTree(archive::Object(archive::CodablePtr(o)));
    bool hasPixels = false;
    // Looks through every object of the archive, so the key would be found wherever it was placed.
    for (const auto& obj : tree.dict().find("$objects")->array())
        if (obj.isDict() && obj.dict().contains("Pixels")) hasPixels = true;
    EXPECT_FALSE(hasPixels);
}

}  // namespace
}  // namespace bv
