// One image in two halves: preparing (on any thread, several at once) leaves no
// trace and says nothing; committing, in list order, shows the alerts, names,
// writes and removes exactly as exporting the image in one step does.
#include <gtest/gtest.h>

#include <thread>

#include "core/export/HKExportImage.h"
#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKLocationOptions.h"
#include "core/settings/HKSizeOptions.h"
#include "tests/core/export/PipelineTestSupport.h"

namespace bv {
namespace {

using namespace pipelinetest;

constexpr int kEngines[] = {0, 1};

// Every outcome that needs a word from the user waits for the commit: the
// zero-size alert and its cancellation, the conversion failure and its answer.
TEST(PreparedImage, PreparingSaysNothingAndCommittingSaysWhatExportingSays) {
    struct Case {
        const char* what;
        PreparedImage::Stage stage;
        int alerts, cancelCalls;
        bool canceled;
        ExportOutcome outcome;
    } cases[] = {
        {"written", PreparedImage::Stage::Encoded, 0, 0, false, ExportOutcome::Written},
        {"zero size", PreparedImage::Stage::ZeroSize, 1, 0, true, ExportOutcome::Skipped},
        {"unknown type", PreparedImage::Stage::EncodeFailed, 1, 1, true, ExportOutcome::Failed},
        {"unreadable", PreparedImage::Stage::NoBitmap, 0, 0, false, ExportOutcome::Skipped},
        {"method 5", PreparedImage::Stage::NoBitmap, 0, 0, false, ExportOutcome::Skipped},
    };
    for (const auto& c : cases) {
        for (int engine : kEngines) {
            SCOPED_TRACE(std::string(c.what) + " engine " + std::to_string(engine));
            Rig rig;
            rig.filetype()->setFileType(c.stage == PreparedImage::Stage::EncodeFailed ? 8 : 1);
            if (c.stage == PreparedImage::Stage::ZeroSize) rig.size()->setWidth(0);
            if (std::string(c.what) == "method 5") rig.size()->setExportMethod(5);
            rig.owner.recorded().answers.push_back({1, false});
            fs::path source = std::string(c.what) == "unreadable"
                                  ? rig.dir / "missing.png"
                                  : save(solid(40, 30, {9, 9, 9}), rig.dir / "a.png");
            auto pipeline = rig.pipeline(engine);
            PreparedImage prepared =
                pipeline->prepareBVImage(Rig::image(source), (rig.dir / "out").string(), 3);
            EXPECT_EQ(prepared.stage, c.stage);
            EXPECT_EQ(prepared.output.has_value(), c.stage == PreparedImage::Stage::Encoded);
            EXPECT_TRUE(rig.owner.recorded().alerts.empty());
            EXPECT_TRUE(rig.owner.events.empty());
            EXPECT_EQ(rig.owner.cancelCalls, 0);
            EXPECT_TRUE(rig.outputs().empty());
            // Nothing written, not even a temporary file, and the source untouched.
            const bool unreadable = std::string(c.what) == "unreadable";
            const std::vector<std::string> before =
                unreadable ? std::vector<std::string>{"out"} : std::vector<std::string>{"a.png", "out"};
            EXPECT_EQ(namesIn(rig.dir), before);

            ImageData data = pipeline->commitPrepared(std::move(prepared));
            EXPECT_EQ(data.outcome, c.outcome) << data.message;
            EXPECT_EQ(data.index, 3);
            EXPECT_EQ(rig.owner.recorded().alerts.size(), std::size_t(c.alerts));
            EXPECT_EQ(rig.owner.cancelCalls, c.cancelCalls);
            EXPECT_EQ(bool(rig.owner.canceled), c.canceled);
            EXPECT_EQ(rig.outputs().size(), c.outcome == ExportOutcome::Written ? 1u : 0u);
        }
    }
}

// Four images of one name prepared at once, on four threads, in no particular
// order; committed in list order they are numbered in list order and each file
// holds its own image.
TEST(PreparedImage, PreparedTogetherCommittedInListOrder) {
    for (int engine : kEngines) {
        SCOPED_TRACE("engine " + std::to_string(engine));
        Rig rig;
        rig.filetype()->setFileType(1);
        rig.size()->setWidth(20);
        rig.size()->setHeight(20);
        const std::vector<Rgba> colours{kRed, kGreen, kBlue, kYellow};
        std::vector<std::shared_ptr<BVImage>> images;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            fs::path folder = rig.dir / ("src" + std::to_string(i));
            fs::create_directories(folder);
            images.push_back(Rig::image(
                save(solid(60, 40, {colours[i][0], colours[i][1], colours[i][2]}), folder / "photo.png")));
        }
        auto pipeline = rig.pipeline(engine);
        std::vector<PreparedImage> prepared(images.size());
        std::vector<std::thread> threads;
        for (std::size_t i = images.size(); i-- > 0;) {
            threads.emplace_back([&, i] {
                VipsThreadScope scope;
                prepared[i] =
                    pipeline->prepareBVImage(images[i], (rig.dir / "out").string(), std::int32_t(i));
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_TRUE(rig.outputs().empty());

        const std::vector<std::string> expected{"photo.png", "photo 1.png", "photo 2.png", "photo 3.png"};
        for (std::size_t i = 0; i < images.size(); ++i) {
            ImageData data = pipeline->commitPrepared(std::move(prepared[i]));
            ASSERT_EQ(data.outcome, ExportOutcome::Written) << data.message;
            EXPECT_EQ(data.index, std::int32_t(i));
            EXPECT_EQ(data.newPath, (rig.dir / "out" / expected[i]).string());
            EXPECT_TRUE(near(pixel(load(*data.newPath), 10, 10), colours[i], 8)) << expected[i];
        }
    }
}

// A source written or replaced after it was prepared (by an earlier image of
// the run, or by anyone) is prepared again at its turn: what is written is the
// file as it is then, as with one image at a time.
TEST(PreparedImage, ASourceChangedSinceItWasPreparedIsPreparedAgain) {
    Rig rig;
    rig.filetype()->setFileType(1);
    fs::path source = save(solid(30, 20, {255, 0, 0}), rig.dir / "photo.png");
    auto pipeline = rig.pipeline(0);
    PreparedImage prepared = pipeline->prepareBVImage(Rig::image(source), (rig.dir / "out").string(), 0);
    ASSERT_EQ(prepared.stage, PreparedImage::Stage::Encoded);
    EXPECT_FALSE(prepared.needsPreparingAgain());

    // Replaced under the same name, as an export writing over its original does.
    save(solid(50, 40, {0, 0, 255}), rig.dir / "new.png");
    fs::rename(rig.dir / "new.png", source);
    EXPECT_TRUE(prepared.needsPreparingAgain());
    ImageData data = pipeline->commitPrepared(std::move(prepared));
    ASSERT_EQ(data.outcome, ExportOutcome::Written) << data.message;
    EXPECT_EQ(data.originalSize, (NSSize{50, 40}));
    EXPECT_TRUE(near(pixel(load(*data.newPath), 5, 5), kBlue, 8));

    // Removed meanwhile: skipped at its turn, as it would have been then.
    prepared = pipeline->prepareBVImage(Rig::image(source), (rig.dir / "out").string(), 1);
    fs::remove(source);
    EXPECT_TRUE(prepared.needsPreparingAgain());
    data = pipeline->commitPrepared(std::move(prepared));
    EXPECT_EQ(data.outcome, ExportOutcome::Skipped);
    EXPECT_EQ(rig.outputs().size(), 1u);
}

}  // namespace
}  // namespace bv
