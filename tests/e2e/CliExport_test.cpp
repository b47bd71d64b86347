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
#include <map>
#include <random>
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

// The parameter is the number of images in flight. SetUp copies it to the global because cli()
// below is a free function and cannot call GetParam itself.
class CliExport : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { gJobs = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Jobs, CliExport, ::testing::Values(1, 4),
                         [](const auto& info) { return "jobs" + std::to_string(info.param); });

// brevato-cli with --jobs after "export".
test::ProgramResult cli(V args, const std::map<std::string, std::optional<std::string>>& env = {}) {
    // Other subcommands, such as samples, pass unchanged. A test that needs its own job count,
    // working folder or running process calls the test:: functions directly and must then give
    // --jobs itself.
    if (!args.empty() && args[0] == "export")
        args.insert(args.begin() + 1, {"--jobs", std::to_string(gJobs)});
    return test::cli(args, env);
}

// Fit into 200 x 200, as PNG.
void smallPng(SettingsGroups& g) {
    // Both limits hold at once and the tighter one decides: 400 x 300 is halved to 200 x 150, and
    // 300 x 400 to 150 x 200. The expected sizes in the tests below come from this.
    g.size->options()->setConstrainToWidth(true);
    g.size->options()->setConstrainToHeight(true);
    g.size->options()->setWidth(200);
    g.size->options()->setHeight(200);
    g.filetype->options()->setConvertImage(true);
    g.filetype->options()->setFileType(kFileTypePNG);
}

// Writes a settings file for small PNGs and returns its path. Option 0 puts exports beside the
// originals; 1 and 2 need --output. Subfolders and removal are off unless asked for, so a plain
// call leaves the sources in place.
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
        // Whether --output is given; it points to a folder two levels deep that does not exist
        // yet.
        bool output;
        int status;
        V inSource;  // what the source folder holds afterwards
        V inOutput;
    };
    // With option 0 an --output still wins, and the source folder then gains nothing. Options 1
    // and 2 without --output are usage errors: status 2 and no file written.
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
        // The rounds ask for the same name, and the expected lists hold only if each gets an empty
        // folder: the first one leaves a photo.png in src that the second must not find.
        const fs::path root = test::tempDir("location");
        test::writeImage(root / "src" / "photo.jpg", 400, 300);
        const fs::path out = root / "out" / "new";
        V args{"export", "--settings", withLocation(c.option), "--progress", "none"};
        if (c.output) args.insert(args.end(), {"--output", out.string()});
        args.push_back((root / "src").string());
        auto r = cli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A refusal has to name the option that is lacking.
        if (c.status == 2) {
            EXPECT_NE(r.err.find("--output"), std::string::npos) << r.err;
        }
        EXPECT_EQ(filesBelow(root / "src"), c.inSource);
        EXPECT_EQ(filesBelow(out), c.inOutput);
        // Looked at only when the status is 0; the refused cases write neither file.
        const fs::path written = c.output ? out / "photo.png" : root / "src" / "photo.png";
        if (c.status == 0) {
            auto info = test::readImage(written);
            // Stops before info is dereferenced if the file could not be read.
            ASSERT_TRUE(info);
            EXPECT_EQ(info->width, 200);
            EXPECT_EQ(info->height, 150);
            // The loader is the one libvips chose from the contents, so this shows that the file
            // really is a PNG and not just named like one.
            EXPECT_EQ(info->loader, "pngload");
        }
    }
}

TEST_P(CliExport, EqualNamesAreNumberedAndSubfoldersRebuilt) {
    // Two images share the name beach.jpg in different subfolders, which makes them collide in a
    // flat folder but not in a rebuilt tree.
    const fs::path root = test::tempDir("numbering");
    test::writeImage(root / "Trip" / "day1" / "beach.jpg", 300, 200);
    test::writeImage(root / "Trip" / "day2" / "beach.jpg", 300, 200);
    test::writeImage(root / "Trip" / "cover.jpg", 300, 200);

    const fs::path flat = root / "flat";
    auto r =
        cli({"export", "--settings", withLocation(1), "--output", flat.string(), (root / "Trip").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first beach keeps its name and the second becomes "beach 1.png". The numbered name is
    // listed first because a space sorts before a full stop.
    EXPECT_EQ(filesBelow(flat), (V{"beach 1.png", "beach.png", "cover.png"}));
    // A second run into the same folder never replaces a file.
    r = cli({"export", "--settings", withLocation(1), "--output", flat.string(), (root / "Trip").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The numbers go on from what is already in the folder: the two beaches become 2 and 3, and
    // cover gets its first number, 1.
    EXPECT_EQ(filesBelow(flat),
              (V{"beach 1.png", "beach 2.png", "beach 3.png", "beach.png", "cover 1.png", "cover.png"}));

    const fs::path tree = root / "tree";
    r = cli(
        {"export", "--settings", withLocation(1, true), "--output", tree.string(), (root / "Trip").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // With subfolders rebuilt, the names no longer meet, so nothing is numbered. The tree starts
    // with the name of the folder that was given, Trip, not with what is inside it.
    EXPECT_EQ(filesBelow(tree), (V{"Trip/cover.png", "Trip/day1/beach.png", "Trip/day2/beach.png"}));
}

TEST_P(CliExport, RemovalOfOriginalsNeedsYesWhileTheWarningIsOn) {
    struct Case {
        const char* name;
        int option;
        // False exports as JPEG, so that with option 0 the export's name is the original's own.
        bool png;
        V extra;
        int status;
        V inSource;
        V inOutput;
    };
    // Without consent the run ends with 2 and touches nothing. Consent is either --yes or the
    // warning preference switched off through --set. In the third case the export takes the
    // original's name, so the source folder lists the same files before and after, and only the
    // width tells them apart.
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
                                         // Comes after smallPng, which has already set PNG.
                                         if (!c.png) g.filetype->options()->setFileType(kFileTypeJPEG);
                                         g.location->options()->setLocationOption(c.option);
                                         g.location->options()->setRemoveOriginal(true);
                                     }).string();
        V args{"export", "--settings", settings, "--progress", "none"};
        // Option 0 gets no --output, since a folder given there would win over the place of the
        // originals.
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
            // The same names alone would not prove that nothing happened; the old width does.
            EXPECT_EQ(test::readImage(root / "src" / "a.jpg")->width, 400);
        }
    }
}

TEST_P(CliExport, JsonLinesAndSummary) {
    const fs::path root = test::tempDir("json");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    // The broken file stands between two good ones, so the test also shows that the run goes on
    // after it.
    test::writeAll(root / "src" / "broken.jpg", "not a JPEG at all");
    test::writeImage(root / "src" / "c.png", 300, 400, 4);
    auto r = cli({"export", "--settings", withLocation(1), "--output", (root / "out").string(), "--json",
                  "--progress", "none", (root / "src" / "a.jpg").string(),
                  (root / "src" / "broken.jpg").string(), (root / "src" / "c.png").string()});
    EXPECT_EQ(r.status, 1) << "a skipped image makes the status 1";
    EXPECT_NE(r.err.find("broken.jpg"), std::string::npos) << "unreadable sources are named on stderr";

    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    // parse throws on anything that is not JSON, so this also checks that stdout carries nothing
    // but the records.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // Three images and the summary, which comes last. The lines below are taken by position, so
    // they must come in the order of the paths even with four images in flight.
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
    // The key is there but null when no file was written; namesInLines below relies on that.
    EXPECT_TRUE(broken["output"].is_null());
    EXPECT_EQ(broken["status"], "skipped");
    EXPECT_NE(broken["message"].get<std::string>().find("broken.jpg"), std::string::npos);

    EXPECT_EQ(lines[2]["status"], "written");
    // 300 x 400 is limited by its height: the factor 0.5 gives 150 x 200.
    EXPECT_NEAR(lines[2]["newSize"][0].get<double>(), 150, 1e-3);
    EXPECT_NEAR(lines[2]["newSize"][1].get<double>(), 200, 1e-3);

    const auto& summary = lines[3]["summary"];
    // The three counts add up to the number of images given: 2 + 1 + 0 = 3.
    EXPECT_EQ(summary["written"], 2);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_GE(summary["seconds"].get<double>(), 0.0);
    EXPECT_EQ(filesBelow(root / "out"), (V{"a.png", "c.png"}));
}

// No settings file is given here, so the --set values work on the defaults. Both values of
// pref.engine must give the same names, width and file type.
TEST_P(CliExport, SetOverridesGroupValuesAndApplicationPreferences) {
    const fs::path root = test::tempDir("set");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    test::writeImage(root / "src" / "b.jpg", 400, 300);
    for (const char* engine : {"0", "1"}) {
        SCOPED_TRACE(std::string("engine ") + engine);
        const fs::path out = root / (std::string("out") + engine);
        // Each --set takes exactly one value. If it took more, the two image paths at the end
        // would be swallowed as settings.
        auto r =
            cli({"export", "--output", out.string(), "--set", "size.width=100", "--set", "size.height=100",
                 "--set", "filetype.FileType=2", "--set", std::string("pref.engine=") + engine,
                 (root / "src" / "a.jpg").string(), (root / "src" / "b.jpg").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(out), (V{"a.tiff", "b.tiff"})) << "the paths after --set stay paths";
        auto info = test::readImage(out / "a.tiff");
        ASSERT_TRUE(info) << "files: " << ::testing::PrintToString(filesBelow(out));
        // 400 x 300 into 100 x 100 is limited by the width, which therefore comes out as exactly
        // 100.
        EXPECT_EQ(info->width, 100);
        EXPECT_EQ(info->loader, "tiffload");
    }
}

TEST_P(CliExport, BadInputGivesAClearMessageTheRightStatusAndLosesNothing) {
    const fs::path root = test::tempDir("bad");
    const fs::path good = root / "src" / "good.jpg";
    test::writeImage(good, 400, 300);
    const fs::path garbage = root / "garbage.bvdata";
    // Bytes that cannot be read as settings; the file exists, so this case differs from the one
    // with a missing settings file.
    test::writeAll(garbage, "\x01\x02 definitely not a property list");
    const fs::path out = root / "out";
    const std::string settings = withLocation(1);
    struct Case {
        const char* name;
        V args;
        int status;
        // Text that must appear on stderr, in most cases the offending name or value itself, so
        // that the user can find it.
        std::string says;
        V inOutput;
    };
    // Status 2 means that the run was refused and nothing was written. Status 1 means that part of
    // the work was done: with one missing path and one good one, the good image is still exported.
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
        // The cases share one output folder, so the good.png of the second would otherwise turn up
        // in the lists of those after it.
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
    // The export needs out/Trip to be a folder with day1 in it, and this plain file has taken the
    // name.
    test::writeAll(root / "out" / "Trip", "a plain file in the way");
    // Removal is on and --yes is given, so the only thing that keeps the original is that its
    // export failed.
    const std::string settings = withLocation(1, /*remember=*/true, /*remove=*/true);
    auto r = cli({"export", "--settings", settings, "--output", (root / "out").string(), "--yes",
                  "--progress", "none", (root / "Trip").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(filesBelow(root / "Trip"), V{"day1/a.jpg"})
        << "the original stays when its export could not be written";
    // The file in the way is neither replaced nor removed, and no partly written image is left
    // beside it.
    EXPECT_EQ(filesBelow(root / "out"), V{"Trip"});
}

TEST_P(CliExport, PermissionsThatStopTheExport) {
    // The permission bits below do not hold root back, so the expected failures would not occur.
    if (geteuid() == 0) GTEST_SKIP() << "root reads and writes regardless of permissions";
    const fs::path root = test::tempDir("perm");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    test::writeImage(root / "src" / "locked.jpg", 400, 300);
    ::chmod((root / "src" / "locked.jpg").c_str(), 0);
    // Mode 0555 lets the folder be listed but takes no new files, so the export must fail on the
    // output side.
    fs::create_directories(root / "readonly");
    ::chmod((root / "readonly").c_str(), 0555);

    auto r = cli({"export", "--settings", withLocation(1), "--output", (root / "readonly").string(),
                  (root / "src").string()});
    // An output folder that cannot be written to spoils the whole run, which is why this is 2 and
    // not the 1 of single images that fail.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;

    r = cli({"export", "--settings", withLocation(1), "--output", (root / "out").string(),
             (root / "src").string()});
    // One unreadable source out of two: the other is exported, the locked one is named, and the
    // status is 1.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("locked.jpg"), std::string::npos) << r.err;
    EXPECT_EQ(filesBelow(root / "out"), V{"a.png"});
    ::chmod((root / "src" / "locked.jpg").c_str(), 0644);
    ::chmod((root / "readonly").c_str(), 0755);
    // Checked after the modes are restored; neither run may have taken a source away.
    EXPECT_EQ(filesBelow(root / "src"), (V{"a.jpg", "locked.jpg"}));
}

// An original that cannot be removed is not a clean export: its line says
// so, stderr names it, and the run ends with 1.
TEST_P(CliExport, AnOriginalThatCannotBeRemovedIsReported) {
    const fs::path root = test::tempDir("keep");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    test::ProgramResult r;
    {
        // The guard lives for just this block, so it covers the whole run and is gone before the
        // folders are listed.
        test::NoRemovalIn locked(root / "src");
        if (!locked.ok()) GTEST_SKIP() << "no folder here can refuse removals";
        r = cli({"export", "--settings", withLocation(1, false, true), "--output", (root / "out").string(),
                 "--yes", "--json", "--progress", "none", (root / "src").string()});
    }
    EXPECT_EQ(r.status, 1) << r.err;
    // The message must hold the full path in quotes, not only the file name.
    EXPECT_NE(r.err.find((root / "src" / "a.jpg").string() + "\" could not be removed"), std::string::npos)
        << r.err;
    std::istringstream lines(r.out);
    std::string first, last;
    // One image gives two lines, its own record and then the summary.
    std::getline(lines, first);
    std::getline(lines, last);
    auto image = nlohmann::json::parse(first), summary = nlohmann::json::parse(last)["summary"];
    // The image itself counts as written. The kept original is told by a flag of its own and by
    // originalsKept in the summary, and that alone turns the status into 1.
    EXPECT_EQ(image["status"], "written");
    EXPECT_EQ(image["originalKept"], true);
    EXPECT_NE(image["message"].get<std::string>().find("a.jpg"), std::string::npos) << first;
    EXPECT_EQ(summary["written"], 1);
    EXPECT_EQ(summary["originalsKept"], 1);
    // Both files exist afterwards: the export is not taken back because the removal failed.
    EXPECT_EQ(filesBelow(root / "src"), V{"a.jpg"});
    EXPECT_EQ(filesBelow(root / "out"), V{"a.png"});
}

// SIGTERM (what a batch system sends at its time-out) stops the run after
// the current image as Ctrl-C does: every image so far has its line, and no
// temporary file is left.
TEST_P(CliExport, TerminatedRunsStopAfterTheCurrentImage) {
    const fs::path root = test::tempDir("term");
    // Sixty larger images make the run long enough for the signal to arrive while work remains.
    for (int i = 0; i < 60; ++i) test::writeImage(root / "src" / (std::to_string(i) + ".jpg"), 800, 600);
    // Started without waiting, since cli() returns only after the end, when there is nothing left
    // to signal. That is why the program and --jobs are spelled out here.
    auto running = test::startProgram({test::cliProgram().string(), "export", "--jobs", std::to_string(gJobs),
                                       "--settings", withLocation(1), "--output", (root / "out").string(),
                                       "--json", "--progress", "none", (root / "src").string()});
    // Must hold before the kill below: a pid of 0 or -1 would send the signal to the test's own
    // process group or to every process it may signal.
    ASSERT_GT(running.pid, 0);
    // Signalled once the first image is out: the handler is in place by then.
    for (int i = 0; i < 6000 && running.outSoFar().find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(running.pid, SIGTERM);
    // Collects the rest of the output and the status; a run that ignored the signal would end with
    // all 60 images and fail below.
    auto r = running.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const V written = filesBelow(root / "out");
    // If all 60 were there, the signal would have come too late and the test would have shown
    // nothing.
    EXPECT_LT(written.size(), 60u);
    // One line for each file in the folder plus the summary. An image written without a line, or a
    // line without its image, breaks the sum.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), std::ptrdiff_t(written.size()) + 1) << r.out;
    // Temporary files carry this prefix; one left behind would show up in the listing.
    for (const auto& name : written) EXPECT_EQ(name.find(".brevato-"), std::string::npos) << name;
}

TEST_P(CliExport, SampleImagesExportWithTheDefaultSettings) {
    const fs::path root = test::tempDir("samples");
    auto r = cli({"samples", (root / "samples").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const V samples = filesBelow(root / "samples");
    // The progress text checked at the end, [7/7], depends on this number as well.
    EXPECT_EQ(samples.size(), 7u);
    r = cli({"export", "--output", (root / "exported").string(), "--progress", "plain",
             (root / "samples").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the count is compared, because the exported files may carry other extensions than the
    // samples.
    EXPECT_EQ(filesBelow(root / "exported").size(), samples.size());
    EXPECT_NE(r.err.find("[7/7]"), std::string::npos) << r.err;
}

// Shards share nothing but the output folder: each one's names must be those
// of one run over the whole list, and the no-replace write keeps them from
// overwriting each other where names meet.
TEST_P(CliExport, TwoShardsAtOnceIntoOneFolderWriteEveryImageOnce) {
    const fs::path root = test::tempDir("shards");
    const fs::path src = root / "Trip";
    // Seven images, two of them called beach.jpg, so that the names meet when the shards write
    // into one flat folder.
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
                                         // Name option 1 numbers the files through. Without it
                                         // they keep their own names, and the two beaches must be
                                         // told apart.
                                         if (c.numbered) g.naming->options()->setNameOption(1);
                                     }).string();
        const fs::path whole = root / (std::string(c.name) + " whole");
        // One run over everything gives the names that the two shards together must reproduce.
        auto r = cli({"export", "--settings", settings, "--output", whole.string(), src.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(filesBelow(whole).size(), 7u);

        const fs::path shared = root / (std::string(c.name) + " shared");
        // Each thread writes its own element, and both are read only after the join, so no lock is
        // needed.
        test::ProgramResult shard[2];
        std::thread second([&] {
            shard[1] = cli({"export", "--settings", settings, "--output", shared.string(), "--shard", "1/2",
                            "--json", src.string()});
        });
        shard[0] = cli({"export", "--settings", settings, "--output", shared.string(), "--shard", "0/2",
                        "--json", src.string()});
        // Joined before the next check: leaving the test with the thread still joinable would end
        // the whole program through std::terminate.
        second.join();
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(shard[k].status, 0) << shard[k].err;
            // Each shard reports the list positions it owns.
            std::istringstream lines(shard[k].out);
            int images = 0;
            for (std::string line; std::getline(lines, line);) {
                auto j = nlohmann::json::parse(line);
                if (j.contains("summary")) continue;
                // Shard k of 2 owns the positions with remainder k, and the index counts in the
                // whole list, not within the shard.
                EXPECT_EQ(j["index"].get<int>() % 2, k) << line;
                ++images;
            }
            // Of the positions 0 to 6, shard 0 has 0, 2, 4 and 6, and shard 1 has 1, 3 and 5.
            EXPECT_EQ(images, k == 0 ? 4 : 3);
        }
        // The same names as in the single run: none missing, none numbered further because the
        // shards got in each other's way.
        EXPECT_EQ(filesBelow(shared), filesBelow(whole));
        for (const auto& name : filesBelow(shared)) {
            // Reading each file back shows that it was placed complete, even where both shards
            // wanted similar names at the same time.
            auto info = test::readImage(shared / name);
            ASSERT_TRUE(info) << name;
            EXPECT_EQ(info->width, 200) << name;
        }
    }
}

// Source -> output file name, from --json lines.
std::map<std::string, std::string> namesInLines(const std::string& lines) {
    std::map<std::string, std::string> names;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line);
        // The summary has no source, and an image that was not written has no name to compare.
        if (j.contains("summary") || j["output"].is_null()) continue;
        // Only the file name is kept, because the runs being compared write into different
        // folders.
        names[j["source"].get<std::string>()] = fs::path(j["output"].get<std::string>()).filename().string();
    }
    return names;
}

TEST_P(CliExport, ShardsInAnyOrderNameEveryImageAsOneRunWould) {
    const fs::path root = test::tempDir("shard-names");
    const fs::path src = root / "Trip";
    // Three files called beach and two called a: the five outputs need numbers, and which source
    // gets which number is what the shards have to agree on.
    for (const char* name : {"day1/beach.jpg", "day2/beach.jpg", "day3/beach.jpg", "a.jpg", "day2/a.jpg"})
        test::writeImage(src / name, 300, 200);
    const std::string settings = test::settingsFile([&](SettingsGroups& g) {
                                     smallPng(g);
                                     g.location->options()->setLocationOption(1);
                                 }).string();
    auto r = cli({"export", "--settings", settings, "--output", (root / "whole").string(), "--json",
                  src.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto whole = namesInLines(r.out);
    // Five entries, so every source was written and reported; a smaller map would make the
    // comparisons below say less.
    ASSERT_EQ(whole.size(), 5u);
    // The written file's own size, beside the computed one.
    const auto first = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    // 300 x 200 is limited by its width: 200 x 200 / 300 is 133.3, and the file has 133 rows.
    EXPECT_EQ(first["pixelSize"], nlohmann::json({200, 133})) << first.dump();

    // The last shard first: without a plan it would take the first names.
    std::map<std::string, std::string> sharded;
    for (const char* shard : {"2/3", "1/3", "0/3"}) {
        auto s = cli({"export", "--settings", settings, "--output", (root / "sharded").string(), "--shard",
                      shard, "--json", src.string()});
        ASSERT_EQ(s.status, 0) << shard << ": " << s.err;
        // merge adds only sources not yet in the map, so the name reported first stays. The shards
        // own different sources, so nothing should be dropped here.
        sharded.merge(namesInLines(s.out));
    }
    // Compares source by source, not just the set of names: two beaches with swapped numbers would
    // fail.
    EXPECT_EQ(sharded, whole);

    // A folder that already holds a planned name: that image takes the next
    // name that is nobody's, never one planned for another image.
    const fs::path held = root / "held";
    // Takes the name beach.png before the run. The plan already gives beach 1 and beach 2 to the
    // other two images, so the displaced one has to move on to beach 3.
    test::writeImage(held / "beach.png", 10, 10);
    std::map<std::string, std::string> again;
    for (const char* shard : {"1/2", "0/2"}) {
        auto s = cli({"export", "--settings", settings, "--output", held.string(), "--shard", shard, "--json",
                      src.string()});
        ASSERT_EQ(s.status, 0) << shard << ": " << s.err;
        again.merge(namesInLines(s.out));
    }
    for (const auto& [source, name] : whole) {
        // Only the image whose planned name was taken changes. If it had been given beach 1
        // instead, the others would have had to shift as well, and shards could no longer agree.
        if (name == "beach.png")
            EXPECT_EQ(again[source], "beach 3.png") << source;
        else
            EXPECT_EQ(again[source], name) << source;
    }
}

TEST_P(CliExport, AResumedShardWritesOnlyWhatItsLogLacksUnderTheSameNames) {
    const fs::path root = test::tempDir("resume");
    const fs::path src = root / "src";
    for (int i = 0; i < 9; ++i) test::writeImage(src / ("p" + std::to_string(i) + ".jpg"), 300, 200);
    // A second p0.jpg makes ten images in all and forces a numbered name, which the resumed shard
    // has to work out again in the same way.
    test::writeImage(src / "sub" / "p0.jpg", 300, 200);
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered ? "numbered names" : "own names");
        const std::string settings = test::settingsFile([&](SettingsGroups& g) {
                                         smallPng(g);
                                         g.location->options()->setLocationOption(1);
                                         if (numbered) g.naming->options()->setNameOption(1);
                                     }).string();
        const fs::path whole = root / (numbered ? "whole-n" : "whole");
        // The reference: the folder as one undisturbed run fills it.
        ASSERT_EQ(cli({"export", "--settings", settings, "--output", whole.string(), src.string()}).status, 0);

        const fs::path out = root / (numbered ? "out-n" : "out");
        // A complete run of shard 0, from which the stopped state is then made by cutting its log
        // and deleting files. It owns positions 0, 2, 4, 6 and 8.
        auto first = cli({"export", "--settings", settings, "--output", out.string(), "--shard", "0/2", "--json",
                          src.string()});
        ASSERT_EQ(first.status, 0) << first.err;
        // As if the shard had been stopped: its log kept two lines, one more
        // file was placed but not logged, and the rest never came.
        std::istringstream lines(first.out);
        std::string kept, line;
        std::vector<std::string> outputs;
        while (std::getline(lines, line)) {
            auto j = nlohmann::json::parse(line);
            if (j.contains("summary")) continue;
            // The first two records go into the log unchanged; the other outputs are only
            // remembered.
            if (outputs.size() < 2) kept += line + "\n";
            outputs.push_back(j["output"].get<std::string>());
        }
        ASSERT_EQ(outputs.size(), 5u);
        // Starts at 3, so outputs[2] stays on disk although the log does not mention it. The last
        // two are deleted.
        for (std::size_t i = 3; i < outputs.size(); ++i) fs::remove(outputs[i]);
        // The log ends in the middle of a record, as it would if the process died while writing.
        // The half line must not stop the resume or count as done.
        test::writeAll(root / "log.jsonl", kept + "{\"index\":8,\"status\":\"wri");

        auto resumed = cli({"export", "--settings", settings, "--output", out.string(), "--shard", "0/2",
                            "--resume", (root / "log.jsonl").string(), "--json", src.string()});
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_NE(resumed.out.find("already in place"), std::string::npos) << resumed.out;
        // Of the five images the log holds two, and the remaining three count as written,
        // including the one that was already in place. The text has no spaces, so it fits only
        // compact JSON.
        EXPECT_NE(resumed.out.find("\"written\":3"), std::string::npos) << resumed.out;
        ASSERT_EQ(cli({"export", "--settings", settings, "--output", out.string(), "--shard", "1/2", "--json",
                       src.string()})
                      .status,
                  0);
        // Equal listings also rule out duplicates: a file written again under the next free name
        // would be one too many.
        EXPECT_EQ(filesBelow(out), filesBelow(whole));
    }
}

TEST_P(CliExport, ShardsReadTheirPathsFromAListRelativeToTheCurrentFolder) {
    const fs::path root = test::tempDir("list");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        test::writeImage(root / "src" / name, 300, 200);
    // Holds an empty line and a path starting with ./ on purpose. The empty line must not become
    // an image or use up a number.
    test::writeAll(root / "list.txt", "src/a.jpg\n\nsrc/b.jpg\nsrc/c.jpg\n./src/d.jpg\nsrc/e.jpg\n");
    const std::string settings = test::settingsFile([](SettingsGroups& g) {
                                     smallPng(g);
                                     g.location->options()->setLocationOption(1);
                                     g.naming->options()->setNameOption(1);
                                 }).string();
    for (const char* shard : {"0/3", "1/3", "2/3"}) {
        // Run from root, because the paths in the list, the list itself and the output folder are
        // all relative. cli() offers no way to set the working folder.
        auto r = test::runProgram(
            {test::cliProgram().string(), "export", "--jobs", std::to_string(gJobs), "--settings", settings,
             "--output", "out", "--files-from", "list.txt", "--shard", shard, "--progress", "none"},
            {}, root.string());
        EXPECT_EQ(r.status, 0) << shard << ": " << r.err;
    }
    // The numbers run over the whole list and not within a shard, so three separate runs fill 001
    // to 005 without a gap or a clash.
    EXPECT_EQ(filesBelow(root / "out"),
              (V{"Export_001.png", "Export_002.png", "Export_003.png", "Export_004.png", "Export_005.png"}));
    EXPECT_EQ(filesBelow(root / "src").size(), 5u);
}

TEST_P(CliExport, AnEmptyOutputOrSettingsIsRefusedAndNothingIsExported) {
    const fs::path root = test::tempDir("empty");
    const fs::path source = root / "src" / "p.jpg";
    test::writeImage(source, 400, 300);
    // Removal on and the folder of each original: an ignored --output ""
    // would replace the original in place.
    const std::string removing = withLocation(0, false, /*remove=*/true);
    // An empty value must be treated as an error, not as if the option had been left out.
    const struct {
        const char* name;
        V args;
    } cases[] = {
        {"--output \"\"", {"--settings", removing, "--output", ""}},
        {"--settings \"\"", {"--settings", "", "--output", (root / "out").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With --yes given, the missing consent cannot be the reason for the refusal, so it has to
        // come from the empty value.
        V args{"export", "--yes", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(source.string());
        auto r = cli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        // Takes the part of the case's name before the first space, --output or --settings, and
        // looks for it in the message.
        EXPECT_NE(r.err.find(std::string(c.name).substr(0, std::string(c.name).find(' '))), std::string::npos)
            << r.err;
        // Not even a summary: the refusal comes before the first record.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(filesBelow(root / "src"), V{"p.jpg"});
        EXPECT_EQ(test::readImage(source)->width, 400) << "the original is untouched";
        // The output folder must not be created either, even in the case that names it.
        EXPECT_FALSE(fs::exists(root / "out"));
    }
}

TEST_P(CliExport, SettingsOutOfRangeAreRefusedBeforeAnyImage) {
    const fs::path root = test::tempDir("range");
    const fs::path good = root / "src" / "good.jpg";
    test::writeImage(good, 400, 300);
    const fs::path out = root / "out";
    // A raw string, so the JSON keeps its quotes without escaping. The text itself is harmless;
    // only the font size is far out of range.
    const std::string hugeFont =
        R"(watermark.atrStr={"string":"Hi","runs":[{"length":2,"font":"Helvetica","size":1e9}]})";
    const struct {
        // The last entry is the one to be refused. Those before it only switch on the option it
        // belongs to, since a value without effect is not checked.
        V sets;
        const char* key;
    } cases[] = {
        {{"size.width=-1"}, "size.width"},
        {{"size.width=0"}, "size.width"},
        {{"size.width=-inf"}, "size.width"},
        {{"size.width=1e-300"}, "size.width"},
        {{"size.width=nan"}, "size.width"},
        {{"size.width=inf"}, "size.width"},
        {{"size.height=1e308"}, "size.height"},
        {{"size.constrainToPercent=true", "size.percent=nan"}, "size.percent"},
        {{"size.constrainToPercent=true", "size.percent=-5"}, "size.percent"},
        {{"filetype.FileTypeJPGOptions=-1"}, "filetype.FileTypeJPGOptions"},
        {{"filetype.FileTypeJPGOptions=2"}, "filetype.FileTypeJPGOptions"},
        {{"filetype.FileTypeJPGOptions=nan"}, "filetype.FileTypeJPGOptions"},
        {{"filetype.FileType=99"}, "filetype.FileType"},
        {{"watermark.drawWatermark=true", "watermark.marge=1e308"}, "watermark.marge"},
        {{"watermark.drawWatermark=true", hugeFont}, "watermark.atrStr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sets));
        V args{"export", "--output", out.string(), "--json"};
        for (const auto& s : c.sets) args.insert(args.end(), {"--set", s});
        args.push_back(good.string());
        auto r = cli(args);
        EXPECT_EQ(r.status, 2) << r.err;
        // The message repeats the option as it was typed and then names the key, so with several
        // --set options the user sees which one is meant.
        EXPECT_NE(r.err.find("--set " + c.sets.back() + ": " + c.key + " is "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("allowed: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "no image was started";
        // The check comes before the output folder is made, so a refused run leaves no trace.
        EXPECT_FALSE(fs::exists(out));
    }

    // From a settings file, the file is named; a value that takes no effect
    // under the file's other settings is kept, as the file stored it.
    const std::string badFile =
        test::settingsFile([](SettingsGroups& g) { g.size->options()->setWidth(-1); });
    // The same check as for --set, but the message starts with the path of the settings file,
    // because that is where the user has to look.
    auto r = cli({"export", "--settings", badFile, "--output", out.string(), good.string()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(badFile + ": size.width is -1; allowed: from 1 to 1048576 pixels"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
    // A width of 0 would be refused if it were used. With the width constraint off it has no
    // effect, and the file must still be accepted.
    const std::string unusedZero = test::settingsFile([](SettingsGroups& g) {
        g.size->options()->setWidth(0);
        g.size->options()->setConstrainToWidth(false);
    });
    r = cli({"export", "--settings", unusedZero, "--output", out.string(), good.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesBelow(out), V{"good.jpg"});
}

// Decodes standard Base64 up to the padding. The text must consist of the 64 digits and =, as
// other characters are not looked for.
std::string fromBase64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        // Each digit adds six bits at the low end. Old bits move out at the top, which does no
        // harm, since only the lowest count bits are still needed.
        bits = (bits << 6) | std::uint32_t(digits.find(c));
        // Gives out a byte as soon as eight bits are there and keeps the rest. For "TWE=": T and W
        // make 12 bits, giving M with 4 left; E makes 10, giving a with 2 left, which are padding.
        if ((count += 6) >= 8) out += char((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

// Parses each line by itself and throws on the first that is not JSON, so a stray message on
// stdout fails the test.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST_P(CliExport, EveryInputGetsItsLineAndCountsInTheSummary) {
    const fs::path root = test::tempDir("lines");
    const fs::path src = root / "src";
    test::writeImage(src / "a.jpg", 400, 300);
    const std::string latin1 = (src / "caf\xe9.jpg").string();  // a Latin-1 name: not UTF-8
    test::writeImage(latin1, 400, 300);
    // Exists and can be read, but is not an image; together with the missing path it gives the two
    // kinds of input that are refused before the run.
    test::writeAll(src / "notes.txt", "not an image");
    auto r = cli({"export", "--settings", withLocation(1), "--output", (root / "out").string(), "--json",
                  "--progress", "none", (src / "a.jpg").string(), latin1, (src / "missing.jpg").string(),
                  (src / "notes.txt").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = jsonLines(r.out);
    // Four inputs and the summary: a refused path gets a line just like an exported image.
    ASSERT_EQ(lines.size(), 5u) << r.out;

    // Paths refused before the run come first, without an index.
    for (const auto& [line, name] : {std::pair{lines[0], "missing.jpg"}, {lines[1], "notes.txt"}}) {
        // A null index marks an input that never got a place in the list of images.
        EXPECT_TRUE(line["index"].is_null()) << line;
        EXPECT_EQ(line["source"], (src / name).string());
        EXPECT_EQ(line["status"], "skipped");
        EXPECT_NE(line["message"].get<std::string>().find(name), std::string::npos) << line;
    }
    // The images follow in the order given, after the refused paths, although missing.jpg and
    // notes.txt came last on the command line.
    EXPECT_EQ(lines[2]["status"], "written");
    const auto& odd = lines[3];
    EXPECT_EQ(odd["status"], "written");
    // JSON text must be valid UTF-8, so the single byte E9 is shown as the replacement character,
    // which cannot be turned back into the name.
    EXPECT_EQ(odd["source"], (src / "caf\xef\xbf\xbd.jpg").string()) << "readable, with U+FFFD";
    EXPECT_EQ(fromBase64(odd["sourceBase64"].get<std::string>()), latin1) << "and exact";
    const std::string output = fromBase64(odd["outputBase64"].get<std::string>());
    // The new file keeps the odd byte in its name, and the decoded path opens it; the readable
    // form in the record would not.
    EXPECT_EQ(output, (root / "out" / "caf\xe9.png").string());
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(lines[2].contains("sourceBase64")) << "only names that need it";

    const auto& summary = lines[4]["summary"];
    EXPECT_EQ(summary["written"], 2);
    // The refused paths count as skipped, so the summary covers all four inputs.
    EXPECT_EQ(summary["skipped"], 2);
    EXPECT_EQ(summary["failed"], 0);
}

// Sizes that fall below one pixel by the size computation, which does not
// round: 1800 x 1 into 1024 wide is 0.57 high; a 1 x 1 source cropped to
// 1024 x 768 keeps a region of 1 x 0.75.
TEST_P(CliExport, KeepGoingSkipsAZeroSizeImageAndGoesOn) {
    const fs::path root = test::tempDir("zero");
    test::writeImage(root / "src" / "strip.png", 1800, 1);
    test::writeImage(root / "src" / "tiny.gif", 1, 1);
    // An ordinary image placed after the zero-size one, to show whether the run got past it.
    test::writeImage(root / "src" / "z.jpg", 400, 300);
    const struct {
        const char* image;
        // The value of size.exportMethod that brings this image below one pixel: strip.png through
        // fitting, tiny.gif through cropping.
        const char* method;
    } cases[] = {{"strip.png", "0"}, {"tiny.gif", "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const fs::path out = root / (std::string("out-") + c.image);
        V args{"export",
               "--set",
               std::string("size.exportMethod=") + c.method,
               "--output",
               out.string(),
               "--json",
               "--progress",
               "none",
               (root / "src" / c.image).string(),
               (root / "src" / "z.jpg").string()};
        auto stopped = cli(args);
        EXPECT_EQ(stopped.status, 1) << stopped.err;
        EXPECT_NE(stopped.err.find("stopping (--keep-going goes on)"), std::string::npos) << stopped.err;
        // Not even z.jpg may be written, also when four images are in flight and it could have
        // been started early.
        EXPECT_EQ(filesBelow(out), V{}) << "without --keep-going the zero size stops the run";

        // Put after the paths, so options are also accepted behind them.
        args.push_back("--keep-going");
        auto r = cli(args);
        // Going on does not make the run a success: a skipped image still gives 1.
        EXPECT_EQ(r.status, 1) << r.err;
        const auto lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[0]["status"], "skipped");
        EXPECT_NE(lines[0]["message"].get<std::string>().find("less than one pixel"), std::string::npos)
            << lines[0];
        EXPECT_EQ(lines[1]["status"], "written");
        EXPECT_EQ(lines[2]["summary"]["skipped"], 1);
        // Written into the folder the stopped run used; z.jpg without a number confirms that this
        // run left nothing there.
        EXPECT_EQ(filesBelow(out), V{"z.jpg"});
    }
}

TEST_P(CliExport, AWatermarkThatCannotBeRenderedFailsTheImage) {
    const fs::path root = test::tempDir("mark");
    test::writeImage(root / "src" / "a.jpg", 400, 300);
    // In range, but the Lanczos back end's pre-rendered image of this text
    // is beyond what it keeps in memory.
    auto r = cli(
        {"export", "--set", "pref.engine=1", "--set", "watermark.drawWatermark=true", "--set",
         R"(watermark.atrStr={"string":"A watermark far too long to render","runs":[{"length":34,"font":"Helvetica","size":4000}]})",
         "--output", (root / "out").string(), "--json", "--progress", "none",
         (root / "src" / "a.jpg").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // Failed, not skipped: the source was fine, and it was the making of the export that went
    // wrong.
    EXPECT_EQ(lines[0]["status"], "failed");
    EXPECT_NE(lines[0]["message"].get<std::string>().find("watermark"), std::string::npos) << lines[0];
    EXPECT_EQ(filesBelow(root / "out"), V{}) << "no image without its watermark";
}

TEST_P(CliExport, LibraryWarningsReachStderrOnlyWithVerbose) {
    const fs::path root = test::tempDir("warn");
    // This test calls libvips in its own process, so the library has to be started here and not
    // only in the program under test.
    startVips();
    fs::create_directories(root / "src");
    const fs::path whole = root / "whole.jpg";
    // Noise compresses badly, so most of the file is image data, and half of it still holds the
    // complete header.
    vips::VImage::gaussnoise(400, 300).cast(VIPS_FORMAT_UCHAR).write_to_file(whole.c_str());
    auto bytes = test::readAll(whole);
    // The cut file opens as a JPEG and runs out of data while its pixels are read, which is when
    // the library gives its warnings.
    test::writeAll(root / "src" / "cut.jpg", std::string(bytes.begin(), bytes.begin() + bytes.size() / 2));
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        V args{"export", "--output", (root / "out").string(), "--json", "--progress", "none"};
        if (verbose) args.push_back("--verbose");
        args.push_back((root / "src" / "cut.jpg").string());
        auto r = cli(args);
        EXPECT_EQ(r.status, 1) << r.err;
        // Compares with verbose itself, so one line checks both directions: present with the
        // option and absent without it.
        EXPECT_EQ(r.err.find("VIPS-WARNING") != std::string::npos, verbose) << r.err;
        EXPECT_NE(r.err.find("cut.jpg"), std::string::npos) << "the image's own message stays";
        EXPECT_EQ(jsonLines(r.out).size(), 2u) << r.out;
    }
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// A 2 x 2 24-bit Windows bitmap, written by hand (libvips saves BMP only
// through ImageMagick).
std::string tinyBmp() {
    // Builds the bytes by shifting, so the result is little-endian, as BMP demands, on any
    // machine.
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const std::string pixels(16, '\x80');  // two rows of 2 x 3 bytes, padded to 8
    // The file header has 14 bytes and the info header 40, so the pixels start at 54 and the file
    // has 70 bytes. The string parts must keep this order and these widths, because the offsets
    // are counted from them.
    return "BM" + le32(54 + 16) + le32(0) + le32(54) + le32(40) + le32(2) + le32(2) + le16(1) + le16(24) +
           le32(0) + le32(16) + le32(2835) + le32(2835) + le32(0) + le32(0) + pixels;
}

// Each skipped image says what is wrong with it, whatever else fails beside
// it: the same words with eight in flight as with one, none empty.
TEST(CliExportMessages, EachBrokenImageGetsItsOwnMessageWithAnyNumberInFlight) {
    const fs::path root = test::tempDir("broken-batch");
    test::writeImage(root / "whole.tif", 300, 200);
    test::writeImage(root / "whole.png", 300, 200);
    test::writeImage(root / "whole.jpg", 900, 600);
    const auto tif = test::readAll(root / "whole.tif"), png = test::readAll(root / "whole.png"),
               jpg = test::readAll(root / "whole.jpg");
    // The bytes from one position up to, but not including, another, cut off at the end of the
    // data so that a short file cannot be overrun.
    auto bytes = [](const plist::Data& d, std::size_t from, std::size_t to) {
        return std::string(d.begin() + std::ptrdiff_t(from),
                           d.begin() + std::ptrdiff_t(std::min(to, d.size())));
    };
    // Each entry breaks at another stage. In bad-directory.tif, bytes 4 to 7, the offset of the
    // first directory, point far past the end; bad-header.bmp keeps its 14-byte file header and
    // has nonsense after it. The explicit length of 4 is needed because the literal contains zero
    // bytes.
    std::map<std::string, std::string> broken = {
        {"truncated.tif", bytes(tif, 0, 400)},
        {"bad-directory.tif", bytes(tif, 0, 4) + "\xff\xff\xff\x7f" + bytes(tif, 8, tif.size())},
        {"bad-header.bmp", tinyBmp().substr(0, 14) + std::string("\xff\xff\0\0", 4) + std::string(20, '\0')},
        {"truncated.png", bytes(png, 0, 60)},
        {"random.jpg", std::string(3000, '\0')},
        {"header-only.jpg", bytes(jpg, 0, 300)},
        {"half.jpg", bytes(jpg, 0, jpg.size() / 3)},
        {"empty.png", ""},
    };
    // A fixed seed gives the same bytes in every run, so a message that differs cannot come from
    // different input.
    std::mt19937 random(7);
    for (char& c : broken["random.jpg"]) c = char(random());
    V paths;
    // Four copies of the eight files make 32 images, enough for eight in flight to mix different
    // failures and equal ones.
    for (int copy = 0; copy < 4; ++copy)
        for (const auto& [name, content] : broken) {
            const fs::path p = root / "in" / (std::to_string(copy) + "-" + name);
            test::writeAll(p, content);
            paths.push_back(p.string());
        }

    // Exports all the broken files with the given number in flight and returns the message for
    // each source. It calls test::cli, as the local cli() would add its own --jobs.
    auto messages = [&](int jobs) {
        const std::string out = (root / ("out" + std::to_string(jobs))).string();
        V args{"export", "--jobs", std::to_string(jobs), "--keep-going", "--json", "--progress", "none"};
        args.insert(args.end(), {"--output", out});
        args.insert(args.end(), paths.begin(), paths.end());
        auto r = test::cli(args);
        std::map<std::string, std::string> bySource;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line);
            // Leaves out the summary, the one record without a source.
            if (!j.contains("source")) continue;
            EXPECT_EQ(j["status"], "skipped") << line;
            bySource[j["source"].get<std::string>()] = j["message"].get<std::string>();
        }
        return bySource;
    };
    const auto one = messages(1);
    // Every path has its own entry, so none was lost and none was reported under another's name.
    ASSERT_EQ(one.size(), paths.size());
    std::map<std::string, std::string> wordsOf;  // by the broken file the copy was made of
    for (const auto& [source, message] : one) {
        const std::string named = "\"" + source + "\" ";
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix: the message opens with its own source in quotes.
        ASSERT_EQ(message.rfind(named, 0), 0u) << message;
        const std::string words = message.substr(named.size());
        EXPECT_GT(words.size(), 5u) << message;
        const std::string name = fs::path(source).filename().string();
        // Cuts off the copy number at the first hyphen, so 2-bad-directory.tif becomes
        // bad-directory.tif. emplace keeps the words of the first copy, and the later ones are
        // compared with them.
        auto [it, first] = wordsOf.emplace(name.substr(name.find('-') + 1), words);
        EXPECT_EQ(it->second, words) << "copies of one file read alike: " << source;
    }
    // Run twice, because the order in which eight workers meet their errors changes from run to
    // run. A message taken from another image's failure would differ from the run with one job.
    for (int round = 0; round < 2; ++round) EXPECT_EQ(messages(8), one);
}

// Extensions in any case, and the other names of JPEG, given one by one or
// found in a folder.
TEST(CliExportNames, ExtensionsInAnyCaseAndTheOtherNamesOfJpegAreExported) {
    const fs::path root = test::tempDir("names");
    const V names = {"a.Jpg", "b.jfif", "c.MPO", "d.jpe", "e.Tiff"};
    for (const auto& name : names) {
        // Written under a plain .jpg name and then renamed, so all five files hold the same kind
        // of data, whatever their extension says.
        test::writeImage(root / "one" / "x.jpg", 40, 30);
        fs::rename(root / "one" / "x.jpg", root / "one" / name);
    }
    // fs::copy makes the target folder in itself, but not the folders above it.
    fs::create_directories(root / "folder");
    fs::copy(root / "one", root / "folder" / "in");
    V single{"export", "--json", "--progress", "none", "--output", (root / "out1").string()};
    for (const auto& name : names) single.push_back((root / "one" / name).string());
    auto r = test::cli(single);
    EXPECT_EQ(r.status, 0) << r.err;
    // All come out as .jpg, e.Tiff too: the type that is kept follows the contents of the file,
    // not its extension.
    EXPECT_EQ(filesBelow(root / "out1"), (V{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})) << r.out;
    r = test::cli({"export", "--progress", "none", "--output", (root / "out2").string(),
                   (root / "folder" / "in").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The folder search must find the same five files as the list of single paths; an extension it
    // did not know would be missing here.
    EXPECT_EQ(filesBelow(root / "out2"), (V{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
}

}  // namespace
}  // namespace bv
