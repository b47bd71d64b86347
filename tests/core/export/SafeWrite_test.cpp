// Writing without replacing: a name that is taken stays untouched, failures
// leave no temporary file behind, and replacing happens only when asked.
#include "core/export/SafeWrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

plist::Data bytesOf(const std::string& s) { return plist::Data(s.begin(), s.end()); }
std::string contentOf(const fs::path& p) {
    auto d = test::readAll(p);
    return std::string(d.begin(), d.end());
}
// Counts direct children only, folders and dot files included, while "." and ".." are skipped. A
// temporary file left behind therefore shows up in the count whatever its name.
std::size_t entries(const fs::path& dir) {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SafeWrite, PlacesAFileUnderAFreeNameAndLeavesNothingElse) {
    fs::path dir = test::tempDir("safe");
    auto file = TemporaryFile::write(dir.string(), bytesOf("new"));
    ASSERT_TRUE(file.ok()) << file.error();
    // The temporary file must lie in the destination folder itself: a rename or hard link works
    // only within one file system.
    EXPECT_EQ(fs::path(file->path()).parent_path(), dir);
    auto placed = file->placeWithoutReplacing((dir / "a.jpg").string());
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(placed.value(), TemporaryFile::Placed::Done);
    EXPECT_EQ(contentOf(dir / "a.jpg"), "new");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(SafeWrite, NeverReplacesATakenNameUnlessAskedTo) {
    fs::path dir = test::tempDir("safe");
    test::writeAll(dir / "a.jpg", "theirs");
    // A folder holds a name just as a file does, so b.jpg must be reported as taken too.
    fs::create_directories(dir / "b.jpg");
    for (const char* name : {"a.jpg", "b.jpg"}) {
        auto file = TemporaryFile::write(dir.string(), bytesOf("ours"));
        ASSERT_TRUE(file.ok());
        auto placed = file->placeWithoutReplacing((dir / name).string());
        ASSERT_TRUE(placed.ok()) << placed.error();
        // A taken name is a regular result, not an error: ok() holds and the value tells the two
        // outcomes apart.
        EXPECT_EQ(placed.value(), TemporaryFile::Placed::NameTaken) << name;
    }
    EXPECT_EQ(contentOf(dir / "a.jpg"), "theirs");
    // The two entries are a.jpg and the folder b.jpg; each temporary file's object went out of
    // scope at the end of its loop pass.
    EXPECT_EQ(entries(dir), 2u);  // the unplaced temporary files are gone

    auto file = TemporaryFile::write(dir.string(), bytesOf("ours"));
    ASSERT_TRUE(file->placeReplacing((dir / "a.jpg").string()).ok());
    EXPECT_EQ(contentOf(dir / "a.jpg"), "ours");
    EXPECT_EQ(entries(dir), 2u);
}

TEST(SafeWrite, AFullDiscFailsCleanlyAndSaysSo) {
    fs::path dir = test::tempDir("safe");
    injectWriteFailureForTesting(ENOSPC);
    auto file = TemporaryFile::write(dir.string(), bytesOf("data"));
    // Reset before the first assertion, because a failing ASSERT returns at once and would leave
    // the injected error active for later tests.
    injectWriteFailureForTesting(0);
    ASSERT_FALSE(file.ok());
    EXPECT_NE(file.error().find(std::strerror(ENOSPC)), std::string::npos) << file.error();
    EXPECT_NE(file.error().find(dir.string()), std::string::npos) << file.error();
    EXPECT_EQ(entries(dir), 0u);
}

TEST(SafeWrite, AFolderThatCannotBeWrittenFailsWithTheReason) {
    fs::path dir = test::tempDir("safe");
    auto missing = TemporaryFile::write((dir / "no-such-folder").string(), bytesOf("x"));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find(std::strerror(ENOENT)), std::string::npos) << missing.error();
    // Root may write despite mode 0555, so only the locked half is skipped; the missing folder has
    // been checked by now.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    auto locked = TemporaryFile::write((dir / "locked").string(), bytesOf("x"));
    ::chmod((dir / "locked").c_str(), 0755);
    ASSERT_FALSE(locked.ok());
    EXPECT_NE(locked.error().find(std::strerror(EACCES)), std::string::npos) << locked.error();
}

TEST(SafeWrite, NewFilesGetTheUsualPermissions) {
    fs::path dir = test::tempDir("safe");
    // The umask belongs to the whole process, so it is fixed for the write and then restored. With
    // 022, the usual 0666 becomes 0644; a private 0600 would fail below.
    mode_t old = ::umask(022);
    auto file = TemporaryFile::write(dir.string(), bytesOf("x"));
    ::umask(old);
    ASSERT_TRUE(file->placeWithoutReplacing((dir / "p.png").string()).ok());
    struct stat st = {};
    ASSERT_EQ(::stat((dir / "p.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace bv
