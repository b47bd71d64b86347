/*
 * Checks how a file name is made from the naming options: either the image's own name without its
 * extension or a list of text and tokens kept as archive bytes. HKNaming asks its options for that
 * choice and list when it names an image. The options write their values to the preferences of
 * their context, so a test that keeps the context can read back what was stored. Further tests
 * cover the change messages, whose order depends on the flavour, and loading options from an
 * archive, which overwrites the preferences.
 */
#include "core/naming/HKNaming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/Log.h"

#include "tests/support/LogCapture.h"

namespace bv {
namespace {

using archive::ClassRegistry;
using archive::KeyedArchiver;
using archive::KeyedUnarchiver;
using archive::Object;

// Each call makes a new in-memory store, so tests share nothing. A test that wants to look at the
// preferences afterwards has to keep the returned context.
SettingsContext context(Flavour flavour = Flavour::Application, const plist::Dict& seed = {}) {
    return SettingsContext{Preferences::inMemory(seed), flavour};
}

ImageData record(std::int32_t index, std::string name = "Beach.jpg") {
    ImageData d;
    // The index counts from zero; with a starting number of 1, index 0 is named 001.
    d.index = index;
    d.name = std::move(name);
    d.originalSize = {3000, 2000};
    d.newSize = {1024, 768};
    return d;
}

// Collects log lines for the life of the object.
using test::LogCapture;

TEST(HKNamingOptions, FreshPreferencesGetTheDefaultList) {
    auto ctx = context();
    HKNamingOptions options(ctx);
    EXPECT_EQ(options.nameOption(), 0);
    EXPECT_EQ(ctx.prefs->intForKey("NameOption"), 0);
    // Reading 0 would not by itself prove that the key was written, so its presence is checked
    // separately.
    ASSERT_TRUE(ctx.prefs->contains("NameOption"));
    auto stored = ctx.prefs->objectForKey("Naming");
    ASSERT_TRUE(stored && stored->isData());
    EXPECT_EQ(stored->data(), options.tokens());
    EXPECT_EQ(options.previewFormat(), "Example: Export_001");

    // Decodes the bytes to show that "Export_001" is made of a text and a number token with three
    // digits, not of one fixed text.
    auto elements = unarchiveNamingElements(options.tokens(), Flavour::Application);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(std::get<std::string>(elements[0]), "Export_");
    auto number = std::dynamic_pointer_cast<HKNumber>(std::get<HKTokenPtr>(elements[1]));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->startingNumber(), 1);
    EXPECT_EQ(number->numberOfDigits(), 3);
}

TEST(HKNamingOptions, StartsFromStoredPreferences) {
    // Nothing is set after construction, so the name "Trip-Beach" can come only from the seeded
    // preferences.
    plist::Data list = archiveNamingElements({std::string("Trip-"), HKTokenPtr(std::make_shared<HKName>())});
    plist::Dict seed;
    seed.set("NameOption", 1);
    seed.set("Naming", plist::Value(list));
    HKNaming naming(context(Flavour::Application, seed));
    EXPECT_TRUE(naming.options()->isCustomName());
    EXPECT_EQ(naming.options()->tokens(), list);
    EXPECT_EQ(naming.nameForImageWithImageData(record(0)), "Trip-Beach");
}

TEST(HKNaming, NameOptionChoosesOwnOrCustomName) {
    struct Case {
        std::int32_t option;
        const char* name;
        std::int32_t index;
        const char* expected;
        bool custom;
    };
    // Option 0 removes the last extension and ignores the index. Other values use the default
    // list: index 41 plus the starting number 1 is 42, padded to "042". isCustomName is true for
    // exactly 1, so 2 and -1 give generated names while it stays false.
    const Case cases[] = {
        {0, "Beach.jpg", 0, "Beach", false},
        {0, "archive.tar.gz", 0, "archive.tar", false},
        {0, "README", 4, "README", false},
        {1, "Beach.jpg", 0, "Export_001", true},
        {1, "Beach.jpg", 1, "Export_002", true},
        {1, "Beach.jpg", 41, "Export_042", true},
        // Only a settings file can hold 2: custom names, though not "custom".
        {2, "Beach.jpg", 0, "Export_001", false},
        {-1, "Beach.jpg", 2, "Export_003", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + " " + c.name);
        HKNaming naming(context());
        naming.options()->setNameOption(c.option);
        EXPECT_EQ(naming.options()->isCustomName(), c.custom);
        EXPECT_EQ(naming.nameForImageWithImageData(record(c.index, c.name)), c.expected);
    }
}

TEST(HKNaming, UnusableListLogsOncePerImageAndFallsBack) {
    // The second list fails while being read, the third reads well but has a text as its root, and
    // the first is a proper list with nothing in it. They all have to end in the same fallback.
    const plist::Data cases[] = {
        archiveNamingElements({}),                                                          // an empty list
        plist::Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'},  // unreadable
        KeyedArchiver::archivedDataWithRootObject(Object("Export_")),                       // root not a list
    };
    for (const auto& tokens : cases) {
        HKNaming naming(context());
        naming.options()->setNameOption(1);
        // Unusable bytes are taken without complaint here; they show up when a name is made.
        naming.options()->setTokens(tokens);
        // Capturing starts after the setters, so the count below covers just the two names.
        LogCapture log;
        EXPECT_EQ(naming.nameForImageWithImageData(record(0, "Beach.jpg")), "Beach");
        EXPECT_EQ(naming.nameForImageWithImageData(record(1, "Dune.png")), "Dune");
        // Two images give two equal lines: the failure is reported again for the second image
        // instead of being remembered.
        EXPECT_EQ(log.lines, std::vector<std::string>(
                                 2, "Error: No elements for a custom name, using real name instead"));
        // The preview has no image name to fall back on, so only its prefix remains.
        EXPECT_EQ(naming.options()->previewFormat(), "Example: ");
    }
}

TEST(HKNaming, GeneratedNameStaysOneFileName) {
    struct Case {
        NamingElements list;
        const char* name;
        const char* example;
    };
    auto name = HKTokenPtr(std::make_shared<HKName>());
    // A slash would start a folder, so it becomes a dash: "2024/05/" plus "Beach" gives
    // "2024-05-Beach". A result of "..", "." or nothing cannot name a file, so the image's own
    // name is used. "/" alone turns into "-", which is a usable name and stays. The preview shows
    // the text before these changes.
    const Case cases[] = {
        {{std::string("2024/05/"), name}, "2024-05-Beach", "Example: 2024/05/aName"},
        {{std::string("../"), name}, "..-Beach", "Example: ../aName"},
        {{std::string("..")}, "Beach", "Example: .."},
        {{std::string(".")}, "Beach", "Example: ."},
        {{std::string("")}, "Beach", "Example: "},
        {{std::string("/")}, "-", "Example: /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HKNaming naming(context());
        naming.options()->setNameOption(1);
        naming.options()->setTokens(archiveNamingElements(c.list));
        LogCapture log;
        EXPECT_EQ(naming.nameForImageWithImageData(record(0)), c.name);
        // Falling back because of an unfit result is silent, unlike the fallback for an unusable
        // list.
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(naming.options()->previewFormat(), c.example);
    }
}

TEST(HKNamingOptions, AnnouncesChangesByFlavour) {
    for (Flavour flavour : {Flavour::Application, Flavour::Droplet}) {
        HKNamingOptions options(context(flavour));
        std::vector<std::string> seen;
        options.addObserver([&](const std::string& key, ChangePhase phase) {
            seen.push_back(key + (phase == ChangePhase::Will ? ":will" : ":did"));
        });
        options.setNameOption(1);
        options.setTokens(archiveNamingElements({std::string("x")}));
        // The preview is derived from the tokens, so its pair of messages lies inside the tokens
        // pair: observers hear that the preview is done before they hear that the tokens are.
        std::vector<std::string> expected{"nameOption:will", "nameOption:did", "tokens:will",
                                          "previewFormat:will", "previewFormat:did", "tokens:did"};
        // Position 1 is right behind "nameOption:will", which nests the isCustomName pair inside
        // the nameOption pair. The droplet does not send that pair.
        if (flavour == Flavour::Application)
            expected.insert(expected.begin() + 1, {"isCustomName:will", "isCustomName:did"});
        EXPECT_EQ(seen, expected);
    }
}

TEST(HKNamingOptions, ArchiveRoundTripRewritesBothPreferences) {
    for (Flavour flavour : {Flavour::Application, Flavour::Droplet}) {
        auto source = context(flavour);
        HKNamingOptions written(source);
        // The number needs the flavour under test, because the setter applies the limit: 20 digits
        // stay 20 in the droplet and become 15 in the application.
        auto number = std::make_shared<HKNumber>(flavour);
        number->setNumberOfDigits(20);
        plist::Data list = archiveNamingElements({std::string("IMG "), HKTokenPtr(number)});
        written.setNameOption(1);
        written.setTokens(list);
        // The options live on the stack, so the pointer gets a deleter that does nothing; the
        // default one would delete an object it does not own.
        plist::Data bytes = KeyedArchiver::archivedDataWithRootObject(
            Object(std::shared_ptr<archive::Codable>(&written, [](archive::Codable*) {})));

        auto target = context(flavour);
        HKNaming naming(target);
        ClassRegistry registry;
        // The registry is tied to the target context, so decoding writes to the target's
        // preferences and leaves the source's alone.
        registerNamingClasses(registry, target);
        auto decoded = KeyedUnarchiver::unarchiveObjectWithData(bytes, registry);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        auto loaded = decoded->as<HKNamingOptions>();
        ASSERT_TRUE(loaded);
        // Until here naming works with options made from an empty store, which means the default
        // list; the loaded ones replace them.
        naming.setOptions(loaded);

        EXPECT_EQ(loaded->nameOption(), 1);
        EXPECT_EQ(loaded->tokens(), list);
        EXPECT_EQ(target.prefs->intForKey("NameOption"), 1);
        EXPECT_EQ(target.prefs->objectForKey("Naming")->data(), list);
        // 20 digits survive only in the droplet.
        std::string digits = flavour == Flavour::Droplet ? std::string(19, '0') : std::string(14, '0');
        // The number is 1, a single character, so a width of 15 leaves 14 zeros and a width of 20
        // leaves 19.
        EXPECT_EQ(naming.nameForImageWithImageData(record(0)), "IMG " + digits + "1");
        // The next options made from these preferences start with the loaded naming.
        EXPECT_EQ(HKNamingOptions(target).tokens(), list);
    }
}

TEST(HKNamingOptions, ArchiveWithoutKeysClearsTheList) {
    // Archives under the name of the real class but writes no keys, so the decoder builds
    // HKNamingOptions from nothing.
    class Empty : public archive::Codable {
    public:
        std::string className() const override { return "HKNamingOptions"; }
        void encodeWithCoder(archive::Encoder&) const override {}
    };
    auto target = context();
    HKNamingOptions before(target);  // stores the default list
    // Stores a 1 so that the 0 expected below proves that decoding overwrote it, just as the
    // default list above has to be gone.
    target.prefs->saveInt(1, "NameOption");
    ClassRegistry registry;
    registerNamingClasses(registry, target);
    auto decoded = KeyedUnarchiver::unarchiveObjectWithData(
        KeyedArchiver::archivedDataWithRootObject(Object(std::make_shared<Empty>())), registry);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    auto loaded = decoded->as<HKNamingOptions>();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->nameOption(), 0);
    EXPECT_TRUE(loaded->tokens().empty());
    EXPECT_EQ(target.prefs->intForKey("NameOption"), 0);
    // An empty list removes the key instead of storing empty data under it.
    EXPECT_FALSE(target.prefs->contains("Naming"));
}

}  // namespace
}  // namespace bv
