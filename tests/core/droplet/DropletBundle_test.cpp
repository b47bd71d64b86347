// Droplet creation: the copied bundle, its settings file, the launcher beside
// it (quoted so that any path starts the right program), the rule for an
// existing bundle, and names that would leave the destination folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/archive/PropertyList.h"
#include "core/droplet/DesktopEntry.h"
#include "core/droplet/DropletBundle.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"
#include "tests/core/droplet/ExecLine.h"
#include "tests/support/TestEnv.h"

// POSIX leaves it to the program to declare this; it hands the test's own environment on to the
// spawned validator.
extern char** environ;

namespace fs = std::filesystem;

namespace bv {
namespace {

// An owner that is nothing but its five groups.
struct GroupsOwner final : SettingsGroupsSource {
    // The base is built before the members, so groups() is ready when g binds to it. g refers into
    // the base and is valid only as long as this owner.
    GroupsOwner()
        : SettingsGroupsSource(SettingsGroups::create({Preferences::inMemory(), Flavour::Application})),
          g(groups()) {}
    SettingsGroups& g;
};

// Builds the smallest bundle these tests copy from: an Info.plist, an executable program and an
// empty Resources folder. The program gets mode 0755 because the creation test expects the copy to
// be executable by its owner.
fs::path makeTemplate() {
    fs::path t = test::tempDir("template") / DropletBundle::kTemplateName;
    test::writeAll(t / "Contents" / "Info.plist", "<plist/>");
    test::writeAll(t / "Contents" / "MacOS" / DropletBundle::kProgramName, "#!/bin/sh\n");
    ::chmod((t / "Contents" / "MacOS" / DropletBundle::kProgramName).c_str(), 0755);
    // No file is written into Resources here, so the folder has to be made by itself; data.bvdata
    // is later expected inside it.
    fs::create_directories(t / "Contents" / "Resources");
    return t;
}

std::string text(const fs::path& p) {
    auto d = test::readAll(p);
    return std::string(d.begin(), d.end());
}

TEST(DropletBundle, CreatesTheBundleItsSettingsAndALauncher) {
    const fs::path templ = makeTemplate();
    const fs::path dest = test::tempDir("dest");
    GroupsOwner owner;
    // "JPG" repeats "jpg" in another case on purpose: the MimeType line checked below must name
    // image/jpeg once.
    auto made =
        DropletBundle::createDroplet(templ.string(), dest.string(), "Resize", owner, {"jpg", "png", "JPG"});
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_FALSE(made->bundleExisted);
    EXPECT_FALSE(made->launcherKept);
    EXPECT_EQ(made->bundlePath, (dest / "Resize.app").string());

    const fs::path program = dest / "Resize.app/Contents/MacOS/brevato-droplet";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_regular_file(dest / "Resize.app/Contents/Info.plist"));

    auto settings = readSettingsFile((dest / "Resize.app/Contents/Resources/data.bvdata").string());
    ASSERT_TRUE(settings.ok()) << settings.error();
    // The keys are collected in the order the file gives them, so the comparison fixes the order
    // of the groups as well as their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : settings.value()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"watermark", "size", "location", "filetype", "naming"}));

    const std::string entry = text(dest / "Resize.desktop");
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(test::desktopKey(entry, "Type"), "Application");
    EXPECT_EQ(test::desktopKey(entry, "Name"), "Resize");
    // Exec is parsed back into arguments instead of compared as text, so the test holds for
    // whatever quoting the launcher uses. %F is the desktop entry code that a launcher replaces
    // with the chosen files.
    EXPECT_EQ(test::execArguments(test::desktopKey(entry, "Exec")),
              (std::vector<std::string>{program.string(), "%F"}));
    EXPECT_EQ(test::desktopKey(entry, "MimeType"), "image/jpeg;image/png;inode/directory;");
    EXPECT_NE(fs::status(dest / "Resize.desktop").permissions() & fs::perms::owner_exec, fs::perms::none);
    // No half-copied bundle is left behind.
    for (const auto& e : fs::directory_iterator(dest)) EXPECT_NE(e.path().filename().string()[0], '.');
}

// Creates a droplet with width 100, leaves a marker in the bundle and a hand-edited launcher
// beside it, then creates it again with width 200. Afterwards the marker and the launcher must be
// unchanged and the stored size group must hold the new width.
TEST(DropletBundle, AnExistingBundleKeepsEverythingButItsSettings) {
    const fs::path templ = makeTemplate();
    const fs::path dest = test::tempDir("dest");
    GroupsOwner first;
    first.g.size->options()->setWidth(100);
    ASSERT_TRUE(DropletBundle::createDroplet(templ.string(), dest.string(), "Resize", first, {"jpg"}).ok());
    test::writeAll(dest / "Resize.app/Contents/Resources/marker", "mine");
    test::writeAll(dest / "Resize.desktop", "[Desktop Entry]\nName=Edited by hand\n");

    GroupsOwner second;
    second.g.size->options()->setWidth(200);
    // The name carries its extension this time and must still mean the same bundle: Resize.app is
    // updated, and no Resize.app.app appears.
    auto again = DropletBundle::createDroplet(templ.string(), dest.string(), "Resize.app", second, {"jpg"});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(again->bundleExisted);
    EXPECT_TRUE(again->launcherKept) << "the launcher was kept, not made";
    EXPECT_EQ(text(dest / "Resize.app/Contents/Resources/marker"), "mine");
    EXPECT_EQ(text(dest / "Resize.desktop"), "[Desktop Entry]\nName=Edited by hand\n");
    auto settings = readSettingsFile((dest / "Resize.app/Contents/Resources/data.bvdata").string());
    ASSERT_TRUE(settings.ok());
    // The expected dictionary comes from a fresh owner with the same width, so the check does not
    // depend on what the call may have done to the second owner.
    GroupsOwner expected;
    expected.g.size->options()->setWidth(200);
    EXPECT_EQ(*settings->find("size"), *generateDictWithSettings(expected).find("size"));
    EXPECT_FALSE(fs::exists(dest / "Resize.app.app"));

    // A launcher name taken by a link that leads nowhere: kept, not written through.
    fs::create_symlink(dest / "elsewhere.desktop", dest / "Other.desktop");
    // Other.app does not exist yet, so here a new bundle is made while the launcher is kept: the
    // two results are independent of each other.
    auto other = DropletBundle::createDroplet(templ.string(), dest.string(), "Other", second, {"jpg"});
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_TRUE(other->launcherKept);
    // Writing through the dangling link would have created its target, so the target's absence
    // shows that the link was left alone.
    EXPECT_FALSE(fs::exists(dest / "elsewhere.desktop"));
}

TEST(DropletBundle, RefusesWhatCannotBecomeADroplet) {
    const fs::path templ = makeTemplate();
    const fs::path dest = test::tempDir("dest");
    GroupsOwner owner;
    // A row carries its own template, destination and name, so that it can spoil one of them and
    // leave the other two usable.
    struct Case {
        const char* name;
        std::string templ;
        std::string dest;
        std::string dropletName;
    };
    // A percent sign is refused in the name and in the destination alike, although
    // quoteExecArgument can double it; the refusal is a rule of createDroplet, not a limit of the
    // launcher text.
    const Case cases[] = {
        {"empty name", templ.string(), dest.string(), ""},
        {"dot", templ.string(), dest.string(), "."},
        {"dot dot", templ.string(), dest.string(), ".."},
        {"only the extension", templ.string(), dest.string(), ".app"},
        {"a path", templ.string(), dest.string(), "../escape"},
        {"a slash", templ.string(), dest.string(), "a/b"},
        {"a percent sign", templ.string(), dest.string(), "Web 50%"},
        {"not UTF-8", templ.string(), dest.string(), "Caf\xE9"},
        {"a control character", templ.string(), dest.string(), "bell\x07"},
        {"a destination with a percent sign", templ.string(), test::tempDir("50%").string(), "Resize"},
        {"no template", (dest / "missing.app").string(), dest.string(), "Resize"},
        {"destination missing", templ.string(), (dest / "nowhere").string(), "Resize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = DropletBundle::createDroplet(c.templ, c.dest, c.dropletName, owner, {"jpg"});
        EXPECT_FALSE(made.ok());
        // error() is read only after a failure. An unexpected success yields false here and
        // passes, so it is reported once, by the line above.
        EXPECT_FALSE(made.ok() ? false : made.error().empty());
        // The row with the missing destination has no folder to look into, and is_empty would
        // throw on it. Had that folder been created, it would show up in dest, which is checked
        // after the loop.
        if (fs::is_directory(c.dest)) {
            EXPECT_TRUE(fs::is_empty(c.dest)) << "nothing was created";
        }
    }
    EXPECT_TRUE(fs::is_empty(dest)) << "nothing was created";
    // "../escape" taken as a path would have put its bundle beside dest, where the emptiness check
    // cannot see it.
    EXPECT_FALSE(fs::exists(dest.parent_path() / "escape.app"));

    // A plain file where the bundle would go is not a droplet to update.
    test::writeAll(dest / "Plain.app", "x");
    EXPECT_FALSE(DropletBundle::createDroplet(templ.string(), dest.string(), "Plain", owner, {"jpg"}).ok());
}

// Every entry below a folder, links not followed, with the bytes of files
// and the targets of links: what must not change.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status describes the link itself; status would follow it and report a link to a
        // folder as a folder.
        const auto st = it->symlink_status();
        const std::string rel = fs::relative(it->path(), root).string();
        if (fs::is_symlink(st))
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(st))
            out[rel] = text(it->path());
        else
            out[rel] = "folder";
    }
    return out;
}

// Only a real droplet gets new settings: a link to a folder (even to a
// droplet), or a folder without the droplet program, used to have its
// data.bvdata replaced, and links inside the bundle were followed.
TEST(DropletBundle, AnythingButARealDropletUnderTheNameIsLeftAlone) {
    const fs::path templ = makeTemplate();
    GroupsOwner owner;
    // A distinctive width that the owners inside the cases do not set, to tell this call's
    // settings from theirs.
    owner.g.size->options()->setWidth(321);
    const std::string program = std::string("Contents/MacOS/") + DropletBundle::kProgramName;
    struct Case {
        const char* name;
        // Prepares one situation under the name Resize.app in dest. The second folder lies outside
        // dest and holds what the links lead to.
        std::function<void(const fs::path& dest, const fs::path& other)> make;
    };
    const Case cases[] = {
        {"a link to a droplet",
         [&](const fs::path& dest, const fs::path& other) {
             GroupsOwner first;
             // A failed ASSERT_TRUE returns from the lambda only, which must therefore return
             // void. The failure is recorded, but the loop goes on with the case.
             ASSERT_TRUE(
                 DropletBundle::createDroplet(templ.string(), other.string(), "Real", first, {"jpg"}).ok());
             fs::create_directory_symlink(other / "Real.app", dest / "Resize.app");
         }},
        {"a link to a folder with Contents/Resources",
         [&](const fs::path& dest, const fs::path& other) {
             fs::create_directories(other / "Plain/Contents/Resources");
             fs::create_directory_symlink(other / "Plain", dest / "Resize.app");
         }},
        {"a folder with Contents/Resources but no program",
         [&](const fs::path& dest, const fs::path&) {
             fs::create_directories(dest / "Resize.app/Contents/Resources");
         }},
        {"a program that is a link",
         [&](const fs::path& dest, const fs::path&) {
             fs::create_directories(dest / "Resize.app/Contents/MacOS");
             fs::create_directories(dest / "Resize.app/Contents/Resources");
             // The target is a real program, so a check that followed the link would be satisfied;
             // the link itself has to be noticed.
             fs::create_symlink("/bin/sh", dest / "Resize.app" / program);
         }},
        {"Contents a link into a droplet",
         [&](const fs::path& dest, const fs::path& other) {
             GroupsOwner first;
             ASSERT_TRUE(
                 DropletBundle::createDroplet(templ.string(), other.string(), "Real", first, {"jpg"}).ok());
             fs::create_directories(dest / "Resize.app");
             // Resize.app is a real folder, and below the link everything a droplet needs exists.
             // Only looking at Contents itself shows that the path leaves the bundle.
             fs::create_directory_symlink(other / "Real.app/Contents", dest / "Resize.app/Contents");
         }},
        {"Resources a link out of a droplet",
         [&](const fs::path& dest, const fs::path& other) {
             // The program is a regular file this time, which leaves the Resources link as the
             // point of the case: settings written through it would land in Elsewhere.
             test::writeAll(dest / "Resize.app" / program, "#!/bin/sh\n");
             fs::create_directories(other / "Elsewhere");
             fs::create_directory_symlink(other / "Elsewhere", dest / "Resize.app/Contents/Resources");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = test::tempDir("notadroplet");
        // Both folders lie under one root, so a single snapshot covers the destination and the
        // places the links lead to.
        const fs::path dest = root / "dest", other = root / "other";
        fs::create_directories(dest);
        fs::create_directories(other);
        c.make(dest, other);
        // Taken after the case has been set up, so that a difference can come only from the call
        // under test.
        const auto before = snapshot(root);

        auto made = DropletBundle::createDroplet(templ.string(), dest.string(), "Resize", owner, {"jpg"});
        EXPECT_FALSE(made.ok());
        if (!made.ok()) {
            EXPECT_NE(made.error().find("Resize.app"), std::string::npos) << made.error();
        }
        EXPECT_EQ(snapshot(root), before) << "nothing was written, here or through a link";
    }
}

// desktop-file-validate checks what the freedesktop format allows (what a
// launcher makes of the Exec line is ExecReadsBackAsTheProgramPath...'s part).
TEST(DesktopEntry, LaunchersOfAwkwardNamesAreValidDesktopEntries) {
    if (::access("/usr/bin/desktop-file-validate", X_OK) != 0)
        GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    const fs::path templ = makeTemplate();
    const fs::path dest = test::tempDir("awkward names");
    GroupsOwner owner;
    // Newline, tab and carriage return are accepted in a name, unlike the bell character in the
    // refusal test, so the launcher has to escape them. The other names hold characters with a
    // meaning in desktop files, such as the list separator, group brackets, the equals sign and
    // the comment mark.
    const std::string names[] = {
        "Resize",
        "Web 800 × 600",
        "Quote\"d $HOME `id` back\\slash",
        "Two\nlines\ttab\rreturn",
        "semi;colon",
        "&amp; <b>",
        "[Group]",
        "a=b",
        "#hash",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto made = DropletBundle::createDroplet(templ.string(), dest.string(), name, owner,
                                                 {"jpg", "png", "tif", "gif", "webp", "heic", "jxl", "svg"});
        ASSERT_TRUE(made.ok()) << made.error();
        // A new folder for each name, so the report printed on failure holds that name's messages
        // alone.
        const fs::path report = test::tempDir("validate") / "out";
        const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The redirections are carried out in the child: its output and error streams both go to
        // the report, while the test's own streams stay as they are.
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        // posix_spawn wants pointers to non-const characters, so the arguments live in strings
        // that outlast the call.
        std::string tool = "/usr/bin/desktop-file-validate", file = made->desktopPath;
        char* argv[] = {tool.data(), file.data(), nullptr};
        pid_t pid = -1;
        // posix_spawn returns the error number itself instead of setting errno, so zero is the
        // only success.
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The exit status means something only after a normal exit, hence the order of the two
        // tests; a validator killed by a signal counts as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text(report);
    }
}

TEST(DropletBundle, UnwritableDestinationLeavesNothingBehind) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const fs::path templ = makeTemplate();
    const fs::path dest = test::tempDir("readonly");
    ::chmod(dest.c_str(), 0555);
    GroupsOwner owner;
    // Nothing between this call and the chmod after it may leave the test early, or the folder
    // would stay read-only.
    auto made = DropletBundle::createDroplet(templ.string(), dest.string(), "Resize", owner, {"jpg"});
    ::chmod(dest.c_str(), 0755);
    EXPECT_FALSE(made.ok());
    EXPECT_TRUE(fs::is_empty(dest));
}

// A round trip: launcher() writes the entry, and the helpers take the Exec line apart again. The
// path must come back as one argument, unchanged, with %F as a separate second one.
TEST(DesktopEntry, ExecReadsBackAsTheProgramPathWhateverItHolds) {
    const std::string paths[] = {
        "/opt/droplets/Resize.app/Contents/MacOS/brevato-droplet",
        "/home/zoë/My Droplets/Web 50%.app/Contents/MacOS/brevato-droplet",
        "/tmp/quote\"d/$HOME/`id`/back\\slash/x",
        "/tmp/tab\there/new\nline/x",
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p);
        const std::string entry = DesktopEntry::launcher("N", p, {"inode/directory"});
        EXPECT_EQ(test::execArguments(test::desktopKey(entry, "Exec")), (std::vector<std::string>{p, "%F"}));
    }
    // The escapes themselves, as the format wants them.
    EXPECT_EQ(DesktopEntry::quoteExecArgument("/a b/$x"), "\"/a b/\\$x\"");
    // Two layers apply in turn. Quoting turns /$x into "/\$x", and escaping the value then doubles
    // the backslash to give "/\\$x"; a reader undoes them in the opposite order.
    EXPECT_EQ(DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument("/$x")), "\"/\\\\$x\"");
    // A percent sign starts a field code in an Exec line, so a literal one is written twice.
    EXPECT_EQ(DesktopEntry::quoteExecArgument("/50%"), "\"/50%%\"");
}

TEST(DesktopEntry, ANameWithANewlineStaysOnItsLine) {
    // A raw newline would end the Name line and turn the rest into an Exec line of its own.
    // Escaped, it becomes a backslash and an n, which desktopKey returns as they stand, and Exec
    // still names /p.
    const std::string entry = DesktopEntry::launcher("Evil\nExec=/bin/false", "/p", {});
    EXPECT_EQ(test::desktopKey(entry, "Name"), "Evil\\nExec=/bin/false");
    EXPECT_EQ(test::execArguments(test::desktopKey(entry, "Exec")), (std::vector<std::string>{"/p", "%F"}));
}

TEST(DesktopEntry, MimeTypesOfTheAcceptedExtensions) {
    // The three JPEG spellings give one type, at the place of the first. txt adds nothing, and
    // inode/directory closes the list so that folders are accepted too.
    EXPECT_EQ(
        DesktopEntry::mimeTypesForExtensions({"jpg", "JPG", "jpeg", "png", "tif", "txt", "webp"}),
        (std::vector<std::string>{"image/jpeg", "image/png", "image/tiff", "image/webp", "inode/directory"}));
}

TEST(DropletBundle, FindsTheBundleItRunsFrom) {
    // The answer follows from the text of the path, as these files need not exist. In the fourth
    // row the tail matches, but no .app folder stands before Contents, so there is no bundle.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/d/Resize.app/Contents/MacOS/brevato-droplet", "/d/Resize.app"},
        {"/d/My Droplet.app/Contents/MacOS/brevato-droplet", "/d/My Droplet.app"},
        {"/usr/bin/brevato-droplet", std::nullopt},
        {"/Contents/MacOS/brevato-droplet", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [exe, bundle] : cases) EXPECT_EQ(DropletBundle::bundleForExecutable(exe), bundle) << exe;
    EXPECT_EQ(DropletBundle::settingsFileInBundle("/d/R.app"), "/d/R.app/Contents/Resources/data.bvdata");
}

}  // namespace
}  // namespace bv
