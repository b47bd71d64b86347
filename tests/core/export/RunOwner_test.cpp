// The run's proxy of its owner: what the worker does reaches the owner on the
// owner's loop, in order, and never on the worker; the dialogs the worker asks
// are shown on the owner's thread and their answers come back to it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/export/HKExport.h"
#include "core/images/HKImagesManager.h"
#include "tests/core/export/ExportTestFakes.h"
#include "tests/core/export/FakeOwner.h"

namespace bv {
namespace {

using test::FakeOwner;
using test::FakePipeline;

std::shared_ptr<HKExport> startRun(FakeOwner& owner, FakePipeline& pipeline, std::int32_t jobs) {
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    options.jobs = jobs;
    pipeline.preparesAhead = jobs > 1;
    auto run = HKExport::exportImagesWithDelegation(owner, options);
    owner.loop.drain();  // the deferred start: the worker is under way
    return run;
}

TEST(RunOwner, EveryCallReachesTheOwnerOnItsLoopInOrderAndNoneOnTheWorker) {
    for (std::int32_t jobs : {1, 4}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        FakeOwner owner(3);
        owner.prefs->saveBool(true, "removeFromMatrixAfterExport");
        owner.prefs->saveBool(true, "chimeExport");
        const auto entries = owner.list->images();
        FakePipeline pipeline;
        test::Gate gate;
        // What the pipeline does to an image whose original it removed: its
        // entry takes the output's path.
        pipeline.onImage = [&](std::int32_t i, HKOwner& o) {
            o.imagesManager()->imageAtIndex(i)->setPath("/out/" + std::to_string(i) + ".jpg");
            if (i == 1) gate.waitOpen();
        };
        auto run = startRun(owner, pipeline, jobs);
        pipeline.waitUntilReached(1);

        // Image 0 is done and image 1 under way, but the owner's loop has not
        // run since: nothing may have reached the owner.
        EXPECT_TRUE(owner.calls().empty()) << ::testing::PrintToString(owner.calls());
        EXPECT_EQ(entries[0]->path(), "/photos/img0.jpg");

        owner.loop.drain();
        const std::vector<std::string> soFar = {
            "startExport",          "max 3",     "text Preparing export...", "indeterminate 0",
            "text Exporting (0/3)", "increment", "text Exporting (1/3)"};
        EXPECT_EQ(owner.calls(), soFar);
        EXPECT_EQ(entries[0]->path(), "/out/0.jpg") << "the path change came with the loop";
        EXPECT_EQ(entries[1]->path(), "/photos/img1.jpg");

        gate.open();
        EXPECT_EQ(test::waitForEnd(run, &owner.loop).state, RunState::Completed);
        std::vector<std::string> all = soFar;
        for (const char* e : {"increment", "text Exporting (2/3)", "increment", "list changed",
                              "list changed", "stopExport", "notify Export done"})
            all.push_back(e);
        EXPECT_EQ(owner.calls(), all);
        EXPECT_EQ(owner.callsOffItsThread(), std::vector<std::string>{});
        EXPECT_EQ(entries[1]->path(), "/out/1.jpg");
        EXPECT_EQ(entries[2]->path(), "/out/2.jpg");
        EXPECT_EQ(owner.list->numberOfImages(), 0);
    }
}

TEST(RunOwner, ADialogTheWorkerAsksIsShownOnTheOwnersThreadAndItsAnswerComesBack) {
    struct Case {
        const char* name;
        bool cancelWhileOpen;  // the run is cancelled with the sheet still open
    };
    for (const Case& c : {Case{"answered", false}, Case{"cancelled while open", true}}) {
        SCOPED_TRACE(c.name);
        FakeOwner owner(2);
        owner.dialogsScript.sheetsWait = true;
        FakePipeline pipeline;
        std::atomic<int> answer{-2};
        pipeline.onImage = [&](std::int32_t i, HKOwner& o) {
            if (i != 0) return;
            Alert alert;
            alert.messageText = "asked on the worker";
            alert.defaultButton = "OK";
            alert.alternateButton = "Ignore";
            answer = o.dialogs().runAlert(alert).returnCode;
        };
        auto run = startRun(owner, pipeline, 1);
        for (int k = 0; k < 2000 && owner.dialogsScript.sheetsOpen() == 0; ++k) {
            owner.loop.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(owner.dialogsScript.sheetsOpen(), 1u);
        EXPECT_EQ(owner.dialogsScript.sheetThreads, std::vector<std::thread::id>{owner.thread});
        EXPECT_EQ(answer, -2) << "the worker waits for the answer";

        if (c.cancelWhileOpen)
            run->cancel();
        else
            owner.dialogsScript.answerSheet({0, false});
        const RunSummary summary = test::waitForEnd(run, &owner.loop);
        EXPECT_EQ(answer, c.cancelWhileOpen ? 1 : 0) << "a sheet left open gives the default answer";
        EXPECT_EQ(summary.state, c.cancelWhileOpen ? RunState::Canceled : RunState::Completed);
        EXPECT_EQ(pipeline.indexes(),
                  c.cancelWhileOpen ? std::vector<std::int32_t>{0} : (std::vector<std::int32_t>{0, 1}));
        // A late answer to the sheet goes nowhere.
        owner.dialogsScript.answerSheet({1, false});
        owner.loop.drain();
    }
}

TEST(RunOwner, TheOwnerDecidesWhatTheWorkersCancellationDoes) {
    // The command line skips a zero size under --keep-going by ignoring the
    // canceled flag: the worker must hear the owner's answer, not its own.
    for (bool ownerIgnores : {false, true}) {
        SCOPED_TRACE(ownerIgnores ? "owner ignores it" : "owner cancels");
        FakeOwner owner(3);
        owner.ignoreCancel = ownerIgnores;
        FakePipeline pipeline;
        pipeline.onImage = [&](std::int32_t i, HKOwner& o) {
            if (i == 0) o.setStatusIsCanceled(true);
        };
        auto run = startRun(owner, pipeline, 1);
        const RunSummary summary = test::waitForEnd(run, &owner.loop);
        EXPECT_EQ(summary.state, ownerIgnores ? RunState::Completed : RunState::Canceled);
        EXPECT_EQ(pipeline.indexes().size(), ownerIgnores ? 3u : 1u);
    }
}

// The run's removal from the list comes on the owner's thread, so the owner
// can import and read its list meanwhile without a lock.
TEST(RunOwner, ARunsRemovalWhileTheOwnerImportsAndReads) {
    FakeOwner owner(40);
    owner.prefs->saveBool(true, "removeFromMatrixAfterExport");
    FakePipeline pipeline;
    auto run = startRun(owner, pipeline, 4);
    int imports = 0;
    for (; imports < 200 && !run->finished(); ++imports) {
        owner.list->importImagesFromArray({"/a/1.jpg", "/a/2.jpg", "/a/3.jpg"});
        for (const auto& image : owner.list->images()) EXPECT_FALSE(image->name().empty());
        (void)owner.list->imageAtIndex(1);
        owner.loop.drain();
    }
    EXPECT_EQ(test::waitForEnd(run, &owner.loop).state, RunState::Completed);
    EXPECT_EQ(owner.list->numberOfImages(), 3 * imports) << "the exported entries left, the imported stayed";
    for (const auto& image : owner.list->images()) EXPECT_EQ(image->name().size(), 5u);
}

}  // namespace
}  // namespace bv
