/*
 * Checks how the file type group picks an output type and extension for an image, and how its
 * options behave as stored values. The type comes from the source's extension or from the chosen
 * output type, depending on the convert option. The options write each change through to the
 * preferences of their context and announce it to observers. Decoding fills an options object and
 * those preferences together, and the treatment of a missing key depends on the field: older
 * fields become zero or false, newer ones take their defaults.
 */
#include "core/settings/HKFiletype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/archive/PropertyList.h"
#include "core/settings/SettingsRegistry.h"
#include "tests/core/settings/SettingsTestSupport.h"

namespace bv {
namespace {

using test::contextFor;

// One image against one setting. The codes used for outputType and resolved are 0 jpg, 1 png, 2
// tiff, 3 gif, 4 webp, 5 avif, 6 heic and 7 jxl.
struct TypeCase {
    const char* name;
    // When false, a source of one of the codes 0 to 3 keeps its own type and outputType serves
    // only the others.
    bool convert;
    std::int32_t outputType;
    const char* source;
    std::int32_t resolved;
    const char* extension;
};

class ResolvedType : public ::testing::TestWithParam<TypeCase> {};

// Type and extension are asked for separately, so the test also holds the two answers in step.
TEST_P(ResolvedType, DecidesTypeAndExtension) {
    const auto& c = GetParam();
    HKFiletype filetype(contextFor(Flavour::Application));
    filetype.options()->setConvertImage(c.convert);
    filetype.options()->setFileType(c.outputType);
    // The test creates no file at this path, so the extension in the name is what the type has to
    // come from.
    const BVImage image(std::string("/in/") + c.source, "x", c.source);
    EXPECT_EQ(filetype.resolvedFileTypeForImage(image), c.resolved);
    EXPECT_EQ(filetype.getExtensionForImage(image), c.extension);
}

// "photo.TIF" with conversion off stays 2 although 0 is asked for, which also shows that case does
// not matter and that the written extension is the canonical "tiff". "picture.bmp" has no code of
// its own and takes the asked-for 1. With conversion on the source plays no part, so even the
// unknown code 8 is passed through, with an empty extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvedType,
    ::testing::Values(TypeCase{"KeepsTiffAsTiff", false, 0, "photo.TIF", 2, "tiff"},
                      TypeCase{"OtherSourceTakesOutputType", false, 1, "picture.bmp", 1, "png"},
                      TypeCase{"KeepsJpeg", false, 3, "a.jpeg", 0, "jpg"},
                      TypeCase{"ConvertsEverything", true, 3, "a.png", 3, "gif"},
                      TypeCase{"ConvertsIntoWebp", true, 4, "a.png", 4, "webp"},
                      TypeCase{"ConvertsIntoAvif", true, 5, "a.jpg", 5, "avif"},
                      TypeCase{"ConvertsIntoHeic", true, 6, "a.gif", 6, "heic"},
                      TypeCase{"ConvertsIntoJxl", true, 7, "a.tif", 7, "jxl"},
                      // A source of a newer type is still "other".
                      TypeCase{"WebpSourceTakesOutputType", false, 1, "a.webp", 1, "png"},
                      TypeCase{"KeepsJpegWhenAvifIsAsked", false, 5, "a.jpg", 0, "jpg"},
                      TypeCase{"UnknownCodeHasNoExtension", true, 8, "a.png", 8, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading a percentage multiplies by 100 and cuts off the fraction: 0.857 gives 85.7 and reads as
// 85, 0.999 gives 99 and not 100. Setting one divides, so 85 is stored as 0.85.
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

// Collects the Did announcements alone, so each change counts once and the list shows the order in
// which the changes were completed.
std::vector<std::string> announcedKeys(Flavour flavour) {
    HKFiletypeOptions o(contextFor(flavour));
    std::vector<std::string> keys;
    o.addObserver([&](const std::string& key, ChangePhase phase) {
        if (phase == ChangePhase::Did) keys.push_back(key);
    });
    o.setFileTypeJPGOptions(0.5f);
    o.setFileTypeTIFFOptions(0.5f);
    // Goes through the percentage on purpose, to show which keys that route announces.
    o.setFileTypeJPGOptionsMul100(40);
    return keys;
}

// The percentage's announcement is nested inside the fraction's, so its Did arrives first. Three
// calls give six keys in the application. Setting the percentage yields the same pair as setting
// the fraction, and in the droplet just the fraction's key.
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
    EXPECT_EQ(o.fileTypeWEBPOptions(), 0.75f);
    EXPECT_EQ(o.fileTypeAVIFSpeed(), 5);
    EXPECT_EQ(o.fileTypeJXLOptions(), 0.9f);
    EXPECT_EQ(o.maxFileSize(), 0);
    // Constructing the object has stored one preference per field, 21 in all, before any setter
    // was called.
    EXPECT_EQ(ctx.prefs->snapshot().size(), 21u);
    o.setFileType(2);
    o.setProgressive(false);
    EXPECT_EQ(ctx.prefs->intForKey("FileType"), 2);
    EXPECT_FALSE(ctx.prefs->boolForKey("progressive"));
}

// An archive of "HKFiletypeOptions" without the GIF key.
class WithoutGifKey : public archive::Codable {
public:
    std::string className() const override { return "HKFiletypeOptions"; }
    // Three keys of the 21. Besides the GIF key, the TIFF quality and all the newer types' keys
    // are absent, which the tests below rely on.
    void encodeWithCoder(archive::Encoder& coder) const override {
        coder.encodeBool("ConvertImage", true);
        coder.encodeInt32("FileType", 1);
        coder.encodeFloat("FileTypeJPGOptions", 0.85f);
    }
};

TEST(HKFiletypeOptions, DecodingMissingKeyGivesNoAndStoresIt) {
    auto ctx = contextFor(Flavour::Application);
    // Stores the opposite of the expected result first, so the false found afterwards must have
    // been written by decoding.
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
    // An older number without a key decodes as zero too, without falling back to a default.
    EXPECT_EQ(o->fileTypeTIFFOptions(), 0.0f);
}

// A settings file written before the newer types holds none of their keys:
// they decode as their defaults (a WebP quality of 0 is no one's choice), and
// the limit as none.
TEST(HKFiletypeOptions, ArchivesWithoutTheNewerKeysDecodeThemAsDefaults) {
    auto ctx = contextFor(Flavour::Application);
    // Both stored values differ from the defaults (0.75 and 0). If decoding fell back on the
    // user's preferences for a missing key, 0.3 and 5000 would turn up below.
    ctx.prefs->saveObject(plist::Value(0.3), "FileTypeWEBPOptions");
    ctx.prefs->saveObject(plist::Value(std::int64_t{5000}), "MaxFileSize");
    auto data = archive::KeyedArchiver::archivedDataWithRootObject(
        archive::Object(std::make_shared<WithoutGifKey>()));
    auto decoded = archive::KeyedUnarchiver::unarchiveObjectWithData(data, settingsRegistry(ctx));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    auto o = decoded->as<HKFiletypeOptions>();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->fileTypeWEBPOptions(), 0.75f);
    EXPECT_EQ(o->fileTypeWEBPEffort(), 4);
    EXPECT_EQ(o->fileTypeAVIFOptions(), 0.5f);
    EXPECT_EQ(o->fileTypeAVIFSpeed(), 5);
    EXPECT_EQ(o->fileTypeHEICOptions(), 0.5f);
    EXPECT_EQ(o->fileTypeJXLOptions(), 0.9f);
    EXPECT_EQ(o->fileTypeJXLDistance(), 0.0f);
    EXPECT_EQ(o->fileTypeJXLEffort(), 7);
    EXPECT_EQ(o->maxFileSize(), 0);
    // As every decoded value, they become the preferences.
    EXPECT_EQ(ctx.prefs->floatForKey("FileTypeWEBPOptions"), 0.75f);
    EXPECT_EQ(ctx.prefs->intForKey("MaxFileSize"), 0);
}

// The old keys are written as before, whatever the type: an integer
// "FileType" of the same code, and the new keys only after them.
TEST(HKFiletypeOptions, ArchivedTypeValuesAreTheSameOnDisc) {
    // Covers every known code, so a newer type cannot bring a different layout with it.
    for (std::int32_t type : {0, 1, 2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE(type);
        auto ctx = contextFor(Flavour::Application);
        auto o = std::make_shared<HKFiletypeOptions>(ctx);
        o->setFileType(type);
        // Archived to bytes and read back as a plain property list, without the unarchiver, to see
        // what is really in the file.
        auto root = plist::readBytes(archive::KeyedArchiver::archivedDataWithRootObject(archive::Object(o)));
        ASSERT_TRUE(root.ok());
        const plist::Dict* fields = nullptr;
        // A keyed archive keeps its objects in one flat "$objects" list; the options are
        // recognised by holding "FileType". The pointer leads into root, which has to stay alive
        // while it is used.
        for (const auto& v : root->dict().find("$objects")->array())
            if (v.isDict() && v.dict().contains("FileType")) fields = &v.dict();
        ASSERT_NE(fields, nullptr);
        // The kind is checked before the value: a number stored as a real would be a different
        // format even if it compared equal.
        ASSERT_TRUE(fields->find("FileType")->isInteger());
        EXPECT_EQ(fields->find("FileType")->intValue(), type);
        std::vector<std::string> keys;
        // "$class" is the archive's own link to the class record, not a field.
        for (const auto& [key, value] : *fields)
            if (key != "$class") keys.push_back(key);
        // Fatal, because taking the first nine keys below needs at least that many.
        ASSERT_EQ(keys.size(), 21u);
        // Depends on the dictionary keeping the order in which keys were written.
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 9),
                  (std::vector<std::string>{"ConvertImage", "FileType", "FileTypeGIFOptions",
                                            "FileTypeTIFFFactorOptions", "FileOptions", "FileTypeJPGOptions",
                                            "FileTypeTIFFOptions", "FileTypePNGOptions", "progressive"}));
    }
}

}  // namespace
}  // namespace bv
