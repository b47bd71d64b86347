// The five settings groups of a document as controls: size (with the display
// unit), method, box colour and margin; output location; file type with the
// options of each type; naming with its live example line; watermark on and
// off with its edit button. Each control is bound both ways to its field
// (FieldBinding) and follows a group whose options are replaced.
//
// Thread contract: the UI thread only.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/document/FieldControl.h"
#include "core/prefs/Preferences.h"
#include "core/settings/SettingsGroups.h"

namespace bv::app {

class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    SettingsPanel(SettingsGroups groups, std::shared_ptr<Preferences> prefs, QWidget* parent = nullptr);
    ~SettingsPanel() override;

    // The binding whose control carries this label (tests, and the window's
    // own wiring); null when there is none.
    FieldBinding* binding(const QString& label) const;
    QLabel* namingExample() const { return example_; }
    QPushButton* editWatermarkButton() const { return editWatermark_; }
    // Opens the custom name's token sheet.
    QPushButton* editNameButton() const { return editName_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyForeground();
    struct Row {
        std::size_t field;
        QString label;
        QStringList choices;
        double scale = 1.0;  // shown as value x scale (a fraction as a percentage)
    };
    // One group's box: its rows bound to the holder's current options, and
    // bound again whenever the holder announces new ones.
    template <class Holder>
    QWidget* group(const QString& title, const std::shared_ptr<Holder>& holder, const std::vector<Row>& rows,
                   QWidget* extra = nullptr);
    void showUnit();
    void showFileTypeOptions();
    void showNamingExample();

    SettingsGroups groups_;
    std::shared_ptr<Preferences> prefs_;
    std::vector<FieldBinding*> bindings_;
    std::vector<std::function<void()>> unobserve_;
    QLabel* example_ = nullptr;
    QPushButton* editWatermark_ = nullptr;
    QPushButton* editName_ = nullptr;
    int unitObserver_ = 0;
};

}  // namespace bv::app
