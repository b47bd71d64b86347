/*
 * Asks for a name and saves the document's settings as a preset under it. The Save button runs
 * createPreset(), which takes the presets object and the callback from the sheet's context and the
 * settings from the document itself. A failed save leaves the sheet open with the typed name still
 * in it; a successful one calls presetsChanged and then closes.
 */
#include "app/presets/HKPresetWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/owner/DataSourceProtocol.h"

namespace bv::app {

HKPresetWindow::HKPresetWindow(DQSheetDocument* document) : DQModalDocumentSheet(document) {}

bool HKPresetWindow::loadWindow() {
    setWindowTitle(tr("Save Preset"));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(this);
    name_->setAccessibleName(tr("Name"));
    name_->setMinimumWidth(260);
    form->addRow(tr("Name:"), name_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(tr("Cancel"), this);
    save_ = new QPushButton(tr("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(cancel_); });
    connect(save_, &QPushButton::clicked, this, [this] { createPreset(); });
    dialogs_.setSheetWindow(this);
    return true;
}

void HKPresetWindow::alert(const std::string& message, const std::string& informative,
                           const std::string& button) {
    Alert a;
    a.messageText = message;
    a.informativeText = informative;
    a.defaultButton = button;
    a.sheet = false;
    dialogs_.showAlert(a, [](const AlertResult&) {});
}

void HKPresetWindow::createPreset() {
    const auto* context = objectAs<PresetSheetContext>();
    // Gives null when the document does not provide DataSourceProtocol, which savePreset() needs.
    auto* owner = dynamic_cast<DataSourceProtocol*>(document());
    // Opened from a window's menu, the sheet always has both.
    if (!context || !context->presets || !owner) return close(this);

    auto saved = context->presets->savePreset(*owner, name_->text().toStdString());
    // The result is a variant, and get_if gives null unless it holds the error, so this one test
    // separates failure from success.
    if (auto* error = std::get_if<HKPresets::SaveError>(&saved)) {
        // An empty name has wording of its own; the other faults show the reason they carry.
        if (error->fault == HKPresets::SaveFault::EmptyName)
            alert(presettext::kError, presettext::kEmptyName, "Ok");
        else
            alert(presettext::kNotSaved, error->message, "OK");
        return;
    }
    // Calling an empty std::function throws, hence the test. The context belongs to the sheet, so
    // it is used before close().
    if (context->presetsChanged) context->presetsChanged();
    close(this);
}

}  // namespace bv::app
