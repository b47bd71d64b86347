// The feedback window against a real HTTP server on loopback: the body as the
// server receives it, the empty-message alert, and failures (refused, no
// answer, an error status) that are shown while the window stays open and
// responsive with its text.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/feedback/HKFeedback.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/TestHttpServer.h"

namespace bv::app {
namespace {

using test::TestHttpServer;
using test::waitFor;

// Fixes the name, version and placeholder mail, since they appear in the expected body and must
// not change with the built-in values.
AppInfo testInfo() {
    AppInfo info = AppInfo::builtIn();
    info.name = "Brevato";
    info.version = "2.5";
    info.feedbackPlaceholderMail = "nobody@feedback.example";
    return info;
}

// Returns the window already shown. The long default timeout suits tests that expect an answer;
// the failure test passes a short one.
std::unique_ptr<HKFeedback> window(const QString& url, int timeoutMs = 20000) {
    HKFeedback::Config config;
    config.info = testInfo();
    config.url = url;
    config.timeoutMs = timeoutMs;
    auto w = std::make_unique<HKFeedback>(config);
    w->showForm();
    return w;
}

// Presses OK on the window's alert and answers its text.
QString dismissAlert(HKFeedback& w) {
    if (!waitFor([&] { return w.alert() && w.alert()->isVisible(); }, 20000)) return "(no alert)";
    QMessageBox* box = w.alert();
    EXPECT_EQ(box->text(), "Brevato");
    const QString text = box->informativeText();
    box->buttons().front()->click();
    // Callers look at the window's state next, so wait until the alert has been let go.
    waitFor([&] { return !w.alert(); }, 5000);
    return text;
}

const std::string B = "_insert_some_boundary_here_";
// Lines end in a bare \n, not \r\n, and the boundary gets two leading dashes. part("name", "n/a")
// gives the delimiter line, the Content-Disposition line, an empty line, then n/a and a newline.
std::string part(const std::string& key, const std::string& value) {
    return "--" + B + "\nContent-Disposition: form-data; name=\"" + key + "\"\n\n" + value + "\n";
}

TEST(Feedback, TheServerReceivesTheFormByteForByte) {
    TestHttpServer server;
    auto w = window(server.url("/feedback.php"));
    EXPECT_EQ(w->windowTitle(), "Brevato - Feedback");
    // Index 1 is the entry sent as "Feature request" in the expected body.
    w->typeMenu()->setCurrentIndex(1);
    w->messageView()->setPlainText("Resize\nworks");
    w->send();
    EXPECT_EQ(dismissAlert(*w), feedbacktext::kSent);
    EXPECT_FALSE(w->isVisible());

    ASSERT_EQ(server.requests.size(), 1u);
    const auto& request = server.requests[0];
    EXPECT_TRUE(request.head.startsWith("POST /feedback.php HTTP/1.1"));
    EXPECT_EQ(request.header("Content-Type").toStdString(), "multipart/form-data; boundary=" + B);
    const std::string expected = part("name", "n/a") + part("mail", "nobody@feedback.example") +
                                 part("mailCheck", "feedback.example") + part("type", "Feature request") +
                                 part("app", "Brevato (2.5)") + part("message", "Resize\nworks") + "--" + B + "--\n";
    EXPECT_EQ(request.body.toStdString(), expected);

    // Shown again, it has the last texts.
    w->showForm();
    EXPECT_EQ(w->messageView()->toPlainText(), "Resize\nworks");
}

TEST(Feedback, TypedFieldsAndTextOutsideAsciiGoAsUtf8) {
    TestHttpServer server;
    auto w = window(server.url());
    w->nameField()->setText(QString::fromUtf8("Zo\xC3\xAB"));
    // With no @ there is no domain to extract: the address still goes out as typed and mailCheck
    // is sent empty.
    w->emailField()->setText("zoe-without-at-sign");
    w->messageView()->setPlainText(QString::fromUtf8("Caf\xC3\xA9"));
    w->send();
    EXPECT_EQ(dismissAlert(*w), feedbacktext::kSent);
    ASSERT_EQ(server.requests.size(), 1u);
    const std::string body = server.requests[0].body.toStdString();
    EXPECT_NE(body.find(part("name", "Zo\xC3\xAB")), std::string::npos);
    // Searching for both parts joined together also checks that mailCheck directly follows mail.
    EXPECT_NE(body.find(part("mail", "zoe-without-at-sign") + part("mailCheck", "")), std::string::npos);
    EXPECT_NE(body.find(part("message", "Caf\xC3\xA9")), std::string::npos);
}

TEST(Feedback, AnEmptyMessageIsRefusedAndNothingSent) {
    TestHttpServer server;
    auto w = window(server.url());
    w->nameField()->setText("Ann");
    w->send();
    EXPECT_EQ(dismissAlert(*w), feedbacktext::kEmptyMessage);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->nameField()->text(), "Ann");
    // Lets a request sent by mistake reach the server, which shares this thread's event loop,
    // before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests.empty());
}

TEST(Feedback, AFailedSendIsShownAndTheWindowKeepsItsText) {
    // In the "refused" row the status plays no part, because that window posts to another URL than
    // the server's.
    struct Case {
        const char* what;
        bool silent;
        int status;
        bool refused;
        const char* reason;  // in the alert
    } cases[] = {
        {"refused", false, 200, true, "refused"},
        {"no answer", true, 200, false, "did not answer"},
        {"error status", false, 500, false, "500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHttpServer server;
        server.setSilent(c.silent);
        server.setAnswers({{c.status, "oops"}});
        // The 600 ms timeout is what ends the "no answer" case; the other two fail on their own.
        auto w = window(c.refused ? TestHttpServer::refusingUrl() : server.url(), 600);
        w->messageView()->setPlainText("Keep me");
        w->send();
        // Checked straight after send(), before events are processed, so the busy state must be
        // set within the call itself.
        EXPECT_TRUE(w->sending());
        EXPECT_FALSE(w->sendButton()->isEnabled());
        EXPECT_FALSE(w->busyBar()->isHidden());
        // The GUI thread goes on while the post runs.
        bool ticked = false;
        // The timer can fire only if the event loop keeps turning, so a post that blocked this
        // thread would hold it back.
        QTimer::singleShot(50, [&] { ticked = true; });
        EXPECT_TRUE(waitFor([&] { return ticked; }, 5000));

        const QString text = dismissAlert(*w);
        EXPECT_TRUE(text.startsWith("Your feedback could not be sent")) << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason, Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->messageView()->toPlainText(), "Keep me");
        // The button and the bar return to their idle state after a failure, so the kept text can
        // be sent again.
        EXPECT_TRUE(w->sendButton()->isEnabled());
        EXPECT_TRUE(w->busyBar()->isHidden());
    }
}

}  // namespace
}  // namespace bv::app
