// brevato-cli export over worker processes of itself: the same files under the
// same names as one process writes, the children's lines handed on in list
// order under one summary, and a batch that is stopped or loses a child still
// telling the truth about every image.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/e2e/E2eSupport.h"

namespace fs = std::filesystem;

namespace bv {
namespace {

using test::filesBelow;
using V = std::vector<std::string>;

const std::map<std::string, std::optional<std::string>> kFanOut{{"BREVATO_FANOUT", "1"}};
const std::map<std::string, std::optional<std::string>> kOneProcess{{"BREVATO_FANOUT", "0"}};

std::string settings(bool numbered) {
    return test::settingsFile([&](SettingsGroups& g) {
               g.size->options()->setConstrainToWidth(true);
               g.size->options()->setConstrainToHeight(true);
               g.size->options()->setWidth(120);
               g.size->options()->setHeight(120);
               g.filetype->options()->setConvertImage(true);
               g.filetype->options()->setFileType(kFileTypePNG);
               g.location->options()->setLocationOption(1);
               if (numbered) g.naming->options()->setNameOption(1);
           })
        .string();
}

std::vector<nlohmann::json> linesOf(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// The children the program has started, from its main thread's list.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t c; in >> c;) children.push_back(c);
    return children;
}

// Waits until the program has written its first line and started its children.
std::vector<pid_t> waitForChildrenAtWork(test::RunningProgram& running, std::size_t count) {
    std::vector<pid_t> children;
    for (int i = 0; i < 6000; ++i) {
        children = childrenOf(running.pid);
        if (children.size() >= count && running.outSoFar().find('\n') != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return children;
}

// The lines of a stopped or broken batch: image lines in strictly rising list
// order, each written one with its file, then one summary that counts them.
void expectConsistentLog(const std::vector<nlohmann::json>& lines, const fs::path& out) {
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines.back().contains("summary")) << lines.back().dump();
    int last = -1, written = 0, failed = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto& l = lines[i];
        ASSERT_FALSE(l.contains("summary")) << "a second summary at line " << i;
        EXPECT_GT(l["index"].get<int>(), last) << l.dump();
        last = l["index"].get<int>();
        if (l["status"] == "written") {
            ++written;
            EXPECT_TRUE(fs::exists(l["output"].get<std::string>())) << l.dump();
        } else if (l["status"] == "failed") {
            ++failed;
        }
    }
    EXPECT_EQ(lines.back()["summary"]["written"], written);
    EXPECT_EQ(lines.back()["summary"]["failed"], failed);
    for (const auto& name : filesBelow(out)) EXPECT_EQ(name.find(".brevato-"), std::string::npos) << name;
}

TEST(CliFanOut, WritesTheFilesAndNamesOfOneRunWithItsLinesInListOrder) {
    const fs::path root = test::tempDir("fanout-names");
    const fs::path src = root / "Trip";
    // Equal names in several folders, so that which child comes first would
    // decide the numbers without a plan of the whole list.
    for (int day = 1; day <= 4; ++day)
        for (const char* name : {"beach.jpg", "a.png", "b.jpg"})
            test::writeImage(src / ("day" + std::to_string(day)) / name, 160 + day, 90);
    test::writeImage(src / "beach.jpg", 200, 100);
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered names" : "own names");
        const std::string s = settings(numbered);
        const std::string tag = numbered ? "-n" : "";
        auto one = test::cli({"export", "--jobs", "4", "--settings", s, "--output", (root / ("one" + tag)).string(),
                              "--json", src.string()},
                             kOneProcess);
        ASSERT_EQ(one.status, 0) << one.err;
        auto many = test::cli({"export", "--jobs", "4", "--settings", s, "--output",
                               (root / ("many" + tag)).string(), "--json", src.string()},
                              kFanOut);
        ASSERT_EQ(many.status, 0) << many.err;

        EXPECT_EQ(filesBelow(root / ("many" + tag)), filesBelow(root / ("one" + tag)));
        const auto a = linesOf(one.out), b = linesOf(many.out);
        ASSERT_EQ(b.size(), 14u) << many.out;
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            EXPECT_EQ(b[i]["index"], int(i)) << b[i].dump();
            EXPECT_EQ(b[i]["source"], a[i]["source"]);
            EXPECT_EQ(fs::path(b[i]["output"].get<std::string>()).filename(),
                      fs::path(a[i]["output"].get<std::string>()).filename())
                << b[i]["source"];
        }
        EXPECT_EQ(b.back()["summary"]["written"], 13) << b.back().dump();
    }
}

// The children are given every option of the run, not only the settings.
TEST(CliFanOut, TheChildrenExportWithEveryOptionOfTheRun) {
    const fs::path root = test::tempDir("fanout-options");
    for (int i = 0; i < 6; ++i) test::writeImage(root / "src" / (std::to_string(i) + ".png"), 200, 100);
    auto r = test::cli({"export", "--jobs", "3", "--settings", settings(false), "--format", "jpeg", "--set",
                        "size.width=50", "--output", (root / "out").string(), "--json", (root / "src").string()},
                       kFanOut);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = filesBelow(root / "out");
    ASSERT_EQ(files.size(), 6u);
    for (const auto& name : files) {
        EXPECT_EQ(fs::path(name).extension(), ".jpg") << name;
        auto info = test::readImage(root / "out" / name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, 50) << name;
    }
}

// SIGTERM (a batch system's time-out) reaches every child through the
// parent: all of them stop after their image at hand, and the log holds a
// line for every file written.
TEST(CliFanOut, SigtermStopsEveryChildAndLeavesAConsistentLog) {
    const fs::path root = test::tempDir("fanout-term");
    for (int i = 0; i < 80; ++i) test::writeImage(root / "src" / (std::to_string(i) + ".jpg"), 900, 600);
    // Once images are out, and while the children are still starting (before
    // they handle the signal themselves).
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "after the first line" : "while the children start");
        const fs::path out = root / (started ? "out" : "out-early");
        auto running = test::startProgram({test::cliProgram().string(), "export", "--jobs", "3", "--settings",
                                           settings(false), "--output", out.string(), "--json", "--progress",
                                           "none", (root / "src").string()},
                                          kFanOut);
        ASSERT_GT(running.pid, 0);
        std::vector<pid_t> children;
        if (started) {
            children = waitForChildrenAtWork(running, 3);
        } else {
            for (int i = 0; i < 6000 && children.size() < 3; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                children = childrenOf(running.pid);
            }
        }
        ASSERT_EQ(children.size(), 3u);
        ::kill(running.pid, SIGTERM);
        auto r = running.wait();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        // The parent waited for them all.
        for (pid_t c : children) EXPECT_NE(::kill(c, 0), 0) << "child " << c << " still runs";
        const auto lines = linesOf(r.out);
        expectConsistentLog(lines, out);
        EXPECT_LT(lines.size(), 81u);
        // Stopped, not failed: what was not written was never tried.
        EXPECT_EQ(filesBelow(out).size(), lines.size() - 1) << r.out;
        EXPECT_EQ(r.err.find("worker process"), std::string::npos) << r.err;
    }
}

// A child killed outright: its images without a line are reported as failed,
// the other children finish theirs, and the run ends with status 1.
TEST(CliFanOut, AChildKilledOutrightHasItsImagesReportedAsFailed) {
    const fs::path root = test::tempDir("fanout-kill");
    for (int i = 0; i < 60; ++i) test::writeImage(root / "src" / (std::to_string(i) + ".jpg"), 900, 600);
    auto running = test::startProgram({test::cliProgram().string(), "export", "--jobs", "3", "--settings",
                                       settings(false), "--output", (root / "out").string(), "--json",
                                       "--progress", "none", (root / "src").string()},
                                      kFanOut);
    ASSERT_GT(running.pid, 0);
    const auto children = waitForChildrenAtWork(running, 3);
    ASSERT_EQ(children.size(), 3u);
    ::kill(children[1], SIGKILL);
    auto r = running.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("killed by signal 9"), std::string::npos) << r.err;
    const auto lines = linesOf(r.out);
    expectConsistentLog(lines, root / "out");
    // Every image is accounted for, the lost ones with the reason.
    ASSERT_EQ(lines.size(), 61u) << r.out;
    int failed = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i]["status"] != "failed") continue;
        ++failed;
        EXPECT_EQ(lines[i]["index"].get<int>() % 3, 1) << lines[i].dump();
        EXPECT_NE(lines[i]["message"].get<std::string>().find("killed by signal 9"), std::string::npos)
            << lines[i].dump();
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(lines.back()["summary"]["written"].get<int>() + failed, 60);
}

}  // namespace
}  // namespace bv
