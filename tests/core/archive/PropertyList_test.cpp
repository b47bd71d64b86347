#include "core/archive/PropertyList.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "tests/support/TestEnv.h"

#include "tests/support/Sanitizers.h"

namespace bv::plist {
namespace {

namespace fs = std::filesystem;

Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }
std::string textOf(const Data& d) { return std::string(d.begin(), d.end()); }

Value sampleTree() {
    Dict inner;
    inner.set("z", "last key first");
    inner.set("a", Array{Value(1), Value("two"), Value(Data{0, 255}), Value(Array{})});
    Dict d;
    d.set("string", "Zoë & <friends> \"quoted\" 📷");
    d.set("empty", "");
    d.set("negative", -5);
    d.set("min", std::numeric_limits<std::int64_t>::min());
    d.set("max", std::numeric_limits<std::int64_t>::max());
    d.set("real", 0.1);
    d.set("float", 0.96f);
    d.set("tiny", 1e-300);
    d.set("yes", true);
    d.set("no", false);
    d.set("data", Data{0, 1, 2, 0x80, 0xFF});
    d.set("uid", Uid{42});
    d.set("date", Date{123456789.0});
    d.set("inner", std::move(inner));
    d.set("emptyDict", Dict{});
    return d;
}

// Both written forms read back to the same tree, with dictionaries in the
// order they were written.
TEST(PropertyList, RoundTripsEveryTypeInBothForms) {
    const Value tree = sampleTree();
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        const Data bytes = binary ? writeBinary(tree) : writeXml(tree);
        ASSERT_EQ(textOf(bytes).rfind(binary ? "bplist00" : "<?xml", 0), 0u);
        auto back = readBytes(bytes);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, tree);
        const auto& entries = back->dict().entries();
        ASSERT_EQ(entries.size(), tree.dict().size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].first, tree.dict().entries()[i].first);
        EXPECT_EQ(back->dict().find("float")->floatValue(), 0.96f);
    }
}

// libplist leaves {CF$UID: n} as a dictionary; only that exact shape is a UID.
TEST(PropertyList, XmlUidDictionariesBecomeUids) {
    auto v = readBytes(bytesOf(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>CF$UID</key><integer>7</integer></dict>
<dict><key>CF$UID</key><integer>7</integer><key>other</key><true/></dict>
<dict><key>CF$UID</key><string>7</string></dict>
</array></plist>)"));
    ASSERT_TRUE(v) << v.error();
    const Array& a = v->array();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], Value(Uid{7}));
    EXPECT_TRUE(a[1].isDict());
    EXPECT_TRUE(a[2].isDict());
}

// libplist 2.2 parses XML reals with the process locale; under a locale with
// a decimal comma "0.5" must still read as 0.5.
TEST(PropertyList, XmlRealsIgnoreTheProcessLocale) {
    const char* name = "de_DE.UTF-8";
    test::ScopedNoLeakCheck noLeakCheck;
    locale_t probe = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (!probe && std::system("command -v localedef >/dev/null 2>&1") == 0) {
        const fs::path dir = test::tempDir("locale");
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / name).string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            setenv("LOCPATH", dir.c_str(), 1);
            probe = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        }
    }
    if (!probe) GTEST_SKIP() << "no locale with a decimal comma";
    ASSERT_STREQ(nl_langinfo_l(RADIXCHAR, probe), ",");

    // The calling thread's locale is what strtod follows (setlocale would set
    // the same for every thread).
    const locale_t previous = uselocale(probe);
    auto v =
        readBytes(bytesOf("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><real>0.5</real>"
                          "<real>-1.25e2</real></array></plist>"));
    const std::string written = textOf(writeXml(Value(0.75)));
    uselocale(previous);
    freelocale(probe);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->array()[0].doubleValue(), 0.5);
    EXPECT_EQ(v->array()[1].doubleValue(), -125.0);
    EXPECT_NE(written.find("<real>0.75</real>"), std::string::npos) << written;
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", "hello world"},
        {"JSON", "{\"a\": 1}"},
        {"newer binary version", std::string("bplist15") + std::string(40, '\0')},
        {"binary too short", "bplist00"},
        {"broken XML", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"unterminated tag", "<plist version=\"1.0\"><array"},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        auto v = readBytes(bytesOf(bytes));
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().rfind("not a property list", 0), 0u) << v.error();
    }
}

// --- Hostile binary input ------------------------------------------------------

// A binary property list of the given encoded objects (marker and payload),
// with a trailer that callers may then corrupt.
struct Bplist {
    std::vector<Data> objects;
    std::uint64_t top = 0;
    std::uint8_t refSize = 1;

    Data build() const {
        Data out = bytesOf("bplist00");
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        const std::uint64_t table = out.size();
        for (auto off : offsets) {
            out.push_back(static_cast<std::uint8_t>(off >> 16));
            out.push_back(static_cast<std::uint8_t>(off >> 8));
            out.push_back(static_cast<std::uint8_t>(off));
        }
        Data trailer(32, 0);
        trailer[6] = 3;  // offset size
        trailer[7] = refSize;
        put(trailer, 8, objects.size());
        put(trailer, 16, top);
        put(trailer, 24, table);
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }
    static void put(Data& d, std::size_t at, std::uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8) d[at + i] = static_cast<std::uint8_t>(v);
    }
};

Data arr(std::initializer_list<std::uint16_t> refs, std::uint8_t refSize = 1) {
    Data d{static_cast<std::uint8_t>(0xA0 | refs.size())};
    for (auto r : refs) {
        if (refSize == 2) d.push_back(static_cast<std::uint8_t>(r >> 8));
        d.push_back(static_cast<std::uint8_t>(r));
    }
    return d;
}
Data integer(std::uint8_t v) { return {0x10, v}; }
Data ascii(const std::string& s) {
    Data d{static_cast<std::uint8_t>(0x50 | s.size())};
    d.insert(d.end(), s.begin(), s.end());
    return d;
}

// A chain of arrays, each holding the next.
Bplist chain(std::uint16_t depth) {
    Bplist b;
    b.refSize = 2;
    for (std::uint16_t i = 0; i + 1 < depth; ++i)
        b.objects.push_back(arr({static_cast<std::uint16_t>(i + 1)}, 2));
    b.objects.push_back(integer(1));
    return b;
}

TEST(PropertyList, ReadsAHandBuiltBinaryList) {
    // The builder makes the hostile cases below; first show that it makes valid files.
    auto v = readBytes(Bplist{{arr({1, 2}), ascii("a"), integer(7)}}.build());
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, Value(Array{Value("a"), Value(7)}));
    EXPECT_TRUE(readBytes(chain(500).build()));
}

// libplist writes text that is not UTF-8 into binary files it cannot read
// back, and cuts text at a NUL; such bytes become U+FFFD on writing and on
// reading.
TEST(PropertyList, TextThatIsNotUtf8IsRepaired) {
    Dict d;
    d.set("k\xFF", std::string("a\xFF b\0c", 6));
    for (bool binary : {false, true}) {
        auto back = readBytes(binary ? writeBinary(d) : writeXml(d));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back->dict().find("k\uFFFD"), Value("a\uFFFD b\uFFFDc"));
    }
    auto latin = readBytes(Bplist{{ascii("caf\xE9")}}.build());  // a high byte in an "ASCII" string
    ASSERT_TRUE(latin) << latin.error();
    EXPECT_EQ(*latin, Value("caf\uFFFD"));
}

TEST(PropertyList, RefusesHostileBinaryLists) {
    const Bplist ok{{arr({1}), integer(1)}};
    auto patched = [&](std::size_t trailerField, std::uint64_t value) {
        Data d = ok.build();
        Bplist::put(d, d.size() - 32 + trailerField, value);
        return d;
    };
    Bplist expanding;  // each array refers twice to the next: 2^60 nodes once expanded
    for (std::uint16_t i = 0; i < 60; ++i)
        expanding.objects.push_back(arr({std::uint16_t(i + 1), std::uint16_t(i + 1)}));
    expanding.objects.push_back(integer(1));
    Data badRefSize = ok.build();
    badRefSize[badRefSize.size() - 32 + 7] = 0;

    const std::pair<const char*, std::pair<Data, const char*>> cases[] = {
        {"array holding itself", {Bplist{{arr({0})}}.build(), "reference cycle"}},
        {"two arrays holding each other", {Bplist{{arr({1}), arr({0})}}.build(), "reference cycle"}},
        {"deep nesting", {chain(600).build(), "nested too deeply"}},
        {"exponential sharing", {expanding.build(), "too many objects"}},
        {"reference out of range", {Bplist{{arr({5})}}.build(), "reference out of range"}},
        {"dictionary key not a string",
         {Bplist{{Data{0xD1, 1, 1}, integer(1)}}.build(), "key is not a string"}},
        // libplist 2.2 aborts on an assertion for this one (found by the fuzzer).
        {"dictionary key holding a NUL",
         {Bplist{{Data{0xD1, 1, 2}, ascii(std::string("a\0b", 3)), integer(1)}}.build(), "key holds a NUL"}},
        {"object count beyond the file", {patched(8, 1ull << 40), "bad object count"}},
        {"top object out of range", {patched(16, 7), "top object out of range"}},
        {"offset table beyond the file", {patched(24, 1ull << 62), "offset table outside"}},
        {"bad reference size", {badRefSize, "bad trailer"}},
        {"array of 2^32 elements",
         {Bplist{{Data{0xAF, 0x13, 0, 0, 0, 1, 0, 0, 0, 0}}}.build(), "references outside"}},
        {"string longer than the file",
         {Bplist{{Data{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}}}.build(),
          "outside the file"}},
    };
    for (const auto& [what, c] : cases) {
        SCOPED_TRACE(what);
        auto v = readBytes(c.first);
        ASSERT_FALSE(v);
        EXPECT_NE(v.error().find(c.second), std::string::npos) << v.error();
    }
}

TEST(PropertyList, RefusesHostileXml) {
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deep += "<array>";  // libplist 2.2 itself overflows its stack on this
    for (int i = 0; i < 100000; ++i) deep += "</array>";
    deep += "</plist>";
    std::string wide = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    for (int i = 0; i < 70000; ++i) wide += "<key>k" + std::to_string(i) + "</key><true/>";
    wide += "</dict></plist>";
    const std::pair<std::string, const char*> cases[] = {
        {deep, "nested too deeply"},
        {wide, "too many dictionary entries"},
        {"<?xml version=\"1.0\"?><plist><!-- never closed", "unterminated"},
        {std::string("<plist><dict><key>a\0b</key><true/></dict></plist>", 49), "NUL byte"},
    };
    for (const auto& [bytes, expected] : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto v = readBytes(bytesOf(bytes));
        ASSERT_FALSE(v);
        EXPECT_NE(v.error().find(expected), std::string::npos) << v.error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// Every truncation of a real archive is refused or read, never a crash.
TEST(PropertyList, SurvivesTruncatedFiles) {
    for (const char* name : {"keyed-archive/apple-foundation/NSAttributedString.archive",
                             "keyed-archive/reference-graphs/nested.xml.plist"}) {
        const Data full = test::readAll(test::fixtures() / name);
        ASSERT_FALSE(full.empty()) << name;
        for (std::size_t n = 0; n < full.size(); ++n) (void)readBytes(Data(full.begin(), full.begin() + n));
        EXPECT_TRUE(readBytes(full)) << name;
    }
}

// Inputs on which the fuzzer once crashed libplist: each is refused.
TEST(PropertyList, FuzzRegressionInputs) {
    const fs::path dir = fs::path(BREVATO_SOURCE_DIR) / "tests/core/archive/data";
    int seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        auto v = readBytes(test::readAll(e.path()));
        EXPECT_FALSE(v);
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

// --- Files ---------------------------------------------------------------------

TEST(PropertyList, ReadFileNamesTheFileInEveryError) {
    const fs::path dir = test::tempDir("read");
    const fs::path garbage = dir / "garbage.plist";
    test::writeAll(garbage, "this is no property list");
    const fs::path fifo = dir / "pipe.plist";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "missing.plist", "No such file"},
        {garbage, "not a property list"},
        {dir, "not a regular file"},
        {fifo, "not a regular file"},  // and no hang waiting for a writer
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.string());
        auto v = readFile(path.string());
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().rfind(path.string() + ": ", 0), 0u) << v.error();
        EXPECT_NE(v.error().find(expected), std::string::npos) << v.error();
    }
}

}  // namespace
}  // namespace bv::plist
