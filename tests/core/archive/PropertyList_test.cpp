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

#include "tests/core/archive/BplistBuilder.h"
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
