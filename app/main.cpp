// brevato: the main window program. Files and folders handed to it (the
// launcher's %F) become documents; a settings file opens a document with
// those settings; without files it opens one untitled document. It ends when
// its last window has closed.
#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>

#include "app/AppController.h"
#include "app/AppInfo.h"
#include "app/SingleInstance.h"
#include "core/prefs/Preferences.h"
#include "core/prefs/UserFolders.h"
#include "core/report/CrashHandler.h"
#include "core/render/VipsRuntime.h"
#include "qt/DBusNotifier.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString programPath = QCoreApplication::applicationFilePath();
    bv::app::AppInfo info = bv::app::AppInfo::loadForProgram(QFileInfo(programPath).absolutePath().toStdString());
    // Our own crash logs, offered at the next launch (Linux writes none).
    bv::CrashHandler::install(info.name, info.version, bv::UserFolders::crashReports());
    bv::keepLargeBuffersOutOfTheHeap();
    bv::startVips();
    QApplication::setApplicationName(QStringLiteral("Brevato"));
    QApplication::setDesktopFileName(QStringLiteral("org.brevato.Brevato"));
    // The controller ends the program: a window closing mid-run is still there.
    QApplication::setQuitOnLastWindowClosed(false);

    // QApplication has taken its own options out of the arguments.
    const QStringList files = QApplication::arguments().mid(1);

    // One instance per session: a running brevato takes the files (or comes to
    // the front) and this launch is done. Without a session bus every launch
    // runs alone.
    if (bv::app::SingleInstance::handOff(files)) return 0;
    bv::app::SingleInstance instance;
    instance.claim();

    bv::app::AppController::Config config;
    config.info = std::move(info);
    config.prefs = bv::Preferences::open(bv::kMainDomain);
    bv::qt::DBusNotifier notifier;
    config.notifier = bv::qt::DBusNotifier::available() ? &notifier : nullptr;
    config.documentServices.programPath = programPath.toStdString();

    bv::app::AppController controller(std::move(config));
    if (bv::qt::DBusNotifier::available())
        bv::qt::DBusNotifier::setClickHandler(
            [&controller](const std::string& context) { controller.notificationClicked(context); });

    QObject::connect(&instance, &bv::app::SingleInstance::openRequested, &controller,
                     [&controller](const QStringList& paths) { controller.newDocumentWithFiles(paths); });
    QObject::connect(&instance, &bv::app::SingleInstance::activateRequested, &controller,
                     [&controller] { controller.raiseCurrentDocument(); });

    controller.applicationWillFinishLaunching();
    QTimer::singleShot(0, &controller, [&] {
        controller.applicationDidFinishLaunching();
        controller.openLaunchFiles(files);
    });
    const int code = app.exec();
    // The closed windows go now; each joins its ended run's worker.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
