#include "qt/DBusNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <map>
#include <utility>

#include "core/droplet/RunReport.h"
#include "core/util/Log.h"

namespace bv::qt {
namespace {

// The click contexts of the notices sent with a default action, by id.
class ClickRelay final : public QObject {
    Q_OBJECT
public:
    std::function<void(const std::string&)> handler;
    std::map<uint, std::string> contexts;

public Q_SLOTS:
    void actionInvoked(uint id, const QString& action) {
        auto it = contexts.find(id);
        if (it == contexts.end()) return;
        const std::string context = it->second;
        contexts.erase(it);
        if (action == QLatin1String("default") && handler) handler(context);
    }
    void closed(uint id, uint) { contexts.erase(id); }
};

ClickRelay* relay() {
    static ClickRelay* r = new ClickRelay;
    return r;
}

bool relayConnected = false;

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
    const bool problems = note.notificationName == droplettext::kProblemsNotificationName;
    hints.insert(QStringLiteral("category"),
                 problems ? QStringLiteral("transfer.error") : QStringLiteral("transfer.complete"));
    // The chime: a notice is only posted when its chime preference is on, and a
    // server that plays sounds takes the theme's sound of that name.
    hints.insert(QStringLiteral("sound-name"),
                 problems ? QStringLiteral("dialog-warning") : QStringLiteral("complete"));
    // The body names files and folders: where the server reads markup, a "<"
    // or "&" in a name must stay text.
    QString body = QString::fromStdString(note.description);
    if (bodyIsMarkup(service)) body = body.toHtmlEscaped();
    // Blocking, so the notice has left before the program may end.
    const bool clickable = relayConnected && !note.clickContext.empty();
    QStringList actions;
    if (clickable) actions << QStringLiteral("default") << QStringLiteral("Show");
    QDBusMessage reply =
        service.call(QStringLiteral("Notify"), QStringLiteral("Brevato"), 0u, QString(),
                     QString::fromStdString(note.title), body, actions, hints, note.sticky ? 0 : -1);
    if (reply.type() == QDBusMessage::ErrorMessage)
        logLine("The notice \"" + note.title + "\" was not shown: " + reply.errorMessage().toStdString());
    else if (clickable && !reply.arguments().isEmpty())
        relay()->contexts[reply.arguments().front().toUInt()] = note.clickContext;
}

}  // namespace

void DBusNotifier::setClickHandler(std::function<void(const std::string& context)> handler) {
    relay()->handler = std::move(handler);
    if (relayConnected) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    const QString path = QStringLiteral("/org/freedesktop/Notifications");
    relayConnected = bus.connect(service, path, service, QStringLiteral("ActionInvoked"), relay(),
                                 SLOT(actionInvoked(uint, QString)));
    bus.connect(service, path, service, QStringLiteral("NotificationClosed"), relay(),
                SLOT(closed(uint, uint)));
}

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

}  // namespace bv::qt

#include "DBusNotifier.moc"
