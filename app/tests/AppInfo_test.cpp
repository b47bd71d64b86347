// The information file: what the build installs, what an absent key means,
// what is refused, and where a program finds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppInfo.h"
#include "core/util/Log.h"

namespace fs = std::filesystem;
using bv::app::AppInfo;

namespace {

// Wraps key and value elements in a root dictionary, so a test spells out only the keys it is
// about. The entries go in unescaped and must be well-formed XML; a case that needs another root
// or broken text supplies the whole file itself.
std::string plistWith(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "appinfo-XXXXXX").string();
        // mkdtemp fills in the six X's in place and creates the folder, so it needs a writable
        // buffer, not a literal. The result points into tmpl, and path_ takes its own copy before
        // tmpl goes.
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    // Missing parent folders are created, so rel may be nested, as "share/brevato/Info.plist" is.
    // An existing file is replaced, which lets a test swap a good file for a broken one at the
    // same path.
    fs::path write(const std::string& rel, const std::string& text) const {
        fs::path p = path_ / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the caller loads the file.
        std::ofstream(p) << text;
        return p;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

TEST(AppInfo, TheInstalledFileCarriesTheBuildsNameVersionAndSettings) {
    auto info = AppInfo::load(BREVATO_APP_INFO_FILE);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->name, "Brevato");
    EXPECT_EQ(info->version, BREVATO_VERSION);
    EXPECT_EQ(info->identifier, "org.brevato.Brevato");
    // The file and the program's fallback come from the same settings.
    const AppInfo builtIn = AppInfo::builtIn();
    EXPECT_EQ(info->webSiteHost, builtIn.webSiteHost);
    EXPECT_EQ(info->blogHost, builtIn.blogHost);
    EXPECT_EQ(info->feedbackHost, builtIn.feedbackHost);
    EXPECT_EQ(info->feedbackPlaceholderMail, builtIn.feedbackPlaceholderMail);
    EXPECT_EQ(info->crashReportURL, builtIn.crashReportURL);
    EXPECT_EQ(info->maxReports, builtIn.maxReports);
    ASSERT_TRUE(info->crashReportURL.has_value());
    // rfind limited to position 0 can match only at the start, so this is a prefix test that
    // "http" and "https" addresses both pass.
    EXPECT_EQ(info->crashReportURL->rfind("http", 0), 0u);
    // The feedback form's placeholder holds exactly one at-sign.
    EXPECT_EQ(std::count(builtIn.feedbackPlaceholderMail.begin(), builtIn.feedbackPlaceholderMail.end(), '@'),
              1);
}

TEST(AppInfo, AbsentKeysReadAsTheCrashReporterAndTheMenuExpect) {
    TempDir dir;
    // Only the name is given. The absent crash address stays empty and the absent limit is 0,
    // while the version and the web host take the built-in values.
    auto info = AppInfo::load(
        dir.write("Info.plist", plistWith("<key>CFBundleName</key><string>Brevato</string>\n")).string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->crashReportURL.has_value());
    EXPECT_EQ(info->maxReports, 0);
    EXPECT_EQ(info->version, BREVATO_VERSION);
    EXPECT_EQ(info->webSiteHost, AppInfo::builtIn().webSiteHost);

    auto set = AppInfo::load(
        dir.write("Set.plist", plistWith("<key>HKWebSiteHost</key><string>example.org:8080</string>"
                                         "<key>HKBlogHost</key><string>blog.example.org</string>"
                                         "<key>HKFeedbackHost</key><string>fb.example.org</string>"
                                         "<key>HKMaxReports</key><integer>2</integer>"))
            .string());
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->maxReports, 2);
    // The port is part of the host setting and is carried into the address; the page brings its
    // own leading slash and query.
    EXPECT_EQ(set->webSitePage("/support/?application=Brevato"),
              "https://example.org:8080/support/?application=Brevato");
    EXPECT_EQ(set->blogPage("/?cat=3"), "https://blog.example.org/?cat=3");
    EXPECT_EQ(set->feedbackURL(), "https://fb.example.org/feedback.php");
}

TEST(AppInfo, RefusesWhatItCannotUseAndSaysWhy) {
    // One refused file: what names the case in a failure message, and inError is a piece of text
    // the error must contain, either the file, the key or the reason.
    struct Case {
        const char* what;
        std::string text;
        const char* inError;
    };
    const std::vector<Case> cases = {
        {"not a property list", "hello", "Info.plist"},
        {"an array at the root", "<plist version=\"1.0\"><array/></plist>", "not a dictionary"},
        {"a limit that is text", plistWith("<key>HKMaxReports</key><string>five</string>"), "HKMaxReports"},
        {"a name that is a number", plistWith("<key>CFBundleName</key><integer>1</integer>"), "CFBundleName"},
        // A host goes into addresses as it stands: it must not add a path or a user.
        {"a host with a path", plistWith("<key>HKWebSiteHost</key><string>evil.org/x?</string>"),
         "HKWebSiteHost"},
        {"a host with a user", plistWith("<key>HKBlogHost</key><string>me@evil.org</string>"), "HKBlogHost"},
        {"an empty host", plistWith("<key>HKFeedbackHost</key><string></string>"), "HKFeedbackHost"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        // Each case overwrites the same Info.plist, so the case without any key to blame can look
        // for that file name.
        auto info = AppInfo::load(dir.write("Info.plist", c.text).string());
        ASSERT_FALSE(info) << c.what;
        EXPECT_NE(info.error().find(c.inError), std::string::npos) << c.what << ": " << info.error();
    }
    auto missing = AppInfo::load((dir.path() / "none.plist").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("none.plist"), std::string::npos) << missing.error();
}

TEST(AppInfo, AProgramTakesTheFirstFileThatLoadsAndLogsTheOthers) {
    TempDir dir;
    // A bin folder with share beside it copies the installed layout; loadForProgram gets only the
    // program's folder and finds both candidates from there.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    std::vector<std::string> lines;
    auto old = bv::setLogSink([&](const std::string& line) { lines.push_back(line); });

    // Installed tree first.
    dir.write("share/brevato/Info.plist", plistWith("<key>CFBundleVersion</key><string>9.9</string>"));
    dir.write("bin/Info.plist", plistWith("<key>CFBundleVersion</key><string>1.1</string>"));
    // The two files differ only in version, so 9.9 shows that the installed one was read and 1.1
    // that the one beside the program was.
    EXPECT_EQ(AppInfo::loadForProgram(bin.string()).version, "9.9");
    EXPECT_TRUE(lines.empty());

    // A broken installed file: said once, then the one beside the program.
    dir.write("share/brevato/Info.plist", "broken");
    EXPECT_EQ(AppInfo::loadForProgram(bin.string()).version, "1.1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("share/brevato/Info.plist"), std::string::npos) << lines[0];

    // Nothing anywhere (the configured data folder is not this temporary one).
    lines.clear();
    const TempDir empty;
    const AppInfo fallback = AppInfo::loadForProgram((empty.path() / "bin").string());
    // The sink writes into the local lines, so the old one goes back before the skip below can
    // leave the test.
    bv::setLogSink(old);
    // A copy in the configured data folder would be found before the built-in values, and the
    // result would then depend on the machine.
    if (fs::exists(std::string(BREVATO_DATADIR) + "/Info.plist")) GTEST_SKIP() << "an installed copy exists";
    EXPECT_EQ(fallback.version, AppInfo::builtIn().version);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("built-in"), std::string::npos) << lines[0];
}
