// How long the window stops answering while a dropped folder is walked and
// listed: a document window (offscreen) gets a real drop event of a folder of
// N links to a few JPEGs, and a 1 ms timer on the UI thread notes the longest
// gap between its ticks from the drop until the list has been drawn. In the
// same go, `find -L` lists the same folder, as the floor any walk stands on.
//
//   QT_QPA_PLATFORM=offscreen brevato-bench-drop [N] [--uniform] [--rounds R]
//
// --uniform gives the list view uniform item sizes, as an icon browser has.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QListView>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <vips/vips8>

#include "app/document/MyDocument.h"
#include "core/render/VipsRuntime.h"

namespace fs = std::filesystem;
using namespace bv;

namespace {

struct Stall {
    double longestMs = 0;
    double dropMs = 0;  // the drop event alone: the walk and the list's change
    int images = 0;
};

Stall dropOnce(const fs::path& folder, bool uniform) {
    app::MyDocument::Services services;
    services.prefs = Preferences::inMemory();
    checkDefaultValues(*services.prefs);
    auto* doc = new app::MyDocument(services);
    doc->show();
    QListView* view = doc->imageList();
    view->setUniformItemSizes(uniform);
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    double dropMs = 0;
    double last = 0;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        longest = std::max(longest, now - last);
        last = now;
    });

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
    QWidget* target = view->viewport();
    const QPoint at(10, 10);
    clock.start();
    ticker.start();
    QTimer::singleShot(5, [&] {
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QElapsedTimer handling;
        handling.start();
        QCoreApplication::sendEvent(target, &drop);
        dropMs = double(handling.nsecsElapsed()) / 1e6;
    });
    // The drop, then the layout and the painting it causes, then quiet.
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ticker.stop();
    Stall s;
    s.longestMs = longest;
    s.dropMs = dropMs;
    s.images = doc->imagesManager()->numberOfImages();
    doc->closeNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return s;
}

double findMs(const fs::path& folder) {
    QElapsedTimer t;
    t.start();
    const std::string command = "find -L '" + folder.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    startVips();
    int count = 10000;
    int rounds = 3;
    bool uniform = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--uniform")
            uniform = true;
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            count = std::max(1, std::atoi(argv[i]));
    }

    const fs::path root = fs::temp_directory_path() / ("brevato-bench-drop-" + std::to_string(::getpid()));
    const fs::path sources = root / "sources";
    const fs::path folder = root / "Photographs";
    fs::create_directories(sources);
    fs::create_directories(folder);
    std::vector<fs::path> jpegs;
    for (int i = 0; i < 4; ++i) {
        const fs::path p = sources / ("photo" + std::to_string(i) + ".jpg");
        (vips::VImage::gaussnoise(640, 480) + i * 20).cast(VIPS_FORMAT_UCHAR).jpegsave(p.c_str());
        jpegs.push_back(p);
    }
    // Ten to a subfolder, as a camera's card or a year of folders has them.
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        const fs::path sub = folder / ("roll" + std::to_string(i / 1000));
        fs::create_directories(sub);
        fs::create_symlink(jpegs[std::size_t(i) % jpegs.size()], sub / name);
    }

    std::printf("drop of a folder of %d links, %s list view, %u cores\n", count,
                uniform ? "uniform-size" : "plain", std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%-6s %14s %12s %8s %12s %8s\n", "round", "longest stall", "drop event", "images", "find -L",
                "ratio");
    for (int r = 0; r < rounds; ++r) {
        const double peer = findMs(folder);
        const Stall s = dropOnce(folder, uniform);
        std::printf("%-6d %11.1f ms %9.1f ms %8d %9.1f ms %8.1f\n", r + 1, s.longestMs, s.dropMs, s.images,
                    peer, peer > 0 ? s.longestMs / peer : 0.0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
