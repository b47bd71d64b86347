// The range checks of the settings groups: which values are refused, which
// pass because they take no effect under the other settings, and what the
// message says.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKSizeOptions.h"
#include "core/settings/HKWatermarkOptions.h"
#include "core/settings/SettingsGroups.h"
#include "core/settings/SettingsRanges.h"
#include "tests/core/settings/SettingsTestSupport.h"

namespace bv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Fresh groups with the built-in defaults (Normal, both limits on, percent
// off, watermark off, JPEG), changed by the case; the names of what checkSettings refuses.
std::vector<std::string> refused(const std::function<void(SettingsGroups&)>& change,
                                 SettingsContext ctx = test::appContext()) {
    SettingsGroupsSource source(SettingsGroups::create(ctx));
    change(source.groups());
    std::vector<std::string> names;
    for (const auto& p : checkSettings(source)) names.push_back(p.name());
    return names;
}

using Names = std::vector<std::string>;

TEST(SettingsRanges, SizeValuesAreCheckedWhereTheyTakeEffect) {
    const struct {
        const char* name;
        std::function<void(HKSizeOptions&)> change;
        Names refused;
    } cases[] = {
        {"defaults", [](HKSizeOptions&) {}, {}},
        {"width -1", [](HKSizeOptions& o) { o.setWidth(-1); }, {"size.width"}},
        {"width 0", [](HKSizeOptions& o) { o.setWidth(0); }, {"size.width"}},
        {"width -inf", [](HKSizeOptions& o) { o.setWidth(-kInf); }, {"size.width"}},
        {"width 1e-300 (0 as a float)",
         [](HKSizeOptions& o) { o.setWidth(static_cast<float>(1e-300)); },
         {"size.width"}},
        {"width 1e-30", [](HKSizeOptions& o) { o.setWidth(1e-30f); }, {"size.width"}},
        {"width NaN", [](HKSizeOptions& o) { o.setWidth(kNaN); }, {"size.width"}},
        {"width inf (1e308 as a float)", [](HKSizeOptions& o) { o.setWidth(kInf); }, {"size.width"}},
        {"width past the largest side", [](HKSizeOptions& o) { o.setWidth(1048577); }, {"size.width"}},
        {"width 1 and the largest side",
         [](HKSizeOptions& o) {
             o.setWidth(1);
             o.setHeight(1048576);
         },
         {}},
        {"height 0", [](HKSizeOptions& o) { o.setHeight(0); }, {"size.height"}},
        {"width 0 under a limit that is off",
         [](HKSizeOptions& o) {
             o.setWidth(0);
             o.setConstrainToWidth(false);
         },
         {}},
        {"Mixed reads both values through either switch",
         [](HKSizeOptions& o) {
             o.setExportMethod(4);
             o.setConstrainToWidth(false);
             o.setWidth(0);
         },
         {"size.width"}},
        {"Stretch needs both values whatever the switches",
         [](HKSizeOptions& o) {
             o.setExportMethod(1);
             o.setConstrainToWidth(false);
             o.setConstrainToHeight(false);
             o.setHeight(kNaN);
         },
         {"size.height"}},
        {"percent NaN",
         [](HKSizeOptions& o) {
             o.setConstrainToPercent(true);
             o.setPercent(kNaN);
         },
         {"size.percent"}},
        {"percent -5",
         [](HKSizeOptions& o) {
             o.setConstrainToPercent(true);
             o.setPercent(-5);
         },
         {"size.percent"}},
        {"percent 0 while it is off", [](HKSizeOptions& o) { o.setPercent(0); }, {}},
        {"percent 0 in Box, which ignores it",
         [](HKSizeOptions& o) {
             o.setExportMethod(2);
             o.setConstrainToPercent(true);
             o.setPercent(0);
         },
         {}},
        {"method 5", [](HKSizeOptions& o) { o.setExportMethod(5); }, {"size.exportMethod"}},
        {"Box margin that leaves nothing inside",
         [](HKSizeOptions& o) {
             o.setExportMethod(2);
             o.setWidth(100);
             o.setHeight(50);
             o.setBoxMarge(25);
         },
         {"size.boxMarge"}},
        {"Box margin that leaves one pixel",
         [](HKSizeOptions& o) {
             o.setExportMethod(2);
             o.setWidth(100);
             o.setHeight(51);
             o.setBoxMarge(25);
         },
         {}},
        {"negative Box margin",
         [](HKSizeOptions& o) {
             o.setExportMethod(2);
             o.setBoxMarge(-1);
         },
         {"size.boxMarge"}},
        // What a settings file without "Pixels" decodes to; written as 72.
        {"resolution 0", [](HKSizeOptions& o) { o.setPixels(0); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused([&](SettingsGroups& g) { c.change(*g.size->options()); }), c.refused);
    }
}

TEST(SettingsRanges, SizesAreCheckedInPixelsAfterTheDisplayUnit) {
    auto ctx = test::appContext();
    ctx.prefs->saveInt(1, "unit");  // inches
    SettingsGroupsSource source(SettingsGroups::create(ctx));
    auto& o = *source.groups().size->options();
    o.setPixels(72);
    o.setWidth(4);  // 288 pixels
    o.setHeight(0.01f);
    auto problems = checkSettings(source);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].name(), "size.height");
    EXPECT_EQ(problems[0].text(),
              "size.height is 0.01 (0.71999997 pixels); allowed: from 1 to 1048576 pixels");
}

TEST(SettingsRanges, FileTypeAndJpegQuality) {
    const struct {
        const char* name;
        std::function<void(HKFiletypeOptions&)> change;
        Names refused;
    } cases[] = {
        {"type 99", [](HKFiletypeOptions& o) { o.setFileType(99); }, {"filetype.FileType"}},
        // A type of a later build is refused, not written as something else.
        {"type 8", [](HKFiletypeOptions& o) { o.setFileType(8); }, {"filetype.FileType"}},
        {"JPEG XL is the last type", [](HKFiletypeOptions& o) { o.setFileType(7); }, {}},
        {"WebP quality and effort",
         [](HKFiletypeOptions& o) {
             o.setFileType(4);
             o.setFileTypeWEBPOptions(1.5f);
             o.setFileTypeWEBPEffort(7);
         },
         {"filetype.FileTypeWEBPOptions", "filetype.FileTypeWEBPEffort"}},
        {"AVIF speed",
         [](HKFiletypeOptions& o) {
             o.setFileType(5);
             o.setFileTypeAVIFSpeed(-1);
         },
         {"filetype.FileTypeAVIFSpeed"}},
        {"HEIC quality NaN",
         [](HKFiletypeOptions& o) {
             o.setFileType(6);
             o.setFileTypeHEICOptions(kNaN);
         },
         {"filetype.FileTypeHEICOptions"}},
        {"JPEG XL distance and effort",
         [](HKFiletypeOptions& o) {
             o.setFileType(7);
             o.setFileTypeJXLDistance(20);
             o.setFileTypeJXLEffort(2);
         },
         {"filetype.FileTypeJXLDistance", "filetype.FileTypeJXLEffort"}},
        {"a type's options are not checked while another is written",
         [](HKFiletypeOptions& o) {
             o.setFileType(4);
             o.setFileTypeJXLEffort(0);
             o.setFileTypeAVIFSpeed(99);
         },
         {}},
        {"negative size limit", [](HKFiletypeOptions& o) { o.setMaxFileSize(-1); }, {"filetype.MaxFileSize"}},
        {"type -1", [](HKFiletypeOptions& o) { o.setFileType(-1); }, {"filetype.FileType"}},
        {"quality -1",
         [](HKFiletypeOptions& o) { o.setFileTypeJPGOptions(-1); },
         {"filetype.FileTypeJPGOptions"}},
        {"quality 2",
         [](HKFiletypeOptions& o) { o.setFileTypeJPGOptions(2); },
         {"filetype.FileTypeJPGOptions"}},
        {"quality NaN",
         [](HKFiletypeOptions& o) { o.setFileTypeJPGOptions(kNaN); },
         {"filetype.FileTypeJPGOptions"}},
        {"quality 0 and 1 are the ends", [](HKFiletypeOptions& o) { o.setFileTypeJPGOptions(0); }, {}},
        {"quality 2 while everything is converted to PNG",
         [](HKFiletypeOptions& o) {
             o.setConvertImage(true);
             o.setFileType(1);
             o.setFileTypeJPGOptions(2);
         },
         {}},
        {"quality 2 without conversion: JPEG sources stay JPEG",
         [](HKFiletypeOptions& o) {
             o.setConvertImage(false);
             o.setFileType(1);
             o.setFileTypeJPGOptions(2);
         },
         {"filetype.FileTypeJPGOptions"}},
        {"TIFF options have no effect and are not checked",
         [](HKFiletypeOptions& o) {
             o.setFileTypeTIFFOptions(kNaN);
             o.setFileTypeTIFFFactorOptions(-7);
             o.setFileOptions(kInf);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused([&](SettingsGroups& g) { c.change(*g.filetype->options()); }), c.refused);
    }
}

TEST(SettingsRanges, WatermarkMarginAndFontSizesWhileTheWatermarkIsOn) {
    auto withSize = [](double size) {
        AttributedString s = AttributedString::plain("Mark");
        s.runs.push_back({4, {}});
        s.runs.back().attributes.font = Font{"Helvetica", size};
        return s;
    };
    const struct {
        const char* name;
        bool on;
        std::function<void(HKWatermarkOptions&)> change;
        Names refused;
    } cases[] = {
        {"margin 1e308 (inf as a float)",
         true,
         [](HKWatermarkOptions& o) { o.setMarge(kInf); },
         {"watermark.marge"}},
        {"margin -0.1", true, [](HKWatermarkOptions& o) { o.setMarge(-0.1f); }, {"watermark.marge"}},
        {"margin 1e308 while the watermark is off",
         false,
         [](HKWatermarkOptions& o) { o.setMarge(kInf); },
         {}},
        {"margin NaN at the centre, which ignores it",
         true,
         [](HKWatermarkOptions& o) {
             o.setLocation(4);
             o.setMarge(kNaN);
         },
         {}},
        {"margin NaN at position 9, drawn at the origin",
         true,
         [](HKWatermarkOptions& o) {
             o.setLocation(9);
             o.setMarge(kNaN);
         },
         {}},
        {"font size 1e9",
         true,
         [&](HKWatermarkOptions& o) { o.setAtrStr(withSize(1e9)); },
         {"watermark.atrStr"}},
        {"font size NaN",
         true,
         [&](HKWatermarkOptions& o) { o.setAtrStr(withSize(NAN)); },
         {"watermark.atrStr"}},
        {"font size 0, the default size", true, [&](HKWatermarkOptions& o) { o.setAtrStr(withSize(0)); }, {}},
        {"font size 10000", true, [&](HKWatermarkOptions& o) { o.setAtrStr(withSize(10000)); }, {}},
        {"font size 10001",
         true,
         [&](HKWatermarkOptions& o) { o.setAtrStr(withSize(10001)); },
         {"watermark.atrStr"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused([&](SettingsGroups& g) {
                      g.watermark->options()->setDrawWatermark(c.on);
                      c.change(*g.watermark->options());
                  }),
                  c.refused);
    }
}

}  // namespace
}  // namespace bv
