// The thumbnail browser: what it asks of the loader (the cells on screen and
// near them, nothing left behind by a scroll, a broken file once), how the
// loader steps aside for an export and bounds its cache, and the look that
// follows the preferences at once, in every browser.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/PreferencesWindow.h"
#include "app/browser/HKExtendedImageView.h"
#include "app/browser/ThumbnailLoader.h"
#include "app/document/ImageListModel.h"
#include "app/tests/AppTestSupport.h"
#include "core/render/VipsRuntime.h"
#include "core/text/Color.h"
#include "core/thumbnails/Thumbnails.h"

#include <vips/vips8>

namespace bv::app {
namespace {

using test::waitFor;

// Counts what it is asked for, makes a flat image of its colour, fails for
// the paths it is told to, and can hold every call until the test opens it.
class FakeSource {
public:
    ThumbnailSource source() {
        return [this](const std::string& path, int side) -> LoadedThumbnail {
            std::unique_lock lock(m_);
            ++asked_[path];
            order_.push_back(path);
            ++running_;
            maxRunning_ = std::max(maxRunning_, running_);
            niceSeen_.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))));
            cv_.wait(lock, [&] { return open_; });
            --running_;
            if (failing_.count(path)) return {QImage(), "cannot be read"};
            QImage image(side, side * 3 / 4, QImage::Format_ARGB32_Premultiplied);
            image.fill(colour_);
            return {image, {}};
        };
    }
    void setOpen(bool open) {
        {
            std::lock_guard lock(m_);
            open_ = open;
        }
        cv_.notify_all();
    }
    void fail(const std::string& path) {
        std::lock_guard lock(m_);
        failing_.insert(path);
    }
    int asked(const std::string& path) {
        std::lock_guard lock(m_);
        return asked_.count(path) ? asked_[path] : 0;
    }
    std::vector<std::string> order() {
        std::lock_guard lock(m_);
        return order_;
    }
    int running() {
        std::lock_guard lock(m_);
        return running_;
    }
    int maxRunning() {
        std::lock_guard lock(m_);
        return maxRunning_;
    }
    void resetMaxRunning() {
        std::lock_guard lock(m_);
        maxRunning_ = running_;
        niceSeen_.clear();
    }
    std::vector<int> niceSeen() {
        std::lock_guard lock(m_);
        return niceSeen_;
    }
    ~FakeSource() { setOpen(true); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    std::map<std::string, int> asked_;
    std::vector<std::string> order_;
    std::set<std::string> failing_;
    int running_ = 0;
    int maxRunning_ = 0;
    std::vector<int> niceSeen_;
    QColor colour_ = QColor(200, 30, 30);
};

// Nothing queued, made or on its way to the GUI thread.
bool idle(ThumbnailLoader& loader) { return loader.pending() == 0; }

class BrowserTest : public ::testing::Test {
protected:
    BrowserTest() {
        prefs_ = Preferences::inMemory();
        checkDefaultValues(*prefs_);
        list_ = std::make_shared<HKImagesManager>(nullptr, Flavour::Application, prefs_);
    }
    ~BrowserTest() override { source_.setOpen(true); }

    // A shown browser of `images` files, its loader on `threads` threads.
    HKExtendedImageView* browser(int images, int threads = 2, QSize size = QSize(420, 320)) {
        if (!loader_) {
            ThumbnailLoader::Options options;
            options.threads = threads;
            loader_ = std::make_unique<ThumbnailLoader>(source_.source(), options);
        }
        if (images > 0 && list_->numberOfImages() == 0)
            list_->importImagesFromArray(test::imageFiles(images));
        auto view = std::make_unique<HKExtendedImageView>(list_, prefs_, loader_.get());
        auto model = new ImageListModel(list_, view.get());
        view->setModel(model);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        views_.push_back(std::move(view));
        return views_.back().get();
    }
    std::string pathAt(int row) { return list_->imageAtIndex(row)->path(); }
    int rowOf(const std::string& path) {
        for (int r = 0; r < list_->numberOfImages(); ++r)
            if (pathAt(r) == path) return r;
        return -1;
    }

    FakeSource source_;
    std::shared_ptr<Preferences> prefs_;
    std::shared_ptr<HKImagesManager> list_;
    std::unique_ptr<ThumbnailLoader> loader_;
    std::vector<std::unique_ptr<HKExtendedImageView>> views_;
};

TEST_F(BrowserTest, AsksOnlyForTheCellsOnScreenAndNearThem) {
    // One thread: the source is called in the order of the queue.
    HKExtendedImageView* view = browser(2000, 1);
    ASSERT_TRUE(waitFor([&] { return view->screenfulLoaded() && idle(*loader_); }));
    const auto [first, last] = view->visibleRows();
    ASSERT_EQ(first, 0);
    ASSERT_GT(last, 2);
    const int screen = last - first + 1;
    for (int r = first; r <= last; ++r) EXPECT_EQ(source_.asked(pathAt(r)), 1) << "row " << r;
    const auto asked = source_.order();
    for (const auto& path : asked) EXPECT_LE(rowOf(path), last + screen) << path;
    EXPECT_LE(static_cast<int>(asked.size()), 2 * screen);
    // Visible cells first, in order.
    for (int r = first; r <= last; ++r) EXPECT_EQ(rowOf(asked[r]), r);

    // The first cell shows its thumbnail: the source's red in the middle of it.
    const QImage shot = view->viewport()->grab().toImage();
    const QRect cell = view->visualRect(view->model()->index(0, 0));
    const QColor mid = shot.pixelColor(
        cell.center().x(), cell.y() + HKImageBrowserDelegate::kMargin + view->thumbnailSide() * 3 / 4);
    EXPECT_GT(mid.red(), 150);
    EXPECT_LT(mid.green(), 80);
}

TEST_F(BrowserTest, AScrollDropsWhatLeftTheView) {
    source_.setOpen(false);
    HKExtendedImageView* view = browser(3000, 1);
    ASSERT_TRUE(waitFor([&] { return source_.running() == 1 && loader_->queued() > 0; }));
    const int queuedAtTop = loader_->queued();

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    view->updateWanted();
    EXPECT_GE(loader_->requestsDropped(), queuedAtTop);
    source_.setOpen(true);
    ASSERT_TRUE(waitFor([&] { return view->screenfulLoaded() && idle(*loader_); }));

    // The one being made when the view moved, then only the end of the list.
    const auto [first, last] = view->visibleRows();
    EXPECT_EQ(last, 2999);
    const int screen = last - first + 1;
    const auto asked = source_.order();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(rowOf(asked.front()), 0);
    for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_GE(rowOf(asked[i]), first - screen) << asked[i];
}

TEST_F(BrowserTest, ABrokenFileIsAskedOnceAndShownBroken) {
    list_->importImagesFromArray(test::imageFiles(30));
    source_.fail(pathAt(0));
    HKExtendedImageView* view = browser(0);
    ASSERT_TRUE(waitFor([&] { return view->screenfulLoaded() && idle(*loader_); }));
    EXPECT_TRUE(loader_->isBroken(pathAt(0)));
    for (int i = 0; i < 5; ++i) {
        view->verticalScrollBar()->setValue(i % 2 ? 0 : view->verticalScrollBar()->maximum());
        view->updateWanted();
        view->viewport()->repaint();
        ASSERT_TRUE(waitFor([&] { return idle(*loader_); }));
    }
    view->verticalScrollBar()->setValue(0);
    // A new list (an import) asks again only for what it does not know.
    list_->importImagesFromArray(test::imageFiles(2, "more"));
    ASSERT_TRUE(waitFor([&] { return view->screenfulLoaded() && idle(*loader_); }));
    EXPECT_EQ(source_.asked(pathAt(0)), 1);
    EXPECT_EQ(source_.asked(pathAt(1)), 1);
}

TEST_F(BrowserTest, PreferencesRestyleEveryBrowserAtOnce) {
    HKExtendedImageView* one = browser(3);
    HKExtendedImageView* two = browser(0);
    EXPECT_EQ(one->cellStyleMask(), BrowserLook::Shadowed | BrowserLook::Titled);  // the defaults

    const int heightBefore = one->gridSize().height();
    prefs_->saveBool(true, "matrixSubtitled");
    prefs_->saveBool(false, "matrixShadowed");
    prefs_->saveBool(true, "matrixOutlined");
    prefs_->saveObject(archiveColor(Color::rgb(0.0, 0.0, 1.0)), "matrixBgColor");
    prefs_->saveObject(archiveColor(Color::rgb(0.0, 1.0, 0.0)), "titleColor");
    for (auto* v : {one, two}) {
        EXPECT_EQ(v->cellStyleMask(), BrowserLook::Outlined | BrowserLook::Titled | BrowserLook::Subtitled);
        EXPECT_EQ(v->look().background, QColor(0, 0, 255));
        EXPECT_EQ(v->look().title, QColor(0, 255, 0));
    }
    EXPECT_GT(one->gridSize().height(), heightBefore);
    QCoreApplication::processEvents();
    const QImage shot = two->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() - 2, shot.height() - 2), QColor(0, 0, 255));

    // From another thread: the browsers follow once the GUI thread gets to it.
    std::thread([&] { prefs_->saveObject(archiveColor(Color::rgb(1.0, 0.0, 0.0)), "subtitleColor"); }).join();
    EXPECT_TRUE(waitFor([&] { return two->look().subtitle == QColor(255, 0, 0); }));
}

TEST_F(BrowserTest, AColourKeyWithoutDataLeavesItsColour) {
    HKExtendedImageView* view = browser(1);
    prefs_->saveObject(archiveColor(Color::rgb(0.0, 0.0, 1.0)), "matrixSelectionColor");
    ASSERT_EQ(view->look().selection, QColor(0, 0, 255));
    const BrowserLook before = view->look();

    prefs_->removeObject("matrixSelectionColor");
    view->loadGrafics();
    EXPECT_EQ(view->look(), before);
    // Data that is no colour, and a value that is no data, change nothing either.
    prefs_->saveObject(plist::Data{1, 2, 3}, "matrixSelectionColor");
    prefs_->saveBool(true, "matrixOutlineColor");
    view->loadGrafics();
    EXPECT_EQ(view->look(), before);
}

TEST_F(BrowserTest, LoaderStepsAsideWhileAnExportRuns) {
    ThumbnailLoader::Options options;
    options.threads = 3;
    loader_ = std::make_unique<ThumbnailLoader>(source_.source(), options);
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) paths.push_back("/nowhere/a" + std::to_string(i) + ".jpg");

    ThumbnailLoader::exportStarted();
    // Stopped however the test ends: the count is the whole process's.
    struct Stop {
        bool done = false;
        ~Stop() {
            if (!done) ThumbnailLoader::exportStopped();
        }
    } stop;
    source_.setOpen(false);
    loader_->setWanted(paths, 100);
    ASSERT_TRUE(waitFor([&] { return source_.running() == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(source_.running(), 1);
    source_.setOpen(true);
    ASSERT_TRUE(waitFor([&] { return idle(*loader_); }));
    EXPECT_EQ(source_.maxRunning(), 1);
    for (int nice : source_.niceSeen()) EXPECT_EQ(nice, 19);

    ThumbnailLoader::exportStopped();
    stop.done = true;
    source_.resetMaxRunning();
    source_.setOpen(false);
    for (auto& p : paths) p += ".again";
    loader_->setWanted(paths, 100);
    EXPECT_TRUE(waitFor([&] { return source_.running() == 3; }));
    source_.setOpen(true);
    ASSERT_TRUE(waitFor([&] { return idle(*loader_); }));
    for (int nice : source_.niceSeen()) EXPECT_EQ(nice, 0);
}

TEST_F(BrowserTest, CacheIsBoundedInBytes) {
    ThumbnailLoader::Options options;
    options.threads = 2;
    // Ten thumbnails of the 128 step (128 x 96 x 4 bytes each).
    options.cacheBytes = 10 * 128 * 96 * 4;
    loader_ = std::make_unique<ThumbnailLoader>(source_.source(), options);
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> paths;
        for (int i = 0; i < 8; ++i) paths.push_back("/nowhere/" + std::to_string(round * 8 + i) + ".jpg");
        loader_->setWanted(paths, 100);
        ASSERT_TRUE(waitFor([&] { return idle(*loader_); }));
        EXPECT_LE(loader_->cachedBytes(), loader_->cacheLimit());
    }
    EXPECT_GT(loader_->cachedBytes(), 0);
    EXPECT_TRUE(loader_->thumbnail("/nowhere/39.jpg", 100).width() == 128);
    EXPECT_TRUE(loader_->thumbnail("/nowhere/0.jpg", 100).isNull());
}

// The document's bottom bar: the slider sets the thumbnail size and "zoom",
// and follows "zoom" set elsewhere.
TEST_F(BrowserTest, ZoomSliderSizesTheCellsAndStoresTheZoom) {
    MyDocument::Services services;
    services.prefs = prefs_;
    services.thumbnailSource = source_.source();
    services.thumbnailOptions.threads = 1;
    auto* doc = new MyDocument(services);
    QPointer<MyDocument> guard(doc);
    doc->show();
    QSlider* slider = doc->zoomSlider();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 39);

    const int before = doc->browser()->gridSize().width();
    slider->setValue(80);
    EXPECT_FLOAT_EQ(prefs_->floatForKey("zoom"), 0.8f);
    EXPECT_GT(doc->browser()->gridSize().width(), before);
    EXPECT_EQ(doc->browser()->thumbnailSide(), HKExtendedImageView::thumbnailSideForZoom(0.8f));

    prefs_->saveFloat(0.2f, "zoom");
    EXPECT_EQ(slider->value(), 20);
    EXPECT_LT(doc->browser()->gridSize().width(), before);
    doc->closeNow();
    waitFor([&] { return guard.isNull(); });
}

// Files dropped from another program onto the browser's cells go to the
// list through the model, as they did before the browser.
TEST_F(BrowserTest, FilesDroppedOnTheBrowserAreImported) {
    HKExtendedImageView* view = browser(0);
    const auto files = test::imageFiles(2, "dropped");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(files[0])),
                  QUrl::fromLocalFile(QString::fromStdString(files[1]))});
    const QPoint at = view->viewport()->rect().center();
    // Shift proposes a move; from another program it is still a copy, so the
    // source never deletes what it dragged.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    ASSERT_EQ(list_->numberOfImages(), 2);
    EXPECT_EQ(list_->imageAtIndex(1)->name(), "photo1.jpg");
}

// A document's export run holds the thumbnails back from start to stop.
TEST_F(BrowserTest, ADocumentsExportHoldsThumbnailsBack) {
    test::GatedExporter gate;
    MyDocument::Services services;
    services.prefs = prefs_;
    services.thumbnailSource = source_.source();
    services.pipelineFactory = gate.factory();
    auto* doc = new MyDocument(services);
    QPointer<MyDocument> guard(doc);
    doc->show();
    doc->imagesManager()->importImagesFromArray(test::imageFiles(2));
    ASSERT_FALSE(ThumbnailLoader::exportRunning());
    doc->exportImages();
    ASSERT_TRUE(waitFor([&] { return doc->statusIsBusy() == 1; }));
    EXPECT_TRUE(ThumbnailLoader::exportRunning());
    gate.allowAll();
    ASSERT_TRUE(waitFor([&] { return !doc->hasRunGoing() && doc->statusIsBusy() == 0; }));
    EXPECT_FALSE(ThumbnailLoader::exportRunning());
    doc->closeNow();
    waitFor([&] { return guard.isNull(); });
}

// The core's thumbnails, as the program uses them: drawn in their own
// colours, a file that is no image shown broken, and the shared cache filled.
TEST_F(BrowserTest, CoreThumbnailsAreDrawnAndCached) {
    startVips();
    const auto dir = bv::test::tempDir("photos");
    const std::string photo = (dir / "red.jpg").string();
    vips::VImage::black(300, 200, vips::VImage::option()->set("bands", 3))
        .linear({0.0, 0.0, 0.0}, {220.0, 20.0, 20.0})
        .cast(VIPS_FORMAT_UCHAR)
        .write_to_file(photo.c_str());
    const std::string notImage = (dir / "broken.jpg").string();
    bv::test::writeAll(notImage, "not a jpeg");
    const std::string cacheRoot = bv::test::tempDir("thumbcache").string();
    loader_ = std::make_unique<ThumbnailLoader>(
        coreThumbnailSource(std::make_shared<const thumbs::ThumbnailCache>(cacheRoot)));
    list_->importImagesFromArray({photo, notImage});
    HKExtendedImageView* view = browser(0);
    ASSERT_TRUE(waitFor([&] { return view->screenfulLoaded() && idle(*loader_); }));

    EXPECT_TRUE(loader_->isBroken(notImage));
    const QImage thumb = loader_->thumbnail(photo, view->thumbnailSide());
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(std::max(thumb.width(), thumb.height()), ThumbnailLoader::sizeStepFor(view->thumbnailSide()));
    const QImage shot = view->viewport()->grab().toImage();
    const QRect cell = view->visualRect(view->model()->index(0, 0));
    const QColor mid = shot.pixelColor(
        cell.center().x(), cell.y() + HKImageBrowserDelegate::kMargin + view->thumbnailSide() * 3 / 4);
    EXPECT_NEAR(mid.red(), 220, 12);
    EXPECT_NEAR(mid.green(), 20, 12);
    EXPECT_NEAR(mid.blue(), 20, 12);
    const thumbs::ThumbnailCache cache(cacheRoot);
    EXPECT_TRUE(cache.lookup(photo, thumbs::cacheSizeFor(view->thumbnailSide())).has_value());
}

}  // namespace
}  // namespace bv::app
