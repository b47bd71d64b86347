// The export run with a scripted owner, dialogs, main loop and pipeline: what
// it asks, what it reports, what it exports, and what a cancellation, a second
// run or a change of the owner during the run does to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numeric>
#include <set>
#include <stdexcept>

#include "core/archive/PropertyList.h"
#include "core/export/HKExport.h"
#include "core/images/HKImagesManager.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"
#include "tests/core/export/ExportTestFakes.h"
#include "tests/core/export/FakeOwner.h"
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

using test::exportWith;
using test::FakeOwner;
using test::FakePipeline;
using test::ManualLoop;
using test::Outcome;
using test::RecordingNotifier;
using test::ScriptedDialogs;

// exportWith works the loop and waits for the end, so what is read after it is final. "nothing
// selected" is a full run in its own right: it completes, exports nothing and still sends its
// notice, with 0 as the count.
TEST(HKExportLoop, CountsAndReportsTheImagesItExports) {
    struct Case {
        const char* name;
        std::optional<bool> onlySelected;  // none: key absent
        std::set<std::int32_t> selection;
        std::vector<std::int32_t> exported;
    };
    const Case cases[] = {
        {"two of five selected", true, {1, 3}, {1, 3}},
        {"nothing selected", true, {}, {}},
        {"selection ignored when off", false, {1, 3}, {0, 1, 2, 3, 4}},
        {"selection ignored when the key is absent", std::nullopt, {1}, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner(5);
        owner.selection.indexes = c.selection;
        // The key is written only when the case has a value, because a missing key and a stored
        // false are separate ways into the run and both must export the whole list.
        if (c.onlySelected) owner.prefs->saveBool(*c.onlySelected, "exportOnlySelectedImages");
        owner.prefs->saveBool(true, "chimeExport");
        FakePipeline pipeline;
        Outcome r = exportWith(owner, pipeline);

        EXPECT_EQ(r.summary.state, RunState::Completed);
        EXPECT_EQ(pipeline.indexes(), c.exported);
        EXPECT_EQ(r.summary.exported, static_cast<std::int32_t>(c.exported.size()));
        // The status texts carry the list positions and the whole list's count;
        // skipped images get no text and no progress step.
        std::vector<std::string> texts{"text Preparing export..."};
        for (auto i : c.exported) texts.push_back("text Exporting (" + std::to_string(i) + "/5)");
        EXPECT_EQ(owner.eventsStartingWith("text "), texts);
        // A run over a selection ends below its maximum: with 1 and 3 selected of five, the
        // maximum is 5 and increment comes twice.
        EXPECT_EQ(owner.eventsStartingWith("max "), std::vector<std::string>{"max 5"});
        EXPECT_EQ(owner.count("increment"), static_cast<int>(c.exported.size()));
        ASSERT_EQ(r.reported.size(), c.exported.size());
        for (std::size_t k = 0; k < c.exported.size(); ++k) EXPECT_EQ(r.reported[k].first, c.exported[k]);

        auto notes = owner.notices.all();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].title, "Export done");
        EXPECT_EQ(notes[0].description,
                  "Brevato successfully exported " + std::to_string(c.exported.size()) + " images.");
        EXPECT_EQ(notes[0].notificationName, "Export Successful");
        EXPECT_EQ(notes[0].clickContext, "export");
        EXPECT_EQ(notes[0].priority, 0);
        EXPECT_FALSE(notes[0].sticky);
    }
}

TEST(HKExportLoop, StatusCallsComeInTheOrderOfTheLoop) {
    // With 4 jobs the images are prepared on several threads and may be ready in any order. The
    // list of calls is the same as with one, so status belongs to the commit of an image in list
    // order and not to its preparation.
    for (std::int32_t jobs : {1, 4}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        FakeOwner owner(2);
        FakePipeline pipeline;
        exportWith(owner, pipeline, jobs);
        const std::vector<std::string> expected = {"startExport",
                                                   "max 2",
                                                   "text Preparing export...",
                                                   "indeterminate 0",
                                                   "text Exporting (0/2)",
                                                   "increment",
                                                   "text Exporting (1/2)",
                                                   "increment",
                                                   "stopExport"};
        EXPECT_EQ(owner.events(), expected);
    }
}

// The maximum of 0 and the end of the indeterminate state are still reported, so an owner sees a
// whole start and stop even when there is nothing to do. chimeExport alone decides on the notice.
TEST(HKExportLoop, EmptyListPreparesStopsAndStillNotifiesWhenAsked) {
    for (bool chime : {true, false}) {
        SCOPED_TRACE(chime ? "chimeExport on" : "chimeExport off");
        FakeOwner owner(0);
        owner.prefs->saveBool(chime, "chimeExport");
        FakePipeline pipeline;
        Outcome r = exportWith(owner, pipeline);
        EXPECT_EQ(r.summary.state, RunState::Completed);
        EXPECT_TRUE(pipeline.indexes().empty());
        const std::vector<std::string> expected = {"startExport", "max 0", "text Preparing export...",
                                                   "indeterminate 0", "stopExport"};
        EXPECT_EQ(owner.events(), expected);
        auto notes = owner.notices.all();
        ASSERT_EQ(notes.size(), chime ? 1u : 0u);
        if (chime) {
            EXPECT_EQ(notes[0].description, "Brevato successfully exported 0 images.");
        }
    }
}

TEST(HKExportLoop, CancellationAfterTheThirdOfTenImages) {
    struct Case {
        const char* name;
        bool closeAfterCancel;
        bool throughCancel;  // the conversion-failure alert's cancel, else the canceled flag
        const char* lastEvent;
    };
    const Case cases[] = {
        {"flag, stop", false, false, "stopExport"},
        {"flag, close", true, false, "close"},
        {"cancel(), stop", false, true, "stopExport"},
    };
    for (std::int32_t jobs : {1, 4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
            FakeOwner owner(10);
            owner.closeAfter = c.closeAfterCancel;
            // Both settings act at the end of a completed run. They are on here so that the checks
            // for the unchanged list and the missing notice would notice a canceled run that goes
            // through those steps.
            owner.prefs->saveBool(true, "removeFromMatrixAfterExport");
            owner.prefs->saveBool(true, "chimeExport");
            FakePipeline pipeline;
            pipeline.onImage = [&](std::int32_t i, HKOwner& o) {
                // The third image cancels from inside its own export. It is still finished and
                // reported, but its progress step is left out: three images, two increments.
                if (i != 2) return;
                if (c.throughCancel)
                    o.cancel();
                else
                    o.setStatusIsCanceled(true);
            };
            // Later images take long enough to be in flight at the cancellation.
            pipeline.onPrepare = [](std::int32_t i) {
                if (i >= 3) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            };
            // Starts at -1 so that a callback that did not run cannot pass for a count of 0. The
            // count is taken inside onFinished, since by the time exportWith returns the
            // preparations could have ended by themselves.
            std::atomic<int> preparingAtEnd{-1};
            Outcome r = exportWith(owner, pipeline, jobs, {},
                                   [&](const RunSummary&) { preparingAtEnd = pipeline.preparing.load(); });

            EXPECT_EQ(r.summary.state, RunState::Canceled);
            EXPECT_EQ(pipeline.indexes(), (std::vector<std::int32_t>{0, 1, 2}));
            EXPECT_EQ(r.reported.size(), 3u);
            EXPECT_EQ(owner.list->numberOfImages(), 10) << "nothing leaves the list after a cancellation";
            EXPECT_TRUE(owner.notices.all().empty());
            EXPECT_EQ(owner.count("increment"), 2);
            EXPECT_EQ(owner.eventsStartingWith("text ").back(), "text Exporting (2/10)")
                << "no status for the images prepared beyond the cancellation";
            EXPECT_EQ(owner.events().back(), c.lastEvent);
            EXPECT_EQ(owner.count("stopExport"), c.closeAfterCancel ? 0 : 1);
            EXPECT_EQ(preparingAtEnd, 0) << "the run ends after the preparations under way";
            EXPECT_EQ(pipeline.held.load(), 0) << "what was prepared ahead is let go";
            if (jobs > 1) {
                // The run's window: the images being prepared and as many
                // again waiting, which a slow commit lets fill up.
                EXPECT_LE(pipeline.maxHeld.load(), 2 * jobs);
            }
        }
    }
}

TEST(HKExportLoop, RemovesTheExportedImagesFromTheListWhenAsked) {
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "removeFromMatrixAfterExport on" : "off");
        FakeOwner owner(3);
        owner.prefs->saveBool(remove, "removeFromMatrixAfterExport");
        owner.prefs->saveBool(true, "exportOnlySelectedImages");
        // Positions 0 and 2 leave a gap on purpose: taking out position 0 first moves img2 to
        // position 1, so removal by the old numbers would then miss it. That img1 remains shows
        // that the exported ones went.
        owner.selection.indexes = {0, 2};
        FakePipeline pipeline;
        exportWith(owner, pipeline);
        auto left = owner.list->images();
        if (remove) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0]->name(), "img1.jpg");
        } else {
            EXPECT_EQ(left.size(), 3u);
        }
    }
}

TEST(HKExportLoop, EngineSelectsTheBackEndAndIsZeroWhenMissing) {
    // A missing key counts as 0. The 2 is passed on as it is, so the run does not limit the
    // number; what to do with it is left to the pipeline.
    const std::pair<std::optional<int>, int> cases[] = {{std::nullopt, 0}, {0, 0}, {1, 1}, {2, 2}};
    for (const auto& [stored, expected] : cases) {
        FakeOwner owner(1);
        if (stored) owner.prefs->saveInt(*stored, "engine");
        FakePipeline pipeline;
        exportWith(owner, pipeline);
        EXPECT_EQ(pipeline.engines, std::vector<std::int32_t>{expected});
    }
}

TEST(HKExportLoop, AThrowingImageIsReportedAsFailedAndTheRunGoesOn) {
    struct Case {
        const char* name;
        std::int32_t jobs;
        bool inPrepare;
    };
    const Case cases[] = {
        {"one at a time", 1, false},
        {"one at a time, while preparing", 1, true},
        {"prepared ahead, on a pool thread", 4, true},
        {"prepared ahead, at commit", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner(3);
        FakePipeline pipeline;
        auto explode = [](std::int32_t i) {
            if (i == 1) throw std::runtime_error("decoder exploded");
        };
        // An exception that leaves a thread's function ends the process, so one thrown while
        // preparing on a pool thread has to be carried over to the run and turned into a failed
        // image there.
        if (c.inPrepare)
            pipeline.onPrepare = explode;
        else
            pipeline.onImage = [&](std::int32_t i, HKOwner&) { explode(i); };
        Outcome r = exportWith(owner, pipeline, c.jobs);
        EXPECT_EQ(r.summary.state, RunState::Completed);
        ASSERT_EQ(r.reported.size(), 3u);
        for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(r.reported[i].first, i);
        EXPECT_EQ(r.reported[1].second.outcome, ExportOutcome::Failed);
        EXPECT_NE(r.reported[1].second.message.find("/photos/img1.jpg"), std::string::npos);
        EXPECT_NE(r.reported[1].second.message.find("decoder exploded"), std::string::npos);
        EXPECT_EQ(r.reported[2].second.outcome, ExportOutcome::Written);
        EXPECT_EQ(owner.count("increment"), 3);
    }
}

TEST(HKExportLoop, APositionFilterSkipsPositionsAndKeepsTheOthersInPlace) {
    struct Case {
        const char* name;
        // shardFilter(k, n) lets through the positions whose remainder by n is k: of 0 to 6, shard
        // 1 of 3 takes 1 and 4, as 7 is past the end. Shard 3 of 3 can match no remainder, and a
        // count of 0 shards lets nothing through.
        PositionFilter filter;
        std::set<std::int32_t> selected;  // empty: "exportOnlySelectedImages" off
        std::vector<std::int32_t> exported;
    };
    const Case cases[] = {
        {"shard 1 of 3", shardFilter(1, 3), {}, {1, 4}},
        {"shard 0 of 3", shardFilter(0, 3), {}, {0, 3, 6}},
        {"one shard is everything", shardFilter(0, 1), {}, {0, 1, 2, 3, 4, 5, 6}},
        {"shard and selection together", shardFilter(1, 3), {0, 1, 2}, {1}},
        {"a shard past the count", shardFilter(3, 3), {}, {}},
        {"no shards", shardFilter(0, 0), {}, {}},
    };
    for (std::int32_t jobs : {1, 4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
            FakeOwner owner(7);
            // Selection and filter both have to let a position through: shard 1 of 3 allows 1 and
            // 4, the selection 0 to 2, and only 1 is in both.
            if (!c.selected.empty()) {
                owner.prefs->saveBool(true, "exportOnlySelectedImages");
                owner.selection.indexes = c.selected;
            }
            FakePipeline pipeline;
            Outcome r = exportWith(owner, pipeline, jobs, c.filter);
            EXPECT_EQ(r.summary.state, RunState::Completed);
            // The pipeline gets each image's place in the whole list: numbering
            // and "index" come out as in one run over everything.
            EXPECT_EQ(pipeline.indexes(), c.exported);
            std::vector<std::string> texts{"text Preparing export..."};
            for (auto i : c.exported) texts.push_back("text Exporting (" + std::to_string(i) + "/7)");
            EXPECT_EQ(owner.eventsStartingWith("text "), texts);
            EXPECT_EQ(owner.count("increment"), static_cast<int>(c.exported.size()));
            EXPECT_EQ(r.summary.exported, static_cast<std::int32_t>(c.exported.size()));
        }
    }
}

TEST(HKExportWarning, RemovalWarningAndItsSuppressionBox) {
    struct Case {
        const char* name;
        // The button's number, then whether the suppression box was ticked. 1 is the default
        // button, Remove; 0 is Cancel.
        AlertResult answer;
        bool exports;
        // The box is heeded whichever button is pressed. After Cancel with the box ticked this run
        // is dropped, yet the next one starts without asking.
        bool warnAfter;
    };
    const Case cases[] = {
        {"Cancel with the box ticked", {0, true}, false, false},
        {"Cancel", {0, false}, false, true},
        {"Remove", {1, false}, true, true},
        {"Remove with the box ticked", {1, true}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner(2);
        owner.groups.location->options()->setRemoveOriginal(true);
        owner.prefs->saveBool(true, "warnForOverwrite");
        owner.dialogsScript.alertAnswers.push_back(c.answer);
        FakePipeline pipeline;
        Outcome r = exportWith(owner, pipeline);

        ASSERT_EQ(owner.dialogsScript.alerts.size(), 1u);
        const Alert& a = owner.dialogsScript.alerts[0];
        EXPECT_EQ(a.messageText, "Remove original images?");
        EXPECT_EQ(
            a.informativeText,
            "You will remove the original images. Are you sure you want to continue? This cannot be undone.");
        EXPECT_EQ(a.defaultButton, "Remove");
        EXPECT_EQ(a.alternateButton, "Cancel");
        EXPECT_TRUE(a.otherButton.empty());
        EXPECT_TRUE(a.showsSuppressionButton);
        EXPECT_TRUE(a.sheet);

        // Abandoned is the state of a run that was dropped before it started work; Canceled is for
        // one stopped on its way. The pipeline sees no image and the owner no startExport.
        EXPECT_EQ(r.summary.state, c.exports ? RunState::Completed : RunState::Abandoned);
        EXPECT_EQ(pipeline.indexes().size(), c.exports ? 2u : 0u);
        EXPECT_EQ(owner.count("startExport"), c.exports ? 1 : 0)
            << "a dropped run never makes the owner busy";
        EXPECT_EQ(owner.prefs->boolForKey("warnForOverwrite"), c.warnAfter);
    }
}

TEST(HKExportWarning, NextExportAfterSuppressionStartsWithoutTheDialog) {
    FakeOwner owner(1);
    owner.groups.location->options()->setRemoveOriginal(true);
    owner.prefs->saveBool(true, "warnForOverwrite");
    // Cancel with the box ticked drops the first run. The pipeline is shared by both runs, so the
    // single index 0 checked at the end comes from the second.
    owner.dialogsScript.alertAnswers.push_back({0, true});
    FakePipeline pipeline;
    exportWith(owner, pipeline);
    Outcome second = exportWith(owner, pipeline);
    EXPECT_EQ(owner.dialogsScript.alerts.size(), 1u);
    EXPECT_EQ(second.summary.state, RunState::Completed);
    EXPECT_EQ(pipeline.indexes(), std::vector<std::int32_t>{0});
}

TEST(HKExportWarning, NoDialogWithoutRemovalOrWithTheWarningOff) {
    // Removal and warning must both be on for the dialog. The last pair leaves the key unset,
    // which counts as off: the run then goes ahead without a question.
    const std::pair<bool, std::optional<bool>> cases[] = {{false, true}, {true, false}, {true, std::nullopt}};
    for (const auto& [remove, warn] : cases) {
        FakeOwner owner(1);
        owner.groups.location->options()->setRemoveOriginal(remove);
        if (warn) owner.prefs->saveBool(*warn, "warnForOverwrite");
        FakePipeline pipeline;
        Outcome r = exportWith(owner, pipeline);
        EXPECT_TRUE(owner.dialogsScript.alerts.empty());
        EXPECT_EQ(r.summary.state, RunState::Completed);
    }
}

TEST(HKExportFolder, LocationOptionChoosesThePanelAndItsAnswerTheFolder) {
    // The folder is only named here, not made; the directory check after the loop finds it because
    // a run with a save panel creates it.
    const auto created = test::tempDir("created") / "New Folder";
    struct Case {
        const char* name;
        int option;
        std::optional<std::string> answer;
        const char* panel;                  // "open", "save" or ""
        std::optional<std::string> folder;  // none: abandoned
    };
    const Case cases[] = {
        {"option 0: no panel, no folder", 0, std::nullopt, "", std::nullopt},
        {"option 1: chosen folder", 1, "/chosen", "open", "/chosen"},
        {"option 1: panel cancelled", 1, std::nullopt, "open", std::nullopt},
        {"option 2: new folder", 2, created.string(), "save", created.string()},
        {"option 2: panel cancelled", 2, std::nullopt, "save", std::nullopt},
        {"option 7 counts as a new folder", 7, created.string(), "save", created.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner(1);
        owner.groups.location->options()->setLocationOption(c.option);
        if (c.answer) {
            owner.dialogsScript.openAnswer = std::vector<std::string>{*c.answer};
            owner.dialogsScript.saveAnswer = *c.answer;
        }
        FakePipeline pipeline;
        Outcome r = exportWith(owner, pipeline);

        // Having no answer means a cancelled panel only where a panel is shown. Option 0 has no
        // answer either, but it asks nothing and completes with no folder, which is what the
        // pipeline and path() then carry.
        const bool cancelled = std::string(c.panel).size() && !c.answer;
        EXPECT_EQ(owner.dialogsScript.asked, std::string(c.panel).empty()
                                                 ? std::vector<std::string>{}
                                                 : std::vector<std::string>{c.panel});
        if (cancelled) {
            EXPECT_EQ(r.summary.state, RunState::Abandoned);
            EXPECT_TRUE(owner.events().empty()) << "no worker, never busy";
            EXPECT_TRUE(pipeline.indexes().empty());
        } else {
            EXPECT_EQ(r.summary.state, RunState::Completed);
            ASSERT_EQ(pipeline.calls.size(), 1u);
            EXPECT_EQ(pipeline.calls[0].folder, c.folder);
            EXPECT_EQ(r.run->path(), c.folder);
        }
        for (auto d : owner.loop.delays) EXPECT_EQ(d, std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::is_directory(created));
}

TEST(HKExportFolder, PanelsCarryTheirTexts) {
    FakeOwner owner(1);
    owner.groups.location->options()->setLocationOption(1);
    FakePipeline pipeline;
    // No answer is scripted, so the panel is cancelled and the run dropped. What it was asked to
    // show is kept all the same, and that is all this test looks at.
    exportWith(owner, pipeline);
    ASSERT_EQ(owner.dialogsScript.openPanels.size(), 1u);
    const PanelRequest& open = owner.dialogsScript.openPanels[0];
    EXPECT_EQ(open.prompt, "Choose");
    EXPECT_FALSE(open.canChooseFiles);
    EXPECT_TRUE(open.canChooseDirectories);
    EXPECT_TRUE(open.nameFieldStringValue.empty());
    EXPECT_TRUE(open.allowedFileTypes.empty());
    EXPECT_TRUE(open.sheet);

    owner.groups.location->options()->setLocationOption(2);
    exportWith(owner, pipeline);
    ASSERT_EQ(owner.dialogsScript.savePanels.size(), 1u);
    const PanelRequest& save = owner.dialogsScript.savePanels[0];
    EXPECT_EQ(save.title, "Export all Images");
    EXPECT_EQ(save.message, "Every image will be exported to the selected folder");
    EXPECT_EQ(save.prompt, "Export");
    EXPECT_TRUE(save.nameFieldStringValue.empty());
    EXPECT_TRUE(save.sheet);
}

TEST(HKExportLifetime, ARunStaysAliveUntilItsWorkerEndsAndWaitJoinsIt) {
    FakeOwner owner(2);
    FakePipeline pipeline;
    test::Gate gate;
    std::atomic<bool> endedSeen{false};
    pipeline.onImage = [&](std::int32_t i, HKOwner&) {
        // Holds the worker inside the first image, so the run is certain to be under way while the
        // test lets go of its own pointer.
        if (i == 0) gate.waitOpen();
    };
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    options.onFinished = [&](const RunSummary& s) { endedSeen = s.state == RunState::Completed; };
    std::weak_ptr<HKExport> weak;
    {
        // The only strong pointer on this side lives in this block. The loop has to be drained for
        // the worker to start, and the wait for image 0 must come before the block ends, or the
        // run might be looked at before its worker holds it.
        auto run = HKExport::exportImagesWithDelegation(owner, options);
        weak = run;
        owner.loop.drain();
        pipeline.waitUntilReached(0);
    }
    EXPECT_FALSE(weak.expired()) << "the worker holds the run";
    gate.open();
    // Waits up to 500 x 10 ms, five seconds, and leaves as soon as the run is gone. The loop is
    // drained on each turn because the run's calls to the owner are made on this thread, through
    // the loop.
    for (int i = 0; i < 500 && !weak.expired(); ++i) {
        owner.loop.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(weak.expired()) << "the run goes once its worker has ended";
    EXPECT_TRUE(endedSeen);
    EXPECT_EQ(owner.count("stopExport"), 1);
}

TEST(HKExportCancel, AWindowThatClosesMidRunIsToldWhenTheRunHasEnded) {
    FakeOwner owner(5);
    owner.closeAfter = true;
    FakePipeline pipeline;
    test::Gate gate;
    pipeline.onImage = [&](std::int32_t i, HKOwner&) {
        // Image 0 goes through and image 1 is held, so the cancellation falls in the middle of an
        // image. That image is finished once the gate opens, and 2 to 4 are not begun.
        if (i == 1) gate.waitOpen();
    };
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    auto run = HKExport::exportImagesWithDelegation(owner, options);
    owner.loop.drain();
    pipeline.waitUntilReached(1);

    int told = 0;
    RunSummary seen;
    std::vector<std::string> callsWhenTold;
    std::thread::id toldOn;
    run->cancel([&](const RunSummary& s) {
        ++told;
        seen = s;
        // Copies what the owner has been called with so far. The same list after one more drain
        // shows that nothing followed, which an owner that goes away on being told depends on.
        callsWhenTold = owner.calls();
        toldOn = std::this_thread::get_id();
    });
    // Drained first, so a callback already waiting in the loop would have been delivered and
    // counted.
    owner.loop.drain();
    EXPECT_EQ(told, 0) << "not before the image at hand is done";
    gate.open();
    test::waitForEnd(run, &owner.loop);

    EXPECT_EQ(told, 1);
    EXPECT_EQ(toldOn, owner.thread);
    EXPECT_EQ(seen.state, RunState::Canceled);
    EXPECT_EQ(pipeline.indexes(), (std::vector<std::int32_t>{0, 1}));
    ASSERT_FALSE(callsWhenTold.empty());
    EXPECT_EQ(callsWhenTold.back(), "close") << "told after every call of the run";
    owner.loop.drain();
    EXPECT_EQ(owner.calls(), callsWhenTold) << "nothing of the run reaches the owner afterwards";

    // Asked again once the run has ended: told through the loop.
    bool again = false;
    // The run has ended, yet the callback is not made from inside whenEnded but from the loop, so
    // a caller can rely on its own code after the call running first.
    run->whenEnded([&](const RunSummary& s) { again = s.state == RunState::Canceled; });
    EXPECT_FALSE(again);
    owner.loop.drain();
    EXPECT_TRUE(again);
}

TEST(HKExportCancel, CancelledWithItsWarningSheetOpenTheRunIsDroppedAndTheSheetStartsNothing) {
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer == 1 ? "then Remove" : "then Cancel");
        FakeOwner owner(2);
        owner.groups.location->options()->setRemoveOriginal(true);
        owner.prefs->saveBool(true, "warnForOverwrite");
        // Sheets stay open until answerSheet, so exportImagesWithDelegation returns with the
        // question still asked and the run can be cancelled before any answer.
        owner.dialogsScript.sheetsWait = true;
        FakePipeline pipeline;
        HKExport::Options options;
        options.environment.context = owner.ctx;
        options.pipelineFactory = pipeline.factory();
        auto run = HKExport::exportImagesWithDelegation(owner, options);
        ASSERT_EQ(owner.dialogsScript.sheetsOpen(), 1u) << "the sheet does not block the owner's thread";
        EXPECT_EQ(run->state(), RunState::Preparing);

        std::optional<RunState> told;
        run->cancel([&](const RunSummary& s) { told = s.state; });
        owner.loop.drain();
        EXPECT_EQ(told, RunState::Abandoned);

        // The sheet outlives the run's cancellation. Its late answer must change nothing, and
        // Remove, which would otherwise start the worker, is the answer that matters.
        owner.dialogsScript.answerSheet({answer, false});
        owner.loop.drain();
        EXPECT_EQ(run->state(), RunState::Abandoned);
        EXPECT_TRUE(pipeline.indexes().empty());
        EXPECT_TRUE(owner.calls().empty()) << "never busy";
    }
}

TEST(HKExportLifetime, AStartingRunPutsThePreferencesOnDisc) {
    // Saved just before the run, long before the domain's writer would write.
    FakeOwner owner(1);
    // The file-backed preferences go into ctx alone, which is what exportWith hands to the run;
    // owner.prefs still means the ones in memory. So the value has to be saved through ctx.prefs.
    owner.ctx.prefs = Preferences::open("test.export.flush");
    owner.ctx.prefs->saveInt(7, "interpolation");
    std::optional<std::int64_t> onDisc;
    FakePipeline pipeline;
    // Read from the file while the first image is being exported. A check after the run could not
    // tell a write at the start from a later one.
    pipeline.onImage = [&](std::int32_t, HKOwner&) {
        auto read = plist::readFile(owner.ctx.prefs->path());
        // Any step that fails leaves onDisc without a value, which does not equal 7, so an
        // unwritten or unreadable file fails the test.
        if (read.ok() && read->isDict() && read->dict().contains("interpolation"))
            onDisc = read->dict().find("interpolation")->intValue();
    };
    exportWith(owner, pipeline);
    EXPECT_EQ(onDisc, 7);
}

}  // namespace
}  // namespace bv
