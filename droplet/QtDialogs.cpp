#include "droplet/QtDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <functional>

namespace bv::droplet {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void onGuiThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

AlertResult alertNow(const AlertSpec& spec) {
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QStringLiteral("Brevato"));
    box.setText(q(spec.messageText));
    box.setInformativeText(q(spec.informativeText));
    QPushButton* def =
        box.addButton(q(spec.defaultButton.empty() ? "OK" : spec.defaultButton), QMessageBox::AcceptRole);
    QPushButton* alt = spec.alternateButton.empty()
                           ? nullptr
                           : box.addButton(q(spec.alternateButton), QMessageBox::RejectRole);
    QPushButton* other =
        spec.otherButton.empty() ? nullptr : box.addButton(q(spec.otherButton), QMessageBox::ActionRole);
    box.setDefaultButton(def);
    if (alt) box.setEscapeButton(alt);
    QCheckBox* suppress = nullptr;
    if (spec.showsSuppressionButton) {
        suppress = new QCheckBox(QStringLiteral("Do not show this message again"));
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

void prepare(QFileDialog& dialog, const PanelSpec& spec) {
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(spec.title.empty() ? QStringLiteral("Brevato") : q(spec.title));
    if (!spec.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, q(spec.prompt));
    if (!spec.message.empty()) {
        // The file dialog has no message area of its own.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* label = new QLabel(q(spec.message), &dialog);
            label->setWordWrap(true);
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    QStringList filters;
    for (const auto& t : spec.allowedFileTypes) filters << QStringLiteral("*.") + q(t);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
}

}  // namespace

AlertResult QtDialogs::runAlert(const AlertSpec& alert) {
    AlertResult result;
    onGuiThread([&] { result = alertNow(alert); });
    return result;
}

std::optional<std::vector<std::string>> QtDialogs::runOpenPanel(const PanelSpec& panel) {
    std::optional<std::vector<std::string>> result;
    onGuiThread([&] {
        QFileDialog dialog;
        prepare(dialog, panel);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (!panel.canChooseFiles && panel.canChooseDirectories) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
        } else {
            // Qt's dialog picks files or a folder, not both at once.
            dialog.setFileMode(panel.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                             : QFileDialog::ExistingFile);
        }
        if (dialog.exec() != QDialog::Accepted) return;
        std::vector<std::string> paths;
        for (const QString& f : dialog.selectedFiles()) paths.push_back(f.toStdString());
        result = std::move(paths);
    });
    return result;
}

std::optional<std::string> QtDialogs::runSavePanel(const PanelSpec& panel) {
    std::optional<std::string> result;
    onGuiThread([&] {
        QFileDialog dialog;
        prepare(dialog, panel);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(q(panel.nameFieldStringValue));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        result = dialog.selectedFiles().front().toStdString();
    });
    return result;
}

}  // namespace bv::droplet
