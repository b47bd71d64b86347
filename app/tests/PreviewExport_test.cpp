// The preview export and its window: the title's size texts, the display
// size and the window's place, which image is previewed, the original and
// its list entry kept with removal on, the file gone once shown, the
// messages when nothing can be shown, and several windows at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include <filesystem>
#include <set>

#include "app/preview/PreviewWindow.h"
#include "app/tests/AppTestSupport.h"
#include "core/images/HKImagesManager.h"
#include "core/prefs/UserFolders.h"

#include <vips/vips8>

namespace bv::app {
namespace {

namespace fs = std::filesystem;
using test::answerAlert;
using test::waitFor;

// Runs preview exports through a real document and checks what remains: windows on screen, alerts
// and files on disk. The first two tests call the text and geometry helpers directly. The others
// share a fixture that writes JPEGs into a temporary folder, imports them, selects rows and calls
// previewExport(). document() has to come first, and images must be imported before their rows can
// be selected. The fixture's destructor closes the windows and the document a test leaves open.
TEST(PreviewTexts, FileSizeText) {
    const struct {
        // A unit is left only when the value exceeds 1024, and the division drops the fraction:
        // 1025 bytes and 2047 bytes both read 1 KB. 1049600 bytes are 1025 KB, so the text moves
        // on to 1 MB.
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},       {1024, "1024 Bytes"},    {1025, "1 KB"},
        {2047, "1 KB"},       {1048576, "1024 KB"},    {1049600, "1 MB"},
        {2ull << 40, "2 TB"}, {3ull << 50, "3072 TB"},  // no unit above TB
    };
    for (const auto& c : cases) EXPECT_EQ(fileSizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(PreviewTexts, DisplaySizeAndTitle) {
    const struct {
        int w, h;
        // Pixels per inch. A shown side is pixels * 72 / ppi, so 3000 at 300 gives 720, while 2 at
        // 300 gives 0.48 and is raised to 1.
        double xppi, yppi;
        QSize shown;
    } cases[] = {
        {3000, 2000, 300, 300, {720, 480}}, {640, 480, 72, 72, {640, 480}},
        {1000, 1000, 144, 72, {500, 1000}},  // each axis by its own resolution
        {800, 600, 0, -1, {800, 600}},       // no resolution recorded: 72
        {2, 2, 300, 300, {1, 1}},            // never below one point
    };
    for (const auto& c : cases)
        EXPECT_EQ(displaySize(c.w, c.h, c.xppi, c.yppi), c.shown) << c.w << "x" << c.h << " at " << c.xppi;
    EXPECT_EQ(previewTitle(3000, 2000, QStringLiteral("1 MB")),
              QStringLiteral("Preview export: 3000x2000px - 1 MB"));
    // The leftover space is halved: (800 - 720) / 2 = 40 and (600 - 480) / 2 = 60. Larger content
    // makes the same sum negative.
    EXPECT_EQ(centredContent({720, 480}, {0, 0, 800, 600}), QRect(40, 60, 720, 480));
    // Larger than the screen: not limited to it.
    EXPECT_EQ(centredContent({1000, 700}, {0, 0, 800, 600}), QRect(-100, -50, 1000, 700));
}

class PreviewTest : public ::testing::Test {
protected:
    PreviewTest() {
        prefs_ = Preferences::inMemory();
        checkDefaultValues(*prefs_);
        prefs_->saveInt(0, "engine");  // the back end that records the resolution
        folder_ = bv::test::tempDir("preview");
    }
    // Waits until the document is deleted, which clears doc_, and no preview is visible. Otherwise
    // previews() in the next test could count windows left over from this one.
    ~PreviewTest() override {
        for (QWidget* w : previews()) w->close();
        if (doc_) doc_->closeNow();
        waitFor([&] { return !doc_ && previews().empty(); });
    }

    // The fixture's preferences replace any passed in; the other services are kept. doc_ does not
    // own the document, it only notices its deletion.
    MyDocument* document(MyDocument::Services services = {}) {
        services.prefs = prefs_;
        doc_ = new MyDocument(services);
        doc_->show();
        // Output at the source's own size.
        auto size = doc_->imagesSize()->options();
        size->setConstrainToWidth(false);
        size->setConstrainToHeight(false);
        size->setConstrainToPercent(true);
        size->setPercent(100.0f);
        return doc_;
    }
    // A JPEG of this size and resolution in the test's folder.
    std::string image(const std::string& name, int width, int height, int ppi = 72) {
        const auto p = folder_ / name;
        // libvips keeps resolution in pixels per millimetre, hence the division by 25.4: 300 ppi
        // becomes about 11.81. The copy changes this metadata and no pixels.
        vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
            .copy(vips::VImage::option()->set("xres", ppi / 25.4)->set("yres", ppi / 25.4))
            .write_to_file(p.c_str());
        return p.string();
    }
    // Replaces the selection: Select adds to what is already selected, so the old rows must be
    // cleared first. The set yields rows in ascending order, whatever order the caller wrote.
    void select(const std::set<int>& rows) {
        auto* view = doc_->imageList();
        view->clearSelection();
        for (int r : rows)
            view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select);
    }
    // A window that is closed but not yet deleted is hidden and no longer counts. Top-level
    // widgets come in no fixed order, so callers must not rely on which window is first.
    static std::vector<PreviewWindow*> previews() {
        std::vector<PreviewWindow*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<PreviewWindow*>(w); p && p->isVisible()) found.push_back(p);
        return found;
    }
    static std::vector<fs::path> filesIn(const fs::path& dir) {
        std::vector<fs::path> files;
        std::error_code ec;
        // With the error code, a missing folder gives an empty list instead of an exception, so an
        // empty result does not show that the folder exists.
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        return files;
    }
    static std::string bytesOf(const std::string& path) {
        const auto data = bv::test::readAll(path);
        return std::string(data.begin(), data.end());
    }

    std::shared_ptr<Preferences> prefs_;
    fs::path folder_;
    QPointer<MyDocument> doc_;
};

// The window and the deleted file are checked right after previewExport() returns, without
// waitFor(), so both must be settled within the call.
TEST_F(PreviewTest, OpensAtTheDisplaySizeCentredAndDeletesTheFile) {
    MyDocument* doc = document();
    doc->imagesSize()->options()->setPixels(300);
    doc->exportLocation()->options()->setLocationOption(1);  // the private preview folder
    doc->imagesManager()->importImagesFromArray({image("big.jpg", 3000, 2000, 300)});
    select({0});

    doc->previewExport();

    auto shown = previews();
    ASSERT_EQ(shown.size(), 1u);
    PreviewWindow* w = shown.front();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Preview export: 3000x2000px - \\d+ KB$"))
                    .match(w->windowTitle())
                    .hasMatch())
        << w->windowTitle().toStdString();
    EXPECT_EQ(w->picture().size(), QSize(3000, 2000));
    EXPECT_EQ(w->size(), QSize(720, 480));
    EXPECT_EQ(w->minimumSize(), QSize(720, 480));
    EXPECT_EQ(w->geometry(), centredContent({720, 480}, QGuiApplication::primaryScreen()->geometry()));
    // The window keeps its picture; the file is gone, the folder stays.
    auto preview = UserFolders::previewFolder();
    ASSERT_TRUE(preview.ok());
    EXPECT_TRUE(fs::is_directory(preview.value()));
    EXPECT_TRUE(filesIn(preview.value()).empty());
    EXPECT_EQ(filesIn(folder_).size(), 1u) << "nothing beside the source";
}

TEST_F(PreviewTest, PreviewsTheLowestSelectedImage) {
    MyDocument* doc = document();
    std::vector<std::string> paths;
    // The width encodes the row: image i is 100 + i pixels wide, so a title with 101x50px
    // identifies row 1.
    for (int i = 0; i < 8; ++i) paths.push_back(image("w" + std::to_string(i) + ".jpg", 100 + i, 50));
    doc->imagesManager()->importImagesFromArray(paths);
    select({4, 1, 7});

    doc->previewExport();

    auto shown = previews();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown.front()->windowTitle().startsWith(QStringLiteral("Preview export: 101x50px - ")))
        << shown.front()->windowTitle().toStdString();
}

TEST_F(PreviewTest, KeepsTheOriginalAndItsEntryWithRemovalOn) {
    MyDocument* doc = document();
    auto location = doc->exportLocation()->options();
    location->setLocationOption(0);  // beside the source, under the source's own name
    // Together with the location above, this puts the source itself at stake, so its bytes, its
    // list entry and the folder are all checked afterwards.
    location->setRemoveOriginal(true);
    const std::string source = image("photo.jpg", 120, 80);
    const std::string before = bytesOf(source);
    doc->imagesManager()->importImagesFromArray({source});
    select({0});

    doc->previewExport();

    ASSERT_EQ(previews().size(), 1u) << "no removal warning, no other message";
    EXPECT_EQ(test::alertOn(doc), nullptr);
    EXPECT_EQ(bytesOf(source), before) << "the source is never overwritten";
    ASSERT_EQ(doc->imagesManager()->numberOfImages(), 1);
    EXPECT_EQ(doc->imagesManager()->imageAtIndex(0)->path(), source);
    // The preview went beside it under a free name, and is gone again.
    EXPECT_EQ(filesIn(folder_), std::vector<fs::path>{fs::path(source)});
}

TEST_F(PreviewTest, NothingWrittenShowsOnlyThePipelinesMessage) {
    MyDocument* doc = document();
    doc->imagesManager()->importImagesFromArray({image("a.jpg", 40, 30)});

    // Nothing selected: nothing at all.
    doc->previewExport();
    EXPECT_TRUE(previews().empty());

    // A size below one pixel: the pipeline's own alert, and nothing more.
    doc->imagesSize()->options()->setPercent(0.0f);
    select({0});
    QString seen;
    int alerts = 0;
    QTimer answer;
    // The modal box holds previewExport() in a nested event loop, so the test cannot answer it on
    // the next line. The timer fires inside that loop and accepts the box. It must be started
    // before the call, or the call would not return.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++alerts;
            seen = box->text();
            box->accept();
        }
    });
    answer.start(20);
    doc->previewExport();
    // The condition stays false, so the event loop runs for the full 200 ms with the timer still
    // active, and a late second alert would be counted too.
    waitFor([&] { return false; }, 200);
    answer.stop();
    EXPECT_EQ(alerts, 1) << seen.toStdString();
    EXPECT_TRUE(previews().empty());
    EXPECT_EQ(test::alertOn(doc), nullptr);
    EXPECT_EQ(filesIn(folder_).size(), 1u);
    EXPECT_TRUE(doc->statusIsCanceled()) << "a zero size cancels, as in a run";

    // While the document's own run goes, the preview's zero size leaves it going.
    doc->setStatusIsCanceled(false);
    doc->setStatusIsBusy(true);
    answer.start(20);
    doc->previewExport();
    waitFor([&] { return false; }, 200);
    answer.stop();
    // The counter carries over from the first part, so 2 means one more alert.
    EXPECT_EQ(alerts, 2);
    EXPECT_FALSE(doc->statusIsCanceled()) << "a preview never stops the document's run";
    doc->setStatusIsBusy(false);
}

TEST_F(PreviewTest, AFileThatCannotBeReadBackIsSaidAndStillDeleted) {
    MyDocument::Services services;
    std::string written;
    // Fails for whatever path it gets and keeps that path for the checks below. It captures a
    // local by reference, so it must not be called after the test body ends.
    services.previewLoader = [&](const std::string& path) -> Result<PreviewPicture> {
        written = path;
        return Error{"\"" + path + "\" cannot be read: test"};
    };
    MyDocument* doc = document(services);
    doc->imagesManager()->importImagesFromArray({image("b.jpg", 40, 30)});
    select({0});

    doc->previewExport();

    EXPECT_TRUE(previews().empty());
    // Shows that the loader was reached. With an empty path, the later checks on the message and
    // the file would pass without proving anything.
    ASSERT_FALSE(written.empty());
    QString text;
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = test::alertOn(doc)) != nullptr; }, 5000));
    EXPECT_EQ(box->text(), QString::fromLatin1(previewtext::kUnreadableMessage));
    EXPECT_TRUE(box->informativeText().contains(QString::fromStdString(written)));
    ASSERT_TRUE(answerAlert(doc, QString::fromLatin1(previewtext::kOK), &text));
    EXPECT_FALSE(fs::exists(written));
}

TEST_F(PreviewTest, SeveralWindowsAtOnceEachFreedWhenClosed) {
    MyDocument* doc = document();
    doc->imagesManager()->importImagesFromArray({image("c.jpg", 60, 40), image("d.jpg", 70, 40)});
    select({0});
    doc->previewExport();
    select({1});
    doc->previewExport();

    auto shown = previews();
    ASSERT_EQ(shown.size(), 2u);
    QPointer<PreviewWindow> first = shown[0];
    QPointer<PreviewWindow> second = shown[1];
    // Split at spaces, "Preview export: 60x40px - ..." has the size in field 2, counting from 0. A
    // set compares the sizes without regard to window order.
    std::set<QString> titles{first->windowTitle().section(' ', 2, 2),
                             second->windowTitle().section(' ', 2, 2)};
    EXPECT_EQ(titles, (std::set<QString>{QStringLiteral("60x40px"), QStringLiteral("70x40px")}));

    first->close();
    // Closing must also delete the window, which may happen later in the event loop, hence the
    // wait.
    ASSERT_TRUE(waitFor([&] { return first.isNull(); }));
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(second->picture().isNull());
}

}  // namespace
}  // namespace bv::app
