// A run with images in flight: commits in list order whatever order the
// preparations end in, how far ahead images are handed out, the decode gate,
// the order of the last images, and what an earlier commit makes stale.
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

TEST(HKExportInFlight, CommitsComeInListOrderWhateverOrderPreparationsEnd) {
    struct Case {
        const char* name;
        std::function<int(std::int32_t)> millis;  // how long image i takes to prepare
    };
    const Case cases[] = {
        {"later images faster", [](std::int32_t i) { return 2 * (10 - i); }},
        {"every fourth slow", [](std::int32_t i) { return i % 4 == 0 ? 25 : 1; }},
        {"scattered", [](std::int32_t i) { return (i * 7) % 5 * 4; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner(10);
        FakePipeline pipeline;
        pipeline.onPrepare = [&](std::int32_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.millis(i)));
        };
        Outcome r = exportWith(owner, pipeline, 4);
        EXPECT_EQ(r.summary.state, RunState::Completed);
        EXPECT_EQ(r.summary.exported, 10);

        const std::vector<std::int32_t> inOrder{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(pipeline.indexes(), inOrder);
        std::vector<std::int32_t> reported;
        for (const auto& [i, data] : r.reported) reported.push_back(i);
        EXPECT_EQ(reported, inOrder);
        // The owner sees exactly what a run of one image at a time shows.
        std::vector<std::string> expected{"startExport", "max 10", "text Preparing export...",
                                          "indeterminate 0"};
        for (std::int32_t i = 0; i < 10; ++i) {
            expected.push_back("text Exporting (" + std::to_string(i) + "/10)");
            expected.push_back("increment");
        }
        expected.push_back("stopExport");
        EXPECT_EQ(owner.events(), expected);

        EXPECT_GE(pipeline.maxPreparing.load(), 2) << "preparations overlap";
        EXPECT_LE(pipeline.maxPreparing.load(), 4) << "never more than four images prepared at once";
        EXPECT_LE(pipeline.maxHeld.load(), 8) << "never more than eight prepared and not yet committed";
        EXPECT_EQ(pipeline.held.load(), 0);
        for (std::int32_t i = 0; i < 10; ++i) {
            const auto log = pipeline.events();
            EXPECT_EQ(std::count(log.begin(), log.end(), "prepare " + std::to_string(i)), 1)
                << "image " << i << " is prepared once";
        }
    }
}

// A slow image at the head of the list: behind it, small images are prepared
// up to eight per thread, so that the other threads need not wait for it;
// photographs keep to two per thread, which bounds what they hold.

TEST(HKExportInFlight, SmallImagesRunFurtherAheadOfASlowOneThanPhotographs) {
    struct Case {
        const char* name;
        double pixels;
        int heldAtLeast;  // prepared and not committed while the slow one is prepared
        int heldAtMost;
    };
    const Case cases[] = {
        {"small images", 0.3e6, 12, 16},
        {"photographs", 24e6, 3, 4},
    };
    constexpr std::int32_t kSlow = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner(40);
        FakePipeline pipeline;
        pipeline.preparedPixels = c.pixels;
        pipeline.onPrepare = [&](std::int32_t i) {
            if (i != kSlow) return;
            // Holds up the worker at this image until the others have filled
            // what they may (then a little longer, for any that would overreach).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (pipeline.held.load() < c.heldAtLeast && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        Outcome r = exportWith(owner, pipeline, 2);
        EXPECT_EQ(r.summary.state, RunState::Completed);
        EXPECT_EQ(r.summary.exported, 40);
        EXPECT_GE(pipeline.maxHeld.load(), c.heldAtLeast);
        EXPECT_LE(pipeline.maxHeld.load(), c.heldAtMost);
    }
}

// Each image's decode is admitted by its memory: together they stay under
// the ceiling, one larger than the ceiling runs alone, and the owner sees
// what one image at a time shows.

TEST(HKExportInFlight, DecodesAreAdmittedByTheirMemoryUnderTheCeiling) {
    const std::vector<std::uint64_t> costs{30, 30, 30, 30, 150, 30, 30, 60, 30, 30};
    for (const std::int32_t jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        const auto count = static_cast<std::int32_t>(costs.size());
        FakeOwner owner(count);
        FakePipeline pipeline;
        auto gate = std::make_shared<DecodeGate>(100);
        std::mutex m;
        std::uint64_t decoding = 0, most = 0, besideTheLarge = 0;
        int together = 0, mostTogether = 0;
        pipeline.onPrepare = [&](std::int32_t i) {
            const std::uint64_t cost = costs[static_cast<std::size_t>(i)];
            ASSERT_TRUE(admitDecode(cost));
            {
                std::lock_guard lock(m);
                decoding += cost;
                mostTogether = std::max(mostTogether, ++together);
                if (cost <= gate->ceiling())
                    most = std::max(most, decoding);
                else
                    besideTheLarge = std::max(besideTheLarge, decoding - cost);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            std::lock_guard lock(m);
            decoding -= cost;
            --together;
        };
        Outcome r = exportWith(owner, pipeline, jobs, {}, {}, gate);
        EXPECT_EQ(r.summary.state, RunState::Completed);
        EXPECT_EQ(r.summary.exported, count);
        EXPECT_LE(most, 100u);
        EXPECT_EQ(besideTheLarge, 0u) << "the image larger than the ceiling ran beside others";
        if (jobs > 1) {
            EXPECT_GE(mostTogether, 2) << "images that fit are still decoded together";
        }
        EXPECT_EQ(gate->inFlight(), 0u);

        std::vector<std::string> expected{"startExport", "max 10", "text Preparing export...",
                                          "indeterminate 0"};
        for (std::int32_t i = 0; i < count; ++i) {
            expected.push_back("text Exporting (" + std::to_string(i) + "/10)");
            expected.push_back("increment");
        }
        expected.push_back("stopExport");
        EXPECT_EQ(owner.events(), expected);
    }
}

// Images are prepared in list order; once the last one is handed in, the
// largest source waiting goes first, so that it does not end the run alone.

TEST(HKExportInFlight, TheLargestOfTheLastImagesIsPreparedFirst) {
    const auto dir = test::tempDir("costliest");
    struct Case {
        const char* name;
        std::int32_t count;
        std::int32_t largeAt;  // a source of 100 kB among ones of 1 kB
    };
    const Case cases[] = {
        // Two at a time, the window holding all of a short list at once: the
        // large one goes first, though it is last.
        {"a short list", 4, 3},
        {"a long list, the large one early", 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner(c.count);
        for (std::int32_t i = 0; i < c.count; ++i) {
            const auto file = dir / (std::string(c.name) + std::to_string(i) + ".jpg");
            test::writeAll(file, std::string(i == c.largeAt ? 100000 : 1000, 'x'));
            owner.list->imageAtIndex(i)->setPath(file.string());
        }
        FakePipeline pipeline;
        // One preparation at a time, however many threads: the order is the pool's.
        std::mutex one;
        pipeline.onPrepare = [&](std::int32_t) {
            std::lock_guard lock(one);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        Outcome r = exportWith(owner, pipeline, 2);
        EXPECT_EQ(r.summary.state, RunState::Completed);
        std::vector<std::int32_t> inOrder(static_cast<std::size_t>(c.count));
        std::iota(inOrder.begin(), inOrder.end(), 0);
        EXPECT_EQ(pipeline.indexes(), inOrder);
        std::vector<std::int32_t> prepared;
        for (const auto& event : pipeline.events())
            if (event.rfind("prepare ", 0) == 0) prepared.push_back(std::stoi(event.substr(8)));
        ASSERT_EQ(prepared.size(), static_cast<std::size_t>(c.count)) << ::testing::PrintToString(prepared);
        // Among the first two: one thread may note its preparation after the
        // other has taken and noted the next one.
        EXPECT_NE(std::find(prepared.begin(), prepared.begin() + 2, c.largeAt), prepared.begin() + 2)
            << ::testing::PrintToString(prepared);
    }
}

TEST(HKExportInFlight, ASourceAnEarlierImageWritesOrRemovesIsPreparedAgainAfterIt) {
    const auto dir = test::tempDir("inflight");
    const std::string changing = (dir / "changing.jpg").string();
    const std::string steady = (dir / "steady.jpg").string();
    struct Case {
        const char* name;
        std::function<void(FakeOwner&)> arrange;
        // What the commit of image 1 does besides its record.
        std::function<void(ImageData&)> atCommitOfOne;
        bool preparedAhead;  // image 3 is prepared before image 1 is committed
        int preparesOfThree;
    };
    auto setPath = [](FakeOwner& o, std::int32_t i, const std::string& path) {
        o.list->imageAtIndex(i)->setPath(path);
    };
    const Case cases[] = {
        {"its output is a later source",
         [&](FakeOwner& o) { setPath(o, 3, "/beside/out1.jpg"); },
         {},
         true,
         2},
        {"the same source twice, originals removed",
         [&](FakeOwner& o) {
             o.groups.location->options()->setRemoveOriginal(true);
             setPath(o, 1, "/photos/same.jpg");
             setPath(o, 3, "/photos/same.jpg");
         },
         {},
         true,
         2},
        {"the file changed on disk", [&](FakeOwner& o) { setPath(o, 3, changing); },
         [&](ImageData&) { test::writeAll(changing, "a longer, different file"); }, true, 2},
        {"the same entry listed twice",
         [&](FakeOwner& o) {
             auto images = o.list->images();
             images[3] = images[1];
             o.list->setImages(images);
         },
         {},
         false,
         1},
        {"an untouched file", [&](FakeOwner& o) { setPath(o, 3, steady); }, {}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeAll(changing, "first");
        test::writeAll(steady, "steady");
        FakeOwner owner(5);
        c.arrange(owner);
        FakePipeline pipeline;
        std::atomic<bool> threePrepared{false};
        pipeline.onPrepare = [&](std::int32_t i) {
            if (i == 3) threePrepared = true;
        };
        pipeline.onImage = [&](std::int32_t i, HKOwner&) {
            // Let image 3's preparation run ahead of this commit.
            if (i != 1 || !c.preparedAhead) return;
            for (int k = 0; k < 500 && !threePrepared; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        pipeline.onCommit = [&](std::int32_t i, ImageData& data) {
            if (i == 1 && c.atCommitOfOne) c.atCommitOfOne(data);
        };
        Outcome r = exportWith(owner, pipeline, 4);
        EXPECT_EQ(r.summary.state, RunState::Completed);
        EXPECT_EQ(pipeline.indexes(), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));

        const auto log = pipeline.events();
        const auto commitOne = std::find(log.begin(), log.end(), "commit 1");
        const auto lastPrepare = std::find(log.rbegin(), log.rend(), "prepare 3");
        ASSERT_NE(commitOne, log.end());
        ASSERT_NE(lastPrepare, log.rend());
        EXPECT_EQ(std::count(log.begin(), log.end(), "prepare 3"), c.preparesOfThree)
            << ::testing::PrintToString(log);
        const bool lastAfterCommit = lastPrepare.base() - 1 > commitOne;
        EXPECT_EQ(lastAfterCommit, c.preparesOfThree == 2 || !c.preparedAhead)
            << ::testing::PrintToString(log);
        for (std::int32_t i : {0, 1, 2, 4})
            EXPECT_EQ(std::count(log.begin(), log.end(), "prepare " + std::to_string(i)), 1) << i;
    }
}

}  // namespace
}  // namespace bv
