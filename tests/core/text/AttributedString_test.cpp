#include "core/text/AttributedString.h"

#include <gtest/gtest.h>

#include "tests/core/archive/ArchiveTestSupport.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

using test::archiveOf;
using test::classRecord;
using test::instance;
using test::uids;

std::vector<std::size_t> lengths(const AttributedString& s) {
    std::vector<std::size_t> out;
    for (const auto& r : s.runs) out.push_back(r.length);
    return out;
}

TEST(AttributedString, Utf16LengthCountsCodeUnits) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"Zoë", 3},
        {"€", 1},
        {"📷", 2},  // beyond the BMP: a surrogate pair
        {"© 2026 Zoë 📷", 13},
        {"\xFF", 1},           // a stray byte
        {"\xE2\x82", 2},       // a sequence cut short
        {"\xC0\xAF", 2},       // an overlong form
        {"\xED\xA0\x80", 3},   // an encoded surrogate
        {"a\xF0\x9F\x93", 4},  // a four-byte sequence missing its last byte
    };
    for (const auto& [s, n] : cases) EXPECT_EQ(utf16Length(s), n) << s;
}

TEST(AttributedString, DecodesThePlatformsArchives) {
    struct Case {
        const char* file;
        const char* text;
        std::vector<std::size_t> runs;
        bool isMutable;
    };
    const Case cases[] = {
        // Runs whose attributes we do not draw ("Font", "Size") keep their lengths.
        {"NSAttributedString.archive", "0123456789", {1, 1, 4, 2, 1, 1}, false},
        {"NSMutableAttributedString.archive", "0123456789", {1, 1, 4, 2, 1, 1}, true},
        {"mw-NSMutableAttributedString.plist", "firstsecondthird", {5, 11}, true},
    };
    for (const auto& c : cases) {
        // In the form the platform wrote and in the other one.
        const plist::Data bytes = test::readAll(test::fixtures() / "keyed-archive/apple-foundation" / c.file);
        for (const auto& [form, data] :
             {std::pair{"as written", bytes}, {"other form", test::inOtherForm(bytes)}}) {
            SCOPED_TRACE(std::string(c.file) + " " + form);
            auto root = archive::KeyedUnarchiver::unarchiveObjectWithData(data);
            ASSERT_TRUE(root) << root.error();
            auto s = root->as<NSAttributedStringCodable>();
            ASSERT_TRUE(s);
            EXPECT_EQ(s->value.text, c.text);
            EXPECT_EQ(lengths(s->value), c.runs);
            EXPECT_EQ(s->isMutable, c.isMutable);
        }
    }
    // The newer colour form inside a run: red in NSComponents.
    auto mw = unarchiveAttributedString(test::readAll(
        test::fixtures() / "keyed-archive/apple-foundation/mw-NSMutableAttributedString.plist"));
    ASSERT_TRUE(mw) << mw.error();
    ASSERT_EQ(mw->runs.size(), 2u);
    EXPECT_EQ(mw->runs[0].attributes.foreground, Color::rgb(1, 0, 0, 1));
    EXPECT_EQ(mw->runs[1].attributes, TextAttributes{});
}

TEST(AttributedString, RoundTripsThroughOurArchive) {
    TextAttributes a, b, c;
    a.font = Font{"Helvetica-Bold", 24, 16};
    a.foreground = Color::rgb(1, 0, 0, 0.5);
    b.font = Font{"Times-Roman", 12.5, 0};
    b.underline = 1;
    c.background = Color::white(0.2, 1);
    c.strikethrough = 2;
    const std::string longText(200, 'x');

    const std::pair<const char*, AttributedString> cases[] = {
        {"plain", AttributedString::plain("MyWatermark")},
        {"empty", AttributedString::plain("")},
        {"one run", {"Brevato", {{7, a}}}},
        // "© 2026 " is 7 units, "Zoë" 3, " 📷" 3; attributes a come back as index 0.
        {"runs counted in UTF-16", {"© 2026 Zoë 📷", {{7, a}, {3, b}, {3, c}}}},
        {"repeated attributes", {"abcdef", {{2, a}, {2, b}, {2, a}}}},
        {"runs of 128 units and more", {longText, {{150, b}, {50, c}}}},
    };
    for (const auto& [what, s] : cases) {
        SCOPED_TRACE(what);
        auto back = unarchiveAttributedString(archiveAttributedString(s));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, s);
    }
}

// What the platform expects: NSMutableAttributedString with its chain, the
// text as a plain string, one dictionary for a single run (an empty one for
// no runs) and the array with NSAttributeInfo only for several runs.
TEST(AttributedString, WritesThePlatformsShape) {
    TextAttributes a;
    a.underline = 1;
    const std::pair<AttributedString, const char*> cases[] = {
        {AttributedString::plain("x"), "dict"},
        {{"xy", {{2, a}}}, "dict"},
        {{"xy", {{1, a}, {1, {}}}}, "array"},
    };
    for (const auto& [s, shape] : cases) {
        const plist::Value tree =
            archive::KeyedArchiver::archiveTree(std::make_shared<NSAttributedStringCodable>(s));
        const plist::Array& objects = tree.dict().find("$objects")->array();
        const plist::Dict& root = objects[1].dict();
        auto at = [&](const char* key) -> const plist::Value& {
            return objects[root.find(key)->uid().value];
        };
        EXPECT_EQ(at("NSString"), plist::Value(s.text));
        const plist::Dict& cls = at("$class").dict();
        EXPECT_EQ(*cls.find("$classname"), plist::Value("NSMutableAttributedString"));
        EXPECT_EQ(*cls.find("$classes"),
                  plist::Value(plist::Array{"NSMutableAttributedString", "NSAttributedString", "NSObject"}));
        const plist::Value& attrs = at("NSAttributes");
        const std::string attrsClass =
            objects[attrs.dict().find("$class")->uid().value].dict().find("$classname")->string();
        EXPECT_EQ(attrsClass, std::string(shape) == "array" ? "NSArray" : "NSDictionary");
        EXPECT_EQ(root.contains("NSAttributeInfo"), std::string(shape) == "array");
    }
    // A plain text writes an empty dictionary and reads back as no runs.
    auto back = unarchiveAttributedString(archiveAttributedString({"x", {{1, {}}}}));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->runs.empty());
}

TEST(AttributedString, RunsThatDoNotFitTheTextAreRefused) {
    // "abc" with one attribute dictionary and the given run table.
    auto decode = [](plist::Value attributes, plist::Data info) {
        auto root = archive::KeyedUnarchiver::unarchiveTree(archiveOf({
            "$null",
            instance(6, {{"NSString", plist::Uid{2}},
                         {"NSAttributes", plist::Uid{3}},
                         {"NSAttributeInfo", plist::Uid{5}}}),
            "abc",
            std::move(attributes),
            instance(8, {{"NS.keys", uids({})}, {"NS.objects", uids({})}}),
            std::move(info),
            classRecord("NSAttributedString"),
            classRecord("NSArray"),
            classRecord("NSDictionary"),
        }));
        return root;
    };
    const plist::Value oneDict = instance(7, {{"NS.objects", uids({4})}});
    const std::pair<std::pair<plist::Value, plist::Data>, const char*> cases[] = {
        {{oneDict, {0x04, 0x00}}, "attribute runs are longer than the text"},
        {{oneDict, {0x01, 0x01}}, "refers to attributes 1 of 1"},
        {{oneDict, {0x01}}, "NSAttributeInfo is malformed"},
        {{oneDict, {0x81}}, "NSAttributeInfo is malformed"},
        {{oneDict, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}},
         "NSAttributeInfo is malformed"},
        {{instance(7, {{"NS.objects", uids({2})}}), {0x01, 0x00}}, "not a dictionary"},
        {{plist::Value(5), {}}, "object 1 (NSAttributedString): NSAttributes is neither"},
    };
    for (const auto& [input, expected] : cases) {
        auto root = decode(input.first, input.second);
        ASSERT_FALSE(root) << expected;
        EXPECT_NE(root.error().find(expected), std::string::npos) << root.error();
    }
    // The same archive with a fitting table reads, a gap at the end left plain.
    auto ok = decode(oneDict, {0x02, 0x00});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(lengths(ok->as<NSAttributedStringCodable>()->value), (std::vector<std::size_t>{2, 1}));
}

// Runs given beyond the text are cut on writing, so our archives always read.
TEST(AttributedString, WritingClampsRunsToTheText) {
    TextAttributes a;
    a.underline = 1;
    auto back = unarchiveAttributedString(archiveAttributedString({"abc", {{2, a}, {5, {}}, {4, a}}}));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(lengths(*back), (std::vector<std::size_t>{2, 1}));
}

}  // namespace
}  // namespace bv
