// The process's budget of images in flight: how it shares the cores out among
// the images the runs want, and that two runs at once stay within its slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/export/ExportBudget.h"
#include "core/render/VipsRuntime.h"
#include "tests/core/export/ExportTestFakes.h"
#include "tests/core/export/FakeOwner.h"

namespace bv {
namespace {

// An empty variable counts as unset. The tests compare a thread's exact share only when this
// returns false.
bool concurrencyFromEnvironment() {
    const char* given = std::getenv("VIPS_CONCURRENCY");
    return given != nullptr && *given != '\0';
}

TEST(ExportBudget, SharesTheCoresOutAmongTheImagesWished) {
    struct Case {
        std::vector<int> demands;
        int coresPerImage;
    };
    // With a budget of 8, the demands are summed and divide it, rounding down: {3} gives 8 / 3 =
    // 2, {1, 1} gives 8 / 2 = 4. The share stays at 1 when more is wished than there is, as with
    // {20}, and no demand or a demand of 0 leaves all 8.
    const Case cases[] = {
        {{}, 8}, {{1}, 8}, {{2}, 4}, {{3}, 2}, {{8}, 1}, {{20}, 1}, {{1, 1}, 4}, {{4, 4}, 1}, {{0}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.demands));
        ExportBudget budget(8);
        std::vector<ExportBudget::Demand> held;
        // A demand counts for as long as its object lives, so the vector must hold them until the
        // share is read.
        for (int d : c.demands) held.push_back(budget.demand(d));
        EXPECT_EQ(budget.coresPerImage(), c.coresPerImage);
        held.clear();
        EXPECT_EQ(budget.coresPerImage(), 8) << "a run that ended wants nothing";
    }
}

TEST(ExportBudget, ASlotGivesItsThreadTheShareAndAWaiterCanGiveUp) {
    ExportBudget budget(2);
    auto demand = budget.demand(1);
    {
        ExportBudget::Slot one = budget.acquire();
        ASSERT_TRUE(one);
        if (!concurrencyFromEnvironment()) EXPECT_EQ(threadImageConcurrency(), 2);
        // Takes the last slot, so the waiter below can only return by giving up.
        ExportBudget::Slot two = budget.acquire();
        EXPECT_EQ(budget.inUse(), 2);

        std::atomic<bool> abandoned{false};
        std::thread waiter([&] { EXPECT_FALSE(budget.acquire(&abandoned)) << "no slot after giving up"; });
        // The flag is set before the wake, so a waiter roused by it finds it true. Both slots stay
        // held past the join.
        abandoned = true;
        budget.wake();
        waiter.join();
    }
    EXPECT_EQ(budget.inUse(), 0);
    EXPECT_EQ(threadImageConcurrency(), 0) << "the thread's share ends with its slot";
}

TEST(ExportBudget, TwoRunsAtOnceKeepNoMoreImagesInFlightThanItsSlots) {
    auto budget = std::make_shared<ExportBudget>(3);
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    std::atomic<int> share{-1};
    // Starts at a value no share has, so a hook that never ran fails the check at the end.
    auto onPrepare = [&](std::int32_t) {
        const int now = ++inFlight;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once another thread has recorded a peak
        // at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        share = threadImageConcurrency();
        // Holds the image in flight long enough for others to overlap with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --inFlight;
    };
    test::FakeOwner first(12), second(12);
    test::FakePipeline one, two;
    one.onPrepare = onPrepare;
    two.onPrepare = onPrepare;
    std::vector<std::shared_ptr<HKExport>> runs;
    for (auto [owner, pipeline] : {std::pair{&first, &one}, std::pair{&second, &two}}) {
        HKExport::Options options;
        options.environment.context = owner->ctx;
        options.pipelineFactory = pipeline->factory();
        // Each run may take three, so without the common budget six could be in flight.
        options.jobs = 3;
        options.budget = budget;
        pipeline->preparesAhead = true;
        runs.push_back(HKExport::exportImagesWithDelegation(*owner, options));
    }
    first.loop.drain();
    second.loop.drain();
    EXPECT_EQ(test::waitForEnd(runs[0], &first.loop).state, RunState::Completed);
    EXPECT_EQ(test::waitForEnd(runs[1], &second.loop).state, RunState::Completed);
    EXPECT_EQ(one.indexes().size() + two.indexes().size(), 24u);
    EXPECT_LE(most.load(), 3) << "three slots between both runs";
    // Three wished images give 3 / 3 = 1 and six still give 1, so the last stored value does not
    // depend on both runs overlapping.
    if (!concurrencyFromEnvironment()) EXPECT_EQ(share.load(), 1);
    EXPECT_EQ(budget->inUse(), 0);
}

}  // namespace
}  // namespace bv
