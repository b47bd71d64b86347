// The presets folder: what is listed, the free names of new presets, the
// cleaned names, renames that stay in the folder, and removal.
#include "core/presets/HKPresets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"
#include "core/util/SafeWrite.h"
#include "tests/core/settings/SettingsTestSupport.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Runs HKPresets against real files in a temporary folder and checks both the returned results and
// what is on disk afterwards. A test builds a Folder, saves the settings of its owner through it,
// then lists, renames or removes, with names() reducing a listing to something comparable. Two
// tests also set process-wide test hooks, one before a file is placed and one for write failures,
// and these must be cleared again or they would reach into later tests. The last test covers the
// extension rule for paths the user chooses.
std::vector<std::string> names(const std::vector<Preset>& presets) {
    std::vector<std::string> out;
    for (const auto& p : presets) out.push_back(p.name);
    return out;
}

// Members are initialised in the order they are declared, so dir must stay above presets and ctx
// above owner. The "Presets" subfolder is only named here, not created.
struct Folder {
    fs::path dir = test::tempDir("presets") / "Presets";
    HKPresets presets{dir.string()};
    SettingsContext ctx = test::appContext();
    SettingsGroupsSource owner{SettingsGroups::create(ctx)};

    // Uses EXPECT because ASSERT cannot return from a function with a value. A refused save gives
    // an empty string, so the caller's path comparison fails too instead of std::get throwing.
    std::string save(const std::string& typed) {
        auto saved = presets.savePreset(owner, typed);
        EXPECT_TRUE(std::holds_alternative<std::string>(saved)) << typed;
        return std::holds_alternative<std::string>(saved) ? std::get<std::string>(saved) : std::string();
    }
};

TEST(Presets, ListsBvdataFilesBelowTheFolderByName) {
    Folder f;
    EXPECT_TRUE(f.presets.items().empty()) << "a folder not made yet lists nothing";
    // The content is a mere "x", so listing goes by the file's name alone. The ending must match
    // in case and come last, and ".bvdata" with nothing before it is left out.
    for (const char* file : {"Web.bvdata", "sub/deeper/Print.bvdata", "Upper.BVDATA", "notes.txt", "plain",
                             ".bvdata", "sub/Archive.bvdata.bak"})
        test::writeAll(f.dir / file, "x");
    fs::create_directories(f.dir / "Folder.bvdata");  // a folder is no preset

    const auto items = f.presets.items();
    // Sorted by name, not by path: in byte order of the paths "Web.bvdata" would come before
    // "sub/deeper/Print.bvdata".
    EXPECT_EQ(names(items), (std::vector<std::string>{"Print", "Web"}));
    EXPECT_EQ(items[0].path, (f.dir / "sub/deeper/Print.bvdata").string());
}

TEST(Presets, SavingOneNameThriceNumbersTheLaterOnes) {
    Folder f;
    // Set before the first save, so that the value can be recognised when a preset is read back
    // below.
    f.owner.groups().size->options()->setWidth(640);
    EXPECT_EQ(f.save("Web"), (f.dir / "Web.bvdata").string()) << "the folder is made when missing";
    // The unnumbered file counts as the first, so numbering starts at 2.
    EXPECT_EQ(f.save("Web"), (f.dir / "Web 2.bvdata").string());
    EXPECT_EQ(f.save("Web"), (f.dir / "Web 3.bvdata").string());
    EXPECT_EQ(names(f.presets.items()), (std::vector<std::string>{"Web", "Web 2", "Web 3"}));

    // A preset holds all five groups, and the settings they had.
    auto dict = readSettingsFile((f.dir / "Web 2.bvdata").string());
    ASSERT_TRUE(dict.ok()) << dict.error();
    EXPECT_EQ(dict->size(), 5u);
    // A second owner with its own settings shows that the 640 comes from the file and not from the
    // object that was saved.
    Folder other;
    ASSERT_TRUE(loadSettingsFromPath(other.owner, (f.dir / "Web 2.bvdata").string(), other.ctx).ok());
    EXPECT_EQ(other.owner.groups().size->options()->width(), 640.0f);
}

TEST(Presets, TypedNamesAreCleanedAndEmptyOnesRefused) {
    EXPECT_EQ(HKPresets::removeSubstring("ab", "xabyabab"), "xy");
    // An empty string is found at every position, so it needs its own answer: the text unchanged.
    EXPECT_EQ(HKPresets::removeSubstring("", "keep"), "keep");
    // Slashes and colons go, while dots, spaces and digits stay. "../up" becomes "..up", which is
    // an ordinary file name and no longer a path to the parent.
    const struct {
        const char* typed;
        const char* cleaned;
    } cases[] = {{"a/b:c", "abc"}, {"../up", "..up"}, {":/:", ""}, {"Web 2", "Web 2"}};
    for (const auto& c : cases) EXPECT_EQ(HKPresets::cleanedName(c.typed), c.cleaned) << c.typed;

    Folder f;
    EXPECT_EQ(f.save("a/b:c"), (f.dir / "abc.bvdata").string());
    EXPECT_EQ(f.save("../up"), (f.dir / "..up.bvdata").string()) << "stays in the folder";
    // Emptiness is judged after cleaning, so ":/:" is refused just like a name never typed.
    for (const char* empty : {"", ":/:"}) {
        auto refused = f.presets.savePreset(f.owner, empty);
        ASSERT_TRUE(std::holds_alternative<HKPresets::SaveError>(refused)) << empty;
        EXPECT_EQ(std::get<HKPresets::SaveError>(refused).fault, HKPresets::SaveFault::EmptyName);
    }
    EXPECT_EQ(f.presets.items().size(), 2u);
}

TEST(Presets, ASaveNeverReplacesAPresetThatAppearsMeanwhile) {
    Folder f;
    // Another window takes "Web" between the choice of the name and the write.
    setBeforePlacingHookForTesting([&](const std::string& target) {
        // Cleared first so that only "Web" is taken. Left in place, the hook would also occupy
        // "Web 2" when the save tries again.
        setBeforePlacingHookForTesting({});
        test::writeAll(target, "theirs");
    });
    EXPECT_EQ(f.save("Web"), (f.dir / "Web 2.bvdata").string());
    // Clears the hook even if the save never reached it, since it outlives this test.
    setBeforePlacingHookForTesting({});
    EXPECT_EQ(test::readAll(f.dir / "Web.bvdata"), plist::Data({'t', 'h', 'e', 'i', 'r', 's'}));
}

TEST(Presets, AFailedWriteIsReportedAndLeavesNothing) {
    Folder f;
    // Made beforehand so that the injected error meets the preset's own write, and because
    // fs::is_empty throws on a missing folder.
    ASSERT_TRUE(f.presets.createDirectoryIfNecessary().ok());
    injectWriteFailureForTesting(ENOSPC);
    auto failed = f.presets.savePreset(f.owner, "Web");
    // Reset before the first ASSERT, which could leave the test early with the failure still
    // switched on.
    injectWriteFailureForTesting(0);
    ASSERT_TRUE(std::holds_alternative<HKPresets::SaveError>(failed));
    EXPECT_EQ(std::get<HKPresets::SaveError>(failed).fault, HKPresets::SaveFault::WriteFailed);
    EXPECT_FALSE(std::get<HKPresets::SaveError>(failed).message.empty());
    EXPECT_TRUE(fs::is_empty(f.dir));
}

TEST(Presets, RenamesStayInThePresetsOwnFolder) {
    Folder f;
    f.save("Web");
    f.save("Print");
    test::writeAll(f.dir / "sub/Deep.bvdata", "x");
    // One copy serves all the refusals and the rename after them. That works because a refusal
    // leaves the file at the path stored here.
    const auto web = f.presets.named("Web").at(0);
    using O = HKPresets::RenameOutcome;
    // Unlike savePreset, rename does not clean a name: one with a slash is refused, where saving
    // "a/b:c" drops the characters. The preset's own name is Unchanged, not NameTaken.
    const struct {
        const char* name;
        O outcome;
    } refused[] = {
        {"Web", O::Unchanged},   {"", O::InvalidName},       {"..", O::InvalidName},
        {".", O::InvalidName},   {"../Web", O::InvalidName}, {"sub/Web", O::InvalidName},
        {"Print", O::NameTaken},
    };
    for (const auto& c : refused) EXPECT_EQ(f.presets.rename(web, c.name).outcome, c.outcome) << c.name;
    EXPECT_EQ(names(f.presets.items()), (std::vector<std::string>{"Deep", "Print", "Web"}))
        << "no refusal moved or removed a file";

    // The same text passed through cleanedName would lose its colon and become "Web large".
    auto renamed = f.presets.rename(web, "Web: large");
    EXPECT_EQ(renamed.outcome, O::Renamed);
    EXPECT_EQ(renamed.path, (f.dir / "Web: large.bvdata").string()) << "a rename removes no characters";
    // A preset in a subfolder keeps its subfolder.
    EXPECT_EQ(f.presets.rename(f.presets.named("Deep").at(0), "Deeper").path,
              (f.dir / "sub/Deeper.bvdata").string());
    EXPECT_EQ(names(f.presets.items()), (std::vector<std::string>{"Deeper", "Print", "Web: large"}));
}

TEST(Presets, RemovesOnlyFilesOfItsFolder) {
    Folder f;
    f.save("Web");
    f.save("Print");
    const auto outside = test::tempDir("elsewhere") / "Mine.bvdata";
    test::writeAll(outside, "x");

    // A Preset is just a name and a path and can be built to point anywhere, so it is the path
    // that decides what may be deleted. The result lists the presets that could not be removed.
    const auto failed = f.presets.remove({f.presets.named("Web").at(0), Preset{"Mine", outside.string()},
                                          Preset{"Gone", (f.dir / "Gone.bvdata").string()}});
    EXPECT_EQ(failed.size(), 1u) << "the file elsewhere; one already gone is no fault";
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(names(f.presets.items()), (std::vector<std::string>{"Print"}));
    EXPECT_TRUE(f.presets.remove({}).empty());
}

// Only the last path component counts, so the dot in "/x.bvdata/web" is no extension, and a file
// named just ".bvdata" has none either. The case must match as it does in the listing, where
// "web.BVDATA" would not appear.
TEST(SettingsFileExtension, AppendedUnlessExactlyBvdata) {
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {
        {"/x/web", "/x/web.bvdata"},
        {"/x/web.bvdata", "/x/web.bvdata"},
        {"/x/web.BVDATA", "/x/web.BVDATA.bvdata"},
        {"/x/web.txt", "/x/web.txt.bvdata"},
        {"/x.bvdata/web", "/x.bvdata/web.bvdata"},
        {"/x/.bvdata", "/x/.bvdata.bvdata"},
    };
    for (const auto& c : cases) EXPECT_EQ(withSettingsFileExtension(c.chosen), c.written) << c.chosen;
}

}  // namespace
}  // namespace bv
