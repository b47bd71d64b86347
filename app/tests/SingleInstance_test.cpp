// One brevato per session. SingleInstance.* run on a private session bus
// (CTest starts one with dbus-run-session); SingleInstanceWithoutBus.* where
// no bus can be reached. A second connection of this process plays the
// second launch.
#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QSignalSpy>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <future>
#include <map>

// Readable failures.
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(", ").toStdString() << ']';
}

namespace {

using bv::app::SingleInstance;

#define REQUIRE_SESSION_BUS() \
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus"

// Lets the GUI thread answer (the first instance lives there) until the
// work on another thread is done, then delivers what the answer queued.
template <typename T>
T whileServing(std::future<T> work) {
    while (work.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return work.get();
}

// A call as any program on the bus could make it.
QDBusMessage callFromOutside(const QString& method, const QList<QVariant>& arguments) {
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "outside");
    QDBusMessage call = QDBusMessage::createMethodCall(
        SingleInstance::kServiceName, SingleInstance::kObjectPath, SingleInstance::kInterface, method);
    call.setArguments(arguments);
    QDBusPendingCall pending = other.asyncCall(call);
    while (!pending.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return pending.reply();
}

TEST(SingleInstance, ASecondInstanceCannotClaimUntilTheFirstHasGone) {
    REQUIRE_SESSION_BUS();
    auto first = std::make_unique<SingleInstance>();
    ASSERT_TRUE(first->claim());
    EXPECT_TRUE(first->claimed());

    QDBusConnection secondBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second");
    {
        SingleInstance second(secondBus);
        EXPECT_FALSE(second.claim());
        EXPECT_FALSE(second.claimed());
    }
    first.reset();
    // The name is given back, and not queued for by the one that lost.
    SingleInstance third(secondBus);
    EXPECT_TRUE(third.claim());
}

TEST(SingleInstance, HandOffDeliversTheFilesAsAbsolutePathsInOrder) {
    REQUIRE_SESSION_BUS();
    SingleInstance first;
    ASSERT_TRUE(first.claim());
    QSignalSpy opened(&first, &SingleInstance::openRequested);

    // Names that a URI must escape, relative and absolute, not in any order.
    const QStringList given = {"photos/b c#1.jpg", "/srv/été/a%20b?.png", "./x/../d.tif"};
    EXPECT_TRUE(whileServing(std::async(std::launch::async, [&] { return SingleInstance::handOff(given); })));
    ASSERT_EQ(opened.count(), 1);
    const QString here = QDir::currentPath();
    EXPECT_EQ(opened.at(0).at(0).toStringList(),
              (QStringList{here + "/photos/b c#1.jpg", "/srv/été/a%20b?.png", here + "/d.tif"}));

    // No files: the running one is asked to come to the front.
    QSignalSpy activated(&first, &SingleInstance::activateRequested);
    EXPECT_TRUE(whileServing(std::async(std::launch::async, [] { return SingleInstance::handOff({}); })));
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(opened.count(), 1);
}

TEST(SingleInstance, OnlyLocalFileUrisAreOpened) {
    REQUIRE_SESSION_BUS();
    SingleInstance first;
    ASSERT_TRUE(first.claim());
    QSignalSpy opened(&first, &SingleInstance::openRequested);

    const QStringList uris = {
        "https://example.com/a.jpg", "file://elsewhere/etc/b.jpg", "file:c.jpg",
        "file:///home/u/ok.jpg",     "not a uri at all",           "file://localhost/tmp/e.png",
        "smb://server/share/f.jpg"};
    EXPECT_EQ(callFromOutside("Open", {uris, QVariantMap()}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), (QStringList{"/home/u/ok.jpg", "/tmp/e.png"}));

    // Nothing local: nothing to open, and still an answer.
    EXPECT_EQ(callFromOutside("Open", {QStringList{"https://example.com/x.png"}, QVariantMap()}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(opened.count(), 1);

    QSignalSpy activated(&first, &SingleInstance::activateRequested);
    EXPECT_EQ(callFromOutside("Activate", {QVariantMap()}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(activated.count(), 1);
}

// What a launcher or gio sees: org.freedesktop.Application with the
// signatures of the freedesktop specification.
TEST(SingleInstance, ServesTheApplicationInterface) {
    REQUIRE_SESSION_BUS();
    SingleInstance first;
    ASSERT_TRUE(first.claim());
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "outside");
    QDBusMessage call =
        QDBusMessage::createMethodCall(SingleInstance::kServiceName, SingleInstance::kObjectPath,
                                       "org.freedesktop.DBus.Introspectable", "Introspect");
    QDBusPendingCall pending = other.asyncCall(call);
    while (!pending.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage);

    std::map<QString, QStringList> methods;  // of the interface: name to argument types
    QXmlStreamReader xml(pending.reply().arguments().value(0).toString());
    QString interface, method;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attributes = xml.attributes();
        if (xml.name() == QLatin1String("interface")) interface = attributes.value("name").toString();
        if (interface != SingleInstance::kInterface) continue;
        if (xml.name() == QLatin1String("method")) methods[method = attributes.value("name").toString()];
        if (xml.name() == QLatin1String("arg")) methods[method].append(attributes.value("type").toString());
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(methods, (std::map<QString, QStringList>{{"Activate", {"a{sv}"}},
                                                       {"Open", {"as", "a{sv}"}},
                                                       {"ActivateAction", {"s", "av", "a{sv}"}}}));
}

TEST(SingleInstance, HandOffWithNobodyRunningIsFalse) {
    REQUIRE_SESSION_BUS();
    EXPECT_FALSE(SingleInstance::handOff({"/tmp/a.jpg"}));
}

TEST(SingleInstanceWithoutBus, EveryLaunchRunsAlone) {
    if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus is there";
    SingleInstance instance;
    EXPECT_TRUE(instance.claim());
    EXPECT_FALSE(instance.claimed());
    EXPECT_FALSE(SingleInstance::handOff({"/tmp/a.jpg"}));
}

}  // namespace
