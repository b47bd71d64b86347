/*
 * Lets the user tick settings groups and writes those groups of the document to a file. The Export
 * button runs the overridden close(), which opens a save panel instead of closing. The chosen path
 * then goes to write(), which adds the extension and may ask about replacing, and on to
 * writeFile(), which does the writing. The sheet goes away through the base class's close() or
 * through cancel(). The boxes hold the choice throughout and are read only when a dictionary or
 * file is made.
 */
#include "app/settings/ExportSettingsWindow.h"

#include <sys/stat.h>

#include <filesystem>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "core/owner/DataSourceProtocol.h"
#include "core/settings/SettingsFile.h"

namespace bv::app {

ExportSettingsWindow::ExportSettingsWindow(DQSheetDocument* document) : DQModalDocumentSheet(document) {}

bool ExportSettingsWindow::loadWindow() {
    setWindowTitle(tr("Export Settings"));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Settings to export:"), this));
    // Adds each box to the layout as it is made, so the order of the calls below is the order on
    // screen.
    auto makeBox = [&](const QString& title) {
        auto* b = new QCheckBox(title, this);
        b->setAccessibleName(title);
        layout->addWidget(b);
        return b;
    };
    watermark_ = makeBox(tr("Watermark"));
    location_ = makeBox(tr("Location"));
    size_ = makeBox(tr("Size"));
    filetype_ = makeBox(tr("File type"));
    naming_ = makeBox(tr("Naming"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(tr("Cancel"), this);
    export_ = new QPushButton(tr("Export…"), this);
    export_->setAccessibleName(tr("Export"));
    export_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(export_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(cancel_); });
    // Reaches this class's override, so the click starts the export and does not dismiss the
    // sheet.
    connect(export_, &QPushButton::clicked, this, [this] { close(export_); });
    dialogs_.setSheetWindow(this);
    return true;
}

void ExportSettingsWindow::windowOpened() {
    // Needs the boxes that loadWindow() makes; until then the pointers are null.
    for (QCheckBox* b : {watermark_, size_, location_, filetype_, naming_}) b->setChecked(true);
}

QCheckBox* ExportSettingsWindow::box(SettingsGroup group) const {
    switch (group) {
        case SettingsGroup::Watermark:
            return watermark_;
        case SettingsGroup::Size:
            return size_;
        case SettingsGroup::Location:
            return location_;
        case SettingsGroup::Filetype:
            return filetype_;
        case SettingsGroup::Naming:
            return naming_;
    }
    // Reached only by a value outside the cases above. chosenGroups() uses the result without a
    // null test, so a group added to settingsGroupsInOrder() needs its box here too.
    return nullptr;
}

std::set<SettingsGroup> ExportSettingsWindow::chosenGroups() const {
    std::set<SettingsGroup> groups;
    for (SettingsGroup g : settingsGroupsInOrder())
        if (box(g)->isChecked()) groups.insert(g);
    return groups;
}

plist::Dict ExportSettingsWindow::generateDictionary() const {
    auto* owner = dynamic_cast<DataSourceProtocol*>(document());
    // A document without DataSourceProtocol yields an empty dictionary.
    return owner ? generateDictWithSettings(*owner, chosenGroups()) : plist::Dict{};
}

void ExportSettingsWindow::cancel(QObject* sender) { DQModalDocumentSheet::cancel(sender); }

void ExportSettingsWindow::close(QObject*) {
    PanelRequest panel;
    panel.title = exporttext::kPanelTitle;
    panel.message = exporttext::kPanelMessage;
    panel.prompt = exporttext::kPanelPrompt;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = false;
    panel.sheet = false;
    QPointer<ExportSettingsWindow> self(this);
    dialogs_.showSavePanel(panel, [self](const std::optional<std::string>& chosen) {
        // Not confirmed: the sheet stays, its boxes as they were.
        if (!self || !chosen) return;
        // Copied because chosen is a reference into the panel's result, while the timer runs after
        // this handler has returned.
        const std::string path = *chosen;
        // The delay lets the panel's handler finish before write() runs, so an alert raised there
        // does not open from inside it.
        QTimer::singleShot(10, self, [self, path] {
            if (self) self->write(path);
        });
    });
}

void ExportSettingsWindow::write(const std::string& chosen) {
    const std::string path = withSettingsFileExtension(chosen);
    struct stat st = {};
    // No question is needed when the name already had the extension or when nothing is found at
    // the path. lstat() does not follow links, so a link whose target is gone still counts as
    // existing. "Web" becomes "Web.bvdata" and is asked about only if that is there.
    if (path == chosen || ::lstat(path.c_str(), &st) != 0) return writeFile(path);
    // The panel asked about the name as typed; the file written has the
    // extension added, and an existing one is not replaced unasked.
    Alert a;
    const std::string name = std::filesystem::path(path).filename().string();
    a.messageText = QString::asprintf(exporttext::kReplaceFormat, name.c_str()).toStdString();
    a.informativeText = exporttext::kReplaceInformative;
    a.defaultButton = exporttext::kReplace;
    a.alternateButton = exporttext::kCancel;
    a.sheet = false;
    QPointer<ExportSettingsWindow> self(this);
    // The path is captured by value, as this function may return before the answer comes. Only
    // code 1, the Replace button, goes on to write; otherwise the sheet stays as it was.
    dialogs_.showAlert(a, [self, path](const AlertResult& r) {
        if (self && r.returnCode == 1) self->writeFile(path);
    });
}

void ExportSettingsWindow::writeFile(const std::string& path) {
    auto* owner = dynamic_cast<DataSourceProtocol*>(document());
    // Without a settings source there is nothing to write, so the sheet just closes.
    if (!owner) return DQModalDocumentSheet::close(this);
    // The boxes are read at this moment, not when Export was clicked.
    const auto written = exportDataToFile(*owner, path, chosenGroups());
    if (!written) {
        Alert a;
        a.messageText = exporttext::kNotWritten;
        a.informativeText = written.error();
        a.defaultButton = "OK";
        a.sheet = false;
        dialogs_.showAlert(a, [](const AlertResult&) {});
        return;
    }
    // The class name is needed: a plain close(this) would run the override and open the save panel
    // again.
    DQModalDocumentSheet::close(this);
}

}  // namespace bv::app
