// Presets on the command line: `presets list`, and `export --preset NAME`
// taking the preset as a settings file, with its refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/Cli.h"
#include "core/presets/HKPresets.h"
#include "core/settings/SettingsGroups.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/TestEnv.h"

namespace bv::cli {
namespace {

namespace fs = std::filesystem;

// Runs the command line in-process and keeps its status and both output texts, so that a test can
// check them together. The fixture works in the real presets folder given by HKPresets::path() and
// empties it before and after each test, because a preset left behind would change a listing or
// make a name ambiguous. Presets are saved through HKPresets itself where their settings matter;
// where only the file name counts, a file with junk content will do.
struct Ran {
    int code;
    std::string out, err;
};

Ran runCli(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int code = run(args, Streams{in, out, err});
    return {code, out.str(), err.str()};
}

class PresetsCli : public ::testing::Test {
protected:
    // The folder member below is already set when this body runs, as members are initialized
    // first.
    PresetsCli() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // The error code keeps a failed removal from throwing, which in a destructor would end the
    // whole test program.
    ~PresetsCli() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // A preset that exports PNG files.
    std::string savePngPreset(const std::string& name) {
        // In-memory preferences keep the preset independent of the settings of whoever runs the
        // test.
        SettingsContext ctx{Preferences::inMemory(), Flavour::Application};
        SettingsGroupsSource owner{SettingsGroups::create(ctx)};
        owner.groups().filetype->options()->setFileType(1);
        auto saved = HKPresets(folder.string()).savePreset(owner, name);
        // An ASSERT cannot be used in a function that returns a value. A failed save is recorded
        // here and yields an empty path below, where std::get would throw.
        EXPECT_TRUE(std::holds_alternative<std::string>(saved));
        return std::holds_alternative<std::string>(saved) ? std::get<std::string>(saved) : std::string();
    }

    const fs::path folder = HKPresets::path();
};

TEST_F(PresetsCli, ListShowsNamesAndFilesOneALine) {
    EXPECT_EQ(runCli({"presets", "list"}).out, "");
    // Checked before the first save, which creates the folder.
    EXPECT_FALSE(fs::exists(folder)) << "listing makes no folder";
    const std::string web = savePngPreset("Web");
    // The content is no valid preset, so the listing has to go by file names, and it must look
    // into subfolders.
    test::writeAll(folder / "sub" / "Print.bvdata", "x");
    const Ran ran = runCli({"presets", "list"});
    EXPECT_EQ(ran.code, 0);
    // The order is by preset name: by path, byte for byte, "Web.bvdata" would come before "sub".
    EXPECT_EQ(ran.out, "Print\t" + (folder / "sub" / "Print.bvdata").string() + "\nWeb\t" + web + "\n");
}

TEST_F(PresetsCli, ExportUsesThePresetAsItsSettingsFile) {
    savePngPreset("Web");
    const auto dir = test::tempDir("preset-export");
    test::writeImage(dir / "src" / "a.jpg", 64, 48);
    const Ran ran = runCli({"export", "--preset", "Web", "--output", (dir / "out").string(), "--progress",
                            "none", (dir / "src" / "a.jpg").string()});
    EXPECT_EQ(ran.code, 0) << ran.err;
    // The source is a JPEG and no format is given, so the .png can only come from the preset.
    EXPECT_EQ(test::filesBelow(dir / "out"), std::vector<std::string>{"a.png"});
}

TEST_F(PresetsCli, UnknownAmbiguousOrDoubledSettingsExportNothing) {
    savePngPreset("Web");
    // A second file for the name "Web", in a subfolder, makes that name ambiguous.
    test::writeAll(folder / "sub" / "Web.bvdata", "x");
    const auto dir = test::tempDir("preset-refused");
    test::writeImage(dir / "src" / "a.jpg", 64, 48);
    // "Web" is ambiguous in the last case too, but there the clash of --preset with --settings is
    // what must be reported.
    const struct {
        std::vector<std::string> options;
        const char* says;
    } cases[] = {
        {{"--preset", "Print"}, "no preset \"Print\""},
        {{"--preset", "Web"}, "held by 2 files"},
        {{"--preset", ""}, "--preset was given an empty value"},
        {{"--preset", "Web", "--settings", (folder / "Web.bvdata").string()}, "excludes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{"export", "--output", (dir / "out").string(), "--progress", "none"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back((dir / "src" / "a.jpg").string());
        const Ran ran = runCli(args);
        // Each refusal comes before any export: status 2, a message with the reason and no files.
        EXPECT_EQ(ran.code, 2);
        EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
        EXPECT_EQ(test::filesBelow(dir / "out"), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace bv::cli
