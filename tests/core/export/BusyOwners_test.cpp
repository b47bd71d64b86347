// One run per owner at a time: a second one is refused while the first is
// busy, others export meanwhile, and the owner is free again after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <numeric>
#include <set>
#include <stdexcept>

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

TEST(HKExportConcurrency, ASecondRunOfTheSameOwnerIsRefusedWhileTheFirstIsBusy) {
    FakeOwner owner(2);
    FakePipeline pipeline;
    test::Gate gate;
    // Keeps the first run inside image 0 until the gate opens. The third run uses the same
    // pipeline and finds the gate already open.
    pipeline.onImage = [&](std::int32_t i, HKOwner&) {
        if (i == 0) gate.waitOpen();
    };
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    auto first = HKExport::exportImagesWithDelegation(owner, options);
    owner.loop.drain();
    // Without this wait the run might not have reached its first image when the second is
    // requested.
    pipeline.waitUntilReached(0);

    auto second = HKExport::exportImagesWithDelegation(owner, options);
    // The refusal is checked before the loop is drained again, so it has to be there as soon as
    // the call returns.
    EXPECT_EQ(second->state(), RunState::Refused);
    owner.loop.drain();

    FakeOwner other(1);
    // A copy with its own context and pipeline, so the other owner's image does not appear in
    // pipeline.indexes(). This run completes while the gate is still closed.
    HKExport::Options otherOptions = options;
    otherOptions.environment.context = other.ctx;
    FakePipeline otherPipeline;
    otherOptions.pipelineFactory = otherPipeline.factory();
    auto elsewhere = HKExport::exportImagesWithDelegation(other, otherOptions);
    other.loop.drain();
    EXPECT_EQ(test::waitForEnd(elsewhere, &other.loop).state, RunState::Completed)
        << "another owner may export meanwhile";

    gate.open();
    EXPECT_EQ(test::waitForEnd(first, &owner.loop).state, RunState::Completed);
    // Just the first run's two images: the refused run handled none.
    EXPECT_EQ(pipeline.indexes(), (std::vector<std::int32_t>{0, 1}));

    auto third = HKExport::exportImagesWithDelegation(owner, options);
    owner.loop.drain();
    EXPECT_EQ(test::waitForEnd(third, &owner.loop).state, RunState::Completed) << "the owner is free again";
}

}  // namespace
}  // namespace bv
