#include "droplet/DBusNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include "core/util/Log.h"

namespace bv::droplet {
namespace {

void send(const NotificationSpec& note) {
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
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
    // Blocking, so the notice has left before the program may end.
    QDBusMessage reply =
        service.call(QStringLiteral("Notify"), QStringLiteral("Brevato"), 0u, QString(),
                     QString::fromStdString(note.title), QString::fromStdString(note.description),
                     QStringList(), hints, note.sticky ? 0 : -1);
    if (reply.type() == QDBusMessage::ErrorMessage)
        logLine("The notice \"" + note.title + "\" was not shown: " + reply.errorMessage().toStdString());
}

}  // namespace

bool DBusNotifier::available() { return QDBusConnection::sessionBus().isConnected(); }

void DBusNotifier::notify(const NotificationSpec& notification) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        send(notification);
        return;
    }
    QMetaObject::invokeMethod(
        app, [notification] { send(notification); }, Qt::QueuedConnection);
}

}  // namespace bv::droplet
