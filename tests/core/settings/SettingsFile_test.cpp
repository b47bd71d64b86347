#include "core/settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/PropertyList.h"
#include "core/util/SafeWrite.h"
#include "core/settings/SettingsGroups.h"
#include "tests/core/settings/SettingsTestSupport.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

struct Owner {
    SettingsContext ctx = test::appContext();
    SettingsGroupsSource source{SettingsGroups::create(ctx)};
    SettingsGroups& g() { return source.groups(); }

    // The five options objects, to see which ones a load replaced.
    std::vector<const void*> optionPointers() {
        return {g().watermark->options().get(), g().size->options().get(), g().location->options().get(),
                g().filetype->options().get(), g().naming->options().get()};
    }
};

AttributedString styled() {
    AttributedString s = AttributedString::plain("© 2026 Zoë 📷");
    TextAttributes a;
    a.font = Font{"DejaVuSans-Bold", 30.0, 16};
    a.foreground = Color::rgb(1, 1, 0, 0.5);
    s.runs.push_back({7, a});
    s.runs.push_back({utf16Length(s.text) - 7, TextAttributes{}});
    return s;
}

void changeEverything(SettingsGroups& g) {
    auto size = g.size->options();
    size->setWidth(800);
    size->setExportMethod(2);
    size->setBgColor(Color::rgb(0.2, 0.4, 0.6));
    size->setPercent(40);
    auto location = g.location->options();
    location->setLocationOption(2);
    location->setRememberSubfolders(true);
    auto filetype = g.filetype->options();
    filetype->setFileType(1);
    filetype->setFileTypeJPGOptions(0.85f);
    filetype->setConvertImage(false);
    auto watermark = g.watermark->options();
    watermark->setAtrStr(styled());
    watermark->setLocation(8);
    watermark->setMarge(0.1f);
    watermark->setBackgroundColor(Color::rgb(0, 0, 0, 0.25));
    watermark->setDrawWatermark(true);
    auto number = std::make_shared<HKNumber>();
    number->setStartingNumber(5);
    number->setNumberOfDigits(4);
    g.naming->options()->setNameOption(1);
    g.naming->options()->setTokens(
        archiveNamingElements({std::string("Trip_"), number, std::make_shared<HKDate>(9)}));
}

fs::path settingsPath(const std::string& hint) { return test::tempDir(hint) / "settings.bvdata"; }

TEST(SettingsFile, WrittenByOneOwnerLoadsEquallyIntoAnother) {
    Owner a, b;
    changeEverything(a.g());
    const fs::path path = settingsPath("roundtrip");
    ASSERT_TRUE(exportDataToFile(a.source, path.string()).ok());

    const std::string text(reinterpret_cast<const char*>(test::readAll(path).data()),
                           test::readAll(path).size());
    EXPECT_TRUE(text.starts_with("<?xml")) << "settings files are XML property lists";
    auto root = plist::readFile(path.string());
    ASSERT_TRUE(root.ok() && root->isDict());
    std::vector<std::string> keys;
    for (const auto& [k, v] : root->dict()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"watermark", "size", "location", "filetype", "naming"}));

    auto report = loadSettingsFromPath(b.source, path.string(), b.ctx);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_TRUE(report->messages.empty());
    EXPECT_EQ(report->applied.size(), 5u);
    // Equal archives of all five groups: nothing was lost on the way.
    EXPECT_EQ(generateDictWithSettings(b.source), generateDictWithSettings(a.source));
    EXPECT_EQ(b.g().watermark->options()->atrStr(), styled());
    EXPECT_EQ(b.g().size->options()->percent(), 40.0f);
    ImageData third;
    third.name = "x.jpg";
    third.index = 2;
    EXPECT_TRUE(b.g().naming->nameForImageWithImageData(third).starts_with("Trip_0007"));
}

TEST(SettingsFile, LoadingWritesPreferencesAsEachGroupDecodes) {
    Owner a, b;
    changeEverything(a.g());
    // b's watermark scalars differ from a's: decoding assigns those directly.
    auto bw = b.g().watermark->options();
    bw->setLocation(2);
    bw->setMarge(0.3f);
    const plist::Dict before = b.ctx.prefs->snapshot();

    ASSERT_TRUE(loadSettingsFromDict(b.source, generateDictWithSettings(a.source), b.ctx).ok());
    const Preferences& p = *b.ctx.prefs;
    EXPECT_EQ(p.floatForKey("Width"), 800);
    EXPECT_EQ(p.intForKey("ExportMethod"), 2);
    EXPECT_EQ(p.floatForKey("Percent"), 0.4f);
    EXPECT_EQ(p.intForKey("LocationOption"), 2);
    EXPECT_TRUE(p.boolForKey("RememberSubfolders"));
    EXPECT_EQ(p.intForKey("FileType"), 1);
    EXPECT_FALSE(p.boolForKey("ConvertImage"));
    EXPECT_EQ(p.intForKey("NameOption"), 1);
    EXPECT_EQ(p.objectForKey("Naming")->data(), a.g().naming->options()->tokens());
    EXPECT_EQ(*unarchiveAttributedString(p.objectForKey("WatermarkAtrStr")->data()), styled());
    EXPECT_EQ(*unarchiveColor(p.objectForKey("WatermarkBackgroundColor")->data()), Color::rgb(0, 0, 0, 0.25));
    for (const char* key :
         {"WatermarkLocation", "WatermarkMarge", "WatermarkDrawWatermark", "WatermarkDrawBackground"})
        EXPECT_EQ(*p.objectForKey(key), *before.find(key)) << key;

    // A group made afterwards starts with the loaded values.
    HKSize next(b.ctx);
    EXPECT_EQ(next.options()->width(), 800);
    EXPECT_EQ(next.options()->bgColor(), Color::rgb(0.2, 0.4, 0.6));
}

TEST(SettingsFile, AFileWithOnlySizeChangesOnlySize) {
    Owner a, b;
    changeEverything(a.g());
    const fs::path path = settingsPath("onlysize");
    ASSERT_TRUE(exportDataToFile(a.source, path.string(), {SettingsGroup::Size}).ok());
    ASSERT_EQ(plist::readFile(path.string())->dict().size(), 1u);

    const auto before = b.optionPointers();
    auto report = loadSettingsFromPath(b.source, path.string(), b.ctx);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->applied, std::vector<SettingsGroup>{SettingsGroup::Size});
    const auto after = b.optionPointers();
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i] != before[i], i == 1) << "group " << i;
    EXPECT_EQ(b.g().size->options()->width(), 800);
    EXPECT_EQ(b.ctx.prefs->intForKey("LocationOption"), 0);
}

struct BadFile {
    const char* name;
    std::string bytes;  // empty name: no file at all
    bool create;
};

class NotASettingsFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(NotASettingsFile, ChangesNothingAndNamesTheFile) {
    const auto& c = GetParam();
    Owner b;
    const fs::path path = settingsPath(c.name);
    if (c.create) test::writeAll(path, c.bytes);
    const plist::Dict before = b.ctx.prefs->snapshot();
    const auto pointers = b.optionPointers();

    auto report = loadSettingsFromPath(b.source, path.string(), b.ctx);
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.error().find(path.string()), std::string::npos) << report.error();
    EXPECT_EQ(b.ctx.prefs->snapshot(), before);
    EXPECT_EQ(b.optionPointers(), pointers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotASettingsFile,
    ::testing::Values(BadFile{"Missing", "", false}, BadFile{"Empty", "", true},
                      BadFile{"Garbage", "this is no property list\n", true},
                      BadFile{"ArrayRoot",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
                              "<string>size</string></array></plist>\n",
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

// An archive of "HKSizeOptions" whose colour is not an archive: it fails only
// after the width has gone through its setter.
class SizeWithBrokenColour : public archive::Codable {
public:
    std::string className() const override { return "HKSizeOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override {
        coder.encodeFloat("width", 999);
        coder.encodeObject("bgColor", archive::Object(plist::Data{1, 2, 3}));
    }
};

plist::Value archived(const archive::CodablePtr& root) {
    return plist::Value(archive::KeyedArchiver::archivedDataWithRootObject(archive::Object(root)));
}

TEST(SettingsFile, InvalidEntriesAreReportedAndLeaveTheirGroupAndPreferences) {
    Owner b;
    auto filetype = std::make_shared<HKFiletypeOptions>(test::appContext());
    filetype->setFileType(1);
    auto wrongClass = std::make_shared<HKFiletypeOptions>(test::appContext());
    wrongClass->setFileType(3);

    plist::Dict dict;
    dict.set("watermark", plist::Value("not data"));
    dict.set("size", archived(std::make_shared<SizeWithBrokenColour>()));
    dict.set("location", plist::Value(plist::Data{'b', 'p', 'l', 'i', 's', 't'}));
    dict.set("filetype", archived(filetype));
    // Decoded after "filetype": had its decoding reached the preferences, FileType would read 3.
    dict.set("naming", archived(wrongClass));

    const auto before = b.optionPointers();
    auto report = loadSettingsFromDict(b.source, dict, b.ctx);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->applied, std::vector<SettingsGroup>{SettingsGroup::Filetype});
    ASSERT_EQ(report->messages.size(), 4u);
    const char* keys[] = {"watermark", "size", "location", "naming"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NE(report->messages[i].find(std::string("\"") + keys[i] + "\""), std::string::npos)
            << report->messages[i];
    EXPECT_NE(report->messages[3].find("HKFiletypeOptions"), std::string::npos) << report->messages[3];

    EXPECT_EQ(b.ctx.prefs->intForKey("FileType"), 1);
    EXPECT_EQ(b.ctx.prefs->floatForKey("Width"), 1024);
    const auto after = b.optionPointers();
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i] != before[i], i == 3) << "group " << i;
}

// A watermark archive built from the values a platform-written file holds:
// the terminal profile's colour archive nested verbatim, its font in the text.
class PlatformWatermark : public archive::Codable {
public:
    PlatformWatermark(plist::Data colour, plist::Data text)
        : colour_(std::move(colour)), text_(std::move(text)) {}
    std::string className() const override { return "HKWatermarkOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override {
        coder.encodeObject("atrStr", archive::Object(text_));
        coder.encodeInt32("location", 4);
        coder.encodeFloat("marge", 0.05f);
        coder.encodeObject("backgroundColor", archive::Object(colour_));
        coder.encodeBool("drawBackground", true);
        coder.encodeBool("drawWatermark", true);
    }

private:
    plist::Data colour_, text_;
};

TEST(SettingsFile, WatermarkFromPlatformArchivesDecodesToTheirValues) {
    auto profile = plist::readFile(
        (test::fixtures() / "keyed-archive/terminal-profiles/solarized-dark-ansi.terminal").string());
    ASSERT_TRUE(profile.ok()) << profile.error();
    const plist::Data colour = profile->dict().find("BackgroundColor")->data();
    auto font = archive::KeyedUnarchiver::unarchiveObjectWithData(profile->dict().find("Font")->data());
    ASSERT_TRUE(font.ok()) << font.error();
    ASSERT_TRUE(font->as<NSFontCodable>());

    AttributedString text = AttributedString::plain("Solarized");
    TextAttributes a;
    a.font = font->as<NSFontCodable>()->font;
    text.runs.push_back({utf16Length(text.text), a});

    plist::Dict dict;
    dict.set("watermark",
             archived(std::make_shared<PlatformWatermark>(colour, archiveAttributedString(text))));
    const fs::path path = settingsPath("platform");
    ASSERT_TRUE(replaceFileAtomically(path.string(), plist::writeXml(plist::Value(dict))).ok());

    Owner b;
    auto report = loadSettingsFromPath(b.source, path.string(), b.ctx);
    ASSERT_TRUE(report.ok()) << report.error();
    ASSERT_EQ(report->applied, std::vector<SettingsGroup>{SettingsGroup::Watermark})
        << ::testing::PrintToString(report->messages);
    auto w = b.g().watermark->options();
    const Color bg = w->backgroundColor();
    EXPECT_NEAR(bg.red, 0.01592440531, 1e-9);
    EXPECT_NEAR(bg.green, 0.1265209168, 1e-9);
    EXPECT_NEAR(bg.blue, 0.1596960127, 1e-9);
    EXPECT_NEAR(bg.alpha, 0.96, 1e-9);
    ASSERT_EQ(w->atrStr().runs.size(), 1u);
    EXPECT_EQ(w->atrStr().runs[0].attributes.font, (Font{"Menlo-Regular", 11.0, 16}));
    EXPECT_EQ(w->location(), 4);
    EXPECT_TRUE(w->drawWatermark());
}

}  // namespace
}  // namespace bv
