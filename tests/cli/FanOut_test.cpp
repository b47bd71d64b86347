// When a batch is split over child processes: the switch, the number of
// images, the size of their files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/FanOut.h"
#include "tests/support/TestEnv.h"

namespace bv::cli {
namespace {

// COUNT files of SIZE bytes (sparse: only their size is looked at).
std::vector<std::string> filesOfSize(const std::filesystem::path& dir, int count, std::uintmax_t size) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const auto p = dir / (std::to_string(i) + ".jpg");
        // resize_file needs an existing file. The unnamed stream creates it and closes it at the
        // end of this statement, before the size is set.
        std::ofstream(p).put('x');
        std::filesystem::resize_file(p, size);
        paths.push_back(p.string());
    }
    return paths;
}

// Auto looks at the number and size of the files, while Always passes over both. Neither splits a
// batch that has a single job, since there is nothing to share out.
TEST(FanOutShape, OnlyManySmallFilesWithSeveralJobsFanOut) {
    const auto dir = test::tempDir("fanout-shape");
    // Small files have 200 * 1024 = 204800 bytes, large ones 6 MiB.
    const auto small = filesOfSize(dir / "small", 200, 200 << 10);
    const auto large = filesOfSize(dir / "large", 200, 6 << 20);
    // 120 small and 80 large files: the large ones lift the mean size to about 2.6 million bytes,
    // yet the batch must still fan out.
    auto mixed = std::vector<std::string>(small.begin(), small.begin() + 120);
    mixed.insert(mixed.end(), large.begin(), large.begin() + 80);
    // 31 files for 4 jobs are one short of 8 files per job.
    const std::vector<std::string> few(small.begin(), small.begin() + 31);
    const struct {
        const char* name;
        // A reference avoids copying the lists. The temporary list in the last case lives as long
        // as the array, because it is bound inside a braced initializer.
        const std::vector<std::string>& files;
        std::int32_t jobs;
        FanOutSwitch sw;
        std::int32_t children;  // 0: stays in one process
    } cases[] = {
        {"many small files", small, 8, FanOutSwitch::Auto, 8},
        {"mostly small files", mixed, 8, FanOutSwitch::Auto, 8},
        {"large files", large, 8, FanOutSwitch::Auto, 0},
        {"too few for the jobs", few, 4, FanOutSwitch::Auto, 0},
        {"one job", small, 1, FanOutSwitch::Always, 0},
        {"switched off", small, 8, FanOutSwitch::Off, 0},
        {"switched on: large files", large, 8, FanOutSwitch::Always, 8},
        {"switched on: fewer files than jobs", std::vector<std::string>(small.begin(), small.begin() + 3), 8,
         FanOutSwitch::Always, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shape = fanOutShape(c.files, c.jobs, c.sw);
        if (c.children == 0) {
            EXPECT_FALSE(shape);
            continue;
        }
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->children, c.children);
        // The children together run as many jobs as were asked for, but no more than there are
        // files: 3 files with 8 jobs give 3 children of one job each.
        EXPECT_EQ(shape->children * shape->jobsEach, std::min<std::int32_t>(c.jobs, c.files.size()));
    }
}

// The words match in any letter case, as "NO" shows, and an unset variable means Auto.
TEST(FanOutShape, TheSwitchReadsItsWords) {
    const struct {
        const char* value;  // null: unset
        FanOutSwitch expected;
    } cases[] = {{nullptr, FanOutSwitch::Auto}, {"0", FanOutSwitch::Off},    {"off", FanOutSwitch::Off},
                 {"NO", FanOutSwitch::Off},     {"1", FanOutSwitch::Always}, {"always", FanOutSwitch::Always},
                 {"auto", FanOutSwitch::Auto},  {"", FanOutSwitch::Auto}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("BREVATO_FANOUT", c.value, 1);
        else
            ::unsetenv("BREVATO_FANOUT");
        // The switch must be read from the environment at each call; an answer kept from the first
        // case would fail the later ones.
        EXPECT_EQ(fanOutSwitch(), c.expected);
    }
    ::unsetenv("BREVATO_FANOUT");
}

}  // namespace
}  // namespace bv::cli
