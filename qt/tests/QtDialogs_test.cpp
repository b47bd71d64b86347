// The Qt layer: an alert asked from a worker thread is shown on the
// GUI thread, the worker waits for the answer, posted tasks run on the GUI
// thread, and the panels take folders where the droplet needs them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/Log.h"

#include "qt/QtDialogs.h"
#include "qt/QtMainLoop.h"

namespace {

// Answers the next message box by clicking the button with this text.
void answerNextBox(const QString& button, bool tick, QString* seenText, QString* seenInformative) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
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

bv::Alert removalWarning() {
    bv::Alert spec;
    spec.messageText = "Remove original images?";
    spec.informativeText = "You will remove the original images.";
    spec.defaultButton = "Remove";
    spec.alternateButton = "Cancel";
    spec.showsSuppressionButton = true;
    spec.sheet = false;
    return spec;
}

TEST(QtDialogs, AlertFromWorkerThreadRunsOnGuiThreadAndWaitsForTheAnswer) {
    bv::qt::QtDialogs dialogs;
    QString text, informative;
    answerNextBox("Cancel", true, &text, &informative);

    std::atomic<bool> done{false};
    bv::AlertResult result;
    std::thread worker([&] {
        result = dialogs.runAlert(removalWarning());
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();

    EXPECT_EQ(text, "Remove original images?");
    EXPECT_EQ(informative, "You will remove the original images.");
    EXPECT_EQ(result.returnCode, 0);
    EXPECT_TRUE(result.suppressionChecked);
}

TEST(QtDialogs, AlertOnGuiThreadGivesTheDefaultButtonsCode) {
    bv::qt::QtDialogs dialogs;
    QString text, informative;
    answerNextBox("Remove", false, &text, &informative);
    bv::AlertResult result = dialogs.runAlert(removalWarning());
    EXPECT_EQ(result.returnCode, 1);
    EXPECT_FALSE(result.suppressionChecked);
}

// Does what a user does in the next file dialog, then presses its button.
void answerNextPanel(std::function<void(QFileDialog&)> act) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        act(*dialog);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        // Whatever the dialog did instead of closing, the test must not hang.
        if (dialog->isVisible()) dialog->reject();
    });
    timer->start(20);
}

// Qt's dialog enters a folder where a file is expected: the droplet's open
// panel must take folders as well as files, and the new-folder panel the name
// of a folder that exists already.
TEST(QtDialogs, PanelsTakeTheFoldersTheDropletAsksFor) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath("Holiday"));
    const QString holiday = QDir(root.path()).absoluteFilePath("Holiday");
    bv::qt::QtDialogs dialogs;

    bv::PanelRequest open;  // the panel of a droplet started without files
    open.canChooseFiles = true;
    open.canChooseDirectories = true;
    open.allowsMultipleSelection = true;
    open.sheet = false;
    answerNextPanel([&](QFileDialog& d) {
        d.setDirectory(root.path());
        d.selectFile(holiday);
    });
    auto opened = dialogs.runOpenPanel(open);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, std::vector<std::string>{holiday.toStdString()});

    bv::PanelRequest newFolder;  // location option 2
    newFolder.title = "Export all Images";
    newFolder.prompt = "Export";
    newFolder.sheet = false;
    answerNextPanel([&](QFileDialog& d) {
        d.setDirectory(root.path());
        d.findChild<QLineEdit*>("fileNameEdit")->setText("Holiday");
    });
    auto named = dialogs.runSavePanel(newFolder);
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, holiday.toStdString());

    // A new name is taken as it is.
    answerNextPanel([&](QFileDialog& d) {
        d.setDirectory(root.path());
        d.findChild<QLineEdit*>("fileNameEdit")->setText("Fresh");
    });
    auto fresh = dialogs.runSavePanel(newFolder);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, QDir(root.path()).absoluteFilePath("Fresh").toStdString());
}

// Without a display nobody can answer: a write that failed on the export
// worker used to wait forever for its alert. Now every alert takes its
// default button and every panel is cancelled, without showing anything and
// without the GUI thread, and stderr says so.
TEST(QtDialogs, WithNobodyToAskAlertsTakeTheirDefaultAndPanelsAreCancelled) {
    std::mutex mutex;
    std::vector<std::string> lines;
    bv::setLogSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    // These tests run offscreen, as the droplet does without a display.
    ASSERT_FALSE(bv::qt::QtDialogs::platformIsInteractive());
    bv::qt::QtDialogs dialogs(/*interactive=*/false);

    bv::Alert failed;
    failed.messageText = "The image \"a.png\" could not be written.";
    failed.informativeText = "No space left on device.";
    failed.defaultButton = "OK, abort export";
    failed.alternateButton = "Ignore";
    failed.sheet = false;
    // The GUI thread runs no events meanwhile: the answer must not need it.
    auto answer = std::async(std::launch::async, [&] { return dialogs.runAlert(failed); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the alert waited";
    EXPECT_EQ(answer.get().returnCode, 1);
    EXPECT_EQ(dialogs.runAlert(removalWarning()).returnCode, 1) << "Remove is the warning's default";
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0) << "nothing was shown";

    bv::PanelRequest files;
    files.canChooseFiles = true;
    files.canChooseDirectories = true;
    bv::PanelRequest folder;
    folder.title = "Export all Images";
    EXPECT_FALSE(dialogs.runOpenPanel(files));
    EXPECT_FALSE(dialogs.runSavePanel(folder));
    EXPECT_EQ(dialogs.unansweredPanels(), 2);
    bv::setLogSink(nullptr);

    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(
        lines[0],
        "brevato-droplet: no display to ask: \"The image \"a.png\" could not be written.\" (No space left "
        "on device.) was answered with its default button \"OK, abort export\"");
    EXPECT_NE(lines[1].find("\"Remove\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("the files to export"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("was cancelled (\"Export all Images\")"), std::string::npos) << lines[3];
}

TEST(QtMainLoop, TaskPostedFromAnotherThreadRunsOnTheGuiThread) {
    bv::qt::QtMainLoop loop;
    std::atomic<bool> ran{false};
    std::atomic<bool> onGui{false};
    std::thread poster([&] {
        loop.post(std::chrono::milliseconds(10), [&] {
            onGui = QThread::currentThread() == qApp->thread();
            ran = true;
        });
    });
    poster.join();
    for (int i = 0; i < 400 && !ran; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onGui);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
