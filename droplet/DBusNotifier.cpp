#include "droplet/DBusNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include "core/droplet/RunReport.h"
#include "core/util/Log.h"

namespace bv::droplet {
namespace {

// Whether the server reads markup in a notice's body, asked once (on the GUI
// thread, where every notice is sent).
bool bodyIsMarkup(QDBusInterface& service) {
    static int known = -1;
    if (known < 0) {
        QDBusMessage reply = service.call(QStringLiteral("GetCapabilities"));
        const QList<QVariant> args = reply.arguments();
        known = reply.type() == QDBusMessage::ReplyMessage && !args.isEmpty() &&
                args.front().toStringList().contains(QStringLiteral("body-markup"));
    }
    return known == 1;
}

void send(const Notification& note) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logLine("No session bus: the notice \"" + note.title + "\" was not shown.");
        return;
    }
    QDBusInterface service(QStringLiteral("org.freedesktop.Notifications"),
                           QStringLiteral("/org/freedesktop/Notifications"),
                           QStringLiteral("org.freedesktop.Notifications"), bus);
    service.setTimeout(3000);
    QVariantMap hints;
    const uchar urgency = note.priority > 0 ? 2 : note.priority < 0 ? 0 : 1;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency));
    hints.insert(QStringLiteral("category"), note.notificationName == droplettext::kProblemsNotificationName
                                                 ? QStringLiteral("transfer.error")
                                                 : QStringLiteral("transfer.complete"));
    // The body names files and folders: where the server reads markup, a "<"
    // or "&" in a name must stay text.
    QString body = QString::fromStdString(note.description);
    if (bodyIsMarkup(service)) body = body.toHtmlEscaped();
    // Blocking, so the notice has left before the program may end.
    QDBusMessage reply =
        service.call(QStringLiteral("Notify"), QStringLiteral("Brevato"), 0u, QString(),
                     QString::fromStdString(note.title), body, QStringList(), hints, note.sticky ? 0 : -1);
    if (reply.type() == QDBusMessage::ErrorMessage)
        logLine("The notice \"" + note.title + "\" was not shown: " + reply.errorMessage().toStdString());
}

}  // namespace

bool DBusNotifier::available() { return QDBusConnection::sessionBus().isConnected(); }

void DBusNotifier::notify(const Notification& notification) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        send(notification);
        return;
    }
    QMetaObject::invokeMethod(
        app, [notification] { send(notification); }, Qt::QueuedConnection);
}

}  // namespace bv::droplet
