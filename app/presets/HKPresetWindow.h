// The sheet that saves the document's settings as a new preset under the
// name typed into it. An empty name is refused with an alert and the sheet
// stays; ":" and "/" are dropped from the name, and a name in use is
// numbered (Web, Web 2, Web 3). A write that fails is said with its reason
// and the sheet stays, so the user never believes in a preset that is not.
//
// Thread contract: GUI thread only.
#pragma once

#include <QLineEdit>
#include <QPushButton>

#include "app/DQModalDocumentSheet/DQModalDocumentSheet.h"
#include "app/presets/PresetSheetContext.h"
#include "qt/QtDialogs.h"

namespace bv::app {

class HKPresetWindow : public DQModalDocumentSheet {
    Q_OBJECT
public:
    explicit HKPresetWindow(DQSheetDocument* document);

    // The "Save" button.
    void createPreset();
    static std::string path() { return HKPresets::path(); }

    QLineEdit* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    bool loadWindow() override;

private:
    void alert(const std::string& message, const std::string& informative, const std::string& button);

    QLineEdit* name_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    qt::QtDialogs dialogs_{true, "brevato"};
};

}  // namespace bv::app
