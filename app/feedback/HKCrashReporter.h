// The crash reporter: at launch, the crash logs that the programs' crash
// handler left (core/report/CrashHandler.h) are offered in a window, with the
// sender's address and a comment, to the crash-report endpoint of the
// information file (HKSubmitURL), at most HKMaxReports in one go.
//
// Posting does not block: the buttons are off and a busy bar runs while the
// logs go one after the other. The window then closes, and the logs go with
// it (sent ones, declined ones, and those beyond the limit), except those
// whose post failed, which stay for the next launch to offer again. A close
// is refused while logs are being sent. Nothing the user typed is logged.
//
// Thread contract: the GUI thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/AppInfo.h"
#include "core/prefs/Preferences.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace bv::app {

class FormPoster;

namespace crashtext {
inline constexpr const char* kIgnoreKey = "HKCrashReporterIgnoreCrashes";
inline constexpr const char* kNoURL =
    "Warning: No HKSubmitURL - key available for HKCrashReporter. Please add this key at your info.plist file.";
}  // namespace crashtext

struct CrashReporterConfig {
    AppInfo info = AppInfo::builtIn();
    std::shared_ptr<Preferences> prefs;
    // Where the logs are; UserFolders::crashReports() when empty.
    std::string folder;
    int timeoutMs = 60000;
    // osVersion() when empty.
    std::string osVersion;
};

class HKCrashReporterWindow : public QWidget {
    Q_OBJECT
public:
    HKCrashReporterWindow(CrashReporterConfig config, std::vector<std::string> paths, QWidget* parent = nullptr);
    ~HKCrashReporterWindow() override;

    // A window of its own for these logs, to the front; not modal. It
    // deletes itself once closed.
    static HKCrashReporterWindow* runCrashReporterWithPaths(CrashReporterConfig config,
                                                            std::vector<std::string> paths);

    // The send button: the first reportsToSend() logs, one after the other,
    // then the alert, then close.
    void submitData();
    // The button that declines: nothing sent, close.
    void dontReport();
    bool sending() const { return sending_; }
    const std::vector<std::string>& paths() const { return paths_; }

    QLineEdit* mailField() const { return mailaddress_; }
    QPlainTextEdit* commentView() const { return commentField_; }
    QCheckBox* includeReportBox() const { return includeRapport_; }
    QCheckBox* dontShowBox() const { return dontShowThis_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* dontSendButton() const { return dontSend_; }
    QProgressBar* busyBar() const { return busy_; }
    QMessageBox* alert() const { return alert_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void submitNext(std::size_t index, std::size_t count);
    void allSent();
    // close: stores the check box, then closes (the logs go in closeEvent).
    void closeReporter();
    void updateIgnoreCrashes();
    // windowWillClose: every log that is still there and did not fail.
    void removeCrashLogs();
    void setSending(bool sending);

    CrashReporterConfig config_;
    std::vector<std::string> paths_;
    std::set<std::string> failed_;
    bool sending_ = false;
    bool anyFailed_ = false;
    QLineEdit* mailaddress_;
    QPlainTextEdit* commentField_;
    QCheckBox* includeRapport_;
    QCheckBox* dontShowThis_;
    QPushButton* send_;
    QPushButton* dontSend_;
    QProgressBar* busy_;
    FormPoster* poster_;
    QPointer<QMessageBox> alert_;
};

class HKCrashReporter {
public:
    // check: unless HKCrashReporterIgnoreCrashes is on, the logs of the
    // program found in the folder are offered; the window, or none.
    static HKCrashReporterWindow* check(const CrashReporterConfig& config);
};

}  // namespace bv::app
