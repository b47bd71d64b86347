// The run's snapshot of its owner: what the owner changes during the run
// does not reach the worker, and what the worker changes in an entry does
// reach the owner's list.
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

TEST(HKExportConcurrency, ChangesOfTheOwnerDuringARunDoNotReachIt) {
    FakeOwner owner(3);
    owner.groups.size->options()->setWidth(321);
    owner.prefs->saveBool(true, "removeFromMatrixAfterExport");
    FakePipeline pipeline;
    test::Gate gate;
    std::vector<float> widths;
    std::vector<std::int32_t> listCounts;
    std::vector<std::int32_t> locationOptions;
    owner.groups.naming->options()->setNameOption(1);
    owner.groups.filetype->options()->setFileType(kFileTypeTIFF);
    const plist::Dict atStart = generateDictWithSettings(owner);
    std::vector<plist::Dict> seen;
    pipeline.onImage = [&](std::int32_t i, HKOwner& o) {
        if (i == 0) gate.waitOpen();
        seen.push_back(generateDictWithSettings(o));
        widths.push_back(o.imagesSize()->options()->width());
        listCounts.push_back(o.imagesManager()->numberOfImages());
        locationOptions.push_back(o.exportLocation()->options()->locationOption());
    };
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    auto run = HKExport::exportImagesWithDelegation(owner, options);
    owner.loop.drain();
    pipeline.waitUntilReached(0);

    // What an import, a settings change and a loaded settings file do to the
    // owner meanwhile.
    owner.list->insertObjectsFromArray({FakeOwner::image("imported")}, 0);
    owner.groups.size->options()->setWidth(999);
    auto replaced = std::make_shared<HKLocationOptions>(owner.ctx);
    replaced->setLocationOption(2);
    owner.groups.location->setOptions(replaced);
    gate.open();
    EXPECT_EQ(test::waitForEnd(run, &owner.loop).state, RunState::Completed);

    EXPECT_EQ(widths, (std::vector<float>{321, 321, 321}));
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& d : seen) EXPECT_EQ(d, atStart) << "the run's copy holds all five groups as they were";
    EXPECT_EQ(listCounts, (std::vector<std::int32_t>{3, 3, 3}));
    EXPECT_EQ(locationOptions, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(pipeline.indexes(), (std::vector<std::int32_t>{0, 1, 2}));
    // The exported entries leave the list, found by identity: the image
    // imported during the run stays.
    auto left = owner.list->images();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->name(), "imported.jpg");
}

TEST(HKExportConcurrency, TheImageEntriesAreSharedWithTheOwnersList) {
    // The pipeline points an entry at its exported file when originals are
    // removed; that must reach the owner's list.
    FakeOwner owner(1);
    FakePipeline pipeline;
    pipeline.onImage = [](std::int32_t, HKOwner& o) {
        o.imagesManager()->imageAtIndex(0)->setPath("/out/new.png");
    };
    exportWith(owner, pipeline);
    EXPECT_EQ(owner.list->imageAtIndex(0)->path(), "/out/new.png");
}

}  // namespace
}  // namespace bv
