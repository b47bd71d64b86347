/*
 * Turns alert and panel requests into Qt message boxes and file dialogs and hands back the user's
 * answer. The run forms build the dialog on the stack, hop to the GUI thread if needed and block
 * until it closes. The show forms allocate it under the sheet window, open it and report through a
 * callback; they make no thread hop, and they fall back to HKDialogs when there is no window or
 * nobody to answer. Both share the same preparation and result helpers, so a change there affects
 * both. In a run form without a display, a log line and a fixed answer replace the dialog.
 */
#include "qt/QtDialogs.h"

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
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <functional>
#include <string>

#include "core/droplet/RunReport.h"
#include "core/util/Log.h"

namespace bv::qt {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void onGuiThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    // Already on the GUI thread, a blocking queued call would deadlock waiting for itself, so f
    // runs directly. From elsewhere the caller waits until f has finished, which is what lets
    // callers capture their locals by reference.
    if (!app || QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

// The alert's box with its buttons; `answer` reads the button it was closed with.
struct AlertBox {
    // These are plain pointers to widgets the box owns, valid only while it lives. def is always
    // set by makeAlert; alt, other and suppress are null when the alert does not ask for them.
    QMessageBox* box;
    QPushButton* def;
    QPushButton* alt;
    QPushButton* other;
    QCheckBox* suppress;

    AlertResult answer() const {
        AlertResult result;
        QAbstractButton* clicked = box->clickedButton();
        // The null checks on alt and other matter because clickedButton() can be null too: without
        // them, a box closed with no button and no alternate would match alt and give 0 instead of
        // 1.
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
};

AlertBox makeAlert(QMessageBox* box, const Alert& spec) {
    box->setWindowTitle(QStringLiteral("Brevato"));
    box->setText(q(spec.messageText));
    box->setInformativeText(q(spec.informativeText));
    AlertBox a{box, nullptr, nullptr, nullptr, nullptr};
    a.def =
        box->addButton(q(spec.defaultButton.empty() ? "OK" : spec.defaultButton), QMessageBox::AcceptRole);
    a.alt = spec.alternateButton.empty() ? nullptr
                                         : box->addButton(q(spec.alternateButton), QMessageBox::RejectRole);
    a.other =
        spec.otherButton.empty() ? nullptr : box->addButton(q(spec.otherButton), QMessageBox::ActionRole);
    // Return presses the default button. Escape or closing the window counts as clicking the
    // alternate one, so answer() gives 0 for it.
    box->setDefaultButton(a.def);
    if (a.alt) box->setEscapeButton(a.alt);
    if (spec.showsSuppressionButton) {
        // Created without a parent because setCheckBox() takes ownership.
        a.suppress = new QCheckBox(QStringLiteral("Do not show this message again"));
        box->setCheckBox(a.suppress);
    }
    return a;
}

AlertResult alertNow(const Alert& spec) {
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    // The answer has to be read before the box leaves scope, since AlertBox points into it.
    const AlertBox a = makeAlert(&box, spec);
    box.exec();
    return a.answer();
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
    // Set when the dialog is accepted; while it is empty, chosenPaths() asks Qt for the selection
    // instead.
    QStringList chosen;

protected:
    void accept() override {
        if (takesFolders && acceptMode() == QFileDialog::AcceptOpen) {
            const QStringList files = selectedFiles();
            // An empty selection must not count as all there. With a.jpg and the folder trip both
            // selected and present, both are returned as they are; if one name does not exist,
            // Qt's own accept() deals with it.
            bool allThere = !files.isEmpty();
            for (const QString& f : files) allThere = allThere && QFileInfo::exists(f);
            if (allThere) return done(files);
        }
        if (takesFolders && acceptMode() == QFileDialog::AcceptSave) {
            // fileNameEdit is the object name inside Qt's own dialog, so this depends on prepare()
            // turning the native one off. If the field is not found, typed stays empty and Qt's
            // handling applies.
            const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            const QString typed = edit ? edit->text() : QString();
            // ".." is left to Qt, which moves up a folder. Typing Export in /pics, where that
            // folder exists, returns /pics/Export; a new name is no folder yet and goes on to
            // QFileDialog::accept().
            if (!typed.isEmpty() && typed != QStringLiteral("..")) {
                const QFileInfo named(QDir(directory()).absoluteFilePath(typed));
                if (named.isDir()) return done({named.absoluteFilePath()});
            }
        }
        QFileDialog::accept();
        // Qt's accept() may enter a folder or refuse the name and leave the dialog open, so the
        // selection is kept only if the dialog really closed as accepted.
        if (result() == QDialog::Accepted) chosen = selectedFiles();
    }

private:
    void done(const QStringList& files) {
        // Stored first, because QDialog::accept() emits finished and the show forms read the
        // choice in that handler. Calling QDialog's version skips QFileDialog's, which would enter
        // the folder.
        chosen = files;
        QDialog::accept();
    }
};

void prepare(QFileDialog& dialog, const PanelRequest& spec) {
    dialog.setWindowModality(Qt::ApplicationModal);
    // Must come before the layout is used below: the message label and PanelDialog's folder
    // handling need Qt's own widgets.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(spec.title.empty() ? QStringLiteral("Brevato") : q(spec.title));
    if (!spec.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, q(spec.prompt));
    if (!spec.message.empty()) {
        // The file dialog has no message area of its own.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* label = new QLabel(q(spec.message), &dialog);
            label->setWordWrap(true);
            // rowCount() is one past the last row, so the label gets a new row at the bottom,
            // across the full width.
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    QStringList filters;
    // Each type becomes its own filter: jpg and png give "*.jpg" and "*.png" as separate choices.
    // With no types, Qt's default filter stays.
    for (const auto& t : spec.allowedFileTypes) filters << QStringLiteral("*.") + q(t);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
}

void prepareOpen(PanelDialog& dialog, const PanelRequest& panel) {
    prepare(dialog, panel);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // For folders only, Qt's Directory mode already accepts a folder, so takesFolders stays false.
    // When files are allowed too, Qt's file modes would enter a folder, and takesFolders makes
    // accept() return it.
    if (!panel.canChooseFiles && panel.canChooseDirectories) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(panel.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                         : QFileDialog::ExistingFile);
        dialog.takesFolders = panel.canChooseDirectories;
    }
}

void prepareSave(PanelDialog& dialog, const PanelRequest& panel) {
    prepare(dialog, panel);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile allows a name that does not exist yet, as a new folder's name normally does not.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.takesFolders = panel.canChooseDirectories;
    dialog.selectFile(q(panel.nameFieldStringValue));
}

std::vector<std::string> chosenPaths(const PanelDialog& dialog) {
    // The fallback is needed in the show forms: when Qt's own accept() closes the dialog, finished
    // fires before accept() has filled chosen.
    const QStringList chosen = dialog.chosen.isEmpty() ? dialog.selectedFiles() : dialog.chosen;
    std::vector<std::string> paths;
    for (const QString& f : chosen) paths.push_back(f.toStdString());
    return paths;
}

// An alert's texts on one line of stderr, with any other control character
// (a file name can hold them) escaped.
std::string flat(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    // Line breaks and tabs are already spaces here, so "a", a newline and "b" read as "a b" rather
    // than with an escape.
    return RunReport::oneLine(out);
}

}  // namespace

bool QtDialogs::platformIsInteractive() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

AlertResult QtDialogs::runAlert(const Alert& alert) {
    AlertResult result;
    if (!interactive_) {
        // The default button, as a user pressing Return would answer.
        const std::string button = alert.defaultButton.empty() ? "OK" : alert.defaultButton;
        std::string line = program_ + ": no display to ask: \"" + flat(alert.messageText) + "\"";
        if (!alert.informativeText.empty()) line += " (" + flat(alert.informativeText) + ")";
        logLine(line + " was answered with its default button \"" + flat(button) + "\"");
        // The same code answer() gives for the default button; suppressionChecked keeps its
        // initial value.
        result.returnCode = 1;
        return result;
    }
    onGuiThread([&] { result = alertNow(alert); });
    return result;
}

void QtDialogs::cancelUnshown(const PanelRequest& panel, const char* asking) {
    // Counts panels only, not alerts, for unansweredPanels(). It is atomic because panels may be
    // requested from worker threads.
    ++unanswered_;
    logLine(program_ + ": no display to ask: the panel asking for " + asking + " was cancelled" +
            (panel.title.empty() ? std::string() : " (\"" + flat(panel.title) + "\")"));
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
        prepareOpen(dialog, panel);
        // Returning here leaves result empty, which tells the caller the panel was cancelled.
        if (dialog.exec() != QDialog::Accepted) return;
        result = chosenPaths(dialog);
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
        prepareSave(dialog, panel);
        if (dialog.exec() != QDialog::Accepted) return;
        const auto chosen = chosenPaths(dialog);
        // Guards front(), so an accepted dialog with no path is reported as cancelled.
        if (chosen.empty()) return;
        result = chosen.front();
    });
    return result;
}

namespace {

// A dialog of the show* forms: window-modal on the sheet window (or
// application-modal), opened without an event loop of its own, and freed
// once it has answered. `done` is not called when the window goes first.
void openAsync(QDialog* dialog, QWidget* window, bool sheet) {
    // The dialog deletes itself after closing, so it must come from new, and its finished handler
    // must be connected before this call.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window && sheet ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
}

}  // namespace

void QtDialogs::showAlert(const Alert& alert, AlertDone done) {
    if (!interactive_ || !window_) return HKDialogs::showAlert(alert, std::move(done));
    auto* box = new QMessageBox(window_);
    const AlertBox a = makeAlert(box, alert);
    // The copy of a stays usable because finished is emitted before the box is deleted. Using box
    // as the context ends the connection with it.
    QObject::connect(box, &QDialog::finished, box, [a, done = std::move(done)](int) { done(a.answer()); });
    openAsync(box, window_, alert.sheet);
}

void QtDialogs::showOpenPanel(const PanelRequest& panel, OpenPanelDone done) {
    if (!interactive_ || !window_) return HKDialogs::showOpenPanel(panel, std::move(done));
    auto* dialog = new PanelDialog;
    // Passing the flags again keeps the dialog a window of its own; setParent() with the parent
    // alone would embed it in window_.
    dialog->setParent(window_, dialog->windowFlags());
    prepareOpen(*dialog, panel);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        if (result != QDialog::Accepted) return done(std::nullopt);
        done(chosenPaths(*dialog));
    });
    openAsync(dialog, window_, panel.sheet);
}

void QtDialogs::showSavePanel(const PanelRequest& panel, SavePanelDone done) {
    // An empty label leaves Qt's own text on the name field.
    showSavePanel(panel, QString(), std::move(done));
}

void QtDialogs::showSavePanel(const PanelRequest& panel, const QString& nameFieldLabel, SavePanelDone done) {
    if (!interactive_ || !window_) return HKDialogs::showSavePanel(panel, std::move(done));
    auto* dialog = new PanelDialog;
    dialog->setParent(window_, dialog->windowFlags());
    prepareSave(*dialog, panel);
    if (!nameFieldLabel.isEmpty()) dialog->setLabelText(QFileDialog::FileName, nameFieldLabel);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const auto chosen = chosenPaths(*dialog);
        // Rejection is checked as well as emptiness, since chosenPaths() can return the prefilled
        // name even after a cancel.
        if (result != QDialog::Accepted || chosen.empty()) return done(std::nullopt);
        done(chosen.front());
    });
    openAsync(dialog, window_, panel.sheet);
}

}  // namespace bv::qt
