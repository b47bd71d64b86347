#include "core/settings/HKFiletype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/settings/SettingsRegistry.h"
#include "tests/core/settings/SettingsTestSupport.h"

namespace bv {
namespace {

using test::contextFor;

struct TypeCase {
    const char* name;
    bool convert;
    std::int32_t outputType;
    const char* source;
    std::int32_t resolved;
    const char* extension;
};

class ResolvedType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ResolvedType, DecidesTypeAndExtension) {
    const auto& c = GetParam();
    HKFiletype filetype(contextFor(Flavour::Application));
    filetype.options()->setConvertImage(c.convert);
    filetype.options()->setFileType(c.outputType);
    const BVImage image(std::string("/in/") + c.source, "x", c.source);
    EXPECT_EQ(filetype.resolvedFileTypeForImage(image), c.resolved);
    EXPECT_EQ(filetype.getExtensionForImage(image), c.extension);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolvedType,
                         ::testing::Values(TypeCase{"KeepsTiffAsTiff", false, 0, "photo.TIF", 2, "tiff"},
                                           TypeCase{"OtherSourceTakesOutputType", false, 1, "picture.bmp", 1,
                                                    "png"},
                                           TypeCase{"KeepsJpeg", false, 3, "a.jpeg", 0, "jpg"},
                                           TypeCase{"ConvertsEverything", true, 3, "a.png", 3, "gif"},
                                           TypeCase{"UnknownCodeHasNoExtension", true, 7, "a.png", 7, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HKFiletypeOptions, PercentagesTruncateAndDivide) {
    HKFiletypeOptions o(contextFor(Flavour::Application));
    o.setFileTypeJPGOptionsMul100(85);
    EXPECT_EQ(o.fileTypeJPGOptions(), 0.85f);
    o.setFileTypeJPGOptions(0.857f);
    EXPECT_EQ(o.fileTypeJPGOptionsMul100(), 85.0f);
    o.setFileTypeTIFFOptions(0.999f);
    EXPECT_EQ(o.fileTypeTIFFOptionsMul100(), 99.0f);
    o.setFileTypeTIFFOptions(0.5f);
    EXPECT_EQ(o.fileTypeTIFFOptionsMul100(), 50.0f);
}

std::vector<std::string> announcedKeys(Flavour flavour) {
    HKFiletypeOptions o(contextFor(flavour));
    std::vector<std::string> keys;
    o.addObserver([&](const std::string& key, ChangePhase phase) {
        if (phase == ChangePhase::Did) keys.push_back(key);
    });
    o.setFileTypeJPGOptions(0.5f);
    o.setFileTypeTIFFOptions(0.5f);
    o.setFileTypeJPGOptionsMul100(40);
    return keys;
}

TEST(HKFiletypeOptions, FractionSettersAnnounceThePercentagesOutsideTheDroplet) {
    EXPECT_EQ(announcedKeys(Flavour::Application),
              (std::vector<std::string>{"fileTypeJPGOptionsMul100", "fileTypeJPGOptions",
                                        "fileTypeTIFFOptionsMul100", "fileTypeTIFFOptions",
                                        "fileTypeJPGOptionsMul100", "fileTypeJPGOptions"}));
    EXPECT_EQ(announcedKeys(Flavour::Droplet),
              (std::vector<std::string>{"fileTypeJPGOptions", "fileTypeTIFFOptions", "fileTypeJPGOptions"}));
}

TEST(HKFiletypeOptions, DefaultsAndWriteThrough) {
    auto ctx = contextFor(Flavour::Application);
    HKFiletypeOptions o(ctx);
    EXPECT_TRUE(o.convertImage());
    EXPECT_EQ(o.fileType(), 0);
    EXPECT_TRUE(o.fileTypeGIFOptions());
    EXPECT_EQ(o.fileTypeJPGOptions(), 1.0f);
    EXPECT_TRUE(o.progressive());
    EXPECT_EQ(ctx.prefs->snapshot().size(), 9u);
    o.setFileType(2);
    o.setProgressive(false);
    EXPECT_EQ(ctx.prefs->intForKey("FileType"), 2);
    EXPECT_FALSE(ctx.prefs->boolForKey("progressive"));
}

// An archive of "HKFiletypeOptions" without the GIF key.
class WithoutGifKey : public archive::Codable {
public:
    std::string className() const override { return "HKFiletypeOptions"; }
    void encodeWithCoder(archive::Encoder& coder) const override {
        coder.encodeBool("ConvertImage", true);
        coder.encodeInt32("FileType", 1);
        coder.encodeFloat("FileTypeJPGOptions", 0.85f);
    }
};

TEST(HKFiletypeOptions, DecodingMissingKeyGivesNoAndStoresIt) {
    auto ctx = contextFor(Flavour::Application);
    ctx.prefs->saveBool(true, "FileTypeGIFOptions");
    auto data = archive::KeyedArchiver::archivedDataWithRootObject(
        archive::Object(std::make_shared<WithoutGifKey>()));
    auto decoded = archive::KeyedUnarchiver::unarchiveObjectWithData(data, settingsRegistry(ctx));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    auto o = decoded->as<HKFiletypeOptions>();
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->fileTypeGIFOptions());
    EXPECT_FALSE(ctx.prefs->boolForKey("FileTypeGIFOptions"));
    EXPECT_EQ(o->fileType(), 1);
    EXPECT_EQ(ctx.prefs->floatForKey("FileTypeJPGOptions"), 0.85f);
    EXPECT_EQ(o->fileTypeTIFFOptions(), 0.0f);
}

}  // namespace
}  // namespace bv
