// A droplet made by brevato-cli droplet create, started the way its launcher
// starts it, on a folder of images: it writes what its frozen settings ask
// for and ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "core/droplet/DropletBundle.h"
#include "tests/core/droplet/ExecLine.h"
#include "tests/e2e/E2eSupport.h"

namespace fs = std::filesystem;

namespace bv {
namespace {

using V = std::vector<std::string>;

// Tells whether the build left a droplet template that passes the bundle check. Each test calls it
// first and skips when it fails, so a build without Qt doesn't count as a failure.
bool haveDroplet() { return DropletBundle::isBundle(test::dropletTemplate().string()); }

// The droplet program with no display and no session bus, as in CI.
std::map<std::string, std::optional<std::string>> headless() {
    // A new folder per call, open only to its owner: the XDG rules ask for mode 0700 on a runtime
    // directory, and Qt complains about any other.
    const fs::path runtime = test::tempDir("runtime");
    ::chmod(runtime.c_str(), 0700);
    // An entry holding nullopt stands for a variable that is to be absent, which differs from one
    // set to an empty string. The map is returned by value, so a test can change single entries
    // for its own run.
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
}

TEST(Droplet, CreatedDropletExportsADroppedFolderWithItsSettingsAndEnds) {
    if (!haveDroplet()) GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("droplet");
    const fs::path settings = test::settingsFile([](SettingsGroups& g) {
        g.size->options()->setConstrainToWidth(true);
        g.size->options()->setConstrainToHeight(true);
        g.size->options()->setWidth(120);
        g.size->options()->setHeight(120);
        g.filetype->options()->setConvertImage(true);
        g.filetype->options()->setFileType(kFileTypePNG);
        // Location 0 puts the results beside their sources, which is what makes the name clash
        // checked below possible.
        g.location->options()->setLocationOption(0);
    });
    // The spaces in this folder's name and in the droplet's name put the quoting of the Exec line
    // to the test: split wrongly, it would give more than two arguments.
    const fs::path dest = root / "My Droplets";
    fs::create_directories(dest);
    auto made = test::cli({"droplet", "create", "--settings", settings.string(), "--name", "Web Export",
                           "--dest", dest.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(fs::is_regular_file(dest / "Web Export.app/Contents/Resources/data.bvdata"));

    // Start it as the launcher does: the Exec line, with %F the dropped folder.
    auto entry = test::readAll(dest / "Web Export.desktop");
    auto exec = test::execArguments(test::desktopKey(std::string(entry.begin(), entry.end()), "Exec"));
    ASSERT_EQ(exec.size(), 2u);
    // %F is the desktop entry code that a launcher replaces with the dropped paths. The test does
    // that by hand below, keeping exec[0] and passing the folder in place of this argument.
    ASSERT_EQ(exec[1], "%F");

    const fs::path photos = root / "Dropped";
    test::writeImage(photos / "a.jpg", 400, 300);
    test::writeImage(photos / "sub" / "b.png", 300, 400);
    // A file that is no image must be passed over quietly: the run still ends with 0 and the file
    // stays in the listing.
    test::writeAll(photos / "notes.txt", "not an image");
    auto run = test::runProgram({exec[0], photos.string()}, headless());
    EXPECT_EQ(run.status, 0) << run.err;

    // a.jpg becomes a.png, a free name, but b.png would land on its own source and so becomes "b
    // 1.png". The order counts in this comparison: "b 1.png" precedes "b.png" because a space
    // sorts before a dot.
    EXPECT_EQ(test::filesBelow(photos), (V{"a.jpg", "a.png", "notes.txt", "sub/b 1.png", "sub/b.png"}));
    auto a = test::readImage(photos / "a.png");
    ASSERT_TRUE(a);
    // The image is fitted into the 120 x 120 box with its proportions kept: 400 x 300 is scaled by
    // 120/400 = 0.3 to 120 x 90, and the upright 300 x 400 likewise to 90 x 120.
    EXPECT_EQ(a->width, 120);
    EXPECT_EQ(a->height, 90);
    // The loader is picked by the file's content, so this shows real PNG data and not merely a new
    // extension.
    EXPECT_EQ(a->loader, "pngload");
    auto b = test::readImage(photos / "sub" / "b 1.png");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 90);
    EXPECT_EQ(b->height, 120);
    EXPECT_EQ(test::readImage(photos / "sub" / "b.png")->width, 300) << "the original stays";
}

// A droplet with these settings, made by the command line in its own folder.
fs::path makeDroplet(const fs::path& root, const std::string& name,
                     const std::function<void(SettingsGroups&)>& change) {
    const fs::path settings = test::settingsFile(change);
    const fs::path dest = root / "droplets";
    fs::create_directories(dest);
    auto made = test::cli(
        {"droplet", "create", "--settings", settings.string(), "--name", name, "--dest", dest.string()});
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns a path. After a failed creation the path is still returned, and the caller's
    // run then fails too.
    EXPECT_EQ(made.status, 0) << made.err;
    return dest / (name + ".app") / "Contents" / "MacOS" / DropletBundle::kProgramName;
}

// Without a display the droplet used to end at once (Qt found no platform),
// or, offscreen, exit 0 with no word about empty, unreadable and missing
// files, and wait forever on the alert of a write that failed. Now it runs,
// answers that alert with its default button, names every file it could not
// export on stderr and in a list in the state folder, and exits 1.
TEST(Droplet, WithoutADisplayItNamesWhatItCouldNotExportAndExitsOne) {
    if (!haveDroplet()) GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("nodisplay");
    const fs::path program = makeDroplet(root, "To PNG", [](SettingsGroups& g) {
        g.filetype->options()->setConvertImage(true);
        g.filetype->options()->setFileType(kFileTypePNG);
        g.location->options()->setLocationOption(0);
    });
    struct Case {
        const char* name;
        // Laid over the headless() environment, so an entry here wins over the one there.
        std::map<std::string, std::optional<std::string>> env;
    };
    const Case cases[] = {
        {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", std::nullopt}}},
        {"no display at all", {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}}},
        {"a display that is not there", {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", ":97"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders in each round: a good.png left from the round before would push the next
        // export to another name, and an old report would spoil the count of lists.
        const fs::path photos = test::tempDir("photos");
        test::writeImage(photos / "good.jpg", 64, 48);
        test::writeAll(photos / "empty.jpg", "");
        test::writeImage(photos / "whole.png", 64, 48);
        auto whole = test::readAll(photos / "whole.png");
        // The signature and header chunk of a PNG take 8 + 25 = 33 bytes, so 60 bytes still begin
        // like a proper PNG while the rest is cut off. The whole file is then removed, so that it
        // isn't exported and counted.
        test::writeAll(photos / "truncated.png", std::string(whole.begin(), whole.begin() + 60));
        fs::remove(photos / "whole.png");
        // Its PNG goes beside it under the one name left, "<name> 1.png":
        // longer than a file name may be, so the write fails.
        const std::string longName(251, 'L');
        // 251 letters and ".png" make 255 bytes, the longest name common Linux file systems take.
        // The added " 1" would make 257.
        test::writeImage(photos / (longName + ".png"), 64, 48);
        // Never created, and handed over as an argument of its own, because a missing file can't
        // be found by walking the folder.
        const fs::path missing = photos / "gone.jpg";

        auto env = headless();
        // Must come after headless(): for the last two cases it takes the offscreen platform away
        // again, leaving the droplet to cope by itself.
        for (const auto& [k, v] : c.env) env[k] = v;
        const fs::path state = test::tempDir("state");
        env["XDG_STATE_HOME"] = state.string();
        // A droplet waiting on a dialog must fail the test, not hang it.
        auto run = test::runProgram(
            {"/usr/bin/timeout", "120", program.string(), photos.string(), missing.string()}, env);
        // This also catches a hang, since timeout ends with 124 when it had to stop the program.
        EXPECT_EQ(run.status, 1) << run.err;

        EXPECT_TRUE(test::readImage(photos / "good.png")) << "the good image is exported all the same";
        EXPECT_NE(run.err.find("no display to ask: \"The image \""), std::string::npos) << run.err;
        std::vector<fs::path> lists;
        for (const auto& e : fs::directory_iterator(state / "brevato" / "droplet-reports"))
            lists.push_back(e.path());
        ASSERT_EQ(lists.size(), 1u);
        // rfind from position 0 can only match at the start, so this checks that the report's name
        // begins with the droplet's name and leaves the rest open.
        EXPECT_EQ(lists[0].filename().string().rfind("To PNG-", 0), 0u) << lists[0];
        auto listed = test::readAll(lists[0]);
        const std::string list(listed.begin(), listed.end());
        // Files that give no usable image are "skipped", while the one that was read but couldn't
        // be written is "failed". Each entry must stand in the list and, behind the program's
        // name, on stderr.
        for (const std::string& entry :
             {"skipped: " + (photos / "empty.jpg").string(),
              "skipped: " + (photos / "truncated.png").string(), "skipped: " + missing.string(),
              "failed: " + (photos / (longName + ".png")).string()}) {
            EXPECT_NE(list.find(entry), std::string::npos) << entry << "\n" << list;
            EXPECT_NE(run.err.find("brevato-droplet: " + entry), std::string::npos) << entry;
        }
        EXPECT_EQ(list.find("good.jpg"), std::string::npos) << list;
        // The five are the four files in the folder (good, empty, truncated and the long name) and
        // the missing one given by itself. Only good.jpg gets through.
        EXPECT_NE(run.err.find("4 of 5 files not exported; the list is in " + lists[0].string()),
                  std::string::npos)
            << run.err;
    }
}

TEST(Droplet, WithoutADisplayNobodyCanChooseAFolderAndNothingIsExported) {
    if (!haveDroplet()) GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("nofolder");
    // Location 1 with no folder given makes the droplet ask for one when it runs. Without a
    // display the question counts as cancelled, which must end the run with 1 and not fall back to
    // the source folder.
    const fs::path program =
        makeDroplet(root, "Ask", [](SettingsGroups& g) { g.location->options()->setLocationOption(1); });
    const fs::path photos = root / "photos";
    test::writeImage(photos / "a.jpg", 64, 48);
    auto env = headless();
    env["QT_QPA_PLATFORM"] = std::nullopt;
    auto run = test::runProgram({"/usr/bin/timeout", "120", program.string(), photos.string()}, env);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("no display to ask: the panel asking for the folder to export into was cancelled"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(test::filesBelow(photos), V{"a.jpg"});
}

// A droplet whose frozen settings hold a value out of range (its settings
// file replaced by hand, or made by another program) exports nothing and says
// why; creating one from such settings is refused.
TEST(Droplet, SettingsOutOfRangeExportNothingAndMakeNoDroplet) {
    if (!haveDroplet()) GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("ranges");
    // Made from valid settings and spoiled afterwards, because creation refuses the bad ones, as
    // the second half shows.
    const fs::path program = makeDroplet(root, "Wide", [](SettingsGroups&) {});
    const fs::path bad = test::settingsFile([](SettingsGroups& g) {
        g.size->options()->setExportMethod(0);
        g.size->options()->setConstrainToWidth(true);
        // The setter takes -1 as it is and the value reaches the file, so the check has to happen
        // when the settings are read.
        g.size->options()->setWidth(-1);
    });
    // The program lies in Contents/MacOS, so two steps up lead to Contents, and the settings are
    // in Resources below it.
    const fs::path frozen = program.parent_path().parent_path() / "Resources" / "data.bvdata";
    // Without overwrite_existing the copy would throw, as the droplet already has a settings file.
    fs::copy_file(bad, frozen, fs::copy_options::overwrite_existing);
    const fs::path photos = root / "photos";
    test::writeImage(photos / "a.jpg", 64, 48);
    auto env = headless();
    env["XDG_STATE_HOME"] = test::tempDir("state").string();
    auto run = test::runProgram({"/usr/bin/timeout", "120", program.string(), photos.string()}, env);
    EXPECT_EQ(run.status, 1) << run.err;
    // The message names the droplet's own copy here, and the file given on the command line in the
    // refusal below, so the user learns which file to mend.
    EXPECT_NE(run.err.find(frozen.string() + ": size.width is -1"), std::string::npos) << run.err;
    EXPECT_EQ(test::filesBelow(photos), V{"a.jpg"});

    const fs::path dest = root / "dest";
    fs::create_directories(dest);
    auto made = test::cli(
        {"droplet", "create", "--settings", bad.string(), "--name", "Bad", "--dest", dest.string()});
    // Refused input gives 2, while the droplet run above ended with 1.
    EXPECT_EQ(made.status, 2) << made.err;
    EXPECT_NE(made.err.find(bad.string() + ": size.width is -1"), std::string::npos) << made.err;
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST(Droplet, CreationRefusesBadInputAndMakesNothing) {
    if (!haveDroplet()) GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("refused");
    const fs::path garbage = root / "garbage.bvdata";
    test::writeAll(garbage, "garbage");
    const fs::path good = test::settingsFile([](SettingsGroups&) {});
    const fs::path dest = root / "dest";
    fs::create_directories(dest);
    // This folder has to exist, or the refusal could be for a missing destination instead of the
    // percent sign.
    const fs::path percent = root / "50% off";
    fs::create_directories(percent);
    struct Case {
        const char* name;
        V args;
        // A piece of the error text that shows the refusal came for the expected reason.
        std::string says;
    };
    // Each case spoils one argument and leaves the others valid. In the name that isn't UTF-8,
    // \xE9 opens a multi-byte character that never continues.
    const Case cases[] = {
        {"garbage settings",
         {"droplet", "create", "--settings", garbage.string(), "--name", "X", "--dest", dest.string()},
         garbage.string()},
        {"a name that is a path",
         {"droplet", "create", "--settings", good.string(), "--name", "../X", "--dest", dest.string()},
         "/"},
        {"no such destination",
         {"droplet", "create", "--settings", good.string(), "--name", "X", "--dest",
          (root / "none").string()},
         "none"},
        {"no name", {"droplet", "create", "--settings", good.string(), "--dest", dest.string()}, "--name"},
        {"a name with %",
         {"droplet", "create", "--settings", good.string(), "--name", "Web 50%", "--dest", dest.string()},
         "\"%\", which file managers built on GLib refuse"},
        {"a name that is not UTF-8",
         {"droplet", "create", "--settings", good.string(), "--name", "Caf\xE9", "--dest", dest.string()},
         "not valid UTF-8"},
        {"a destination with %",
         {"droplet", "create", "--settings", good.string(), "--name", "X", "--dest", percent.string()},
         "\"%\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = test::cli(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Looked at once after all cases: a bundle or launcher left by any of them would show here.
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(fs::is_empty(percent));
    // The name "../X" taken as a path from dest would have put the bundle here, outside the folder
    // checked above.
    EXPECT_FALSE(fs::exists(root / "X.app"));
}

TEST(Droplet, CreatingAgainReplacesOnlyTheSettingsAndSaysTheLauncherWasKept) {
    if (!haveDroplet()) GTEST_SKIP() << "built without the Qt programs";
    const fs::path root = test::tempDir("again");
    const fs::path settings = test::settingsFile([](SettingsGroups&) {});
    // The same arguments serve both calls, so the different output can only come from what the
    // first one left behind.
    const V args{"droplet", "create", "--settings", settings.string(),
                 "--name",  "Resize", "--dest",     root.string()};
    auto first = test::cli(args);
    ASSERT_EQ(first.status, 0) << first.err;
    // Compared whole and not searched, so an extra or missing line fails as well. The second call
    // must report both the bundle and the launcher as already there.
    EXPECT_EQ(first.out, "created " + (root / "Resize.app").string() + "\nlauncher " +
                             (root / "Resize.desktop").string() + "\n");
    auto again = test::cli(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, (root / "Resize.app").string() +
                             " exists: only its settings were replaced\nlauncher " +
                             (root / "Resize.desktop").string() + " exists: kept as it is\n");

    // A link where the bundle would be is not a droplet to update.
    fs::create_directory_symlink(root / "Resize.app", root / "Link.app");
    // The link leads to a real droplet, so a check that followed it would accept it and replace
    // the settings of Resize.app under another name.
    auto linked = test::cli(
        {"droplet", "create", "--settings", settings.string(), "--name", "Link", "--dest", root.string()});
    EXPECT_EQ(linked.status, 1);
    EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
    // The refusal has to come before the launcher is written, or a launcher would remain for a
    // droplet that was never made.
    EXPECT_FALSE(fs::exists(root / "Link.desktop"));
}

}  // namespace
}  // namespace bv
