// One running brevato per user session. The first launch claims the
// well-known name org.brevato.Brevato on the session bus and serves
// org.freedesktop.Application at /org/brevato/Brevato; a later launch hands
// its files to it (Open) and ends. Without a session bus every launch runs
// alone.
//
// Thread contract: a SingleInstance is made, claimed and destroyed on the
// GUI thread, and its signals are emitted there through the event loop,
// after the caller has had its answer, so a long import never keeps a second
// launch waiting. handOff() may be called from any thread once the
// application object exists; it blocks until the running instance answers
// or the bus's call times out.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace bv::app {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kServiceName = "org.brevato.Brevato";
    static constexpr const char* kObjectPath = "/org/brevato/Brevato";
    static constexpr const char* kInterface = "org.freedesktop.Application";

    // On the session bus.
    explicit SingleInstance(QObject* parent = nullptr);
    // On a given connection (tests: a second connection plays a second launch).
    explicit SingleInstance(const QDBusConnection& bus, QObject* parent = nullptr);
    // Gives the name and the object up.
    ~SingleInstance() override;

    // Serves the object and takes the name, never waiting in a queue for it.
    // False when another instance holds it; true also when there is no
    // session bus, so that each launch then runs alone.
    bool claim();
    bool claimed() const { return claimed_; }

    // Asks the running instance to open the paths (made absolute against this
    // process's folder, sent as file URIs, in order); no paths: to come to
    // the front. True when it answered.
    static bool handOff(const QStringList& paths);

Q_SIGNALS:
    // Local files only, as absolute paths, in the order given; never empty.
    void openRequested(const QStringList& paths);
    void activateRequested();

private:
    friend class ApplicationAdaptor;
    void open(const QStringList& uris);

    QDBusConnection bus_;
    bool claimed_ = false;
    bool served_ = false;  // the object is registered
};

}  // namespace bv::app
