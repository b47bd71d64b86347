/*
 * Each public call first checks interactive_: without a display, alerts are answered with the
 * default button and panels are cancelled through cancelUnshown, both logged on the calling
 * thread. Otherwise the Qt widgets are built, run and destroyed inside one function handed to
 * onGuiThread, which returns only when the user has answered. That wait is what lets these
 * functions pass the request and the result by reference. Panels share prepare for their common
 * look and PanelDialog for deciding when a folder counts as an answer.
 */
#include "droplet/QtDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <functional>
#include <string>

#include "core/droplet/RunReport.h"
#include "core/util/Log.h"

namespace bv::droplet {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Runs f on the GUI thread and returns when it has finished. The thread check is needed because a
// blocking queued call to one's own thread would deadlock. With no application object there is no
// event loop to post to, so f runs where it is.
void onGuiThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

// Must run on the GUI thread. The return codes are 1 for the default button, 0 for the alternate
// and -1 for the other.
AlertResult alertNow(const Alert& spec) {
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QStringLiteral("Brevato"));
    box.setText(q(spec.messageText));
    box.setInformativeText(q(spec.informativeText));
    QPushButton* def =
        box.addButton(q(spec.defaultButton.empty() ? "OK" : spec.defaultButton), QMessageBox::AcceptRole);
    // An empty text means no such button; the null pointer is tested again when the answer is
    // read.
    QPushButton* alt = spec.alternateButton.empty()
                           ? nullptr
                           : box.addButton(q(spec.alternateButton), QMessageBox::RejectRole);
    QPushButton* other =
        spec.otherButton.empty() ? nullptr : box.addButton(q(spec.otherButton), QMessageBox::ActionRole);
    box.setDefaultButton(def);
    // Escape or closing the window then counts as a click on the alternate button, so it yields 0.
    if (alt) box.setEscapeButton(alt);
    QCheckBox* suppress = nullptr;
    if (spec.showsSuppressionButton) {
        suppress = new QCheckBox(QStringLiteral("Do not show this message again"));
        // The box takes ownership of the check box, which therefore stays readable until this
        // function returns.
        box.setCheckBox(suppress);
    }
    box.exec();
    AlertResult result;
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == def)
        result.returnCode = 1;
    else if (alt && clicked == alt)
        result.returnCode = 0;
    else if (other && clicked == other)
        result.returnCode = -1;
    else
        result.returnCode = alt ? 0 : 1;  // closed without a button: the cancel answer
    result.suppressionChecked = suppress && suppress->isChecked();
    return result;
}

// Qt's own dialog enters a folder where the panels must take it: the open
// panel of a droplet started without files chooses files and folders alike,
// and the new-folder panel takes the name of a folder that exists already
// (which the export then uses as it is). Double-clicking a folder still
// enters it.
class PanelDialog final : public QFileDialog {
public:
    // Files and folders alike (open), or an existing folder's name (save).
    bool takesFolders = false;
    // The answer, filled on acceptance. It is kept apart from selectedFiles() because a folder
    // taken by name in a save panel comes from the typed text.
    QStringList chosen;

protected:
    // Tries the folder cases first and leaves everything else to Qt. In an open panel the
    // selection is taken only if every entry exists, so a mistyped name still gets Qt's own
    // handling.
    void accept() override {
        if (takesFolders && acceptMode() == QFileDialog::AcceptOpen) {
            const QStringList files = selectedFiles();
            bool allThere = !files.isEmpty();
            for (const QString& f : files) allThere = allThere && QFileInfo::exists(f);
            if (allThere) return done(files);
        }
        if (takesFolders && acceptMode() == QFileDialog::AcceptSave) {
            // The name field of Qt's own dialog, found by its object name; it exists because
            // prepare turns the native dialog off. If it is not found, the typed text counts as
            // empty and Qt's handling applies.
            const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const QString typed = edit ? edit->text() : QString();
            if (!typed.isEmpty() && typed != QStringLiteral("..")) {
                // A relative name is resolved against the folder on show: "out" typed in /home/a
                // becomes /home/a/out, and is taken only if that is a folder. An absolute path
                // stays as typed. ".." is left to Qt, so it still moves up.
                const QFileInfo named(QDir(directory()).absoluteFilePath(typed));
                if (named.isDir()) return done({named.absoluteFilePath()});
            }
        }
        QFileDialog::accept();
        // Qt's accept may return with the dialog still open, for instance after entering a folder,
        // so the selection is copied only once the result says Accepted.
        if (result() == QDialog::Accepted) chosen = selectedFiles();
    }

private:
    // Calls QDialog::accept directly, since QFileDialog::accept would enter the folder instead of
    // closing.
    void done(const QStringList& files) {
        chosen = files;
        QDialog::accept();
    }
};

// Must come before exec. Turning the native dialog off is what gives the dialog a grid layout for
// the message and lets PanelDialog::accept decide.
void prepare(QFileDialog& dialog, const PanelRequest& spec) {
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(spec.title.empty() ? QStringLiteral("Brevato") : q(spec.title));
    if (!spec.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, q(spec.prompt));
    if (!spec.message.empty()) {
        // The file dialog has no message area of its own.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* label = new QLabel(q(spec.message), &dialog);
            label->setWordWrap(true);
            // Goes in a new row below the existing ones, across all columns.
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    QStringList filters;
    // Types are bare extensions: "jpg" becomes "*.jpg". An empty list leaves Qt's default filter.
    for (const auto& t : spec.allowedFileTypes) filters << QStringLiteral("*.") + q(t);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
}

// An alert's texts on one line of stderr, with any other control character
// (a file name can hold them) escaped.
std::string flat(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    return RunReport::oneLine(out);
}

}  // namespace

// Call it once the QApplication exists, as the platform name is not known before. A fallback list
// such as "xcb;offscreen" is covered too, because the name is that of the plugin actually loaded.
bool QtDialogs::platformIsInteractive() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

AlertResult QtDialogs::runAlert(const Alert& alert) {
    AlertResult result;
    if (!interactive_) {
        // The default button, as a user pressing Return would answer.
        const std::string button = alert.defaultButton.empty() ? "OK" : alert.defaultButton;
        std::string line = "brevato-droplet: no display to ask: \"" + flat(alert.messageText) + "\"";
        if (!alert.informativeText.empty()) line += " (" + flat(alert.informativeText) + ")";
        logLine(line + " was answered with its default button \"" + flat(button) + "\"");
        result.returnCode = 1;
        return result;
    }
    onGuiThread([&] { result = alertNow(alert); });
    return result;
}

// The counter is atomic since panels may be asked for from several threads. The program's main
// reads it to turn an exit status of 0 into 1; alerts are not counted.
void QtDialogs::cancelUnshown(const PanelRequest& panel, const char* asking) {
    ++unanswered_;
    logLine(std::string("brevato-droplet: no display to ask: the panel asking for ") + asking +
            " was cancelled" + (panel.title.empty() ? std::string() : " (\"" + flat(panel.title) + "\")"));
}

std::optional<std::vector<std::string>> QtDialogs::runOpenPanel(const PanelRequest& panel) {
    if (!interactive_) {
        cancelUnshown(panel, panel.canChooseFiles ? "the files to export (give them as arguments)"
                                                  : "the folder to export into");
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> result;
    onGuiThread([&] {
        PanelDialog dialog;
        prepare(dialog, panel);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // Folders only: Directory mode accepts a folder by itself, so takesFolders stays off. In
        // the file modes it is needed, and multiple selection applies only there.
        if (!panel.canChooseFiles && panel.canChooseDirectories) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
        } else {
            dialog.setFileMode(panel.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                             : QFileDialog::ExistingFile);
            dialog.takesFolders = panel.canChooseDirectories;
        }
        // Leaves result empty, which tells the caller that the panel was cancelled.
        if (dialog.exec() != QDialog::Accepted) return;
        const QStringList chosen = dialog.chosen.isEmpty() ? dialog.selectedFiles() : dialog.chosen;
        std::vector<std::string> paths;
        for (const QString& f : chosen) paths.push_back(f.toStdString());
        result = std::move(paths);
    });
    return result;
}

std::optional<std::string> QtDialogs::runSavePanel(const PanelRequest& panel) {
    if (!interactive_) {
        cancelUnshown(panel, "a new folder to export into");
        return std::nullopt;
    }
    std::optional<std::string> result;
    onGuiThread([&] {
        PanelDialog dialog;
        prepare(dialog, panel);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile lets a name through that does not exist yet. Nothing is created here; only the
        // path is returned.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.takesFolders = panel.canChooseDirectories;
        dialog.selectFile(q(panel.nameFieldStringValue));
        if (dialog.exec() != QDialog::Accepted) return;
        const QStringList chosen = dialog.chosen.isEmpty() ? dialog.selectedFiles() : dialog.chosen;
        if (chosen.isEmpty()) return;
        result = chosen.front().toStdString();
    });
    return result;
}

}  // namespace bv::droplet
