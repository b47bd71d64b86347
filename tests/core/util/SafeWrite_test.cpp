// Writing without replacing: a name that is taken stays untouched, failures
// and killed processes leave no temporary file behind, and replacing happens
// only when asked.
#include "core/util/SafeWrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string contentOf(const fs::path& p) {
    auto d = test::readAll(p);
    return std::string(d.begin(), d.end());
}
std::size_t entries(const fs::path& dir) {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The file systems with unnamed temporary files, and those without.
class NamedOrNot {
public:
    explicit NamedOrNot(bool named) { useNamedTemporaryFilesForTesting(named); }
    ~NamedOrNot() { useNamedTemporaryFilesForTesting(false); }
};

TEST(SafeWrite, PlacesAFileUnderAFreeNameAndLeavesNothingElse) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        NamedOrNot mode(named);
        fs::path dir = test::tempDir("safe");
        auto file = TemporaryFile::write(dir.string(), bytesOf("new"));
        ASSERT_TRUE(file.ok()) << file.error();
        // Until it is placed, an unnamed file is nowhere to be seen.
        EXPECT_EQ(entries(dir), named ? 1u : 0u);
        auto placed = file->placeWithoutReplacing((dir / "a.jpg").string());
        ASSERT_TRUE(placed.ok()) << placed.error();
        EXPECT_EQ(placed.value(), TemporaryFile::Placed::Done);
        EXPECT_EQ(contentOf(dir / "a.jpg"), "new");
        EXPECT_EQ(entries(dir), 1u);

        // Moved to another folder on the way (its copy is placed there).
        auto other = TemporaryFile::write(dir.string(), bytesOf("moved"));
        auto copy = other->copyInto((dir / "sub").string());
        ASSERT_FALSE(copy.ok()) << "no such folder";
        fs::create_directories(dir / "sub");
        copy = other->copyInto((dir / "sub").string());
        ASSERT_TRUE(copy.ok()) << copy.error();
        ASSERT_TRUE(copy->placeWithoutReplacing((dir / "sub" / "b.jpg").string()).ok());
        EXPECT_EQ(contentOf(dir / "sub" / "b.jpg"), "moved");
    }
}

TEST(SafeWrite, NeverReplacesATakenNameUnlessAskedTo) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        NamedOrNot mode(named);
        fs::path dir = test::tempDir("safe");
        test::writeAll(dir / "a.jpg", "theirs");
        fs::create_directories(dir / "b.jpg");
        for (const char* name : {"a.jpg", "b.jpg"}) {
            auto file = TemporaryFile::write(dir.string(), bytesOf("ours"));
            ASSERT_TRUE(file.ok());
            auto placed = file->placeWithoutReplacing((dir / name).string());
            ASSERT_TRUE(placed.ok()) << placed.error();
            EXPECT_EQ(placed.value(), TemporaryFile::Placed::NameTaken) << name;
        }
        EXPECT_EQ(contentOf(dir / "a.jpg"), "theirs");
        EXPECT_EQ(entries(dir), 2u);  // the unplaced temporary files are gone

        // A check that refuses stops the replacing, leaving nothing behind.
        auto file = TemporaryFile::write(dir.string(), bytesOf("ours"));
        auto refused =
            file->placeReplacing((dir / "a.jpg").string(), [] { return Status(Error{"changed"}); });
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "changed");
        file = TemporaryFile::write(dir.string(), bytesOf("ours"));
        ASSERT_TRUE(file->placeReplacing((dir / "a.jpg").string()).ok());
        EXPECT_EQ(contentOf(dir / "a.jpg"), "ours");
        EXPECT_EQ(entries(dir), 2u);
    }
}

// A process killed while its files wait for their names (kill -9, or the
// machine going down) leaves no temporary file behind.
TEST(SafeWrite, AKilledProcessLeavesNoTemporaryFile) {
    fs::path dir = test::tempDir("safe");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = TemporaryFile::write(dir.string(), Bytes(1 << 20, 0xFF));
        ::raise(file.ok() ? SIGKILL : SIGABRT);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the file could not be written";
    EXPECT_EQ(entries(dir), 0u);
}

// Where files must be named, ours left by dead processes go; those held by a
// living one (even an old one), files just made, and anybody else's stay.
TEST(SafeWrite, StaleTemporaryFilesGoAndHeldOnesStay) {
    NamedOrNot mode(true);
    fs::path dir = test::tempDir("safe");
    auto held = TemporaryFile::write(dir.string(), bytesOf("held"));
    ASSERT_TRUE(held.ok()) << held.error();
    const fs::path heldPath = held->path();
    test::writeAll(dir / ".brevato-0123456789.tmp", "left by a killed run");
    test::writeAll(dir / ".brevato-abcdefghij.tmp", "being made this moment");
    test::writeAll(dir / "photo.tmp", "not ours");
    test::writeAll(dir / ".brevato-notes.txt", "not ours either");
    const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const fs::path& p :
         {heldPath, dir / ".brevato-0123456789.tmp", dir / "photo.tmp", dir / ".brevato-notes.txt"})
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), hourAgo, 0), 0);

    removeStaleTemporaryFiles(dir.string());
    EXPECT_FALSE(fs::exists(dir / ".brevato-0123456789.tmp"));
    EXPECT_TRUE(fs::exists(heldPath));
    EXPECT_TRUE(fs::exists(dir / ".brevato-abcdefghij.tmp"));
    EXPECT_TRUE(fs::exists(dir / "photo.tmp"));
    EXPECT_TRUE(fs::exists(dir / ".brevato-notes.txt"));
    ASSERT_TRUE(held->placeWithoutReplacing((dir / "a.png").string()).ok());
    EXPECT_EQ(contentOf(dir / "a.png"), "held");
}

TEST(SafeWrite, AFullDiscFailsCleanlyAndSaysSo) {
    fs::path dir = test::tempDir("safe");
    injectWriteFailureForTesting(ENOSPC);
    auto file = TemporaryFile::write(dir.string(), bytesOf("data"));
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
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    auto locked = TemporaryFile::write((dir / "locked").string(), bytesOf("x"));
    ::chmod((dir / "locked").c_str(), 0755);
    ASSERT_FALSE(locked.ok());
    EXPECT_NE(locked.error().find(std::strerror(EACCES)), std::string::npos) << locked.error();
}

TEST(SafeWrite, NewFilesGetTheUsualPermissions) {
    for (bool named : {false, true}) {
        NamedOrNot mode(named);
        fs::path dir = test::tempDir("safe");
        mode_t old = ::umask(022);
        auto file = TemporaryFile::write(dir.string(), bytesOf("x"));
        ::umask(old);
        ASSERT_TRUE(file->placeWithoutReplacing((dir / "p.png").string()).ok());
        struct stat st = {};
        ASSERT_EQ(::stat((dir / "p.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << (named ? "named" : "unnamed");
    }
}

// Rewriting a file of ours (preferences, settings files): in one step, with
// the replaced file's permissions, and nothing left beside it, whether the
// file system has unnamed temporary files or not.
TEST(SafeWrite, ReplacesAFileAtomically) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        NamedOrNot mode(named);
        const fs::path dir = test::tempDir("write");
        const fs::path file = dir / "prefs.plist";
        ASSERT_TRUE(replaceFileAtomically(file.string(), bytesOf("first")));
        EXPECT_EQ(contentOf(file), "first");

        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(replaceFileAtomically(file.string(), bytesOf("second")));
        EXPECT_EQ(contentOf(file), "second");
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(entries(dir), 1u);
    }
}

TEST(SafeWrite, AFailedReplaceNamesThePathAndLeavesTheOldFile) {
    const fs::path dir = test::tempDir("fail");
    test::writeAll(dir / "plain-file", "x");
    const fs::path cases[] = {dir / "plain-file" / "inside.plist", dir / "missing" / "x.plist"};
    for (const auto& path : cases) {
        auto s = replaceFileAtomically(path.string(), bytesOf("data"));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().rfind(path.string() + ": ", 0), 0u) << s.error();
    }
    // Renaming over a folder fails after the temporary was written: it is removed.
    fs::create_directory(dir / "folder.plist");
    auto s = replaceFileAtomically((dir / "folder.plist").string(), bytesOf("data"));
    ASSERT_FALSE(s);
    EXPECT_EQ(entries(dir), 2u);

    // A full disc keeps what was there.
    injectWriteFailureForTesting(ENOSPC);
    auto full = replaceFileAtomically((dir / "plain-file").string(), bytesOf("new"));
    injectWriteFailureForTesting(0);
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().find(std::strerror(ENOSPC)), std::string::npos) << full.error();
    EXPECT_EQ(contentOf(dir / "plain-file"), "x");
    EXPECT_EQ(entries(dir), 2u);
}

}  // namespace
}  // namespace bv
