// brevato-cli export on real images, run as a program: where the files go for
// each location option, numbering, rebuilt subfolders, removal of originals,
// the JSON lines and the exit statuses, and bad input with nothing lost; every
// test once with one image at a time and once with four in flight. Then
// sharded runs: two at once into one folder, and paths from a list file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/e2e/E2eSupport.h"
#include "tests/support/NoRemoval.h"

namespace fs = std::filesystem;

namespace bv {
namespace {

using test::filesBelow;
using V = std::vector<std::string>;

// The number of images in flight the current test gives every export.
int gJobs = 1;

class CliExport : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { gJobs = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Jobs, CliExport, ::testing::Values(1, 4),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

// brevato-cli with --jobs after "export".
test::ProgramResult cli(V args, const std::map<std::string, std::optional<std::string>>& env = {}) {
    if (!args.empty() && args[0] == "export")
        args.insert(args.begin() + 1, {"--jobs", std::to_string(gJobs)});
    return test::cli(args, env);
}

// Fit into 200 x 200, as PNG.
void smallPng(SettingsGroups& g) {
    g.size->options()->setConstrainToWidth(true);
    g.size->options()->setConstrainToHeight(true);
    g.size->options()->setWidth(200);
    g.size->options()->setHeight(200);
    g.filetype->options()->setConvertImage(true);
    g.filetype->options()->setFileType(kFileTypePNG);
}

std::string withLocation(int option, bool remember = false, bool remove = false) {
    return test::settingsFile([&](SettingsGroups& g) {
               smallPng(g);
               g.location->options()->setLocationOption(option);
               g.location->options()->setRememberSubfolders(remember);
               g.location->options()->setRemoveOriginal(remove);
           })
        .string();
}

TEST_P(CliExport, EachLocationOptionWritesWhereItSays) {
    struct Case {
        const char* name;
        int option;
        bool output;
        int status;
        V inSource;  // what the source folder holds afterwards
        V inOutput;
    };
    const Case cases[] = {
        {"0: beside the original", 0, false, 0, {"photo.jpg", "photo.png"}, {}},
        {"0 with --output: the folder wins", 0, true, 0, {"photo.jpg"}, {"photo.png"}},
        {"1 with --output", 1, true, 0, {"photo.jpg"}, {"photo.png"}},
        {"2 with --output, created", 2, true, 0, {"photo.jpg"}, {"photo.png"}},
        {"1 without --output", 1, false, 2, {"photo.jpg"}, {}},
        {"2 without --output", 2, false, 2, {"photo.jpg"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = test::tempDir("location");
        test::writeImage(root / "src" / "photo.jpg", 400, 300);
        const fs::path out = root / "out" / "new";
        V args{"export", "--settings", withLocation(c.option), "--progress", "none"};
        if (c.output) args.insert(args.end(), {"--output", out.string()});
        args.push_back((root / "src").string());
        auto r = cli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("--output"), std::string::npos) << r.err;
        }
        EXPECT_EQ(filesBelow(root / "src"), c.inSource);
        EXPECT_EQ(filesBelow(out), c.inOutput);
        const fs::path written = c.output ? out / "photo.png" : root / "src" / "photo.png";
        if (c.status == 0) {
            auto info = test::readImage(written);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->width, 200);
            EXPECT_EQ(info->height, 150);
            EXPECT_EQ(info->loader, "pngload");
        }
    }
}

TEST_P(CliExport, EqualNamesAreNumberedAndSubfoldersRebuilt) {
    const fs::path root = test::tempDir("numbering");
    test::writeImage(root / "Trip" / "day1" / "beach.jpg", 300, 200);
    test::writeImage(root / "Trip" / "day2" / "beach.jpg", 300, 200);
    test::writeImage(root / "Trip" / "cover.jpg", 300, 200);

    const fs::path flat = root / "flat";
    auto r =
        cli({"export", "--settings", withLocation(1), "--output", flat.string(), (root / "Trip").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesBelow(flat), (V{"beach 1.png", "beach.png", "cover.png"}));
    // A second run into the same folder never replaces a file.
    r = cli({"export", "--settings", withLocation(1), "--output", flat.string(), (root / "Trip").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesBelow(flat),
              (V{"beach 1.png", "beach 2.png", "beach 3.png", "beach.png", "cover 1.png", "cover.png"}));

    const fs::path tree = root / "tree";
    r = cli(
        {"export", "--settings", withLocation(1, true), "--output", tree.string(), (root / "Trip").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesBelow(tree), (V{"Trip/cover.png", "Trip/day1/beach.png", "Trip/day2/beach.png"}));
}

TEST_P(CliExport, RemovalOfOriginalsNeedsYesWhileTheWarningIsOn) {
    struct Case {
        const char* name;
        int option;
        bool png;
        V extra;
        int status;
        V inSource;
        V inOutput;
    };
    const Case cases[] = {
        {"without --yes nothing happens", 1, true, {}, 2, {"a.jpg", "b.jpg"}, {}},
        {"--yes, into a folder", 1, true, {"--yes"}, 0, {}, {"a.png", "b.png"}},
        {"--yes, same folder and type: the original's own name",
         0,
         false,
         {"--yes"},
         0,
         {"a.jpg", "b.jpg"},
         {}},
        {"warning switched off",
         1,
         true,
         {"--set", "pref.warnForOverwrite=false"},
         0,
         {},
         {"a.png", "b.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = test::tempDir("remove");
        test::writeImage(root / "src" / "a.jpg", 400, 300);
        test::writeImage(root / "src" / "b.jpg", 400, 300);
        const std::string settings = test::settingsFile([&](SettingsGroups& g) {
                                         smallPng(g);
                                         if (!c.png) g.filetype->options()->setFileType(kFileTypeJPEG);
                                         g.location->options()->setLocationOption(c.option);
                                         g.location->options()->setRemoveOriginal(true);
                                     }).string();
        V args{"export", "--settings", settings, "--progress", "none"};
        if (c.option != 0) args.insert(args.end(), {"--output", (root / "out").string()});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back((root / "src").string());
        auto r = cli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
        }
        EXPECT_EQ(filesBelow(root / "src"), c.inSource);
        EXPECT_EQ(filesBelow(root / "out"), c.inOutput);
        // Replaced in place, the originals now hold the exported images.
        if (c.option == 0) {
            EXPECT_EQ(test::readImage(root / "src" / "a.jpg")->width, 200);
        }
        if (c.status == 2) {
            EXPECT_EQ(test::readImage(root / "src" / "a.jpg")->width, 400);
        }
    }
}

TEST_P(CliExport, JsonLinesAndSummary) {
    const fs::path root = test::tempDir("json");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    test::writeAll(root / "src" / "broken.jpg", "not a JPEG at all");
    test::writeImage(root / "src" / "c.png", 300, 400, 4);
    auto r = cli({"export", "--settings", withLocation(1), "--output", (root / "out").string(), "--json",
                  "--progress", "none", (root / "src" / "a.jpg").string(),
                  (root / "src" / "broken.jpg").string(), (root / "src" / "c.png").string()});
    EXPECT_EQ(r.status, 1) << "a skipped image makes the status 1";
    EXPECT_NE(r.err.find("broken.jpg"), std::string::npos) << "unreadable sources are named on stderr";

    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 4u) << r.out;

    const auto& a = lines[0];
    EXPECT_EQ(a["index"], 0);
    EXPECT_EQ(a["source"], (root / "src" / "a.jpg").string());
    EXPECT_EQ(a["output"], (root / "out" / "a.png").string());
    EXPECT_EQ(a["originalSize"], nlohmann::json::array({400, 300}));
    // The record keeps the unrounded size of the single-precision steps.
    EXPECT_NEAR(a["newSize"][0].get<double>(), 200, 1e-3);
    EXPECT_NEAR(a["newSize"][1].get<double>(), 150, 1e-3);
    EXPECT_EQ(a["status"], "written");
    EXPECT_TRUE(a["message"].is_string());

    const auto& broken = lines[1];
    EXPECT_EQ(broken["index"], 1);
    EXPECT_TRUE(broken["output"].is_null());
    EXPECT_EQ(broken["status"], "skipped");
    EXPECT_NE(broken["message"].get<std::string>().find("broken.jpg"), std::string::npos);

    EXPECT_EQ(lines[2]["status"], "written");
    EXPECT_NEAR(lines[2]["newSize"][0].get<double>(), 150, 1e-3);
    EXPECT_NEAR(lines[2]["newSize"][1].get<double>(), 200, 1e-3);

    const auto& summary = lines[3]["summary"];
    EXPECT_EQ(summary["written"], 2);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_GE(summary["seconds"].get<double>(), 0.0);
    EXPECT_EQ(filesBelow(root / "out"), (V{"a.png", "c.png"}));
}

TEST_P(CliExport, SetOverridesGroupValuesAndApplicationPreferences) {
    const fs::path root = test::tempDir("set");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    test::writeImage(root / "src" / "b.jpg", 400, 300);
    for (const char* engine : {"0", "1"}) {
        SCOPED_TRACE(std::string("engine ") + engine);
        const fs::path out = root / (std::string("out") + engine);
        auto r =
            cli({"export", "--output", out.string(), "--set", "size.width=100", "--set", "size.height=100",
                 "--set", "filetype.FileType=2", "--set", std::string("pref.engine=") + engine,
                 (root / "src" / "a.jpg").string(), (root / "src" / "b.jpg").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(out), (V{"a.tiff", "b.tiff"})) << "the paths after --set stay paths";
        auto info = test::readImage(out / "a.tiff");
        ASSERT_TRUE(info) << "files: " << ::testing::PrintToString(filesBelow(out));
        EXPECT_EQ(info->width, 100);
        EXPECT_EQ(info->loader, "tiffload");
    }
}

TEST_P(CliExport, BadInputGivesAClearMessageTheRightStatusAndLosesNothing) {
    const fs::path root = test::tempDir("bad");
    const fs::path good = root / "src" / "good.jpg";
    test::writeImage(good, 400, 300);
    const fs::path garbage = root / "garbage.bvdata";
    test::writeAll(garbage, "\x01\x02 definitely not a property list");
    const fs::path out = root / "out";
    const std::string settings = withLocation(1);
    struct Case {
        const char* name;
        V args;
        int status;
        std::string says;
        V inOutput;
    };
    const Case cases[] = {
        {"a path that does not exist",
         {"export", "--settings", settings, "--output", out.string(), (root / "missing.jpg").string()},
         2,
         "no such file or folder",
         {}},
        {"a missing path beside a good one",
         {"export", "--settings", settings, "--output", out.string(), (root / "missing").string(),
          good.string()},
         1,
         "missing",
         {"good.png"}},
        {"a garbage settings file",
         {"export", "--settings", garbage.string(), "--output", out.string(), good.string()},
         2,
         garbage.string(),
         {}},
        {"a settings file that does not exist",
         {"export", "--settings", (root / "none.bvdata").string(), "--output", out.string(), good.string()},
         2,
         "none.bvdata",
         {}},
        {"an unknown key",
         {"export", "--set", "size.noSuchKey=1", "--output", out.string(), good.string()},
         2,
         "noSuchKey",
         {}},
        {"a bad progress mode",
         {"export", "--progress", "sideways", "--output", out.string(), good.string()},
         2,
         "sideways",
         {}},
        {"no path at all", {"export", "--output", out.string()}, 2, "PATH", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        auto r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(filesBelow(out), c.inOutput);
        EXPECT_EQ(test::readImage(good)->width, 400) << "the source is untouched";
    }
}

TEST_P(CliExport, APlainFileWhereASubfolderMustGoStopsNoOriginalIsLost) {
    const fs::path root = test::tempDir("blocked");
    test::writeImage(root / "Trip" / "day1" / "a.jpg", 400, 300);
    test::writeAll(root / "out" / "Trip", "a plain file in the way");
    const std::string settings = withLocation(1, /*remember=*/true, /*remove=*/true);
    auto r = cli({"export", "--settings", settings, "--output", (root / "out").string(), "--yes",
                  "--progress", "none", (root / "Trip").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(filesBelow(root / "Trip"), V{"day1/a.jpg"})
        << "the original stays when its export could not be written";
    EXPECT_EQ(filesBelow(root / "out"), V{"Trip"});
}

TEST_P(CliExport, PermissionsThatStopTheExport) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads and writes regardless of permissions";
    const fs::path root = test::tempDir("perm");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    test::writeImage(root / "src" / "locked.jpg", 400, 300);
    ::chmod((root / "src" / "locked.jpg").c_str(), 0);
    fs::create_directories(root / "readonly");
    ::chmod((root / "readonly").c_str(), 0555);

    auto r = cli({"export", "--settings", withLocation(1), "--output", (root / "readonly").string(),
                  (root / "src").string()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;

    r = cli({"export", "--settings", withLocation(1), "--output", (root / "out").string(),
             (root / "src").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("locked.jpg"), std::string::npos) << r.err;
    EXPECT_EQ(filesBelow(root / "out"), V{"a.png"});
    ::chmod((root / "src" / "locked.jpg").c_str(), 0644);
    ::chmod((root / "readonly").c_str(), 0755);
    EXPECT_EQ(filesBelow(root / "src"), (V{"a.jpg", "locked.jpg"}));
}

// An original that cannot be removed is not a clean export: its line says
// so, stderr names it, and the run ends with 1.
TEST_P(CliExport, AnOriginalThatCannotBeRemovedIsReported) {
    const fs::path root = test::tempDir("keep");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    test::ProgramResult r;
    {
        test::NoRemovalIn locked(root / "src");
        if (!locked.ok()) GTEST_SKIP() << "no folder here can refuse removals";
        r = cli({"export", "--settings", withLocation(1, false, true), "--output", (root / "out").string(),
                 "--yes", "--json", "--progress", "none", (root / "src").string()});
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find((root / "src" / "a.jpg").string() + "\" could not be removed"), std::string::npos)
        << r.err;
    std::istringstream lines(r.out);
    std::string first, last;
    std::getline(lines, first);
    std::getline(lines, last);
    auto image = nlohmann::json::parse(first), summary = nlohmann::json::parse(last)["summary"];
    EXPECT_EQ(image["status"], "written");
    EXPECT_EQ(image["originalKept"], true);
    EXPECT_NE(image["message"].get<std::string>().find("a.jpg"), std::string::npos) << first;
    EXPECT_EQ(summary["written"], 1);
    EXPECT_EQ(summary["originalsKept"], 1);
    EXPECT_EQ(filesBelow(root / "src"), V{"a.jpg"});
    EXPECT_EQ(filesBelow(root / "out"), V{"a.png"});
}

// SIGTERM (what a batch system sends at its time-out) stops the run after
// the current image as Ctrl-C does: every image so far has its line, and no
// temporary file is left.
TEST_P(CliExport, TerminatedRunsStopAfterTheCurrentImage) {
    const fs::path root = test::tempDir("term");
    for (int i = 0; i < 60; ++i) test::writeImage(root / "src" / (std::to_string(i) + ".jpg"), 800, 600);
    auto running = test::startProgram({test::cliProgram().string(), "export", "--jobs", std::to_string(gJobs),
                                       "--settings", withLocation(1), "--output", (root / "out").string(),
                                       "--json", "--progress", "none", (root / "src").string()});
    ASSERT_GT(running.pid, 0);
    // Signalled once the first image is out: the handler is in place by then.
    for (int i = 0; i < 6000 && running.outSoFar().find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(running.pid, SIGTERM);
    auto r = running.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const V written = filesBelow(root / "out");
    EXPECT_LT(written.size(), 60u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), std::ptrdiff_t(written.size()) + 1) << r.out;
    for (const auto& name : written) EXPECT_EQ(name.find(".brevato-"), std::string::npos) << name;
}

TEST_P(CliExport, SampleImagesExportWithTheDefaultSettings) {
    const fs::path root = test::tempDir("samples");
    auto r = cli({"samples", (root / "samples").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const V samples = filesBelow(root / "samples");
    EXPECT_EQ(samples.size(), 7u);
    r = cli({"export", "--output", (root / "exported").string(), "--progress", "plain",
             (root / "samples").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesBelow(root / "exported").size(), samples.size());
    EXPECT_NE(r.err.find("[7/7]"), std::string::npos) << r.err;
}

// Shards share nothing but the output folder: each one's names must be those
// of one run over the whole list, and the no-replace write keeps them from
// overwriting each other where names meet.
TEST_P(CliExport, TwoShardsAtOnceIntoOneFolderWriteEveryImageOnce) {
    const fs::path root = test::tempDir("shards");
    const fs::path src = root / "Trip";
    for (const char* name : {"day1/beach.jpg", "day2/beach.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        test::writeImage(src / name, 300, 200);
    const struct {
        const char* name;
        bool numbered;
    } cases[] = {{"numbered names", true}, {"own names, two of them equal", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string settings = test::settingsFile([&](SettingsGroups& g) {
                                         smallPng(g);
                                         g.location->options()->setLocationOption(1);
                                         if (c.numbered) g.naming->options()->setNameOption(1);
                                     }).string();
        const fs::path whole = root / (std::string(c.name) + " whole");
        auto r = cli({"export", "--settings", settings, "--output", whole.string(), src.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(filesBelow(whole).size(), 7u);

        const fs::path shared = root / (std::string(c.name) + " shared");
        test::ProgramResult shard[2];
        std::thread second([&] {
            shard[1] = cli({"export", "--settings", settings, "--output", shared.string(), "--shard", "1/2",
                            "--json", src.string()});
        });
        shard[0] = cli({"export", "--settings", settings, "--output", shared.string(), "--shard", "0/2",
                        "--json", src.string()});
        second.join();
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(shard[k].status, 0) << shard[k].err;
            // Each shard reports the list positions it owns.
            std::istringstream lines(shard[k].out);
            int images = 0;
            for (std::string line; std::getline(lines, line);) {
                auto j = nlohmann::json::parse(line);
                if (j.contains("summary")) continue;
                EXPECT_EQ(j["index"].get<int>() % 2, k) << line;
                ++images;
            }
            EXPECT_EQ(images, k == 0 ? 4 : 3);
        }
        EXPECT_EQ(filesBelow(shared), filesBelow(whole));
        for (const auto& name : filesBelow(shared)) {
            auto info = test::readImage(shared / name);
            ASSERT_TRUE(info) << name;
            EXPECT_EQ(info->width, 200) << name;
        }
    }
}

TEST_P(CliExport, ShardsReadTheirPathsFromAListRelativeToTheCurrentFolder) {
    const fs::path root = test::tempDir("list");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        test::writeImage(root / "src" / name, 300, 200);
    test::writeAll(root / "list.txt", "src/a.jpg\n\nsrc/b.jpg\nsrc/c.jpg\n./src/d.jpg\nsrc/e.jpg\n");
    const std::string settings = test::settingsFile([](SettingsGroups& g) {
                                     smallPng(g);
                                     g.location->options()->setLocationOption(1);
                                     g.naming->options()->setNameOption(1);
                                 }).string();
    for (const char* shard : {"0/3", "1/3", "2/3"}) {
        auto r = test::runProgram(
            {test::cliProgram().string(), "export", "--jobs", std::to_string(gJobs), "--settings", settings,
             "--output", "out", "--files-from", "list.txt", "--shard", shard, "--progress", "none"},
            {}, root.string());
        EXPECT_EQ(r.status, 0) << shard << ": " << r.err;
    }
    EXPECT_EQ(filesBelow(root / "out"),
              (V{"Export_001.png", "Export_002.png", "Export_003.png", "Export_004.png", "Export_005.png"}));
    EXPECT_EQ(filesBelow(root / "src").size(), 5u);
}

}  // namespace
}  // namespace bv
