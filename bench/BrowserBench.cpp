// The browser benchmark's program: the real document window with the real
// thumbnail loader, a folder dropped on its browser, and then a scroll from
// the top to the bottom of the list, one screen a frame. A timer on the UI
// thread measures its longest stall in each phase; the program prints one
// line of "name value" pairs for bench/browser.py.
//
//   brevato-bench-browser FOLDER [--frame-ms N] [--threads N] [--flat]
//
// --threads sets the loader's pool; --flat gives every image a flat
// thumbnail made at once, which leaves the window's own costs;
// BENCH_TRACE=1 prints the resident set now and then during the scroll.
//
// The preferences live in memory (the first-start defaults); the thumbnail
// cache is the one $XDG_CACHE_HOME names, which the wrapper points into its
// work folder.
#include <QApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/document/MyDocument.h"
#include "core/prefs/Preferences.h"
#include "core/render/VipsRuntime.h"

namespace {

// The longest gap between two ticks of a 1 ms timer, less the tick itself.
class StallMeter : public QObject {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    // Starts a new phase; returns the longest stall of the one that ended.
    double phase() {
        tick();
        const double longest = longest_;
        longest_ = 0;
        return longest;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        if (last_ >= 0) longest_ = std::max(longest_, (now - last_) / 1e6 - 1.0);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    double longest_ = 0;
};

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// Runs events until `done` holds or `limitMs` passes; false on the limit.
bool runUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bv::keepLargeBuffersOutOfTheHeap();
    bv::startVips();
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: brevato-bench-browser FOLDER [--frame-ms N] [--threads N]\n");
        return 2;
    }
    const QString folder = args[1];
    int frameMs = 16;
    if (const int i = args.indexOf(QStringLiteral("--frame-ms")); i > 0 && i + 1 < args.size())
        frameMs = std::max(1, args[i + 1].toInt());
    int threads = 0;
    if (const int i = args.indexOf(QStringLiteral("--threads")); i > 0 && i + 1 < args.size())
        threads = std::max(0, args[i + 1].toInt());

    auto prefs = bv::Preferences::inMemory();
    bv::checkDefaultValues(*prefs);
    bv::app::MyDocument::Services services;
    services.prefs = prefs;
    services.thumbnailOptions.threads = threads;
    if (args.contains(QStringLiteral("--flat"))) {
        // Thumbnails of one colour, made at once: the window's own costs.
        services.thumbnailSource = [](const std::string&, int side) -> bv::app::LoadedThumbnail {
            QImage image(side, side * 2 / 3, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::darkGray);
            return {image, {}};
        };
    }
    auto* doc = new bv::app::MyDocument(services);
    doc->show();
    auto* view = doc->browser();
    runUntil([] { return false; }, 300);  // shown and settled

    StallMeter meter;
    meter.phase();
    QElapsedTimer clock;
    clock.start();

    // The drop, as a file manager makes it: the folder's URI on the viewport.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder)});
    const QPoint at = view->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    const double dropMs = clock.nsecsElapsed() / 1e6;
    const int listed = doc->imagesManager()->numberOfImages();

    const bool firstOk =
        runUntil([&] { return view->model()->rowCount() > 0 && view->screenfulLoaded(); }, 60000);
    const double firstMs = clock.nsecsElapsed() / 1e6;
    const double dropStall = meter.phase();

    // The scroll: one screen a frame, top to bottom, then the last screen.
    QScrollBar* bar = view->verticalScrollBar();
    clock.restart();
    while (bar->value() < bar->maximum()) {
        bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
        if (std::getenv("BENCH_TRACE") && bar->value() % (bar->pageStep() * 100) < bar->pageStep())
            std::fprintf(stderr, "rss %ld kB at %d of %d\n", statusKb("VmRSS"), bar->value(), bar->maximum());
        QElapsedTimer frame;
        frame.start();
        while (frame.elapsed() < frameMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    const double scrollMs = clock.nsecsElapsed() / 1e6;
    const bool lastOk = runUntil([&] { return view->screenfulLoaded(); }, 60000);
    const double lastMs = clock.nsecsElapsed() / 1e6 - scrollMs;
    const double scrollStall = meter.phase();
    const auto* loader = doc->thumbnailLoader();

    std::printf(
        "listed %d drop_ms %.1f first_screen_ms %.1f first_ok %d drop_stall_ms %.1f scroll_ms %.1f "
        "last_screen_ms %.1f last_ok %d scroll_stall_ms %.1f dropped %lld cache_mb %.1f vmhwm_mb %.1f "
        "threads %d\n",
        listed, dropMs, firstMs, firstOk ? 1 : 0, dropStall, scrollMs, lastMs, lastOk ? 1 : 0, scrollStall,
        static_cast<long long>(loader->requestsDropped()), loader->cachedBytes() / 1048576.0,
        statusKb("VmHWM") / 1024.0, loader->threads());
    std::fflush(stdout);
    doc->closeNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return firstOk && lastOk ? 0 : 1;
}
