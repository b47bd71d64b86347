// The droplet engine with scripted dialogs, main loop and pipeline: the data
// check, the settings file frozen into the bundle, the main application's
// preferences read (never written), the removal warning and the panels
// without a window, and the end of the program with its run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "core/archive/PropertyList.h"
#include "core/util/SafeWrite.h"
#include "core/droplet/DropletBundle.h"
#include "core/droplet/MainEngine.h"
#include "core/droplet/RunReport.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"
#include "core/util/Log.h"
#include "tests/core/export/ExportTestFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace bv {
namespace {

// An owner that is nothing but its five groups.
struct GroupsOwner final : SettingsGroupsSource {
    // The base is initialised before the members, so groups() already has the set made by create()
    // when g is bound to it. The tests reach each group through g to set options before freezing
    // them.
    explicit GroupsOwner(const SettingsContext& ctx)
        : SettingsGroupsSource(SettingsGroups::create(ctx)), g(groups()) {}
    SettingsGroups& g;
};

// Every GroupsOwner in the tests gets a context from its own call, with the Droplet flavour and
// preferences in memory, so setting an option here does not go through the main domain's file.
SettingsContext dropletContext() { return {Preferences::inMemory(), Flavour::Droplet}; }

// Call it after a Droplet is constructed, since that constructor deletes this same file, and
// before the drop that is to see the values. A failed ASSERT leaves only this helper, not the test
// that called it.
void writeMainPreferences(const plist::Dict& values) {
    const std::string path = Preferences::pathForDomain(kMainDomain);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(replaceFileAtomically(path, plist::writeXml(plist::Value(values))).ok());
}

// A droplet bundle in a temporary folder, and a folder of dropped files.
struct Droplet {
    fs::path bundle;
    fs::path photos;
    std::string settingsFile() const { return DropletBundle::settingsFileInBundle(bundle.string()); }

    // Of the four files only a.jpg and sub/b.png are expected to be exported, which is where the
    // count of 2 in the tests comes from; notes.txt and .hidden.jpg must be passed over. The
    // settings file itself is not written until freeze(), so a bare Droplet is a bundle without
    // its data.
    Droplet() {
        auto root = test::tempDir("droplet");
        bundle = root / "Resize.app";
        fs::create_directories(bundle / "Contents" / "Resources");
        photos = root / "Holiday";
        for (auto name : {"a.jpg", "sub/b.png", "notes.txt", ".hidden.jpg"})
            test::writeAll(photos / name, "x");
        // An earlier test may have left main preferences behind, and they would change the engine,
        // notices and warnings expected here. The error_code form keeps a file that is already
        // absent from throwing.
        std::error_code ec;
        fs::remove(Preferences::pathForDomain(kMainDomain), ec);
    }
    // Writes the chosen groups of a set of options into the bundle.
    void freeze(GroupsOwner& owner, const std::set<SettingsGroup>& groups = allSettingsGroups()) const {
        // The ASSERT returns from freeze() only. A test may call this repeatedly on one bundle, as
        // the destination panel cases do, each call putting the next case's settings in the same
        // path.
        ASSERT_TRUE(exportDataToFile(owner, settingsFile(), groups).ok());
    }
};

// The engine with its services, and a way to let everything settle.
struct Harness {
    test::ScriptedDialogs dialogs;
    test::ManualLoop loop;
    test::RecordingNotifier notifier;
    test::FakePipeline pipeline;
    // Guards terminations, which the terminate callback appends to and ended() reads.
    std::mutex mutex;
    std::vector<int> terminations;
    // Kept here as well as in the engine's configuration, so that a test can look at what decoding
    // the settings file wrote into them.
    std::shared_ptr<Preferences> prefs = Preferences::inMemory();
    // Declared last, so it is destroyed first: the engine holds pointers to the dialogs, loop and
    // notifier above, and its terminate callback uses the mutex and the list.
    std::unique_ptr<MainEngine> engine;

    // factory: in place of the fake pipeline.
    explicit Harness(const std::string& settingsFile, PipelineFactory factory = {}) {
        // The services carry addresses of this object's members, and terminate captures this, so a
        // Harness has to stay where it was built. Terminating only records the code; the test
        // process goes on, and a second termination would show as a second entry.
        DropletServices services;
        services.dialogs = &dialogs;
        services.mainLoop = &loop;
        services.notifier = &notifier;
        services.terminate = [this](int code) {
            std::lock_guard lock(mutex);
            terminations.push_back(code);
        };
        MainEngine::Config config;
        config.settingsFile = settingsFile;
        config.prefs = prefs;
        // An empty std::function tests false and selects the fake pipeline. When a factory is
        // passed in, the fake is left unconnected, so its calls say nothing about the run.
        config.pipelineFactory = factory ? std::move(factory) : pipeline.factory();
        engine = std::make_unique<MainEngine>(services, config);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<int> ended() {
        std::lock_guard lock(mutex);
        return terminations;
    }
    // Works the main loop until every run has ended and nothing is queued.
    void settle() {
        // The loop has to be drained in each round because runs depend on work queued there, while
        // the images are handled off this thread. The bound of 1000 rounds with 5 ms between them
        // gives a stuck run about five seconds before this polling gives up. With no runs at all
        // the first round is enough.
        for (int i = 0; i < 1000; ++i) {
            loop.drain();
            bool running = false;
            for (const auto& r : engine->runs()) running = running || !r->finished();
            if (!running) {
                // A run can finish between the drain above and the check, leaving its last work
                // queued. Without this second drain a test could look at the terminations or
                // notices too early.
                loop.drain();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const auto& r : engine->runs()) test::waitForEnd(r);
    }
    // The order is that of a real launch: the data check first, then the files. It needs a
    // settings file in the bundle, or the launch returns false and the ASSERT leaves this helper
    // before anything is dropped.
    void dropFolder(const fs::path& folder) {
        ASSERT_TRUE(engine->applicationDidFinishLaunching());
        engine->applicationOpenFiles({folder.string()});
        settle();
    }
};

// Both ways in must reach the data check: a launch with files through
// applicationDidFinishLaunching, one without through applicationOpenUntitledFile, which is called
// here with no launch step before it. Either way there is one alert, one termination with code 1,
// and no run.
TEST(MainEngine, WithoutItsSettingsFileTheDropletAlertsAndEnds) {
    Droplet d;  // no data.bvdata
    for (bool withFiles : {true, false}) {
        SCOPED_TRACE(withFiles ? "launched with files" : "launched without files");
        Harness h(d.settingsFile());
        if (withFiles)
            EXPECT_FALSE(h.engine->applicationDidFinishLaunching());
        else
            h.engine->applicationOpenUntitledFile();
        // The whole list is compared, so a panel or second alert after the first would fail too.
        // It is an ASSERT because alerts[0] is read next.
        ASSERT_EQ(h.dialogs.asked, std::vector<std::string>{"alert"}) << "the alert comes before any panel";
        const Alert& a = h.dialogs.alerts[0];
        EXPECT_EQ(a.messageText, "There is missing some essential data!");
        EXPECT_EQ(a.informativeText, "Please recreate this droplet.");
        EXPECT_EQ(a.defaultButton, "OK");
        EXPECT_TRUE(a.alternateButton.empty());
        EXPECT_FALSE(a.sheet);
        EXPECT_EQ(h.ended(), std::vector<int>{1});
        EXPECT_TRUE(h.engine->runs().empty());
    }
    Harness outside("");  // a program that is not inside a bundle
    EXPECT_FALSE(outside.engine->applicationDidFinishLaunching());
}

TEST(MainEngine, SettingsFileHoldingOnlySizeKeepsTheConstructedOtherGroups) {
    Droplet d;
    GroupsOwner source(dropletContext());
    source.g.size->options()->setWidth(123);
    source.g.size->options()->setExportMethod(2);
    source.g.location->options()->setRememberSubfolders(true);  // not frozen: must not arrive
    // Only the Size group goes into the file. The location option set above is the probe: if it
    // turned up in the run, the file would be carrying more than it was asked to.
    d.freeze(source, {SettingsGroup::Size});

    Harness h(d.settingsFile());
    plist::Dict seen;
    std::vector<float> widths;
    // Called for each image with the owner the run works on, away from the test's thread. The
    // captured variables are therefore read only after dropFolder() has settled the run. widths
    // gains one entry per image, while seen keeps just the last image's settings.
    h.pipeline.onImage = [&](std::int32_t, HKOwner& o) {
        widths.push_back(o.imagesSize()->options()->width());
        seen = generateDictWithSettings(o);
    };
    h.dropFolder(d.photos);

    EXPECT_EQ(widths, (std::vector<float>{123, 123}));
    // The expected values come from a newly constructed owner rather than from literals, so the
    // test still holds when a default changes. Size is left out of the loop because it was
    // deliberately changed.
    GroupsOwner fresh(dropletContext());
    const plist::Dict defaults = generateDictWithSettings(fresh);
    for (SettingsGroup g : {SettingsGroup::Watermark, SettingsGroup::Location, SettingsGroup::Filetype,
                            SettingsGroup::Naming}) {
        SCOPED_TRACE(settingsFileKey(g));
        // Both lookups must succeed before the next line dereferences them.
        ASSERT_TRUE(seen.find(settingsFileKey(g)) && defaults.find(settingsFileKey(g)));
        EXPECT_EQ(*seen.find(settingsFileKey(g)), *defaults.find(settingsFileKey(g)));
    }
    // Decoding wrote the size values into the droplet's own preferences.
    EXPECT_EQ(h.prefs->floatForKey("Width"), 123.0f);
    // The Droplet constructor removed this file, so finding it now would mean that the run had
    // written to the main application's domain.
    EXPECT_FALSE(fs::exists(Preferences::pathForDomain(kMainDomain)));
}

TEST(MainEngine, ADroppedFolderIsImportedAndExportedAndTheProgramEnds) {
    Droplet d;
    GroupsOwner source(dropletContext());
    d.freeze(source);
    Harness h(d.settingsFile());
    h.dropFolder(d.photos);

    std::vector<std::string> paths;
    for (const auto& c : h.pipeline.calls) paths.push_back(c.imagePath);
    // Sorted so that the comparison does not depend on the order in which the images were found.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths,
              (std::vector<std::string>{(d.photos / "a.jpg").string(), (d.photos / "sub/b.png").string()}));
    for (const auto& c : h.pipeline.calls)
        EXPECT_FALSE(c.folder) << "location option 0: beside each original";
    EXPECT_TRUE(h.dialogs.asked.empty());
    EXPECT_EQ(h.ended(), std::vector<int>{0});
}

TEST(MainEngine, ExportPreferencesComeFromTheMainApplicationsFileWhichStaysUntouched) {
    struct Case {
        const char* name;
        bool mainFile;
        int engineExpected;
        bool notified;
    };
    // With the main file present, its engine value 1 reaches the pipeline and chimeExport brings
    // the notice. Without it the engine is 0 and no notice is sent.
    const Case cases[] = {{"main preferences present", true, 1, true},
                          {"no main preferences", false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Droplet d;
        GroupsOwner source(dropletContext());
        d.freeze(source);
        if (c.mainFile) {
            plist::Dict main;
            main.set("exportOnlySelectedImages", true);  // the droplet exports everything anyway
            main.set("chimeExport", true);
            main.set("engine", 1);
            writeMainPreferences(main);
        }
        const auto mainPath = Preferences::pathForDomain(kMainDomain);
        // The raw bytes are kept, not the parsed values, so even a rewrite holding the same
        // settings in another form would be noticed.
        const auto before = c.mainFile ? test::readAll(mainPath) : plist::Data{};

        Harness h(d.settingsFile());
        h.dropFolder(d.photos);

        EXPECT_EQ(h.pipeline.calls.size(), 2u);
        // There is a single entry although two images were exported: the engine is chosen for the
        // run, not for each image.
        EXPECT_EQ(h.pipeline.engines, std::vector<std::int32_t>{c.engineExpected});
        auto notes = h.notifier.all();
        // The count is asserted first because notes[0] is read below when a notice is expected.
        ASSERT_EQ(notes.size(), c.notified ? 1u : 0u);
        if (c.notified) {
            EXPECT_EQ(notes[0].title, "Export done");
            EXPECT_EQ(notes[0].description, "Brevato successfully exported 2 images.");
            EXPECT_EQ(notes[0].notificationName, "Export Successful");
            EXPECT_EQ(notes[0].clickContext, "export");
        }
        if (c.mainFile)
            EXPECT_EQ(test::readAll(mainPath), before);
        else
            EXPECT_FALSE(fs::exists(mainPath));
    }
}

TEST(MainEngine, RemovalWarningIsApplicationModalWithoutSuppressionBox) {
    struct Case {
        const char* name;
        std::optional<bool> warn;  // none: key absent
        int answer;
        bool asked;
        bool exports;
    };
    // Only an explicit true asks the question. A missing key counts as off, so the originals are
    // then removed without asking, just as with false. Answer 0 stands for Cancel and exports
    // nothing; answer 1 stands for Remove and lets both images through.
    const Case cases[] = {
        {"Cancel", true, 0, true, false},
        {"Remove", true, 1, true, true},
        {"warning off", false, 0, false, true},
        {"warnForOverwrite absent", std::nullopt, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Droplet d;
        GroupsOwner source(dropletContext());
        source.g.location->options()->setRemoveOriginal(true);
        d.freeze(source);
        plist::Dict main;
        // The key is left out altogether for nullopt, which keeps "absent" apart from "false" in
        // the file that the engine reads.
        if (c.warn) main.set("warnForOverwrite", *c.warn);
        writeMainPreferences(main);

        Harness h(d.settingsFile());
        // An answer is queued even for the cases that expect no question, so the number of alerts
        // alone decides whether one was asked.
        h.dialogs.alertAnswers.push_back({c.answer, false});
        h.dropFolder(d.photos);

        ASSERT_EQ(h.dialogs.alerts.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(h.dialogs.alerts[0].messageText, "Remove original images?");
            EXPECT_EQ(h.dialogs.alerts[0].defaultButton, "Remove");
            EXPECT_EQ(h.dialogs.alerts[0].alternateButton, "Cancel");
            EXPECT_FALSE(h.dialogs.alerts[0].showsSuppressionButton);
            EXPECT_FALSE(h.dialogs.alerts[0].sheet);
        }
        EXPECT_EQ(h.pipeline.calls.size(), c.exports ? 2u : 0u);
        // Linux: a dropped run ends the program as a finished one does.
        EXPECT_EQ(h.ended(), std::vector<int>{0});
    }
}

TEST(MainEngine, DestinationPanelsAreApplicationModalAndCancelEndsTheProgram) {
    Droplet d;
    // Made once for all cases. For option 2 it serves as the name typed in the save panel, showing
    // that a folder which is already there is accepted and used.
    const fs::path existing = test::tempDir("existing");
    struct Case {
        const char* name;
        int option;
        bool answered;
    };
    const Case cases[] = {
        {"choose folder, cancelled", 1, false},
        {"choose folder", 1, true},
        {"new folder that already exists", 2, true},
        {"new folder, cancelled", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GroupsOwner source(dropletContext());
        source.g.location->options()->setLocationOption(c.option);
        d.freeze(source);
        Harness h(d.settingsFile());
        // Both panels get the answer, and the list of what was asked then shows which one the
        // option opened. Without an answer the panels behave as cancelled.
        if (c.answered) {
            h.dialogs.openAnswer = std::vector<std::string>{existing.string()};
            h.dialogs.saveAnswer = existing.string();
        }
        h.dropFolder(d.photos);

        ASSERT_EQ(h.dialogs.asked, std::vector<std::string>{c.option == 1 ? "open" : "save"});
        const PanelRequest& p = c.option == 1 ? h.dialogs.openPanels[0] : h.dialogs.savePanels[0];
        EXPECT_FALSE(p.sheet);
        if (c.option == 1) {
            EXPECT_EQ(p.prompt, "Choose");
        }
        if (c.option == 2) {
            EXPECT_EQ(p.title, "Export all Images");
        }
        if (c.answered) {
            ASSERT_EQ(h.pipeline.calls.size(), 2u);
            for (const auto& call : h.pipeline.calls) EXPECT_EQ(call.folder, existing.string());
            EXPECT_EQ(h.ended(), std::vector<int>{0});
        } else {
            EXPECT_TRUE(h.pipeline.calls.empty());
            // After a cancelled panel the number of terminations is left open: there must be at
            // least one, and each must carry 0. An answered panel has to end the program exactly
            // once.
            ASSERT_FALSE(h.ended().empty());
            for (int code : h.ended()) EXPECT_EQ(code, 0);
        }
        // No case may put work off by more than 10 ms on the main loop.
        for (auto delay : h.loop.delays) EXPECT_LE(delay, std::chrono::milliseconds(10));
    }
}

// The file exists, so the launch passes the data check that fails when it is missing; dropFolder()
// asserts as much. Its text cannot be decoded, and the run then goes on with default settings,
// without an alert, and exports both images.
TEST(MainEngine, AnUnreadableSettingsFileLeavesTheConstructedSettings) {
    Droplet d;
    test::writeAll(d.settingsFile(), "this is not a property list");
    Harness h(d.settingsFile());
    plist::Dict seen;
    h.pipeline.onImage = [&](std::int32_t, HKOwner& o) { seen = generateDictWithSettings(o); };
    h.dropFolder(d.photos);
    GroupsOwner fresh(dropletContext());
    EXPECT_EQ(seen, generateDictWithSettings(fresh));
    EXPECT_TRUE(h.dialogs.asked.empty());
    EXPECT_EQ(h.pipeline.calls.size(), 2u);
}

TEST(MainEngine, FilesHandedOverDuringARunGetTheirOwnRunAfterIt) {
    Droplet d;
    GroupsOwner source(dropletContext());
    d.freeze(source);
    const fs::path second = test::tempDir("second");
    test::writeAll(second / "c.jpg", "x");

    Harness h(d.settingsFile());
    test::Gate gate;
    // Holds the first image until the gate opens. The second run also begins with index 0, but by
    // then the gate is open and it passes straight through.
    h.pipeline.onImage = [&](std::int32_t i, HKOwner&) {
        if (i == 0) gate.waitOpen();
    };
    ASSERT_TRUE(h.engine->applicationDidFinishLaunching());
    h.engine->applicationOpenFiles({d.photos.string()});
    h.loop.drain();
    // Draining starts the run and this waits until it is inside its first image. Only then is it
    // certain that the second batch arrives during a run and not before or after it.
    h.pipeline.waitUntilReached(0);
    h.engine->applicationOpenFiles({second.string()});
    EXPECT_EQ(h.engine->runs().size(), 1u) << "the second batch waits";
    gate.open();
    h.settle();

    EXPECT_EQ(h.engine->runs().size(), 2u);
    // Two images from the first folder and one from the second. That c.jpg comes last shows that
    // the batches were not mixed.
    ASSERT_EQ(h.pipeline.calls.size(), 3u);
    EXPECT_EQ(h.pipeline.calls[2].imagePath, (second / "c.jpg").string());
    EXPECT_EQ(h.ended(), std::vector<int>{0}) << "the program ends once, after the last run";
}

// What the program does when it quits during a run: the run stops after the
// image at hand, the batch waiting for it is dropped, and the program hears
// once, on its loop, when every run has ended.
TEST(MainEngine, CancelRunsStopsTheRunAndSaysWhenEveryRunHasEnded) {
    Droplet d;
    GroupsOwner source(dropletContext());
    d.freeze(source);
    const fs::path second = test::tempDir("waiting");
    test::writeAll(second / "c.jpg", "x");

    Harness h(d.settingsFile());
    test::Gate gate;
    h.pipeline.onImage = [&](std::int32_t i, HKOwner&) {
        if (i == 0) gate.waitOpen();
    };
    ASSERT_TRUE(h.engine->applicationDidFinishLaunching());
    h.engine->applicationOpenFiles({d.photos.string()});
    h.loop.drain();
    h.pipeline.waitUntilReached(0);
    h.engine->applicationOpenFiles({second.string()});

    int told = 0;
    h.engine->cancelRuns([&] { ++told; });
    // Gives a callback that was queued too early the chance to run, so that the check for 0 means
    // something.
    h.loop.drain();
    EXPECT_EQ(told, 0) << "the run is still on its image";
    // Opened only after the cancel, so the image at hand still finishes. The run then stops before
    // sub/b.png, which is why a single call is expected below.
    gate.open();
    h.settle();

    EXPECT_EQ(told, 1);
    ASSERT_EQ(h.engine->runs().size(), 1u) << "the waiting batch got no run";
    EXPECT_EQ(h.engine->runs()[0]->state(), RunState::Canceled);
    EXPECT_EQ(h.pipeline.calls.size(), 1u);

    Harness idle(d.settingsFile());
    bool idleTold = false;
    idle.engine->cancelRuns([&] { idleTold = true; });
    idle.loop.drain();
    EXPECT_TRUE(idleTold) << "with no run at all, through the loop";
}

// The lists the droplet has written so far.
std::set<fs::path> reportLists() {
    std::set<fs::path> out;
    // With the error_code form, a report folder that does not exist yet yields an empty set
    // instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(RunReport::reportFolder(), ec)) out.insert(e.path());
    return out;
}

std::string textOf(const fs::path& p) {
    auto d = test::readAll(p);
    return std::string(d.begin(), d.end());
}

using test::LogCapture;

// Empty, unreadable or missing files used to end the run with status 0 and
// no word anywhere. Now each one is on stderr and in a list in the state
// folder, a notice (in place of the completion notice) says how many and
// where the list is, and the program ends with 1.
TEST(MainEngine, ARunThatLeftFilesUndoneTellsTheUserAndEndsWithOne) {
    Droplet d;
    GroupsOwner source(dropletContext());
    d.freeze(source);
    plist::Dict main;
    // This would bring the completion notice after a run without problems, so finding one notice
    // below proves that the report replaced it and was not added to it.
    main.set("chimeExport", true);
    writeMainPreferences(main);
    // Never created, so it stands for a path that is gone by the time it is opened. notes.txt does
    // exist and is also inside the dropped folder, but it is reported because it is handed over by
    // name; files merely found in a folder are passed over silently.
    const fs::path missing = d.photos / "gone.txt";
    const fs::path notAnImage = d.photos / "notes.txt";

    Harness h(d.settingsFile());
    // Changes the first image's result as it is committed, making the run see a skipped image
    // without needing a file that really fails.
    h.pipeline.onCommit = [](std::int32_t index, ImageData& data) {
        if (index != 0) return;  // a.jpg; sub/b.png is written
        data.outcome = ExportOutcome::Skipped;
        data.newPath.reset();
        data.message = "\"a.jpg\" is empty";
    };
    // The report folder may hold lists from other tests, so the run's own list is found as the
    // difference between this set and the one taken afterwards.
    const auto before = reportLists();
    LogCapture log;
    ASSERT_TRUE(h.engine->applicationDidFinishLaunching());
    h.engine->applicationOpenFiles({d.photos.string(), missing.string(), notAnImage.string()});
    h.settle();

    EXPECT_EQ(h.ended(), std::vector<int>{1});
    auto after = reportLists();
    for (const auto& p : before) after.erase(p);
    ASSERT_EQ(after.size(), 1u) << "one list for the run";
    const fs::path list = *after.begin();
    // The list is named after the bundle, Resize.app in this fixture.
    EXPECT_EQ(list.filename().string().rfind("Resize-", 0), 0u) << list;
    const std::string listed = textOf(list);
    for (const std::string& line :
         {"skipped: " + (d.photos / "a.jpg").string() + ": \"a.jpg\" is empty",
          "not an image: " + missing.string() + ": no such file or folder",
          "not an image: " + notAnImage.string() + ": not an image type Brevato reads"}) {
        // In the list the entry must run to the end of its line; on stderr the same text follows
        // the program's name.
        EXPECT_NE(listed.find(line + "\n"), std::string::npos) << line << "\n" << listed;
        EXPECT_NE(log.all().find("brevato-droplet: " + line), std::string::npos) << log.all();
    }
    EXPECT_EQ(listed.find("b.png"), std::string::npos) << "written images are not listed";

    auto notes = h.notifier.all();
    ASSERT_EQ(notes.size(), 1u) << "the report takes the place of \"successfully exported\"";
    EXPECT_EQ(notes[0].title, droplettext::kProblemsTitle);
    // The four files are a.jpg, sub/b.png, gone.txt and notes.txt. Only sub/b.png was written, and
    // the two paths that are not images count as skipped along with a.jpg, giving 3 of 4.
    EXPECT_EQ(
        notes[0].description,
        "Brevato could not export 3 of 4 files (3 skipped, 0 failed). The list is in " + list.string() + ".");
}

// An image written whose original the settings remove but could not: the
// user hears of the original still there, apart from what was not exported.
TEST(MainEngine, AnOriginalThatCouldNotBeRemovedIsReported) {
    Droplet d;
    GroupsOwner source(dropletContext());
    d.freeze(source);
    Harness h(d.settingsFile());
    h.pipeline.onCommit = [](std::int32_t index, ImageData& data) {
        if (index != 0) return;
        // The outcome is left alone, so the image still counts as exported: 0 of 2 not exported, 1
        // original not removed. The program nevertheless ends with 1.
        data.originalKept = true;
        data.message = "\"a.jpg\" could not be removed: Permission denied; it was kept";
    };
    LogCapture log;
    h.dropFolder(d.photos);

    EXPECT_EQ(h.ended(), std::vector<int>{1});
    EXPECT_NE(log.all().find("brevato-droplet: original kept: " + (d.photos / "a.jpg").string()),
              std::string::npos)
        << log.all();
    EXPECT_NE(log.all().find("0 of 2 files not exported, 1 originals not removed"), std::string::npos)
        << log.all();
    // No main preferences exist here, so chimeExport is not set. A problem report is sent all the
    // same, unlike the completion notice.
    ASSERT_EQ(h.notifier.all().size(), 1u);
    EXPECT_EQ(h.notifier.all()[0].description.find("could not export"), std::string::npos);
    EXPECT_NE(h.notifier.all()[0].description.find("1 of the originals could not be removed."),
              std::string::npos);
}

// A file written larger than the size limit is listed and told of, but not
// counted among those not exported.
TEST(MainEngine, AFileOverTheSizeLimitIsReportedAsWritten) {
    Droplet d;
    GroupsOwner source(dropletContext());
    d.freeze(source);
    Harness h(d.settingsFile());
    h.pipeline.onCommit = [](std::int32_t index, ImageData& data) {
        if (index != 0) return;
        // The flag marks the file while its outcome stays that of a written one. The two sizes
        // reappear in the log line as 2345 bytes over a limit of 1000.
        data.overLimit = true;
        data.fileSize = 2345;
        data.maxFileSize = 1000;
    };
    LogCapture log;
    h.dropFolder(d.photos);

    EXPECT_NE(log.all().find("brevato-droplet: over the size limit: " + (d.photos / "a.jpg").string()),
              std::string::npos)
        << log.all();
    EXPECT_NE(log.all().find("2345 bytes, over the limit of 1000"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("0 of 2 files not exported, 1 over the size limit"), std::string::npos)
        << log.all();
    ASSERT_EQ(h.notifier.all().size(), 1u);
    EXPECT_EQ(h.notifier.all()[0].description.find("could not export"), std::string::npos);
    EXPECT_NE(h.notifier.all()[0].description.find("1 files are larger than the size limit."),
              std::string::npos);
}

TEST(MainEngine, ARunThatCouldNotBeCarriedOutListsEveryImageAsFailed) {
    Droplet d;
    GroupsOwner source(dropletContext());
    d.freeze(source);
    // A factory that returns no pipeline makes the run fail as a whole, before any image is
    // handled. Each image must still be accounted for, hence 2 of 2 with 2 failed and none
    // skipped.
    Harness h(d.settingsFile(), [](std::int32_t, HKOwner&, PipelineEnvironment) { return nullptr; });
    LogCapture log;
    h.dropFolder(d.photos);

    EXPECT_EQ(h.ended(), std::vector<int>{1});
    ASSERT_EQ(h.notifier.all().size(), 1u);
    EXPECT_NE(h.notifier.all()[0].description.find("2 of 2 files (0 skipped, 2 failed)"), std::string::npos);
    // Looks for the second image, to show that the list does not stop at the first.
    EXPECT_NE(log.all().find("failed: " + (d.photos / "sub/b.png").string() +
                             ": the export could not be carried out"),
              std::string::npos)
        << log.all();
}

TEST(RunReport, EveryEntryStaysOnOneLineOfText) {
    // Valid UTF-8 such as the ë stays readable, while control characters and the lone byte E9,
    // which is not valid UTF-8 before a dot, become escapes. A backslash is doubled so that a name
    // containing a backslash and an n cannot be mistaken for one with an escaped line break.
    const std::pair<std::string, std::string> cases[] = {
        {"/photos/plain.jpg", "/photos/plain.jpg"}, {"/photos/zoë.jpg", "/photos/zoë.jpg"},
        {"two\nlines.jpg", "two\\nlines.jpg"},      {"tab\there", "tab\\there"},
        {"esc\x1b[31mred", "esc\\x1B[31mred"},      {"back\\slash", "back\\\\slash"},
        {"latin1 \xE9.jpg", "latin1 \\xE9.jpg"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(RunReport::oneLine(raw), shown) << raw;
}

}  // namespace
}  // namespace bv
