/*
 * Checks colour and font archives in both directions. For reading, decodeColor wraps a handful of
 * keys in a minimal NSColor archive and hands back either the colour or the unarchiver's error, so
 * the same helper serves the accepting and the refusing tests; archives from real Terminal
 * profiles go through the same decoding. For writing, colours are archived and read back for
 * equality, while the helper written looks into the archive tree to pin down the key, the number
 * format and the closing NUL. The tests share no state and can run in any order.
 */
#include "core/text/Color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/archive/PropertyList.h"
#include "core/text/AttributedString.h"
#include "tests/core/archive/ArchiveTestSupport.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

using test::archiveOf;
using test::classRecord;
using test::instance;

// Copies exactly the characters in the string and adds no terminator, which is why cases that want
// a closing NUL append one themselves.
plist::Data bytes(const std::string& s) { return plist::Data(s.begin(), s.end()); }
std::string text(const plist::Data& d) { return std::string(d.begin(), d.end()); }

// EXPECT_DOUBLE_EQ tolerates a few units in the last place, so components that come out of
// arithmetic, as with CMYK, need not match bit for bit. The grey flag is not looked at here.
void expectColor(const Color& c, double r, double g, double b, double a) {
    EXPECT_DOUBLE_EQ(c.red, r);
    EXPECT_DOUBLE_EQ(c.green, g);
    EXPECT_DOUBLE_EQ(c.blue, b);
    EXPECT_DOUBLE_EQ(c.alpha, a);
}

// An NSColor archive with the given keys (objects after the colour, from 3 on,
// may be added by the case).
Result<Color> decodeColor(std::vector<plist::Dict::Entry> keys, plist::Array more = {}) {
    // The order fixes the object numbers: "$null" is 0, the colour 1 and its class record 2, which
    // is what instance(2, ...) refers to. Extra objects therefore start at 3, and a nested colour
    // among them can reuse class record 2.
    plist::Array objects{"$null", instance(2, std::move(keys)), classRecord("NSColor")};
    for (auto& o : more) objects.push_back(std::move(o));
    auto root = archive::KeyedUnarchiver::unarchiveTree(archiveOf(std::move(objects)));
    // The unarchiver's message is passed on unchanged because the refusal test searches it for the
    // reason.
    if (!root) return Error{root.error()};
    auto c = root->as<NSColorCodable>();
    if (!c) return Error{"not a colour"};
    return c->color;
}

TEST(NSColor, DecodesEveryColourSpaceAndForm) {
    struct Case {
        const char* what;
        std::vector<plist::Dict::Entry> keys;
        std::array<double, 4> rgba;
        bool grey;
    };
    // Built by count, since a std::string made from the literal "\0" would stop at the NUL and be
    // empty.
    const std::string nul(1, '\0');
    // A missing last number means alpha 1: CMYK "0 0 0 0.5" is four inks, so half black gives 0.5
    // in each channel at full opacity, while the fifth number in "0 1 1 0 0.5" is alpha. Grey
    // follows the colour space and not the values, so that half-black CMYK colour has equal
    // channels yet is not grey. When NSComponents and NSRGB disagree, NSComponents wins. Clamping
    // takes 1.5 to 1, and both -0.5 and nan to 0.
    const Case cases[] = {
        {"calibrated RGB",
         {{"NSColorSpace", 1}, {"NSRGB", bytes("0.1 0.2 0.3 0.4" + nul)}},
         {0.1, 0.2, 0.3, 0.4},
         false},
        {"device RGB, alpha left out, no NUL",
         {{"NSColorSpace", 2}, {"NSRGB", bytes("1 0.5 0")}},
         {1, 0.5, 0, 1},
         false},
        {"calibrated white",
         {{"NSColorSpace", 3}, {"NSWhite", bytes("0.5" + nul)}},
         {0.5, 0.5, 0.5, 1},
         true},
        {"device white with alpha",
         {{"NSColorSpace", 4}, {"NSWhite", bytes("0.25 0.5")}},
         {0.25, 0.25, 0.25, 0.5},
         true},
        {"CMYK", {{"NSColorSpace", 5}, {"NSCMYK", bytes("0 1 1 0 0.5")}}, {1, 0, 0, 0.5}, false},
        {"CMYK spelt NSCYMK",
         {{"NSColorSpace", 5}, {"NSCYMK", bytes("0 0 0 0.5")}},
         {0.5, 0.5, 0.5, 1},
         false},
        {"components beside the older key",
         {{"NSColorSpace", 1}, {"NSComponents", bytes("1 0 0 1")}, {"NSRGB", bytes("0.98 0 0.02")}},
         {1, 0, 0, 1},
         false},
        {"component-based space",
         {{"NSColorSpace", 10}, {"NSComponents", bytes("0.2 0.4 0.6 0.8")}},
         {0.2, 0.4, 0.6, 0.8},
         false},
        {"out-of-range values clamp",
         {{"NSColorSpace", 1}, {"NSRGB", bytes("1.5 -0.5 nan 1")}},
         {1, 0, 0, 1},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto color = decodeColor(c.keys);
        ASSERT_TRUE(color) << color.error();
        expectColor(*color, c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]);
        EXPECT_EQ(color->grey, c.grey);
    }

    // A catalogue colour carries its value as a nested colour.
    auto named = decodeColor({{"NSColorSpace", 6}, {"NSColorName", "textColor"}, {"NSColor", plist::Uid{3}}},
                             {instance(2, {{"NSColorSpace", 3}, {"NSWhite", bytes("0")}})});
    ASSERT_TRUE(named) << named.error();
    // The nested white of "0" supplies everything: black, with alpha 1 because only one number is
    // given.
    expectColor(*named, 0, 0, 0, 1);
}

TEST(NSColor, RefusesColoursItCannotRead) {
    // Components must be under a key that fits the space: NSWhite does not stand in for RGB in
    // space 1. With no keys at all the space reads as 0, which is refused like any other unknown
    // number.
    const std::pair<std::vector<plist::Dict::Entry>, const char*> cases[] = {
        {{{"NSColorSpace", 7}}, "unsupported colour space 7"},
        {{{"NSColorSpace", 1}, {"NSWhite", bytes("1")}}, "no components for colour space 1"},
        {{}, "unsupported colour space 0"},
    };
    for (const auto& [keys, expected] : cases) {
        auto c = decodeColor(keys);
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().find(expected), std::string::npos) << c.error();
    }
}

// Terminal profiles are XML property lists whose values are archives written
// by the platform: the same container shape as our settings files.
TEST(NSColor, DecodesTheTerminalProfiles) {
    const std::pair<const char*, std::array<double, 4>> cases[] = {
        {"solarized-dark-ansi.terminal", {0.01592440531, 0.1265209168, 0.1596960127, 0.96}},
        {"solarized-dark-xterm.terminal", {0.01592440531, 0.1265209168, 0.1596960127, 0.96}},
        {"solarized-light-ansi.terminal", {0.9894341826, 0.9579439163, 0.8640598059, 0.96}},
    };
    for (const auto& [file, rgba] : cases) {
        SCOPED_TRACE(file);
        auto profile =
            plist::readFile((test::fixtures() / "keyed-archive/terminal-profiles" / file).string());
        ASSERT_TRUE(profile) << profile.error();
        // The value found is itself a complete archive held as data, so it needs a second decoding
        // after the profile's own property list.
        auto background = unarchiveColor(profile->dict().find("BackgroundColor")->data());
        ASSERT_TRUE(background) << background.error();
        expectColor(*background, rgba[0], rgba[1], rgba[2], rgba[3]);

        auto font = archive::KeyedUnarchiver::unarchiveObjectWithData(profile->dict().find("Font")->data());
        ASSERT_TRUE(font) << font.error();
        // Asserted first because the next line dereferences the cast, which would be null for an
        // object of another class.
        ASSERT_TRUE(font->as<NSFontCodable>());
        EXPECT_EQ(font->as<NSFontCodable>()->font, (Font{"Menlo-Regular", 11.0, 16}));
    }
}

// The colour space and the component text an archived colour is written with.
std::pair<std::int64_t, std::string> written(const Color& c) {
    const plist::Value tree = archive::KeyedArchiver::archiveTree(std::make_shared<NSColorCodable>(c));
    // The root is object 1, after "$null". This reference points into tree, so tree has to stay a
    // named local until the values have been copied out.
    const plist::Dict& color = tree.dict().find("$objects")->array()[1].dict();
    // The key is chosen from the grey flag. A colour written under the other key yields an empty
    // string, which the caller reports as a failed assertion.
    const plist::Value* components = color.find(c.grey ? "NSWhite" : "NSRGB");
    return {color.find("NSColorSpace")->integerValue(), components ? text(components->data()) : ""};
}

TEST(NSColor, WritesCalibratedRGBOrWhiteAndReadsBackTheSameColour) {
    // One third has no finite decimal form and 0.1f widens to about 0.10000000149, so both come
    // back equal only if enough digits are written. The fully transparent red must keep its red.
    const Color cases[] = {
        Color::rgb(0.01592440531, 0.1265209168, 0.1596960127, 0.96),
        Color::rgb(1.0 / 3.0, 0.1f, 0.0, 1.0),
        Color::rgb(1, 0, 0, 0),
        Color::white(0.93, 1.0),
        Color::black(),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.red);
        auto back = unarchiveColor(archiveColor(c));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, c);  // exactly, grey flag included
        const auto [space, components] = written(c);
        EXPECT_EQ(space, c.grey ? 3 : 1);
        ASSERT_FALSE(components.empty());
        EXPECT_EQ(components.back(), '\0');
        // Separators are one fewer than numbers: three for red, green, blue and alpha, one for
        // white and alpha. Alpha is thus written even when it is 1.
        EXPECT_EQ(std::count(components.begin(), components.end(), ' '), c.grey ? 1 : 3) << components;
    }
    // Numbers carry no padding, so 0.5 and 1 stay as short as that. The NUL is appended as a char
    // because it would be lost inside the literal.
    EXPECT_EQ(written(Color::rgb(0.01592440531, 0.5, 1, 0.96)).second,
              std::string("0.01592440531 0.5 1 0.96") + '\0');
    EXPECT_EQ(written(Color::white(0.5, 1)).second, std::string("0.5 1") + '\0');
}

TEST(NSFont, RoundTrips) {
    const Font f{"Helvetica-Bold", 13.5, 24};
    auto back = archive::KeyedUnarchiver::unarchiveObjectWithData(
        archive::KeyedArchiver::archivedDataWithRootObject(std::make_shared<NSFontCodable>(f)));
    // Both assertions guard the final comparison: first that the archive was read at all, then
    // that its root is a font.
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(back->as<NSFontCodable>());
    EXPECT_EQ(back->as<NSFontCodable>()->font, f);
}

}  // namespace
}  // namespace bv
