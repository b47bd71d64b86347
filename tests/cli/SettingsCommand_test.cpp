/*
 * Runs the settings commands inside the test process and checks their exit codes, their output and
 * the files they leave. A test of a good file first sends JSON to "settings write" and then has
 * "settings print" turn the same file back into JSON, so the file is the only thing the two runs
 * share. Refused input is listed in tables of cases, each with a part of the message it must
 * cause. The assignment tests go round the command line and call applySettingAssignment on groups
 * that sit on in-memory preferences.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/SettingsJson.h"
#include "core/archive/PropertyList.h"
#include "core/settings/GroupDescription.h"
#include "core/settings/HKLocationOptions.h"
#include "core/settings/SettingsGroups.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// What one run of the command line left behind: its exit code and all the text it wrote to each
// stream.
struct Ran {
    int code;
    std::string out, err;
};

// The arguments start at the subcommand, without a program name. String streams stand in for the
// console, so a test can supply the input and read both outputs afterwards.
Ran runCli(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = cli::run(args, cli::Streams{in, out, err});
    return {code, out.str(), err.str()};
}

// Equal up to key order and float formatting.
bool sameJson(const json& a, const json& b, std::string& where) {
    // Numbers are compared before the types are, because 1200 may come back as 1200.0, which JSON
    // holds as another type. The tolerance is absolute up to 1 and relative above it: for 1600.5 a
    // difference of about 0.0016 still passes, for 0.07 only 0.000001.
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>(), y = b.get<double>();
        if (std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(x))) return true;
        where += ": " + a.dump() + " vs " + b.dump();
        return false;
    }
    // Equal sizes matter for the object loop below: it walks the keys of a only, so an extra key
    // in b shows up here and nowhere else.
    if (a.type() != b.type() || a.size() != b.size()) {
        where += ": " + a.dump() + " vs " + b.dump();
        return false;
    }
    if (a.is_object()) {
        for (const auto& [k, v] : a.items()) {
            // Each level extends its own copy of the path and hands it back only on a mismatch, so
            // where names the first difference found. A wrong width gives "$.size.width: 800 vs
            // 900", and an absent one "$.size.width missing".
            std::string at = where + "." + k;
            // The contains test has to come first, since operator[] on a const json must not be
            // given an absent key.
            if (!b.contains(k) || !sameJson(v, b[k], at)) {
                where = at + (b.contains(k) ? "" : " missing");
                return false;
            }
        }
        return true;
    }
    if (a.is_array()) {
        // The size check above has already made sure that b[i] exists for each i.
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::string at = where + "[" + std::to_string(i) + "]";
            if (!sameJson(a[i], b[i], at)) {
                where = at;
                return false;
            }
        }
        return true;
    }
    if (a != b) where += ": " + a.dump() + " vs " + b.dump();
    return a == b;
}

// The run lengths count UTF-16 code units, not characters or bytes. "© 2026 " is 7 units and "Zoë
// 📷" is 6, because the camera takes two, so the runs cover all 13 units of the text. Changing the
// string means changing the lengths too, or the write is refused.
const json kFullSettings = json::parse(R"({
  "watermark": {
    "atrStr": {"string": "© 2026 Zoë 📷", "runs": [
      {"length": 7, "font": "DejaVuSans-Bold", "size": 30, "color": {"red": 1, "green": 0.5, "blue": 0, "alpha": 0.75},
       "backgroundColor": {"red": 0, "green": 0, "blue": 0, "alpha": 1}, "underline": 1},
      {"length": 6, "font": "Helvetica", "size": 12, "color": {"red": 0.2, "green": 0.2, "blue": 0.2, "alpha": 1},
       "strikethrough": 1}]},
    "location": 8, "marge": 0.07, "backgroundColor": {"red": 0.1, "green": 0.2, "blue": 0.3, "alpha": 0.4},
    "drawBackground": true, "drawWatermark": true},
  "size": {"constrainToWidth": false, "constrainToHeight": true, "constrainToPercent": true, "width": 1600.5,
    "height": 1200, "percent": 0.33, "exportMethod": 4, "boxHasBGColor": true,
    "bgColor": {"red": 0.5, "green": 0.5, "blue": 0.5, "alpha": 1}, "boxMarge": 12, "Pixels": 300, "Unit": 1},
  "location": {"locationOption": 2, "removeOriginal": true, "rememberSubfolders": true},
  "filetype": {"ConvertImage": false, "FileType": 3, "FileTypeGIFOptions": false, "FileTypeTIFFFactorOptions": 0.5,
    "FileOptions": 0.25, "FileTypeJPGOptions": 0.85, "FileTypeTIFFOptions": 0.1, "FileTypePNGOptions": false,
    "progressive": false, "FileTypeWEBPOptions": 0.6, "FileTypeWEBPLossless": true, "FileTypeWEBPEffort": 6,
    "FileTypeAVIFOptions": 0.4, "FileTypeAVIFLossless": true, "FileTypeAVIFSpeed": 8, "FileTypeHEICOptions": 0.7,
    "FileTypeJXLOptions": 0.8, "FileTypeJXLDistance": 1.5, "FileTypeJXLLossless": true, "FileTypeJXLEffort": 3,
    "MaxFileSize": 153600},
  "naming": {"NameOption": 1, "Tokens": ["Trip_", {"class": "HKNumber", "startingNumber": 5, "numberOfDigits": 4},
    "_", {"class": "HKDate", "type": 9}, {"class": "HKTime", "type": 4}, {"class": "HKName"},
    {"class": "HKOriginalWidth"}, {"class": "HKOriginalHeight"}, {"class": "HKNewWidth"}, {"class": "HKNewHeight"}]}
})");

// The loop compares the sample with the program's own field descriptions, so a field added there
// fails here until kFullSettings has it as well. It checks presence only; that each value differs
// from its default is up to whoever edits the sample.
TEST(SettingsCommand, PrintOfWriteGivesTheJsonBack) {
    // Every field of every group takes part, with a value other than its default.
    for (const auto& g : groupDescriptions())
        for (const auto& f : g.fields())
            EXPECT_TRUE(kFullSettings[g.fileKey].contains(f.archiveKey)) << g.fileKey << "." << f.archiveKey;
    // The write must succeed before the print means anything, hence the ASSERT on each exit code,
    // with the error text as the explanation.
    const std::string file = (test::tempDir("cli") / "all.bvdata").string();
    const Ran w = runCli({"settings", "write", file}, kFullSettings.dump());
    ASSERT_EQ(w.code, 0) << w.err;
    const Ran p = runCli({"settings", "print", file});
    ASSERT_EQ(p.code, 0) << p.err;
    // The path sameJson extends starts at the root, written "$".
    std::string where = "$";
    EXPECT_TRUE(sameJson(kFullSettings, json::parse(p.out), where)) << where;
}

// Each newer type reads back as written, and a file without the newer keys
// prints them at their defaults.
TEST(SettingsCommand, NewerTypesRoundTripAndOlderFilesGetTheirDefaults) {
    // One file serves all the types, so each pass also needs the write to replace what the pass
    // before it left.
    const std::string file = (test::tempDir("cli") / "types.bvdata").string();
    for (int type : {4, 5, 6, 7}) {
        SCOPED_TRACE(type);
        const json in = {{"filetype", {{"FileType", type}, {"MaxFileSize", 2097152}}}};
        ASSERT_EQ(runCli({"settings", "write", file}, in.dump()).code, 0);
        const Ran p = runCli({"settings", "print", file});
        ASSERT_EQ(p.code, 0) << p.err;
        const json got = json::parse(p.out);
        EXPECT_EQ(got["filetype"]["FileType"], type);
        EXPECT_EQ(got["filetype"]["MaxFileSize"], 2097152);
        // The input never names this key, so 4 can only be the default. kFullSettings uses 6 for
        // it, which keeps the two tests apart.
        EXPECT_EQ(got["filetype"]["FileTypeWEBPEffort"], 4);
    }
}

TEST(SettingsCommand, MissingKeysTakeTheBuiltInDefaultsNotThePreferences) {
    // The main application's last-used height must not leak into a written file.
    const fs::path mainPrefs = Preferences::pathForDomain(kMainDomain);
    // Plants a height of 999 in the main domain. If the write took its missing values from there,
    // the height below would be 999 and not 768.
    test::writeAll(mainPrefs,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>Height</key><real>999</real></dict></plist>\n");
    // Kept as raw bytes, so that the last check notices even a rewrite that leaves the values
    // equal.
    const plist::Data prefsBefore = test::readAll(mainPrefs);

    const std::string file = (test::tempDir("cli") / "partial.bvdata").string();
    // The empty watermark object still counts as a given group: it is written with defaults
    // throughout, while groups the input leaves out are not written at all. That is why the print
    // has exactly two.
    ASSERT_EQ(runCli({"settings", "write", file}, R"({"size": {"width": 800}, "watermark": {}})").code, 0);
    const Ran p = runCli({"settings", "print", file});
    ASSERT_EQ(p.code, 0) << p.err;
    const json got = json::parse(p.out);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["size"]["width"], 800);
    EXPECT_EQ(got["size"]["height"], 768);
    EXPECT_EQ(got["size"]["constrainToWidth"], true);
    EXPECT_EQ(got["size"]["percent"], 0.75);
    EXPECT_EQ(got["size"]["Pixels"], 72);
    EXPECT_EQ(got["size"]["bgColor"], json::parse(R"({"red": 1, "green": 1, "blue": 1, "alpha": 1})"));
    EXPECT_EQ(got["watermark"]["atrStr"], json::parse(R"({"string": "MyWatermark", "runs": []})"));
    EXPECT_EQ(got["watermark"]["location"], 1);
    // This comparison has no tolerance, unlike sameJson. The printed text must parse to the same
    // double as 0.05, so a float widened to 0.0500000007 would fail.
    EXPECT_EQ(got["watermark"]["marge"], 0.05);
    EXPECT_EQ(test::readAll(mainPrefs), prefsBefore);
}

// One input that "settings write" must refuse.
struct BadWrite {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters googletest allows there.
    const char* name;
    std::string input;
    std::string fault;  // part of the message
};

class SettingsWriteRefuses : public ::testing::TestWithParam<BadWrite> {};

TEST_P(SettingsWriteRefuses, WithExit2AndWritesNothing) {
    const auto& c = GetParam();
    const fs::path file = test::tempDir("cli") / "bad.bvdata";
    const Ran r = runCli({"settings", "write", file.string()}, c.input);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file));
}

// Faults inside a group are reported with their path, down to the component of a colour
// ("size.bgColor.red"). Keys are case-sensitive: "Width" is unknown although "width" exists. In
// the last case one run of 5 units is laid over "abc", which has 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsWriteRefuses,
    ::testing::Values(
        BadWrite{"BadJson", R"({"size": {"width": )", "not valid"},
        BadWrite{"NotAnObject", "[1, 2]", "expected a JSON object"},
        BadWrite{"UnknownGroup", R"({"sizes": {}})", "unknown group \"sizes\""},
        BadWrite{"UnknownKey", R"({"size": {"Width": 3}})", "size: unknown key \"Width\""},
        BadWrite{"WrongType", R"({"size": {"width": "wide"}})", "size.width: expected a number"},
        BadWrite{"FractionForInteger", R"({"size": {"exportMethod": 2.5}})", "size.exportMethod"},
        BadWrite{"ColourOutOfRange", R"({"size": {"bgColor": {"red": 2, "green": 0, "blue": 0}}})",
                 "size.bgColor.red"},
        BadWrite{"UnknownToken", R"({"naming": {"Tokens": [{"class": "HKColor"}]}})",
                 "unknown token class \"HKColor\""},
        BadWrite{"RunsDoNotCoverTheText",
                 R"({"watermark": {"atrStr": {"string": "abc", "runs": [{"length": 5}]}}})",
                 "the runs cover 5 code units, the text has 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST, because here the input is a valid empty object and the fault lies in the path. The
// parent folder does not exist, and the command must report that and not create it.
TEST(SettingsWriteRefuses, AWriteFailureIsReported) {
    const fs::path file = test::tempDir("cli") / "no-such-folder" / "x.bvdata";
    const Ran r = runCli({"settings", "write", file.string()}, "{}");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
}

// One file that "settings print" must refuse.
struct BadPrint {
    const char* name;
    std::string bytes;
    // False leaves the file absent, and bytes is then not used.
    bool create;
    std::string fault;
};

class SettingsPrintRefuses : public ::testing::TestWithParam<BadPrint> {};

// A well-formed settings file whose "size" entry archives a location options object. Both layers
// can be read, so only a check of the decoded class can refuse it.
plist::Data wrongClassFile() {
    auto location = std::make_shared<HKLocationOptions>(SettingsContext{Preferences::inMemory()});
    plist::Dict dict;
    dict.set("size",
             plist::Value(archive::KeyedArchiver::archivedDataWithRootObject(archive::Object(location))));
    return plist::writeXml(plist::Value(dict));
}

TEST_P(SettingsPrintRefuses, WithExit2AndNamesTheFile) {
    const auto& c = GetParam();
    const fs::path file = test::tempDir("cli") / "in.bvdata";
    if (c.create) test::writeAll(file, c.bytes);
    const Ran r = runCli({"settings", "print", file.string()});
    EXPECT_EQ(r.code, 2);
    // Nothing may reach the output before the whole file has been accepted, so a reader of the
    // output never gets half a result.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsPrintRefuses,
                         ::testing::Values(BadPrint{"MissingFile", "", false, ""},
                                           BadPrint{"NotAPropertyList", "hello\n", true, ""},
                                           BadPrint{"ArchiveOfTheWrongClass",
                                                    [] {
                                                        // The bytes are held in one variable because begin
                                                        // and end must come from the same container; two
                                                        // calls of wrongClassFile would give iterators into
                                                        // two.
                                                        const plist::Data d = wrongClassFile();
                                                        return std::string(d.begin(), d.end());
                                                    }(),
                                                    true, "holds HKLocationOptions, not HKSizeOptions"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Help that was asked for goes to the output with code 0, while an incomplete command ends with 2,
// the code the refusals use as well.
TEST(Cli, HelpAndUsage) {
    const Ran help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("settings"), std::string::npos) << help.out;
    EXPECT_EQ(runCli({"settings"}).code, 2);
    EXPECT_EQ(runCli({"settings", "print"}).code, 2);
}

// One GROUP.KEY=VALUE text and whether it must be accepted; fault is looked at only when ok is
// false.
struct Assignment {
    const char* name;
    std::string text;
    bool ok;
    std::string fault;
};

class SetAssignment : public ::testing::TestWithParam<Assignment> {};

TEST_P(SetAssignment, AppliesOrExplains) {
    const auto& c = GetParam();
    // In-memory preferences keep the cases apart from each other and from any stored settings.
    auto groups = SettingsGroups::create(SettingsContext{Preferences::inMemory()});
    auto result = cli::applySettingAssignment(groups, c.text);
    EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error());
    if (!c.ok) {
        EXPECT_NE(result.error().find(c.fault), std::string::npos) << result.error();
    }
}

// The value is read according to the key's type: "yes" does for a boolean, a colour is given as
// JSON and may omit alpha, and text needs no quotes even with a space in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetAssignment,
    ::testing::Values(Assignment{"Int", "size.exportMethod=2", true, ""},
                      Assignment{"Bool", "location.removeOriginal=yes", true, ""},
                      Assignment{"Colour", R"(size.bgColor={"red":1,"green":0,"blue":0})", true, ""},
                      Assignment{"PlainText", "watermark.atrStr=Holiday 2026", true, ""},
                      Assignment{"UnknownKey", "size.nope=1", false, "unknown key \"nope\""},
                      Assignment{"UnknownGroup", "pref.engine=1", false, "unknown group \"pref\""},
                      Assignment{"NotANumber", "size.width=wide", false, "size.width"},
                      Assignment{"NoValue", "size.width", false, "GROUP.KEY=VALUE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Success alone would not show that anything changed, so this reads the options back. The percent
// is given as a fraction, as in the JSON, but the option holds whole percents: 0.5 becomes 50.
TEST(SetAssignment, ReachesTheLiveOptions) {
    auto groups = SettingsGroups::create(SettingsContext{Preferences::inMemory()});
    ASSERT_TRUE(cli::applySettingAssignment(groups, "filetype.FileType=1").ok());
    ASSERT_TRUE(cli::applySettingAssignment(groups, "size.percent=0.5").ok());
    ASSERT_TRUE(cli::applySettingAssignment(groups, "watermark.atrStr=Holiday").ok());
    EXPECT_EQ(groups.filetype->options()->fileType(), 1);
    EXPECT_EQ(groups.size->options()->percent(), 50);
    EXPECT_EQ(groups.watermark->options()->atrStr(), AttributedString::plain("Holiday"));
}

}  // namespace
}  // namespace bv
