#include "app/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>

#include "core/util/Log.h"

namespace bv::app {

// What the bus sees at the object path: org.freedesktop.Application, each
// call passed on to the SingleInstance.
class ApplicationAdaptor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(SingleInstance* owner) : QObject(owner), owner_(owner) {}

public Q_SLOTS:
    void Activate(const QVariantMap& platformData) {
        // After the reply, so that a caller never waits for what a raise sets off.
        QMetaObject::invokeMethod(
            owner_, [owner = owner_] { Q_EMIT owner->activateRequested(); }, Qt::QueuedConnection);
    }
    void Open(const QStringList& uris, const QVariantMap& platformData) { owner_->open(uris); }
    // The program declares no actions.
    void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData) {
    }

private:
    SingleInstance* owner_;
};

namespace {

// A local file's absolute path, or nothing for any other URI: another
// scheme, another host, or a path relative to a folder nobody knows here.
QString localPath(const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return {};
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost")) return {};
    QUrl withoutHost = url;
    withoutHost.setHost(QString());
    const QString path = withoutHost.toLocalFile();
    if (!QDir::isAbsolutePath(path)) return {};
    return path;
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(QDBusConnection::sessionBus(), parent) {}

SingleInstance::SingleInstance(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

SingleInstance::~SingleInstance() {
    if (claimed_ && bus_.interface()) bus_.interface()->unregisterService(QString::fromLatin1(kServiceName));
    if (served_) bus_.unregisterObject(QString::fromLatin1(kObjectPath));
}

bool SingleInstance::claim() {
    if (claimed_) return true;
    // No bus, or one without the bus daemon's names: nobody to meet.
    if (!bus_.isConnected() || !bus_.interface()) return true;
    // The object first: whoever sees the name finds it served.
    if (!served_) {
        served_ = bus_.registerObject(QString::fromLatin1(kObjectPath), new ApplicationAdaptor(this),
                                      QDBusConnection::ExportAllSlots);
        if (!served_) logLine("brevato: could not serve " + std::string(kObjectPath) + " on the session bus");
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(QString::fromLatin1(kServiceName),
                                          QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        // Nobody else can be reached through a name we could not ask for.
        logLine("brevato: could not claim " + std::string(kServiceName) + " (" +
                reply.error().message().toStdString() + "); running alone");
        return true;
    }
    claimed_ = reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!claimed_ && served_) {
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        served_ = false;
    }
    return claimed_;
}

void SingleInstance::open(const QStringList& uris) {
    QStringList paths;
    for (const QString& uri : uris) {
        const QString path = localPath(uri);
        if (!path.isEmpty()) paths.append(path);
    }
    if (paths.isEmpty()) return;
    // After the reply: an import runs on this thread and may take long, and
    // the second launch waits for nothing but the answer.
    QMetaObject::invokeMethod(
        this, [this, paths] { Q_EMIT openRequested(paths); }, Qt::QueuedConnection);
}

bool SingleInstance::handOff(const QStringList& paths) {
    // A connection of its own: a call on the session bus connection would be
    // delivered in this process when this process holds the name itself.
    static std::atomic<int> calls{0};
    const QString name = QStringLiteral("brevato-hand-off-%1").arg(calls++);
    bool answered = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected()) {
            QDBusMessage call;
            if (paths.isEmpty()) {
                call = QDBusMessage::createMethodCall(
                    QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                    QString::fromLatin1(kInterface), QStringLiteral("Activate"));
                call << QVariantMap();
            } else {
                QStringList uris;
                for (const QString& path : paths)
                    uris.append(QUrl::fromLocalFile(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
                                    .toString(QUrl::FullyEncoded));
                call = QDBusMessage::createMethodCall(
                    QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
                    QString::fromLatin1(kInterface), QStringLiteral("Open"));
                call << uris << QVariantMap();
            }
            answered = bus.call(call, QDBus::Block).type() == QDBusMessage::ReplyMessage;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answered;
}

}  // namespace bv::app

#include "SingleInstance.moc"
