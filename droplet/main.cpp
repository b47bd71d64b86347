// brevato-droplet: applies the settings frozen into its bundle to the files and
// folders it is given, without a window. Started without files, it asks for
// them. It ends when its run has ended: with status 0 when every file was
// exported, 1 when any was skipped or failed, the settings file is missing, or
// a panel could not be shown for want of a display.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/droplet/DropletBundle.h"
#include "core/droplet/MainEngine.h"
#include "core/prefs/Preferences.h"
#include "core/prefs/UserFolders.h"
#include "core/render/VipsRuntime.h"
#include "core/report/CrashHandler.h"
#include "core/util/Log.h"
#include "qt/DBusNotifier.h"
#include "qt/QtDialogs.h"
#include "qt/QtMainLoop.h"

namespace {

// Qt ends the program when its platform finds no display. Without one (a
// script, ssh, cron) the droplet runs on the offscreen platform instead, with
// nobody to ask; a display that cannot be reached falls back the same way.
// True when it chose: the variable is taken away again once Qt has started.
bool chooseFallbackPlatform() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return false;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (wayland) return false;  // Qt's own choice in a Wayland session
    qputenv("QT_QPA_PLATFORM", x11 ? "xcb;offscreen" : "offscreen");
    return true;
}

std::string ownExecutable() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const bool fellBack = chooseFallbackPlatform();
    QApplication app(argc, argv);
    if (fellBack) qunsetenv("QT_QPA_PLATFORM");
    // Its logs begin with the main program's name, so brevato offers them too.
    bv::CrashHandler::install("Brevato Droplet", BREVATO_VERSION, bv::UserFolders::crashReports());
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

    bv::qt::QtDialogs dialogs(bv::qt::QtDialogs::platformIsInteractive());
    bv::qt::QtMainLoop mainLoop;
    bv::qt::DBusNotifier notifier;
    bv::DropletServices services;
    services.dialogs = &dialogs;
    services.mainLoop = &mainLoop;
    services.notifier = bv::qt::DBusNotifier::available() ? &notifier : nullptr;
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
    // No worker may outlive the engine it reads: a run still going stops after
    // the image at hand. Its last calls come through the event loop, so events
    // keep flowing until every run has said that it ended.
    bool ended = false;
    engine.cancelRuns([&ended] { ended = true; });
    while (!ended) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    for (const auto& run : engine.runs()) run->wait();
    // Files that were never exported because nobody could choose for them.
    if (code == 0 && dialogs.unansweredPanels() > 0) return 1;
    return code;
}
