// The droplet's Qt layer: an alert asked from a worker thread is shown on the
// GUI thread, the worker waits for the answer, and posted tasks run on the GUI
// thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "droplet/QtDialogs.h"
#include "droplet/QtMainLoop.h"

namespace {

// Answers the next message box by clicking the button with this text.
void answerNextBox(const QString& button, bool tick, QString* seenText, QString* seenInformative) {
    // A timer is needed because the box's exec() blocks its caller: the timer fires inside that
    // nested event loop. Call this before the alert is asked for, and keep both strings alive
    // until the box is answered.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // Stopped before the click, so one call answers one box. The button text must match
        // exactly: without a match nothing is clicked and the box stays open.
        timer->stop();
        timer->deleteLater();
        *seenText = box->text();
        *seenInformative = box->informativeText();
        if (tick && box->checkBox()) box->checkBox()->setChecked(true);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) b->click();
    });
    timer->start(20);
}

bv::AlertSpec removalWarning() {
    bv::AlertSpec spec;
    spec.messageText = "Remove original images?";
    spec.informativeText = "You will remove the original images.";
    spec.defaultButton = "Remove";
    spec.alternateButton = "Cancel";
    spec.showsSuppressionButton = true;
    spec.sheet = false;
    return spec;
}

TEST(QtDialogs, AlertFromWorkerThreadRunsOnGuiThreadAndWaitsForTheAnswer) {
    // Interactive by default, so a real box is built even on the offscreen platform.
    bv::droplet::QtDialogs dialogs;
    QString text, informative;
    answerNextBox("Cancel", true, &text, &informative);

    std::atomic<bool> done{false};
    bv::AlertResult result;
    std::thread worker([&] {
        result = dialogs.runAlert(removalWarning());
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Joined only after the loop above: the worker is blocked until this thread handles events, so
    // joining first would deadlock. After the join, result can be read without a lock.
    worker.join();

    EXPECT_EQ(text, "Remove original images?");
    EXPECT_EQ(informative, "You will remove the original images.");
    EXPECT_EQ(result.returnCode, 0);
    EXPECT_TRUE(result.suppressionChecked);
}

TEST(QtDialogs, AlertOnGuiThreadGivesTheDefaultButtonsCode) {
    bv::droplet::QtDialogs dialogs;
    QString text, informative;
    answerNextBox("Remove", false, &text, &informative);
    // Already on the GUI thread, so the box runs directly and its own event loop drives the timer.
    bv::AlertResult result = dialogs.runAlert(removalWarning());
    EXPECT_EQ(result.returnCode, 1);
    EXPECT_FALSE(result.suppressionChecked);
}

TEST(QtMainLoop, TaskPostedFromAnotherThreadRunsOnTheGuiThread) {
    bv::droplet::QtMainLoop loop;
    std::atomic<bool> ran{false};
    std::atomic<bool> onGui{false};
    std::thread poster([&] {
        loop.post(std::chrono::milliseconds(10), [&] {
            // Set before ran, so that onGui is final once the waiting loop sees ran.
            onGui = QThread::currentThread() == qApp->thread();
            ran = true;
        });
    });
    // Joining before any event is handled works only because post does not wait for its task.
    poster.join();
    // Gives the 10 ms task at least 400 x 5 ms = 2 s before the test fails instead of hanging.
    for (int i = 0; i < 400 && !ran; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onGui);
}

}  // namespace

int main(int argc, char** argv) {
    // Makes this the GUI thread that the tests compare against; it must exist before any dialog or
    // timer.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
