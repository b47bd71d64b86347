/*
 * Checks where an exported image is written and whether its original is removed afterwards. The
 * location group builds the path from an image record, but needs its sibling groups for it: naming
 * supplies the file name and file type the extension. That is why the fixture owns a whole set of
 * groups and passes it along with each request. Asking for a path may create subfolders but does
 * not create the file, so tests that need a taken name make that file themselves. The in and out
 * folders are real temporary folders.
 */
#include "core/settings/HKLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings/SettingsGroups.h"
#include "core/util/Log.h"
#include "tests/core/settings/SettingsTestSupport.h"
#include "tests/support/NoRemoval.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Files made in the two folders stay for the whole test, while context and groups can be exchanged
// in the middle of it.
class Location : public ::testing::Test {
protected:
    // Replaces the context and all groups, so options set before the call are lost. Set the
    // flavour first, then the options.
    void useFlavour(Flavour f) {
        ctx = test::contextFor(f);
        owner = std::make_unique<SettingsGroupsSource>(SettingsGroups::create(ctx));
    }
    void SetUp() override { useFlavour(Flavour::Application); }

    // Looked up anew on each call, because useFlavour would leave a stored reference dangling.
    HKLocation& location() { return *owner->groups().location; }

    // relPath is the image's place below the dropped folder, without extension; name carries the
    // extension. The record's path starts as the bare output folder, to which the group adds the
    // rest.
    ImageData record(const std::string& relPath, const std::string& name) {
        ImageData d;
        d.bvimage = std::make_shared<BVImage>((in / name).string(), relPath, name);
        d.originalPath = relPath;
        d.path = out.string();
        d.name = name;
        return d;
    }
    // freePath names a file that counts as free although it exists; null means that each existing
    // file is in the way.
    std::string pathFor(const std::string& relPath, const std::string& name,
                        const std::string* freePath = nullptr) {
        ImageData d = record(relPath, name);
        return location().getPathForImageData(d, *owner, freePath);
    }
    // Both settings are needed: option 1 selects the custom name, and the tokens say what it
    // consists of. They are stored in archived form, hence the conversion.
    void customName(const NamingElements& elements) {
        auto naming = owner->groups().naming->options();
        naming->setNameOption(1);
        naming->setTokens(archiveNamingElements(elements));
    }
    // What matters is that the file exists, not what is in it.
    static void touch(const fs::path& p) { test::writeAll(p, "x"); }

    SettingsContext ctx;
    std::unique_ptr<SettingsGroupsSource> owner;
    fs::path in = test::tempDir("in");
    fs::path out = test::tempDir("out");
};

// The number is added to the original name each time, so the third is "name 2" and not "name 1 1".
// Each path has to be touched before the next request, or the same one would be free again. The
// extension is jpg because a new file type group converts everything to type 0.
TEST_F(Location, EqualNamesAreNumberedNotCumulatively) {
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) {
        got.push_back(pathFor("name", "name.png"));
        touch(got.back());
    }
    EXPECT_EQ(got, (std::vector<std::string>{(out / "name.jpg").string(), (out / "name 1.jpg").string(),
                                             (out / "name 2.jpg").string()}));
}

// The source is a tif, yet the jpg files are in its way: the search for a free name uses the final
// extension.
TEST_F(Location, TakenNamesAreSkipped) {
    touch(out / "name.jpg");
    touch(out / "name 1.jpg");
    EXPECT_EQ(pathFor("name", "name.tif"), (out / "name 2.jpg").string());
}

// The same file gives two answers: named as free it may be overwritten, otherwise the export moves
// on to "photo 1.jpg".
TEST_F(Location, TheReplacedOriginalCountsAsFree) {
    touch(out / "photo.jpg");
    const std::string original = (out / "photo.jpg").string();
    EXPECT_EQ(pathFor("photo", "photo.jpg", &original), original);
    EXPECT_EQ(pathFor("photo", "photo.jpg"), (out / "photo 1.jpg").string());
}

struct FolderCase {
    const char* name;
    bool remember;
    const char* relPath;
    const char* expected;  // relative to the output folder
};

// Joins the fixture with the case table, so that each case starts with fresh folders.
class Subfolders : public Location, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(Subfolders, StayInsideTheOutputFolder) {
    const auto& c = GetParam();
    location().options()->setRememberSubfolders(c.remember);
    // The image's name is the last component of the relative path with its extension:
    // "Trip/day1/a" becomes "a.png".
    const std::string fileName = fs::path(c.relPath).filename().string() + ".png";
    const std::string got = pathFor(c.relPath, fileName);
    EXPECT_EQ(got, (out / c.expected).string());
    // The folder must exist already, since the caller is going to write straight to the returned
    // path.
    EXPECT_TRUE(fs::is_directory(fs::path(got).parent_path()));
}

// The folders of the relative path are rebuilt only when remembering is on. Each ".." becomes "_",
// so "../../escape/a" ends in "_/_/escape" below the output folder, and a leading slash is dropped
// instead of making the path absolute.
INSTANTIATE_TEST_SUITE_P(Cases, Subfolders,
                         ::testing::Values(FolderCase{"Rebuilt", true, "Trip/day1/a", "Trip/day1/a.jpg"},
                                           FolderCase{"SingleFileGoesDirectly", true, "a", "a.jpg"},
                                           FolderCase{"OffGoesDirectly", false, "Trip/day1/a", "a.jpg"},
                                           FolderCase{"ParentComponentsCannotClimbOut", true,
                                                      "../../escape/a", "_/_/escape/a.jpg"},
                                           FolderCase{"LeadingSlashStaysInside", true, "/abs/a",
                                                      "abs/a.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Location, AFileInTheWayOfASubfolderIsLogged) {
    // A regular file with the name of the needed folder makes creating "Trip/day1" fail.
    touch(out / "Trip");
    location().options()->setRememberSubfolders(true);
    std::vector<std::string> lines;
    // The previous sink is kept and put back before the checks, since the new one refers to the
    // local list.
    auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
    const std::string got = pathFor("Trip/day1/a", "a.png");
    setLogSink(old);
    EXPECT_EQ(lines, std::vector<std::string>{"Couldn't create the subfolders!"});
    // The failure does not change the answer: the intended path is still returned, and the problem
    // will show when something is written there.
    EXPECT_EQ(got, (out / "Trip/day1/a.jpg").string());
    EXPECT_TRUE(fs::is_regular_file(out / "Trip"));
}

// The droplet cuts the name at its last dot even after the image extension is gone:
// "holiday.final" becomes "holiday". That happens before the search for a free name, so the number
// follows the shortened name. Just the last component is cut, which leaves "my.folder" whole, and
// a dot at the very start does not count, so ".hidden" survives.
TEST_F(Location, ApplicationKeepsADotInTheNameTheDropletDropsIt) {
    EXPECT_EQ(pathFor("holiday.final", "holiday.final.png"), (out / "holiday.final.jpg").string());
    // The output folder stays the same, but nothing has been written to it yet, so no name is
    // taken.
    useFlavour(Flavour::Droplet);
    EXPECT_EQ(pathFor("holiday.final", "holiday.final.png"), (out / "holiday.jpg").string());
    touch(out / "holiday.jpg");
    EXPECT_EQ(pathFor("holiday.final", "holiday.final.png"), (out / "holiday 1.jpg").string());
    const BVImage image("/in/a.png", "a", "a.png");
    EXPECT_EQ(location().getNewPathForPath("/o/my.folder/holiday.final", image, *owner),
              "/o/my.folder/holiday.jpg");
    EXPECT_EQ(location().getNewPathForPath("/o/my.folder/.hidden", image, *owner),
              "/o/my.folder/.hidden.jpg");
}

// A custom name consisting of one text, and the file name it has to end up as.
struct NameCase {
    const char* name;
    Flavour flavour;
    std::string generated;  // the custom name's only text element
    const char* image;
    const char* expected;  // file name in the output folder
};

class GeneratedNames : public Location, public ::testing::WithParamInterface<NameCase> {};

TEST_P(GeneratedNames, AreOneFileNameInsideTheFolder) {
    const auto& c = GetParam();
    useFlavour(c.flavour);
    customName({c.generated});
    // The image's name serves as its relative path too, so no subfolder is involved.
    EXPECT_EQ(pathFor(c.image, c.image), (out / c.expected).string());
}

// A slash becomes "-", so the text cannot name a folder. "." and ".." are no file names and give
// way to the image's own name. For "...png" that name without its extension is ".." again, which
// leaves "_". In the droplet "..." loses its last dot first and becomes "..", so the check has to
// come after the cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeneratedNames,
    ::testing::Values(NameCase{"Slash", Flavour::Application, "a/b", "photo.png", "a-b.jpg"},
                      NameCase{"DotDot", Flavour::Application, "..", "photo.png", "photo.jpg"},
                      NameCase{"Dot", Flavour::Application, ".", "photo.png", "photo.jpg"},
                      NameCase{"OwnNameUnusableToo", Flavour::Application, "..", "...png", "_.jpg"},
                      NameCase{"DropletSuffixLeavesDotDot", Flavour::Droplet, "...", "photo.png",
                               "photo.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the option off, its default, the call still reports success: nothing to do is not an error.
TEST_F(Location, RemovesTheOriginalOnlyWhenAsked) {
    const fs::path original = in / "a.jpg";
    touch(original);
    BVImage image(original.string(), "a", "a.jpg");
    EXPECT_TRUE(location().removeOriginalIfNecessary(image).ok());
    EXPECT_TRUE(fs::exists(original));
    location().options()->setRemoveOriginal(true);
    EXPECT_TRUE(location().removeOriginalIfNecessary(image).ok());
    EXPECT_FALSE(fs::exists(original));
}

// A removal that fails says so, naming the file and the reason.
TEST_F(Location, AnOriginalThatCannotBeRemovedIsReported) {
    const fs::path original = in / "a.jpg";
    touch(original);
    BVImage image(original.string(), "a", "a.jpg");
    location().options()->setRemoveOriginal(true);
    // Declared outside the block so that the result outlives the lock, and the folder is back to
    // normal before the checks.
    Status removed = success();
    {
        test::NoRemovalIn locked(in);
        // Where the folder cannot be made to refuse removals, the call would succeed and prove
        // nothing, so the test is skipped.
        if (!locked.ok()) GTEST_SKIP() << "no folder here can refuse removals";
        removed = location().removeOriginalIfNecessary(image);
    }
    ASSERT_FALSE(removed.ok());
    EXPECT_NE(removed.error().find(original.string()), std::string::npos) << removed.error();
    EXPECT_TRUE(fs::exists(original));
}

TEST(LocationOptions, DefaultsWriteThroughAndDescription) {
    auto ctx = test::appContext();
    HKLocationOptions o(ctx);
    // One preference for each of the three options, stored by construction alone.
    EXPECT_EQ(ctx.prefs->snapshot().size(), 3u);
    o.setLocationOption(2);
    o.setRememberSubfolders(true);
    EXPECT_EQ(ctx.prefs->intForKey("LocationOption"), 2);
    EXPECT_TRUE(ctx.prefs->boolForKey("RememberSubfolders"));
    // The text is compared exactly, with its mixture of spaces and tabs, the trailing space and
    // the spelling "rememberSubFolders", which differs from the key.
    EXPECT_EQ(o.description(),
              "HKLocationOptions:\n(int)LocationOption: 2 \n(BOOL)removeOriginal:\t0 "
              "\n(BOOL)rememberSubFolders:\t1 ");
}

}  // namespace
}  // namespace bv
