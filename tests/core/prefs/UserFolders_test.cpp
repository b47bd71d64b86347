/*
 * Checks which folders are chosen for given environment variables, and when an existing private
 * temporary folder is accepted or replaced by another. Tests change the environment through scoped
 * objects that restore it at the end of their block, and the folder functions are called while
 * those objects live. A replacement folder is remembered for the rest of the process, so cases
 * that provoke one each need a fresh temporary directory. Log lines are captured to check that a
 * refusal is reported once and with its reason.
 */
#include "core/prefs/UserFolders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/Log.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) one variable for the life of the object.
class ScopedEnv {
public:
    // No value unsets the variable, while an empty string sets it to empty, a different case for
    // the code under test. Only the name's pointer is kept, so the name must outlive the object,
    // as a literal does.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old text is copied before the change, because setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Puts back exactly what was found, including the absence of the variable. Two objects for the
    // same variable therefore unwind correctly in reverse order, as the two for HOME do in the
    // first test.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Gathers log lines for as long as it lives, so that a test can count them and search their text.
// The sink points at this object, which must not be moved or copied meanwhile.
class LogCapture {
public:
    LogCapture() {
        old_ = setLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { setLogSink(old_); }
    std::vector<std::string> lines;

private:
    LogSink old_;
};

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type: a folder's 040700 becomes 0700. If the call fails, the failure is recorded and
// the zeroed structure gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(UserFolders, XdgVariablesWinWhenAbsoluteElseTheHomeDefaults) {
    const std::string home = test::tempDir("home").string();
    ScopedEnv h("HOME", home);
    // One row sets one variable, then calls the folder function through its pointer. Unset, empty
    // and relative values must lead to the default under HOME; an absolute path is used as it is.
    struct Case {
        const char* variable;
        std::optional<std::string> value;
        std::string (*folder)();
        std::string expected;
    };
    const std::string data = test::tempDir("data").string();
    const std::string state = test::tempDir("state").string();
    for (const Case& c : {
             Case{"XDG_DATA_HOME", std::nullopt, &UserFolders::presets,
                  home + "/.local/share/brevato/Presets"},
             Case{"XDG_DATA_HOME", "", &UserFolders::presets, home + "/.local/share/brevato/Presets"},
             Case{"XDG_DATA_HOME", "relative/data", &UserFolders::presets,
                  home + "/.local/share/brevato/Presets"},
             Case{"XDG_DATA_HOME", data, &UserFolders::presets, data + "/brevato/Presets"},
             Case{"XDG_STATE_HOME", std::nullopt, &UserFolders::crashReports,
                  home + "/.local/state/brevato/CrashReporter"},
             Case{"XDG_STATE_HOME", "state", &UserFolders::crashReports,
                  home + "/.local/state/brevato/CrashReporter"},
             Case{"XDG_STATE_HOME", state, &UserFolders::crashReports, state + "/brevato/CrashReporter"},
             Case{"XDG_CONFIG_HOME", std::nullopt, &UserFolders::configHome, home + "/.config"},
         }) {
        // Lives for one row, so each row starts from the same environment.
        ScopedEnv v(c.variable, c.value);
        EXPECT_EQ(c.folder(), c.expected) << c.variable << "=" << c.value.value_or("(unset)");
    }
    // Nothing is created by asking.
    EXPECT_FALSE(fs::exists(home + "/.local"));

    // A relative home is no home: the password database's is taken.
    ScopedEnv relative("HOME", "somewhere");
    ScopedEnv unsetData("XDG_DATA_HOME", std::nullopt);
    // Only the leading slash can be checked, since the account's home differs from machine to
    // machine. The next line then checks that the default path is built on that same home.
    EXPECT_EQ(UserFolders::home().front(), '/');
    EXPECT_EQ(UserFolders::presets(), UserFolders::home() + "/.local/share/brevato/Presets");
}

// A private runtime folder and a temporary directory of the test's own.
class PrivateTemporary : public ::testing::Test {
protected:
    void SetUp() override {
        // Both folders are made before the variables point at them, and the runtime folder is set
        // to 0700 explicitly so that it counts as private.
        runtime_ = test::tempDir("runtime").string();
        ::chmod(runtime_.c_str(), 0700);
        tmp_ = test::tempDir("tmp").string();
        runtimeEnv_.emplace("XDG_RUNTIME_DIR", runtime_);
        tmpEnv_.emplace("TMPDIR", tmp_);
    }
    std::string runtime_, tmp_;
    // Optional so that SetUp can fill them once the folders exist. They are built in place, which
    // matters because a temporary's destructor would restore the variable at once. They outlive
    // the scoped variables in a test body.
    std::optional<ScopedEnv> runtimeEnv_, tmpEnv_;
};

TEST_F(PrivateTemporary, LivesInThePrivateRuntimeFolderElseInTheTemporaryDirectory) {
    auto folder = UserFolders::privateTemporary();
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, runtime_ + "/brevato");
    EXPECT_EQ(modeOf(*folder), 0700u);
    // A second call must accept the folder made by the first one instead of replacing it.
    EXPECT_EQ(UserFolders::privateTemporary().value(), *folder);

    auto preview = UserFolders::previewFolder();
    auto dragged = UserFolders::draggedImagesFolder();
    ASSERT_TRUE(preview.ok() && dragged.ok());
    EXPECT_EQ(*preview, *folder + "/BV364S");
    EXPECT_EQ(*dragged, *folder + "/BVTemp");
    EXPECT_EQ(modeOf(*preview), 0700u);
    EXPECT_EQ(modeOf(*dragged), 0700u);

    // A runtime folder that others may enter, or none at all: the temporary
    // directory, under a name of the user's own.
    const std::string inTmp = tmp_ + "/brevato-" + std::to_string(::geteuid());
    ::chmod(runtime_.c_str(), 0755);
    // Mode 0755 lets others enter, which is enough to turn the runtime folder down. The name ends
    // in the effective user id, so user 1000 gets brevato-1000 and users sharing the directory do
    // not collide.
    EXPECT_EQ(UserFolders::privateTemporary().value(), inTmp);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(UserFolders::privateTemporary().value(), inTmp);
    EXPECT_EQ(modeOf(inTmp), 0700u);
}

TEST_F(PrivateTemporary, ANameTakenByAnythingButAPrivateFolderIsLeftAloneAndReplaced) {
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    // Made private below, so that the link's target would pass the mode check by itself and the
    // link remains the one reason to refuse it.
    const std::string elsewhere = test::tempDir("attacker").string();
    ::chmod(elsewhere.c_str(), 0700);
    // take occupies the expected name before the folder is asked for, and reason is the text that
    // the log line must contain.
    struct Case {
        const char* what;
        void (*take)(const std::string& name, const std::string& elsewhere);
        const char* reason;
    };
    std::vector<Case> cases = {
        {"a link to someone's folder",
         [](const std::string& n, const std::string& e) { fs::create_symlink(e, n); }, "symbolic link"},
        {"a folder all may write",
         [](const std::string& n, const std::string&) {
             // The mode is set in a separate step because the umask would strip bits from the one
             // given at creation.
             fs::create_directory(n);
             ::chmod(n.c_str(), 0777);
             test::writeAll(n + "/planted", "x");
         },
         "mode 0777"},
        {"a folder the group may read",
         [](const std::string& n, const std::string&) {
             fs::create_directory(n);
             ::chmod(n.c_str(), 0750);
         },
         "mode 0750"},
        {"a file", [](const std::string& n, const std::string&) { test::writeAll(n, "x"); }, "not a folder"},
    };
    // Only root can hand a folder to someone else.
    if (::geteuid() == 0) {
        cases.push_back({"someone else's folder",
                         [](const std::string& n, const std::string&) {
                             fs::create_directory(n);
                             ::chmod(n.c_str(), 0700);
                             // The mode is already 0700, so ownership is the only ground left for
                             // refusing. A failed assertion leaves just this lambda, not the whole
                             // test.
                             ASSERT_EQ(::chown(n.c_str(), 65534, 65534), 0);
                         },
                         "belongs to user 65534"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A temporary directory each: a replacement is kept for the process.
        const std::string tmp = test::tempDir("tmp").string();
        ScopedEnv tmpEnv("TMPDIR", tmp);
        const std::string name = tmp + "/brevato-" + std::to_string(::geteuid());
        c.take(name, elsewhere);
        struct stat before {};
        // Taken after the name is occupied and before the call, without following a link, to
        // compare with the state afterwards.
        ASSERT_EQ(::lstat(name.c_str(), &before), 0);

        LogCapture log;
        auto folder = UserFolders::privateTemporary();
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_NE(*folder, name);
        // The replacement stands beside the taken name with a further suffix, for example
        // brevato-1000- and more for user 1000.
        EXPECT_EQ(folder->rfind(name + "-", 0), 0u) << *folder;
        EXPECT_EQ(modeOf(*folder), 0700u);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(name), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.reason), std::string::npos) << log.lines[0];

        // The same replacement for the rest of the process, without a word.
        EXPECT_EQ(UserFolders::privateTemporary().value(), *folder);
        // Still the one line from the first call: later calls reuse the replacement and do not
        // report it again.
        EXPECT_EQ(log.lines.size(), 1u);
        // The folders inside must follow the replacement too, not the name that was refused.
        auto preview = UserFolders::previewFolder();
        ASSERT_TRUE(preview.ok());
        EXPECT_EQ(*preview, *folder + "/BV364S");

        // What took the name is untouched, and so is what a link points to.
        struct stat after {};
        ASSERT_EQ(::lstat(name.c_str(), &after), 0);
        // The same inode shows that the entry was not deleted and made anew; mode and owner show
        // that it was not adjusted to fit. The empty target shows that nothing was created through
        // the link.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

// With no runtime folder to prefer and a temporary directory that does not exist, the call must
// return an error rather than pick some other place.
TEST_F(PrivateTemporary, AMissingTemporaryDirectoryIsAnError) {
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv gone("TMPDIR", tmp_ + "/missing");
    auto folder = UserFolders::privateTemporary();
    ASSERT_FALSE(folder.ok());
    // The error has to name the path that was tried, and the folders inside pass the failure on.
    EXPECT_NE(folder.error().find(tmp_ + "/missing/brevato-"), std::string::npos) << folder.error();
    EXPECT_FALSE(UserFolders::draggedImagesFolder().ok());
}

}  // namespace
}  // namespace bv
