// Placing an exported file: under a free name or in the original's place,
// with removal of originals, where a failure must never cost the original
// and a file that appears meanwhile is never overwritten.
#include "core/export/OutputPlacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/export/HKExportImage.h"
#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKLocationOptions.h"
#include "core/util/SafeWrite.h"
#include "tests/core/export/PipelineTestSupport.h"
#include "tests/support/NoRemoval.h"

namespace bv {
namespace {

using namespace pipelinetest;

constexpr int kEngines[] = {0, 1};

plist::Data bytes(const fs::path& p) { return test::readAll(p); }

// photo.jpg exported as JPEG into its own folder with
// removal on is photo.jpg again, now the new image, and nothing else is left.
TEST(OutputPlacement, ReplacingTheOriginalUnderItsOwnName) {
    for (int engine : kEngines) {
        Rig rig;
        rig.location()->setLocationOption(0);
        rig.location()->setRemoveOriginal(true);
        rig.size()->setWidth(64);
        rig.size()->setHeight(64);
        fs::path source = save(solid(200, 100, {200, 10, 10}), rig.dir / "photo.jpg");
        auto image = Rig::image(source);
        ImageData data = rig.pipeline(engine)->exportBVImage(image, std::nullopt, 0);
        EXPECT_EQ(data.outcome, ExportOutcome::Written) << data.message;
        EXPECT_EQ(data.newPath, source.string());
        EXPECT_EQ(image->path(), source.string());
        EXPECT_EQ(namesIn(rig.dir), (std::vector<std::string>{"out", "photo.jpg"}));
        EXPECT_EQ(load(source).width(), 64);
    }
}

TEST(OutputPlacement, RemovingTheOriginalOnlyOnceTheNewFileIsInPlace) {
    Rig rig;
    rig.location()->setRemoveOriginal(true);
    rig.filetype()->setFileType(1);
    fs::path source = save(solid(30, 20, {200, 10, 10}), rig.dir / "photo.jpg");
    auto image = Rig::image(source);
    ImageData data = rig.pipeline(0)->exportBVImage(image, (rig.dir / "out").string(), 0);
    EXPECT_EQ(data.outcome, ExportOutcome::Written) << data.message;
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(image->path(), (rig.dir / "out" / "photo.png").string());
    EXPECT_EQ(image->fileType(), kFileTypePNG);
}

// A write that fails keeps the original and says so, naming the file.
TEST(OutputPlacement, AFailingWriteKeepsTheOriginalAndIsReported) {
    struct Case {
        const char* what;
        bool sameFolder;
        int answer, cancels;
    } cases[] = {{"full disc, own folder", true, 1, 1}, {"full disc, other folder", false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.location()->setLocationOption(c.sameFolder ? 0 : 1);
        rig.location()->setRemoveOriginal(true);
        rig.owner.recorded().answers.push_back({c.answer, false});
        fs::path source = save(solid(30, 20, {200, 10, 10}), rig.dir / "photo.jpg");
        plist::Data before = bytes(source);
        auto image = Rig::image(source);
        injectWriteFailureForTesting(ENOSPC);
        ImageData data = rig.pipeline(0)->exportBVImage(image, (rig.dir / "out").string(), 0);
        injectWriteFailureForTesting(0);
        EXPECT_EQ(data.outcome, ExportOutcome::Failed);
        EXPECT_EQ(bytes(source), before);
        EXPECT_EQ(image->path(), source.string());
        EXPECT_EQ(namesIn(rig.dir), (std::vector<std::string>{"out", "photo.jpg"}));
        EXPECT_TRUE(rig.outputs().empty());
        auto& alerts = rig.owner.recorded().alerts;
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].messageText.find("photo.jpg"), std::string::npos) << alerts[0].messageText;
        EXPECT_NE(alerts[0].informativeText.find(std::strerror(ENOSPC)), std::string::npos);
        EXPECT_EQ(rig.owner.cancelCalls, c.cancels);
    }
}

// A plain file where the output folder must go binds root as well; a folder
// without write permission only binds others.
TEST(OutputPlacement, AFolderThatCannotBeWrittenKeepsTheOriginal) {
    for (bool locked : {false, true}) {
        if (locked && ::geteuid() == 0) continue;
        SCOPED_TRACE(locked ? "no permission" : "a file in the way");
        Rig rig;
        rig.location()->setRemoveOriginal(true);
        fs::path source = save(solid(30, 20, {200, 10, 10}), rig.dir / "photo.jpg");
        fs::path folder = rig.dir / "out";
        if (locked) {
            ::chmod(folder.c_str(), 0555);
        } else {
            folder = rig.dir / "blocked";
            test::writeAll(folder, "a file, not a folder");
        }
        ImageData data = rig.pipeline(1)->exportBVImage(Rig::image(source), folder.string(), 0);
        ::chmod((rig.dir / "out").c_str(), 0755);
        EXPECT_EQ(data.outcome, ExportOutcome::Failed);
        EXPECT_TRUE(fs::exists(source));
        ASSERT_EQ(rig.owner.recorded().alerts.size(), 1u);
        EXPECT_NE(rig.owner.recorded().alerts[0].messageText.find("photo.jpg"), std::string::npos);
    }
}

TEST(OutputPlacement, APreviewNeverRemovesTheOriginalNorMovesTheImage) {
    Rig rig;
    rig.location()->setLocationOption(0);
    rig.location()->setRemoveOriginal(true);
    fs::path source = save(solid(30, 20, {200, 10, 10}), rig.dir / "photo.jpg");
    plist::Data before = bytes(source);
    auto image = Rig::image(source);
    ImageData data = rig.pipeline(0)->exportBVImage(image, std::nullopt, 0, true);
    EXPECT_EQ(data.outcome, ExportOutcome::Written);
    EXPECT_EQ(data.newPath, (rig.dir / "photo 1.jpg").string());
    EXPECT_EQ(bytes(source), before);
    EXPECT_EQ(image->path(), source.string());
}

// Another program takes the chosen name while the file is being written: the
// new file takes the next free number and theirs is left alone.
TEST(OutputPlacement, ANameTakenMeanwhileTakesTheNextNumber) {
    for (bool removing : {false, true}) {
        Rig rig;
        rig.filetype()->setFileType(1);
        rig.location()->setRemoveOriginal(removing);
        fs::path source = save(solid(30, 20, {200, 10, 10}), rig.dir / "photo.jpg");
        int calls = 0;
        setBeforePlacingHookForTesting([&](const std::string& target) {
            if (calls++ == 0) test::writeAll(target, "theirs");
        });
        ImageData data = rig.run(0, source);
        setBeforePlacingHookForTesting(nullptr);
        EXPECT_EQ(data.outcome, ExportOutcome::Written) << data.message;
        EXPECT_EQ(data.newPath, (rig.dir / "out" / "photo 1.png").string());
        EXPECT_EQ(rig.outputs(), (std::vector<std::string>{"photo 1.png", "photo.png"}));
        plist::Data theirs = bytes(rig.dir / "out" / "photo.png");
        EXPECT_EQ(std::string(theirs.begin(), theirs.end()), "theirs");
        EXPECT_EQ(fs::exists(source), !removing);
    }
}

// Another program writes a new version of the original while its export is
// being placed: the new version stays, nothing made from the old one does,
// and the image fails, naming the original.
TEST(OutputPlacement, AnOriginalChangedDuringItsExportIsKept) {
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "into another folder");
        Rig rig;
        rig.location()->setLocationOption(inPlace ? 0 : 1);
        rig.location()->setRemoveOriginal(true);
        rig.owner.recorded().answers.push_back({0, false});
        fs::path source = save(solid(30, 20, {200, 10, 10}), rig.dir / "photo.jpg");
        fs::create_directories(rig.dir / "elsewhere");
        fs::path newer = save(solid(50, 40, {0, 0, 255}), rig.dir / "elsewhere" / "photo.jpg");
        const plist::Data newerBytes = bytes(newer);
        auto image = Rig::image(source);
        setBeforePlacingHookForTesting([&](const std::string&) {
            if (fs::exists(newer)) fs::rename(newer, source);
        });
        ImageData data = rig.pipeline(0)->exportBVImage(image, (rig.dir / "out").string(), 0);
        setBeforePlacingHookForTesting(nullptr);
        EXPECT_EQ(data.outcome, ExportOutcome::Failed);
        EXPECT_NE(data.message.find("\"" + source.string() + "\" changed"), std::string::npos)
            << data.message;
        EXPECT_EQ(bytes(source), newerBytes);
        EXPECT_EQ(image->path(), source.string());
        EXPECT_EQ(namesIn(rig.dir), (std::vector<std::string>{"elsewhere", "out", "photo.jpg"}));
        EXPECT_TRUE(rig.outputs().empty());
        EXPECT_EQ(rig.owner.recorded().alerts.size(), 1u);
    }
}

// An original that cannot be removed (its folder forbids it) leaves the new
// file written and the image saying that the original is still there.
TEST(OutputPlacement, AnOriginalThatCannotBeRemovedIsReported) {
    Rig rig;
    rig.location()->setRemoveOriginal(true);
    rig.filetype()->setFileType(1);
    fs::create_directories(rig.dir / "src");
    fs::path source = save(solid(30, 20, {200, 10, 10}), rig.dir / "src" / "photo.jpg");
    auto image = Rig::image(source);
    ImageData data;
    {
        test::NoRemovalIn locked(rig.dir / "src");
        if (!locked.ok()) GTEST_SKIP() << "no folder here can refuse removals";
        data = rig.pipeline(0)->exportBVImage(image, (rig.dir / "out").string(), 0);
    }
    EXPECT_EQ(data.outcome, ExportOutcome::Written);
    EXPECT_TRUE(data.originalKept);
    EXPECT_NE(data.message.find(source.string()), std::string::npos) << data.message;
    EXPECT_TRUE(fs::exists(source));
    EXPECT_EQ(rig.outputs(), std::vector<std::string>{"photo.png"});
    EXPECT_EQ(image->path(), (rig.dir / "out" / "photo.png").string());
}

}  // namespace
}  // namespace bv
