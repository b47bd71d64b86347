// brevato-cli export on real images, run as a program: where the files go for
// each location option, numbering, rebuilt subfolders, removal of originals,
// the JSON lines and the exit statuses, and bad input with nothing lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "tests/e2e/E2eSupport.h"

namespace fs = std::filesystem;

namespace bv {
namespace {

using test::cli;
using test::filesBelow;
using V = std::vector<std::string>;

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

TEST(CliExport, EachLocationOptionWritesWhereItSays) {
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

TEST(CliExport, EqualNamesAreNumberedAndSubfoldersRebuilt) {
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

TEST(CliExport, RemovalOfOriginalsNeedsYesWhileTheWarningIsOn) {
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

TEST(CliExport, JsonLinesAndSummary) {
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

TEST(CliExport, SetOverridesGroupValuesAndApplicationPreferences) {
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

TEST(CliExport, BadInputGivesAClearMessageTheRightStatusAndLosesNothing) {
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

TEST(CliExport, APlainFileWhereASubfolderMustGoStopsNoOriginalIsLost) {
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

TEST(CliExport, PermissionsThatStopTheExport) {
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

TEST(CliExport, SampleImagesExportWithTheDefaultSettings) {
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

}  // namespace
}  // namespace bv
