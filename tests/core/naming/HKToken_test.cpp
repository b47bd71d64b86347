/*
 * Checks the tokens that make up a generated name: the text they take from an image record, their
 * labels and previews, and their form in a keyed archive. Most tests build a record, ask a token
 * for its text and compare. The archive tests send objects through the archiver and decode them
 * with a registry made for one flavour, which matters for HKNumber because the application limits
 * its digits and the droplet does so far less. Stand plays a token in the archive, so decoding can
 * be tried with chosen or absent keys.
 */
#include "core/naming/HKToken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv {
namespace {

using archive::ClassRegistry;
using archive::KeyedArchiver;
using archive::KeyedUnarchiver;
using archive::Object;
using archive::ObjectArray;

// The sizes default to zero, so a test passes only the fields its token reads.
ImageData record(std::int32_t index, NSSize original = {}, NSSize scaled = {},
                 std::string name = "Beach.jpg") {
    ImageData d;
    d.index = index;
    d.originalSize = original;
    d.newSize = scaled;
    d.name = std::move(name);
    return d;
}

// Decodes the root of an archive through the token classes of a flavour.
Object roundTrip(const Object& root, Flavour flavour = Flavour::Application) {
    ClassRegistry registry;
    // The flavour goes into the registry because a decoded HKNumber has to know which digit limit
    // applies to it.
    registerTokenClasses(registry, flavour);
    auto decoded =
        KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(root), registry);
    EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error());
    // A failed decode is reported above and yields an empty Object, so callers check the type of
    // the result before they use it.
    return decoded.ok() ? decoded.value() : Object();
}

// An archived object of a token class that records only the keys given.
class Stand : public archive::Codable {
public:
    Stand(std::string cls, std::vector<std::pair<std::string, std::int32_t>> keys)
        : cls_(std::move(cls)), keys_(std::move(keys)) {}
    // The archive records this name, so decoding creates the real token class and not another
    // Stand.
    std::string className() const override { return cls_; }
    void encodeWithCoder(archive::Encoder& c) const override {
        // Keys left out of the list are absent from the archive, not written as zero.
        for (const auto& [k, v] : keys_) c.encodeInt32(k, v);
    }

private:
    std::string cls_;
    std::vector<std::pair<std::string, std::int32_t>> keys_;
};

TEST(HKNumber, PadsWithZerosInFrontOfTheWholeText) {
    struct Case {
        std::int32_t start, digits, index;
        Flavour flavour;
        std::string text;
    };
    // The number is start plus index, and zeros fill its text up to the digit count. "-5" has two
    // characters, so three digits add one zero, in front of the sign. A count of zero or less adds
    // none. Asking for 20 digits gives 15 in the application, 14 zeros and the 1, but 20 in the
    // droplet, whose own limit is 255 characters. The last row needs a sum wider than 32 bits.
    const Case cases[] = {
        {1, 3, 0, Flavour::Application, "001"},
        {1, 3, 41, Flavour::Application, "042"},
        {1, 3, 999, Flavour::Application, "1000"},  // never cut
        {-5, 3, 0, Flavour::Application, "0-5"},
        {7, 0, 0, Flavour::Application, "7"},
        {7, -3, 0, Flavour::Application, "7"},
        {1, 20, 0, Flavour::Application, std::string(14, '0') + "1"},
        {1, 20, 0, Flavour::Droplet, std::string(19, '0') + "1"},
        // Far beyond any file name: the droplet stops at a file name's length.
        {1, 2000000000, 0, Flavour::Droplet, std::string(254, '0') + "1"},
        // A starting number near the top of its range plus the index does not wrap.
        {2147483647, 1, 1, Flavour::Application, "2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HKNumber token(c.flavour);
        token.setStartingNumber(c.start);
        token.setNumberOfDigits(c.digits);
        EXPECT_EQ(token.getNameWithImageData(record(c.index)), c.text);
    }
}

TEST(HKNumber, DigitCountIsCappedOnlyInTheApplication) {
    struct Case {
        Flavour flavour;
        std::int32_t set, readBack;
    };
    // Only the upper end is limited: -4 is kept and read back as it is, and the table above shows
    // that a negative count simply adds no zeros.
    const Case cases[] = {
        {Flavour::Application, 20, 15},
        {Flavour::Application, 15, 15},
        {Flavour::Application, -4, -4},
        {Flavour::Droplet, 20, 20},
    };
    for (const auto& c : cases) {
        HKNumber token(c.flavour);
        token.setNumberOfDigits(c.set);
        EXPECT_EQ(token.numberOfDigits(), c.readBack);
        // The limit applies to loaded values as well.
        auto loaded =
            roundTrip(Object(std::make_shared<Stand>("HKNumber",
                                                     std::vector<std::pair<std::string, std::int32_t>>{
                                                         {"startingNumber", 4}, {"numberOfDigits", c.set}})),
                      c.flavour)
                .as<HKNumber>();
        // The object was written by a Stand, so this also shows that a real HKNumber came back.
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->numberOfDigits(), c.readBack);
        EXPECT_EQ(loaded->startingNumber(), 4);
    }
}

TEST(HKNumber, NewTokenAndPreview) {
    HKNumber token;
    EXPECT_EQ(token.startingNumber(), 1);
    EXPECT_EQ(token.numberOfDigits(), 1);
    // The preview shows the starting number itself, as if for the first image.
    EXPECT_EQ(token.preview(), "1");
    token.setStartingNumber(7);
    token.setNumberOfDigits(4);
    EXPECT_EQ(token.preview(), "0007");
    // Index 3 is added to the start of 7, and the resulting 10 is padded to four digits.
    EXPECT_EQ(token.getNameWithImageData(record(3)), "0010");
}

TEST(SizeTokens, TruncateTowardZero) {
    // Rounding would turn 3000.7 into 3001, 1023.5 into 1024 and 767.99 into 768, so these
    // fractions tell cutting from rounding.
    const auto d = record(0, {3000.7, 2000.2}, {1023.5, 767.99});
    EXPECT_EQ(HKOriginalWidth().getNameWithImageData(d), "3000");
    EXPECT_EQ(HKOriginalHeight().getNameWithImageData(d), "2000");
    EXPECT_EQ(HKNewWidth().getNameWithImageData(d), "1023");
    EXPECT_EQ(HKNewHeight().getNameWithImageData(d), "767");
    // Rounding down would give -2; cutting toward zero gives -1.
    EXPECT_EQ(HKNewWidth().getNameWithImageData(record(0, {}, {-1.9, 0})), "-1");
    // Out of the 32-bit range: held at its end, not undefined.
    EXPECT_EQ(HKNewWidth().getNameWithImageData(record(0, {}, {1e12, 0})), "2147483647");
}

TEST(Tokens, LabelsMenusAndPreviews) {
    struct Case {
        std::shared_ptr<HKToken> token;
        const char* display;
        bool menu;
        const char* preview;
        const char* forBeach;
    };
    // The previews of the size tokens are fixed samples: the width shows 3000 although the record
    // used below says 640. For HKNumber both texts are "1", because the record has index 0 and a
    // new token starts at 1.
    const Case cases[] = {
        {std::make_shared<HKNumber>(), "index", true, "1", "1"},
        {std::make_shared<HKName>(), "name", false, "aName", "Beach"},
        {std::make_shared<HKOriginalWidth>(), "Original Width", false, "3000", "640"},
        {std::make_shared<HKOriginalHeight>(), "Original Height", false, "2000", "480"},
        {std::make_shared<HKNewWidth>(), "New Width", false, "1024", "320"},
        {std::make_shared<HKNewHeight>(), "New Height", false, "768", "240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.token->displayName(), c.display);
        EXPECT_EQ(c.token->hasMenu(), c.menu);
        EXPECT_EQ(c.token->preview(), c.preview);
        // All four sizes differ, so a token that read the wrong field would be noticed.
        EXPECT_EQ(c.token->getNameWithImageData(record(0, {640, 480}, {320, 240})), c.forBeach);
    }
    // Among the token classes tried here, HKNumber alone offers a menu.
    EXPECT_FALSE(HKTime(1).hasMenu());
    EXPECT_FALSE(HKDate(1).hasMenu());
}

TEST(HKName, DropsOnlyTheLastExtension) {
    // In ".hidden" the only dot comes first, so the whole name counts as extension and the text is
    // empty. std::filesystem's stem() would keep ".hidden", so it is no drop-in replacement.
    const std::pair<const char*, const char*> cases[] = {
        {"Beach.jpg", "Beach"}, {"archive.tar.gz", "archive.tar"}, {"README", "README"}, {".hidden", ""}};
    for (const auto& [name, text] : cases)
        EXPECT_EQ(HKName().getNameWithImageData(record(0, {}, {}, name)), text) << name;
}

TEST(TokenArchive, RoundTripsEveryClassWithItsFields) {
    auto number = std::make_shared<HKNumber>();
    // Neither value equals the 1 of a new token or the 0 of a missing key, so a field lost on the
    // way would show.
    number->setStartingNumber(-12);
    number->setNumberOfDigits(6);
    ObjectArray list{Object(number),
                     Object(std::make_shared<HKName>()),
                     Object(std::make_shared<HKTime>(5)),
                     Object(std::make_shared<HKDate>(9)),
                     Object(std::make_shared<HKOriginalWidth>()),
                     Object(std::make_shared<HKOriginalHeight>()),
                     Object(std::make_shared<HKNewWidth>()),
                     Object(std::make_shared<HKNewHeight>()),
                     Object("text")};
    Object back = roundTrip(Object(list));
    ASSERT_TRUE(back.isArray());
    const auto& a = back.array();
    ASSERT_EQ(a.size(), list.size());
    // The last element is plain text and not a token, so the loop stops before it; it is checked
    // on its own below.
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        EXPECT_EQ(a[i].as<HKToken>()->className(), list[i].as<HKToken>()->className());
    EXPECT_EQ(a[0].as<HKNumber>()->startingNumber(), -12);
    EXPECT_EQ(a[0].as<HKNumber>()->numberOfDigits(), 6);
    EXPECT_EQ(a[2].as<HKTime>()->type(), 5);
    EXPECT_EQ(a[3].as<HKDate>()->type(), 9);
    EXPECT_EQ(a[8].string(), "text");
}

TEST(TokenArchive, WritesTheClassNamesAndKeysOfTheFormat) {
    auto number = std::make_shared<HKNumber>();
    number->setNumberOfDigits(3);
    // The tree is looked at before it becomes bytes, so the key names themselves can be checked. A
    // round trip would still pass if writer and reader changed a key together, yet older archives
    // could then no longer be read.
    plist::Value tree =
        KeyedArchiver::archiveTree(Object(ObjectArray{Object(number), Object(std::make_shared<HKTime>(2))}));
    const auto& objects = tree.dict().find("$objects")->array();
    bool sawNumber = false, sawTime = false, sawNumberClass = false;
    // A keyed archive keeps its objects in one flat table, so entries are recognised by their keys
    // and not by their position.
    for (const auto& o : objects) {
        // The table also holds plain values such as texts, which have no keys to look up.
        if (!o.isDict()) continue;
        const auto& d = o.dict();
        if (d.contains("numberOfDigits")) {
            sawNumber = true;
            EXPECT_EQ(d.find("numberOfDigits")->integerValue(), 3);
            EXPECT_EQ(d.find("startingNumber")->integerValue(), 1);
        }
        if (d.contains("type")) {
            sawTime = true;
            EXPECT_EQ(d.find("type")->integerValue(), 2);
        }
        // The class name sits in an entry of its own that the instances refer to, not in the
        // dictionary with the token's fields.
        if (const auto* cls = d.find("$classname"); cls && cls->isString() && cls->string() == "HKNumber")
            sawNumberClass = true;
    }
    // The checks in the loop run only for entries that were found; without these flags the test
    // would pass on an archive lacking them.
    EXPECT_TRUE(sawNumber && sawTime && sawNumberClass);
}

TEST(TokenArchive, MissingKeysDecodeAsZero) {
    using Keys = std::vector<std::pair<std::string, std::int32_t>>;
    // With no key at all the type becomes 0, which is a valid row of both tables: "Hour (12)" for
    // the time and "Day (1-31)" for the date.
    Object back = roundTrip(Object(ObjectArray{Object(std::make_shared<Stand>("HKTime", Keys{})),
                                               Object(std::make_shared<Stand>("HKDate", Keys{})),
                                               Object(std::make_shared<Stand>("HKNumber", Keys{}))}));
    ASSERT_TRUE(back.isArray());
    ASSERT_EQ(back.array().size(), 3u);
    auto time = back.array()[0].as<HKTime>();
    auto date = back.array()[1].as<HKDate>();
    auto number = back.array()[2].as<HKNumber>();
    // Stops before the pointers are used if one of the objects came back as another class.
    ASSERT_TRUE(time && date && number);
    EXPECT_EQ(time->type(), 0);
    EXPECT_EQ(time->displayName(), "Hour (12)");
    EXPECT_EQ(date->type(), 0);
    EXPECT_EQ(date->displayName(), "Day (1-31)");
    // Zero, not the values of a new token.
    EXPECT_EQ(number->startingNumber(), 0);
    EXPECT_EQ(number->numberOfDigits(), 0);
}

}  // namespace
}  // namespace bv
