// brevato-droplet: applies the settings frozen into its bundle to the files and
// folders it is given, without a window. Started without files, it asks for
// them. It ends when its run has ended.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/droplet/DropletBundle.h"
#include "core/droplet/MainEngine.h"
#include "core/prefs/Preferences.h"
#include "core/render/VipsRuntime.h"
#include "core/util/Log.h"
#include "droplet/DBusNotifier.h"
#include "droplet/QtDialogs.h"
#include "droplet/QtMainLoop.h"

namespace {

std::string ownExecutable() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bv::startVips();
    QApplication::setApplicationName(QStringLiteral("Brevato"));
    QApplication::setQuitOnLastWindowClosed(false);

    // QApplication has taken its own options out of argv: the rest are files
    // (the launcher's %F).
    std::vector<std::string> files(argv + 1, argv + argc);

    bv::MainEngine::Config config;
    if (auto bundle = bv::DropletBundle::bundleForExecutable(ownExecutable()))
        config.settingsFile = bv::DropletBundle::settingsFileInBundle(*bundle);
    config.prefs = bv::Preferences::open(bv::kDropletDomain);

    bv::droplet::QtDialogs dialogs;
    bv::droplet::QtMainLoop mainLoop;
    bv::droplet::DBusNotifier notifier;
    bv::DropletServices services;
    services.dialogs = &dialogs;
    services.mainLoop = &mainLoop;
    services.notifier = bv::droplet::DBusNotifier::available() ? &notifier : nullptr;
    services.terminate = [&app](int code) {
        QMetaObject::invokeMethod(
            &app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    };

    bv::MainEngine engine(services, config);
    QTimer::singleShot(0, &app, [&] {
        engine.applicationWillFinishLaunching();
        if (!engine.applicationDidFinishLaunching()) return;
        if (files.empty())
            engine.applicationOpenUntitledFile();
        else
            engine.applicationOpenFiles(files);
    });
    const int code = app.exec();
    // No worker may outlive the engine it reads. A worker still going may yet
    // need the GUI thread for an alert, so events keep flowing until it ends.
    for (const auto& run : engine.runs()) {
        while (run->state() == bv::RunState::Running)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (run->state() != bv::RunState::Preparing) run->wait();
    }
    return code;
}
