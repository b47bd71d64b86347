// The crash reporter against a real HTTP server on loopback: which logs are
// offered, how many are sent, which answers count as received, and which
// logs are gone when the window has closed (sent and declined ones) or stay
// for the next launch (those whose post failed).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <map>

#include "app/feedback/HKCrashReporter.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/TestHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnv.h"

namespace bv::app {
namespace {

namespace fs = std::filesystem;
using test::TestHttpServer;
using test::waitFor;

// A fresh folder of log files whose day and number rise together: the first is dated 2026-01-01
// and ends in _100.crash with the text "log 1", the second is dated 2026-01-02 and ends in
// _101.crash with "log 2". The day has a fixed leading zero, so a count up to 9 keeps the dates
// well formed.
struct Logs {
    fs::path folder = bv::test::tempDir("CrashReporter");
    std::vector<fs::path> paths;
    explicit Logs(int count, const std::string& prefix = "Brevato") {
        for (int i = 0; i < count; ++i) {
            paths.push_back(folder / (prefix + "_2026-01-0" + std::to_string(i + 1) + "-120000_" +
                                      std::to_string(100 + i) + ".crash"));
            bv::test::writeAll(paths.back(), "log " + std::to_string(i + 1) + "\n");
        }
    }
    // One flag for each path in creation order, so {false, false, true, false} means that only the
    // third log is left.
    std::vector<bool> present() const {
        std::vector<bool> out;
        for (const auto& p : paths) out.push_back(fs::exists(p));
        return out;
    }
};

// Settings that depend on neither the machine nor the build: fixed name, version and system, and
// the given folder. A maxReports of 0 sets no limit, so every log found is sent.
CrashReporterConfig config(const Logs& logs, const std::optional<QString>& url, std::int64_t maxReports = 0,
                           int timeoutMs = 20000) {
    CrashReporterConfig c;
    c.info = AppInfo::builtIn();
    c.info.name = "Brevato";
    c.info.version = "2.5";
    c.info.maxReports = maxReports;
    // The built-in settings carry an address of their own, so a test without one has to clear it,
    // not just leave it alone.
    if (url)
        c.info.crashReportURL = url->toStdString();
    else
        c.info.crashReportURL.reset();
    // Each call makes new preferences, so a check switched off in one test is not off in the next.
    c.prefs = Preferences::inMemory();
    c.folder = logs.folder.string();
    c.timeoutMs = timeoutMs;
    c.osVersion = "12";
    return c;
}

// Presses OK on the reporter's alert and answers its text.
QString dismissAlert(QPointer<HKCrashReporterWindow> w) {
    // The pointer is tested first because it turns null when the window goes. A missing alert
    // comes back as a text that matches no expected message, so the caller's comparison fails and
    // shows it.
    if (!waitFor([&] { return w && w->alert() && w->alert()->isVisible(); }, 20000)) return "(no alert)";
    QMessageBox* box = w->alert();
    EXPECT_EQ(box->text(), "Brevato");
    // Copied before the click, since answering the alert lets the window close.
    const QString text = box->informativeText();
    box->buttons().front()->click();
    return text;
}

// The fields of one posted body, by name (the fixed boundary).
std::map<std::string, std::string> fieldsOf(const QByteArray& body) {
    std::map<std::string, std::string> out;
    const std::string b = body.toStdString();
    const std::string head = "--_insert_some_boundary_here_\nContent-Disposition: form-data; name=\"";
    std::size_t at = 0;
    while ((at = b.find(head, at)) != std::string::npos) {
        const std::size_t nameEnd = b.find("\"\n\n", at + head.size());
        // A value ends only at a line break followed by the boundary, so a comment of two lines
        // stays whole. The closing boundary begins the same way and ends the last field.
        const std::size_t valueEnd = b.find("\n--_insert_some_boundary_here_", nameEnd);
        // The value starts three characters past the name's closing quote, after that quote and
        // two line breaks.
        out[b.substr(at + head.size(), nameEnd - at - head.size())] = b.substr(nameEnd + 3, valueEnd - nameEnd - 3);
        // Steps over the line break only, because the boundary that ended this field also opens
        // the next.
        at = valueEnd + 1;
    }
    return out;
}

const QString kThanks = "Thanks for helping us improve Brevato";
const QString kUnable = "Brevato was unable to send the crahslog.";

TEST(CrashReporter, TheFirstTwoOfFiveAreSentAndAllFiveGo) {
    TestHttpServer server;
    Logs logs(5);
    QPointer<HKCrashReporterWindow> w = HKCrashReporter::check(config(logs, server.url(), 2));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "CrashReport - Brevato (2.5) ");
    EXPECT_TRUE(w->mailField()->text().isEmpty());
    w->mailField()->setText("ann@example.org");
    w->commentView()->setPlainText("It crashed\nwhile exporting");
    w->submitData();
    // Checked before any events run, so submitData itself must lock the buttons and show the bar.
    EXPECT_FALSE(w->sendButton()->isEnabled());
    EXPECT_FALSE(w->dontSendButton()->isEnabled());
    EXPECT_FALSE(w->busyBar()->isHidden());
    EXPECT_EQ(dismissAlert(w), kThanks);
    EXPECT_TRUE(waitFor([&] { return !w; }));

    ASSERT_EQ(server.requests.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        auto f = fieldsOf(server.requests[i].body);
        EXPECT_EQ(server.requests[i].header("Content-Type").toStdString(),
                  "multipart/form-data; boundary=_insert_some_boundary_here_");
        EXPECT_EQ(f["type"], "HKCrashReporter");
        EXPECT_EQ(f["application"], "Brevato");
        EXPECT_EQ(f["appVersion"], "2.5");
        EXPECT_EQ(f["osVersion"], "12");
        EXPECT_EQ(f["mailaddress"], "ann@example.org");
        EXPECT_EQ(f["comments"], "It crashed\nwhile exporting");
        // The first post carries "log 1" and the second "log 2": the limit takes the earliest
        // names, in order.
        EXPECT_EQ(f["rapport"], "log " + std::to_string(i + 1) + "\n");
        // Seven names are read above and two more are posted. Reading a missing name would add it
        // to the map with an empty value, so such a gap shows in the comparisons above, not in
        // this count.
        EXPECT_EQ(f.size(), 9u);
    }
    // The three logs over the limit are deleted too, although they were never posted.
    EXPECT_EQ(logs.present(), std::vector<bool>(5, false));
}

TEST(CrashReporter, OkWithSpacesOrTabsIsReceivedOkWithALineBreakIsKept) {
    TestHttpServer server;
    // One answer for each log, in posting order. Spaces and tabs around "ok" are ignored, but a
    // line break is not.
    server.setAnswers({{200, "ok"}, {200, " ok\t"}, {200, "ok\n"}, {500, "ok"}});
    Logs logs(4);
    QPointer<HKCrashReporterWindow> w = HKCrashReporter::check(config(logs, server.url()));
    ASSERT_TRUE(w);
    w->submitData();
    // A single log not received out of four is enough for this message.
    EXPECT_EQ(dismissAlert(w), kUnable);
    EXPECT_TRUE(waitFor([&] { return !w; }));
    // The third answer does not stop the run; the fourth log is still posted.
    EXPECT_EQ(server.requests.size(), 4u);
    // The answer decides: "ok" from a server in error still counts.
    EXPECT_EQ(logs.present(), (std::vector<bool>{false, false, true, false}));
    // The kept one is offered again at the next launch.
    QPointer<HKCrashReporterWindow> again = HKCrashReporter::check(config(logs, server.url()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->paths(), std::vector<std::string>{logs.paths[2].string()});
    again->close();
}

TEST(CrashReporter, FailedPostsKeepTheirLogsAndTheWindowStaysResponsive) {
    struct Case {
        const char* what;
        bool silent, refused, noURL;
    } cases[] = {{"refused", false, true, false}, {"no answer", true, false, false}, {"no HKSubmitURL", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHttpServer server;
        server.setSilent(c.silent);
        Logs logs(2);
        // Set up before the check, so it catches what the reporter logs from its start to its end.
        bv::test::LogCapture log;
        std::optional<QString> url;
        if (!c.noURL) url = c.refused ? TestHttpServer::refusingUrl() : server.url();
        // A limit of 500 ms makes the silent server count as failed well within the 20 seconds
        // that dismissAlert waits.
        QPointer<HKCrashReporterWindow> w = HKCrashReporter::check(config(logs, url, 0, 500));
        ASSERT_TRUE(w);
        w->mailField()->setText("secret@example.org");
        w->submitData();
        // Without an address there is nothing to wait for, so the sending state is tested only in
        // the other two cases.
        if (!c.noURL) {
            EXPECT_TRUE(w->sending());
            // No way out while the logs are on their way; the GUI thread goes on.
            w->close();
            EXPECT_TRUE(w->isVisible());
            bool ticked = false;
            // The timer can fire only if the event loop keeps turning, so the tick shows that the
            // post does not block the GUI thread.
            QTimer::singleShot(50, [&] { ticked = true; });
            EXPECT_TRUE(waitFor([&] { return ticked; }, 5000));
        }
        EXPECT_EQ(dismissAlert(w), kUnable);
        EXPECT_TRUE(waitFor([&] { return !w; }));
        EXPECT_EQ(logs.present(), (std::vector<bool>{true, true}));
        // The user's address must not reach the log, even when sending fails.
        EXPECT_EQ(log.all().find("secret@example.org"), std::string::npos);
        if (c.noURL) {
            EXPECT_NE(log.all().find(crashtext::kNoURL), std::string::npos);
        }
    }
}

TEST(CrashReporter, DecliningSendsNothingDeletesTheLogsAndCanStopTheCheck) {
    TestHttpServer server;
    Logs logs(2);
    Logs droplet(1, "Brevato Droplet");
    // Moves the other program's log in among the first two, so one folder holds both name
    // prefixes.
    for (const auto& p : droplet.paths) fs::rename(p, logs.folder / p.filename());
    auto c = config(logs, server.url());
    QPointer<HKCrashReporterWindow> w = HKCrashReporter::check(c);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->paths().size(), 3u);  // the droplet's log is offered too
    w->dontShowBox()->setChecked(true);
    w->dontReport();
    EXPECT_TRUE(waitFor([&] { return !w; }));
    EXPECT_TRUE(server.requests.empty());
    // The folder itself is checked because the moved log no longer lies at the path its own Logs
    // recorded.
    EXPECT_TRUE(fs::is_empty(logs.folder));
    EXPECT_TRUE(c.prefs->boolForKey(crashtext::kIgnoreKey));

    // From now on the check looks no more.
    Logs later(1);
    // A new folder with a log in it, so that the null result comes from the stored flag and not
    // from a lack of logs.
    c.folder = later.folder.string();
    EXPECT_EQ(HKCrashReporter::check(c), nullptr);
    c.prefs->saveBool(false, crashtext::kIgnoreKey);
    QPointer<HKCrashReporterWindow> shown = HKCrashReporter::check(c);
    ASSERT_TRUE(shown);
    // Its own close control deletes the logs but stores no check box.
    shown->dontShowBox()->setChecked(true);
    shown->close();
    EXPECT_TRUE(waitFor([&] { return !shown; }));
    EXPECT_FALSE(c.prefs->boolForKey(crashtext::kIgnoreKey));
    EXPECT_EQ(later.present(), std::vector<bool>{false});

    // Nothing found, nothing shown.
    EXPECT_EQ(HKCrashReporter::check(c), nullptr);
}

TEST(CrashReporter, WithoutTheReportTheLogIsNotSent) {
    TestHttpServer server;
    Logs logs(1);
    QPointer<HKCrashReporterWindow> w = HKCrashReporter::check(config(logs, server.url()));
    ASSERT_TRUE(w);
    w->includeReportBox()->setChecked(false);
    w->submitData();
    EXPECT_EQ(dismissAlert(w), kThanks);
    ASSERT_EQ(server.requests.size(), 1u);
    // The field is still posted, with a fixed text in place of the log, and the answer counts as
    // received as usual.
    EXPECT_EQ(fieldsOf(server.requests[0].body)["rapport"], "not included");
}

}  // namespace
}  // namespace bv::app
