// The notices as a notification server receives them, and clicks on them. Runs where
// there is a session bus (CTest starts one with dbus-run-session); the server
// is a stand-in registered by the test itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "core/droplet/RunReport.h"
#include "qt/DBusNotifier.h"

namespace {

class FakeServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList capabilities;
    struct Notice {
        QString app, summary, body;
        QVariantMap hints;
        int timeout = -2;
        QStringList actions;
    };
    std::vector<Notice> received;

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action);

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        received.push_back({app, summary, body, hints, timeout, actions});
        return static_cast<uint>(received.size());
    }
};

// A file name with "&" or "<" in the body of a notice must stay text where
// the server reads markup; a report is an error notice that does not expire.
TEST(DBusNotifier, TheReportArrivesAsAnErrorNoticeWhoseBodyStaysText) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    FakeServer server;
    server.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")};
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    bv::RunReport report;
    report.addNotImported("/photos/<b>Tom & Jerry</b>.txt", "not an image type Brevato reads");
    bv::qt::DBusNotifier notifier;
    notifier.notify(report.notice("/state/R&D <x>.log"));

    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    ASSERT_EQ(server.received.size(), 1u);
    const auto& notice = server.received[0];
    EXPECT_EQ(notice.app, "Brevato");
    EXPECT_EQ(notice.summary, bv::droplettext::kProblemsTitle);
    EXPECT_EQ(notice.body,
              "Brevato could not export 1 of 1 files (1 skipped, 0 failed). The list is in /state/R&amp;D "
              "&lt;x&gt;.log.");
    EXPECT_EQ(notice.hints.value("category").toString(), "transfer.error");
    EXPECT_EQ(notice.hints.value("sound-name").toString(), "dialog-warning");
    EXPECT_EQ(notice.timeout, 0);
}

// A click on a notice with a click context reaches the handler with that
// context; a notice without one offers nothing to click.
TEST(DBusNotifier, AClickOnANoticeReachesTheHandlerWithItsContext) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    FakeServer server;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    std::vector<std::string> clicked;
    bv::qt::DBusNotifier::setClickHandler([&](const std::string& context) { clicked.push_back(context); });

    bv::qt::DBusNotifier notifier;
    bv::Notification plain;
    plain.title = "Goodbye";
    notifier.notify(plain);
    bv::Notification done;
    done.title = "Export done";
    done.clickContext = "export";
    notifier.notify(done);
    ASSERT_EQ(server.received.size(), 2u);
    EXPECT_TRUE(server.received[0].actions.isEmpty());
    EXPECT_EQ(server.received[1].actions.value(0), QStringLiteral("default"));
    EXPECT_EQ(server.received[1].hints.value("sound-name").toString(), "complete");

    Q_EMIT server.ActionInvoked(1, QStringLiteral("default"));  // the plain notice: no context
    Q_EMIT server.ActionInvoked(2, QStringLiteral("default"));
    QDeadlineTimer deadline(10000);
    while (clicked.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    bv::qt::DBusNotifier::setClickHandler({});
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    EXPECT_EQ(clicked, std::vector<std::string>{"export"});
}

}  // namespace

#include "DBusNotifier_test.moc"
