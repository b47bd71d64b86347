/*
 * Finds leftover crash logs, shows a window offering them, posts them in sequence and deletes them
 * when the window closes. check() decides whether a window is needed; the send button then starts
 * a chain in which each post's callback calls submitNext() for the following log, until allSent()
 * shows the result and its dismissal closes the window. Paths put in failed_ along the way are
 * spared by removeCrashLogs(), which closeEvent() runs. sending_ guards the chain: while it is
 * set, neither a second send, a decline nor a close gets through.
 */
#include "app/feedback/HKCrashReporter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/feedback/FormPoster.h"
#include "app/feedback/ReportAlert.h"
#include "core/prefs/UserFolders.h"
#include "core/report/ReportForms.h"
#include "core/util/Log.h"

namespace bv::app {

HKCrashReporterWindow::HKCrashReporterWindow(CrashReporterConfig config, std::vector<std::string> paths,
                                             QWidget* parent)
    : QWidget(parent, Qt::Window), config_(std::move(config)), paths_(std::move(paths)) {
    if (config_.osVersion.empty()) config_.osVersion = osVersion();
    const QString appName = QString::fromStdString(config_.info.name);
    // windowDidLoad: the title ends in a space.
    setWindowTitle(QStringLiteral("%1 - %2 (%3) ")
                       .arg(QStringLiteral("CrashReport"), appName, QString::fromStdString(config_.info.version)));
    setObjectName(QStringLiteral("crashReporterWindow"));

    // Both %1 markers are filled by the single arg() call.
    auto* intro = new QLabel(tr("%1 quit unexpectedly. You can send the crash report to the makers of %1, "
                                "with your address and a comment, to help them find the fault.")
                                 .arg(appName),
                             this);
    intro->setWordWrap(true);
    // No address book to take the user's own address from: it starts empty.
    mailaddress_ = new QLineEdit(this);
    commentField_ = new QPlainTextEdit(this);
    includeRapport_ = new QCheckBox(tr("Include the crash report"), this);
    includeRapport_->setChecked(true);
    dontShowThis_ = new QCheckBox(tr("Don't show this again"), this);
    mailaddress_->setAccessibleName(tr("E-mail"));
    commentField_->setAccessibleName(tr("Comment"));

    auto* form = new QFormLayout;
    form->addRow(tr("E-mail:"), mailaddress_);
    form->addRow(tr("Comment:"), commentField_);

    busy_ = new QProgressBar(this);
    // An empty range makes the bar run without showing a percentage, as the length of a post is
    // unknown.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setAccessibleName(tr("Sending"));
    busy_->hide();

    auto* buttons = new QDialogButtonBox(this);
    send_ = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    dontSend_ = buttons->addButton(tr("Don't Send"), QDialogButtonBox::RejectRole);
    send_->setDefault(true);
    connect(send_, &QPushButton::clicked, this, &HKCrashReporterWindow::submitData);
    connect(dontSend_, &QPushButton::clicked, this, &HKCrashReporterWindow::dontReport);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(includeRapport_);
    layout->addWidget(dontShowThis_);
    layout->addWidget(busy_);
    layout->addWidget(buttons);
    resize(480, 360);

    // A child of the window, so destroying the window also aborts a running post and drops its
    // callback.
    poster_ = new FormPoster(config_.timeoutMs, this);
}

HKCrashReporterWindow::~HKCrashReporterWindow() = default;

HKCrashReporterWindow* HKCrashReporterWindow::runCrashReporterWithPaths(CrashReporterConfig config,
                                                                        std::vector<std::string> paths) {
    auto* window = new HKCrashReporterWindow(std::move(config), std::move(paths));
    // The window has no parent and frees itself after an accepted close, so a caller that keeps
    // the returned pointer must expect it to dangle from then on.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Only the two buttons are switched off; the text fields and check boxes stay editable during
// sending.
void HKCrashReporterWindow::setSending(bool sending) {
    sending_ = sending;
    send_->setEnabled(!sending);
    dontSend_->setEnabled(!sending);
    busy_->setVisible(sending);
}

void HKCrashReporterWindow::submitData() {
    if (sending_) return;
    // The results of an earlier round are cleared, so failed_ describes this round alone when the
    // logs are removed.
    anyFailed_ = false;
    failed_.clear();
    setSending(true);
    // The count must not exceed paths_.size(), because submitNext() indexes paths_ without a check
    // of its own. Logs past the count are not posted and do not enter failed_.
    submitNext(0, reportsToSend(config_.info.maxReports, paths_.size()));
}

// Handles one log and passes on to the next, either directly or from the post's callback, so no
// two posts overlap. With a count of 3 it runs for index 0, 1 and 2, and the call with index 3
// ends the round. A count of 0 goes straight to the closing alert.
void HKCrashReporterWindow::submitNext(std::size_t index, std::size_t count) {
    if (index >= count) {
        allSent();
        return;
    }
    const std::string& path = paths_[index];
    // Without an endpoint each log in the round counts as failed, so it is kept on disk, and the
    // warning is logged once per log.
    if (!config_.info.crashReportURL) {
        logLine(crashtext::kNoURL);
        anyFailed_ = true;
        failed_.insert(path);
        submitNext(index + 1, count);
        return;
    }
    // Built afresh for each log from the widgets, so text edited during the round goes out with
    // the logs that follow.
    CrashReportInput input;
    input.appName = config_.info.name;
    input.appVersion = config_.info.version;
    input.osVersion = config_.osVersion;
    input.mail = mailaddress_->text().toStdString();
    input.comments = commentField_->toPlainText().toStdString();
    input.includeReport = includeRapport_->isChecked();
    input.now = std::time(nullptr);
    const FormBody body = generateFormData(crashReportFields(input, path));

    QPointer<HKCrashReporterWindow> self(this);
    // The callback holds its own copy of path, since it runs long after this call has returned. By
    // then the poster is free again, which lets submitNext() post from inside it.
    poster_->post(QString::fromStdString(*config_.info.crashReportURL), body,
                  [self, index, count, path](const PostOutcome& outcome) {
                      if (!self) return;
                      // The answer decides, whatever the status line said.
                      const std::string answer(outcome.body.constData(), static_cast<std::size_t>(outcome.body.size()));
                      if (!answerIsOk(answer)) {
                          // The round goes on after a failure: one failed log changes the final
                          // text but does not hold back the others.
                          self->anyFailed_ = true;
                          self->failed_.insert(path);
                      }
                      self->submitNext(index + 1, count);
                  });
}

void HKCrashReporterWindow::allSent() {
    // Must come before the alert, whose dismissal closes the window: closeEvent() refuses while
    // sending_ is set.
    setSending(false);
    const QString appName = QString::fromStdString(config_.info.name);
    const QString text = anyFailed_ ? tr("%1 was unable to send the crahslog.").arg(appName)
                                    : tr("Thanks for helping us improve %1").arg(appName);
    QPointer<HKCrashReporterWindow> self(this);
    alert_ = showReportAlert(this, appName, text, [self] {
        if (self) self->closeReporter();
    });
}

void HKCrashReporterWindow::dontReport() {
    if (sending_) return;
    closeReporter();
}

void HKCrashReporterWindow::closeReporter() {
    // The check box is saved only on this path, after a send or a decline. Closing the window by
    // its frame goes to closeEvent() directly: the logs are removed but the preference is left as
    // it was.
    updateIgnoreCrashes();
    close();
}

void HKCrashReporterWindow::updateIgnoreCrashes() {
    // Writes the unticked state too, so the stored value follows the box in both directions.
    if (config_.prefs) config_.prefs->saveBool(dontShowThis_->isChecked(), crashtext::kIgnoreKey);
}

void HKCrashReporterWindow::removeCrashLogs() {
    // Example: of 5 logs with a limit of 3, the second fails. Logs 1, 3, 4 and 5 are deleted and
    // log 2 stays. After a decline failed_ is empty, so all 5 go.
    for (const std::string& path : paths_) {
        if (failed_.count(path)) continue;  // offered again at the next launch
        std::error_code ec;
        std::filesystem::remove(path, ec);  // a log gone meanwhile, or one that stays: no matter
    }
}

void HKCrashReporterWindow::closeEvent(QCloseEvent* event) {
    if (sending_) {
        event->ignore();
        return;
    }
    removeCrashLogs();
    event->accept();
}

HKCrashReporterWindow* HKCrashReporter::check(const CrashReporterConfig& config) {
    // Tested before the folder is read, so ignored logs stay where they are. Without preferences
    // the logs are offered.
    if (config.prefs && config.prefs->boolForKey(crashtext::kIgnoreKey)) return nullptr;
    const std::string folder = config.folder.empty() ? UserFolders::crashReports() : config.folder;
    std::vector<std::string> logs = getReports(folder, config.info.name);
    if (logs.empty()) return nullptr;
    return HKCrashReporterWindow::runCrashReporterWithPaths(config, std::move(logs));
}

}  // namespace bv::app
