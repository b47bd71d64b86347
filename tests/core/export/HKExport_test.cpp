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
#include "tests/support/TestEnv.h"

namespace bv {
namespace {

using test::FakePipeline;
using test::ManualLoop;
using test::RecordingNotifier;
using test::ScriptedDialogs;

class Selection final : public HKSelection {
public:
    std::set<std::int32_t> selectionIndexes() const override { return indexes; }
    std::set<std::int32_t> indexes;
};

// An owner that records its status calls in order.
class FakeOwner final : public HKOwner {
public:
    explicit FakeOwner(int images)
        : prefs(Preferences::inMemory()),
          ctx{prefs, Flavour::Application},
          groups(SettingsGroups::create(ctx)),
          list(std::make_shared<HKImagesManager>()) {
        HKImagesManager::ImageList l;
        for (int i = 0; i < images; ++i) l.push_back(image("img" + std::to_string(i)));
        list->setImages(l);
    }
    static std::shared_ptr<BVImage> image(const std::string& name) {
        return std::make_shared<BVImage>("/photos/" + name + ".jpg", name, name + ".jpg");
    }

    std::shared_ptr<HKImagesManager> imagesManager() override { return list; }
    std::shared_ptr<HKWatermark> watermark() override { return groups.watermark; }
    std::shared_ptr<HKSize> imagesSize() override { return groups.size; }
    std::shared_ptr<HKNaming> naming() override { return groups.naming; }
    std::shared_ptr<HKFiletype> filetype() override { return groups.filetype; }
    std::shared_ptr<HKLocation> exportLocation() override { return groups.location; }
    HKSelection* matrix() override { return &selection; }

    void setStatusWithMaxium(double m) override { log("max " + std::to_string(static_cast<int>(m))); }
    void incrementStatus() override { log("increment"); }
    void setStatusText(const std::string& t) override { log("text " + t); }
    void setIndeterminate(bool i) override { log(std::string("indeterminate ") + (i ? "1" : "0")); }
    void setStatusIsCanceled(bool c) override { canceled = c; }
    bool statusIsCanceled() override { return canceled; }
    bool closeAfterCancel() override { return closeAfter; }
    void startExport() override {
        canceled = false;
        log("startExport");
    }
    void stopExport() override { log("stopExport"); }
    void close() override { log("close"); }
    bool cancel() override {
        canceled = true;
        return true;
    }
    HKDialogs& dialogs() override { return dialogsScript; }
    HKMainLoop& mainLoop() override { return loop; }
    HKNotifier* notifier() override { return &notices; }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex);
        return events_;
    }
    std::vector<std::string> eventsStartingWith(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    int count(const std::string& event) {
        auto e = events();
        return static_cast<int>(std::count(e.begin(), e.end(), event));
    }

    std::shared_ptr<Preferences> prefs;
    SettingsContext ctx;
    SettingsGroups groups;
    std::shared_ptr<HKImagesManager> list;
    Selection selection;
    std::atomic<bool> canceled{false};
    bool closeAfter = false;
    ScriptedDialogs dialogsScript;
    ManualLoop loop;
    RecordingNotifier notices;

private:
    void log(const std::string& e) {
        std::lock_guard lock(mutex);
        events_.push_back(e);
    }
    std::mutex mutex;
    std::vector<std::string> events_;
};

struct Outcome {
    std::shared_ptr<HKExport> run;
    RunSummary summary;
    std::vector<std::pair<std::int32_t, ImageData>> reported;
};

// Starts a run, works the main loop until the worker is under way, and waits
// for the end. jobs > 1 makes the fake prepare ahead on that many threads.
Outcome exportWith(FakeOwner& owner, FakePipeline& pipeline, std::int32_t jobs = 1,
                   PositionFilter filter = {}, std::function<void(const RunSummary&)> onFinished = {},
                   std::shared_ptr<DecodeGate> decodeGate = {}) {
    Outcome r;
    auto reported = std::make_shared<std::vector<std::pair<std::int32_t, ImageData>>>();
    auto reportedMutex = std::make_shared<std::mutex>();
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    options.jobs = jobs;
    options.onFinished = std::move(onFinished);
    options.decodeGate = std::move(decodeGate);
    pipeline.preparesAhead = jobs > 1;
    options.onImageExported = [reported, reportedMutex](std::int32_t i, const ImageData& d) {
        std::lock_guard lock(*reportedMutex);
        reported->emplace_back(i, d);
    };
    r.run = std::make_shared<HKExport>(options);
    r.run->setPositionFilter(std::move(filter));
    r.run->exportImagesWithDelegation(owner);
    owner.loop.drain();
    r.summary = test::waitForEnd(r.run);
    r.reported = *reported;
    return r;
}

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
            owner.prefs->saveBool(true, "removeFromMatrixAfterExport");
            owner.prefs->saveBool(true, "chimeExport");
            FakePipeline pipeline;
            pipeline.onImage = [&](std::int32_t i, HKOwner& o) {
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
                EXPECT_LE(pipeline.maxHeld.load(), jobs);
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

TEST(HKExportWarning, RemovalWarningAndItsSuppressionBox) {
    struct Case {
        const char* name;
        AlertResult answer;
        bool exports;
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
    owner.dialogsScript.alertAnswers.push_back({0, true});
    FakePipeline pipeline;
    exportWith(owner, pipeline);
    Outcome second = exportWith(owner, pipeline);
    EXPECT_EQ(owner.dialogsScript.alerts.size(), 1u);
    EXPECT_EQ(second.summary.state, RunState::Completed);
    EXPECT_EQ(pipeline.indexes(), std::vector<std::int32_t>{0});
}

TEST(HKExportWarning, NoDialogWithoutRemovalOrWithTheWarningOff) {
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

TEST(HKExportConcurrency, ASecondRunOfTheSameOwnerIsRefusedWhileTheFirstIsBusy) {
    FakeOwner owner(2);
    FakePipeline pipeline;
    test::Gate gate;
    pipeline.onImage = [&](std::int32_t i, HKOwner&) {
        if (i == 0) gate.waitOpen();
    };
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    auto first = HKExport::exportImagesWithDelegation(owner, options);
    owner.loop.drain();
    pipeline.waitUntilReached(0);

    auto second = HKExport::exportImagesWithDelegation(owner, options);
    EXPECT_EQ(second->state(), RunState::Refused);
    owner.loop.drain();

    FakeOwner other(1);
    HKExport::Options otherOptions = options;
    otherOptions.environment.context = other.ctx;
    FakePipeline otherPipeline;
    otherOptions.pipelineFactory = otherPipeline.factory();
    auto elsewhere = HKExport::exportImagesWithDelegation(other, otherOptions);
    other.loop.drain();
    EXPECT_EQ(test::waitForEnd(elsewhere).state, RunState::Completed) << "another owner may export meanwhile";

    gate.open();
    EXPECT_EQ(test::waitForEnd(first).state, RunState::Completed);
    EXPECT_EQ(pipeline.indexes(), (std::vector<std::int32_t>{0, 1}));

    auto third = HKExport::exportImagesWithDelegation(owner, options);
    owner.loop.drain();
    EXPECT_EQ(test::waitForEnd(third).state, RunState::Completed) << "the owner is free again";
}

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
    EXPECT_EQ(test::waitForEnd(run).state, RunState::Completed);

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

TEST(HKExportLifetime, ARunStaysAliveUntilItsWorkerEndsAndWaitJoinsIt) {
    FakeOwner owner(2);
    FakePipeline pipeline;
    test::Gate gate;
    std::atomic<bool> endedSeen{false};
    pipeline.onImage = [&](std::int32_t i, HKOwner&) {
        if (i == 0) gate.waitOpen();
    };
    HKExport::Options options;
    options.environment.context = owner.ctx;
    options.pipelineFactory = pipeline.factory();
    options.onFinished = [&](const RunSummary& s) { endedSeen = s.state == RunState::Completed; };
    std::weak_ptr<HKExport> weak;
    {
        auto run = HKExport::exportImagesWithDelegation(owner, options);
        weak = run;
        owner.loop.drain();
        pipeline.waitUntilReached(0);
    }
    EXPECT_FALSE(weak.expired()) << "the worker holds the run";
    gate.open();
    for (int i = 0; i < 500 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(weak.expired()) << "the run goes once its worker has ended";
    EXPECT_TRUE(endedSeen);
    EXPECT_EQ(owner.count("stopExport"), 1);
}

TEST(HKExportLifetime, AStartingRunPutsThePreferencesOnDisc) {
    // Saved just before the run, long before the domain's writer would write.
    FakeOwner owner(1);
    owner.ctx.prefs = Preferences::open("test.export.flush");
    owner.ctx.prefs->saveInt(7, "interpolation");
    std::optional<std::int64_t> onDisc;
    FakePipeline pipeline;
    pipeline.onImage = [&](std::int32_t, HKOwner&) {
        auto read = plist::readFile(owner.ctx.prefs->path());
        if (read.ok() && read->isDict() && read->dict().contains("interpolation"))
            onDisc = read->dict().find("interpolation")->intValue();
    };
    exportWith(owner, pipeline);
    EXPECT_EQ(onDisc, 7);
}

}  // namespace
}  // namespace bv
