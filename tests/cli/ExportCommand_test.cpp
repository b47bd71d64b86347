// The export command's small pieces: the progress line, the progress modes and
// pref.KEY=VALUE assignments; and the command run in-process on an empty
// folder.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/Cli.h"
#include "cli/ExportCommand.h"
#include "cli/Progress.h"
#include "tests/support/TestEnv.h"

namespace bv::cli {
namespace {

TEST(Progress, BarShowsCountRateAndTimeLeft) {
    EXPECT_EQ(Progress::barLine(0, 4, 0.0, 8), "[>       ]  0/4");
    EXPECT_EQ(Progress::barLine(2, 4, 1.0, 8), "[====>   ]  2/4  2.0 img/s  0:01 left");
    EXPECT_EQ(Progress::barLine(4, 4, 2.0, 8), "[========]  4/4  2.0 img/s  0:02");
    EXPECT_EQ(Progress::barLine(1, 7201, 1.0, 4), "[>   ]  1/7201  1.0 img/s  2:00:00 left");
}

TEST(Progress, ModesAndTheirOutput) {
    const struct {
        const char* text;
        bool tty;
        std::optional<ProgressMode> mode;
    } cases[] = {
        {"auto", true, ProgressMode::Bar},  {"auto", false, ProgressMode::None},
        {"bar", false, ProgressMode::Bar},  {"plain", true, ProgressMode::Plain},
        {"none", true, ProgressMode::None}, {"loud", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = parseProgressMode(c.text, c.tty);
        EXPECT_EQ(m.ok(), c.mode.has_value()) << c.text;
        if (m.ok() && c.mode) {
            EXPECT_EQ(m.value(), *c.mode) << c.text;
        }
    }
    std::ostringstream plain, none, bar;
    for (auto [mode, out] :
         {std::pair{ProgressMode::Plain, &plain}, {ProgressMode::None, &none}, {ProgressMode::Bar, &bar}}) {
        Progress p(mode, *out);
        p.begin(2);
        p.step("[1/2] a.jpg -> out/a.jpg");
        p.message("brevato-cli: b.jpg could not be read");
        p.step({});
        p.end();
    }
    EXPECT_EQ(plain.str(), "[1/2] a.jpg -> out/a.jpg\nbrevato-cli: b.jpg could not be read\n");
    EXPECT_EQ(none.str(), "brevato-cli: b.jpg could not be read\n");
    // The message is printed on a cleared line and the bar drawn again after it.
    EXPECT_NE(bar.str().find("\r\033[Kbrevato-cli: b.jpg could not be read\n"), std::string::npos);
    EXPECT_NE(bar.str().find("2/2"), std::string::npos);
    EXPECT_EQ(bar.str().back(), '\n');
}

TEST(ExportCommand, PreferenceAssignmentsKeepTheirTypes) {
    auto prefs = Preferences::inMemory();
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "exportEXIF=true").ok());
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "warnForOverwrite=no").ok());
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "engine=1").ok());
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "zoom=0.5").ok());
    ASSERT_TRUE(applyPreferenceAssignment(*prefs, "note=1.5.2").ok());
    EXPECT_EQ(*prefs->objectForKey("exportEXIF"), plist::Value(true));
    EXPECT_EQ(*prefs->objectForKey("warnForOverwrite"), plist::Value(false));
    EXPECT_EQ(*prefs->objectForKey("engine"), plist::Value(std::int64_t{1}));
    EXPECT_EQ(*prefs->objectForKey("zoom"), plist::Value(0.5));
    EXPECT_EQ(*prefs->objectForKey("note"), plist::Value("1.5.2"));
    EXPECT_FALSE(applyPreferenceAssignment(*prefs, "=1").ok());
    EXPECT_FALSE(applyPreferenceAssignment(*prefs, "engine").ok());
}

TEST(ExportCommand, AFolderWithoutImagesExportsNothingAndSaysSo) {
    const auto dir = test::tempDir("empty");
    test::writeAll(dir / "notes.txt", "x");
    std::istringstream in;
    std::ostringstream out, err;
    Streams io{in, out, err};
    const int status = run({"export", "--output", (dir / "out").string(), "--json", dir.string()}, io);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_NE(err.str().find("no images found"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("\"written\":0"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace bv::cli
