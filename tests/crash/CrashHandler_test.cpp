// The crash handler for real, in a build without sanitizers (they take the
// signals themselves): a program crashed in each way leaves exactly one
// readable log, private to the user, with the backtrace of the crash and the
// memory map, and ends with the very status it has without the handler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The raw wait status is kept rather than a decoded code, so two runs can be compared whole: exit
// or signal, number and core-dump flag together.
struct Exit {
    pid_t pid = 0;
    int status = 0;
};

// Forks, replaces the child with the crash program and waits for it. If execv fails, the child
// leaves through _exit with 127, so it neither goes on running the tests nor flushes buffers
// copied from the parent.
Exit runProgram(const fs::path& folder, const std::string& how, bool handler) {
    std::vector<std::string> args = {CRASH_PROGRAM, folder.string(), how};
    if (!handler) args.push_back("--no-handler");
    Exit run;
    run.pid = fork();
    if (run.pid == 0) {
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until execv has
        // taken them.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The exception's message goes to stderr; keep the test's output clean.
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    waitpid(run.pid, &run.status, 0);
    return run;
}

// Clears what an earlier run left and returns a path that does not exist yet, so the permissions
// checked later are those the handler gave. The process id keeps test programs running side by
// side apart.
fs::path freshFolder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("brevato-crash-test-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    return dir;  // the handler makes it
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    const char* how;
    int signal;
    // Plain names are enough, since the crash functions are extern "C" and so not mangled.
    const char* frame;   // a function the backtrace must name
    // Null where only the signal and the frame are checked.
    const char* reason;  // what the log must say besides
};

class CrashHandler : public ::testing::TestWithParam<Case> {};

TEST_P(CrashHandler, OneReadableLogAndTheStatusOfAPlainCrash) {
    const Case c = GetParam();
    const fs::path folder = freshFolder(c.how);

    // The run without the handler sets the standard: it must die of the expected signal, and its
    // status is what the handled run is compared with.
    const Exit plain = runProgram(folder / "unused", c.how, false);
    ASSERT_TRUE(WIFSIGNALED(plain.status)) << "status " << plain.status;
    EXPECT_EQ(WTERMSIG(plain.status), c.signal);

    const Exit handled = runProgram(folder, c.how, true);
    EXPECT_EQ(handled.status, plain.status);

    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(folder)) logs.push_back(e.path());
    // An assertion that ends the test, because logs[0] is read from here on.
    ASSERT_EQ(logs.size(), 1u);
    const std::string name = logs[0].filename().string();
    EXPECT_TRUE(std::regex_match(
        name, std::regex("CrashTest_\\d{4}-\\d\\d-\\d\\d-\\d{6}_" + std::to_string(handled.pid) + "\\.crash")))
        << name;
    // The mask drops the set-id and sticky bits; what remains must be exactly 0600 for the log and
    // 0700 for the folder.
    EXPECT_EQ(fs::status(logs[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string log = readText(logs[0]);
    EXPECT_NE(log.find("Program: CrashTest\nVersion: 1.0\n"), std::string::npos) << log.substr(0, 400);
    EXPECT_NE(log.find("\nPID: " + std::to_string(handled.pid) + "\n"), std::string::npos);
    EXPECT_NE(log.find("\nSignal: " + std::to_string(c.signal) + " ("), std::string::npos);
    if (c.reason) {
        EXPECT_NE(log.find(c.reason), std::string::npos) << log.substr(0, 600);
    }

    const auto backtrace = log.find("\nBacktrace:\n");
    const auto maps = log.find("\nMemory map:\n");
    ASSERT_NE(backtrace, std::string::npos);
    ASSERT_NE(maps, std::string::npos);
    // Cuts out the part between the two headings, so a function name elsewhere in the log does not
    // count.
    const std::string frames = log.substr(backtrace, maps - backtrace);
    EXPECT_NE(frames.find(c.frame), std::string::npos) << frames;
    // Linux labels the main thread's stack this way in a process's map; the program's own file
    // must be listed too.
    EXPECT_NE(log.find("[stack]", maps), std::string::npos);
    EXPECT_NE(log.find("crash-program", maps), std::string::npos);
    fs::remove_all(folder);
    // With an error code, a parent still holding other cases' folders is left alone without an
    // exception.
    std::error_code ec;
    fs::remove(folder.parent_path(), ec);  // when it is empty
}

// A write through a null pointer faults at exactly 0x0, while the bus error's address depends on
// where mmap put the page, so only its prefix is checked. An uncaught exception ends in abort,
// hence SIGABRT.
INSTANTIATE_TEST_SUITE_P(
    EachWay, CrashHandler,
    ::testing::Values(Case{"segv", SIGSEGV, "crashBySegv", "Fault address: 0x0\n"},
                      Case{"bus", SIGBUS, "crashByBus", "Fault address: 0x"},
                      Case{"fpe", SIGFPE, "crashByFpe", nullptr}, Case{"ill", SIGILL, "crashByIll", nullptr},
                      Case{"trap", SIGTRAP, "crashByTrap", nullptr}, Case{"abort", SIGABRT, "crashByAbort", nullptr},
                      Case{"exception", SIGABRT, "crashByException",
                           "Reason: uncaught exception of type std::runtime_error: the crash program's exception\n"},
                      Case{"overflow", SIGSEGV, "crashByOverflow", nullptr}),
    [](const auto& info) { return std::string(info.param.how); });

// The install is refused, so the program returns 3 before it reaches the crash; a signal here
// would mean it went on without a handler.
TEST(CrashHandlerInstall, AnEmptyFolderInstallsNothing) {
    const Exit run = runProgram("", "segv", true);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 3);
}

}  // namespace
