// The preferences window: every application preference that changes what the
// program does (the browser's look, the export, where imported images go, the
// unit of entered sizes). A control writes its key the moment it changes, so
// open windows, the next export and the droplet see it without a restart; and
// each control follows a change of its key made anywhere else.
//
// Thread contract: built, used and destroyed on the GUI thread. A key may
// change on any thread; the window hears of it there and redraws the control
// through a queued call on the GUI thread. The destructor stops observing
// before anything else, and the domain's removal waits for a call under way,
// so no call reaches a window that is gone.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/prefs/Preferences.h"
#include "core/text/Color.h"

class QColorDialog;
class QFormLayout;
class QPushButton;

namespace bv::app {

// The process's one object of the main application's domain, opened on first
// use and kept until exit: every reader and writer of the program shares it,
// so each sees the others' changes and their observers hear of them. Any
// thread.
std::shared_ptr<Preferences> mainPreferences();

// Between the preferences' colour and Qt's. Equal red, green and blue become
// a grey colour, as the platform's calibrated white.
QColor toQColor(const Color& color);
Color fromQColor(const QColor& color);

class PreferencesWindow : public QDialog {
    Q_OBJECT

public:
    // On mainPreferences().
    explicit PreferencesWindow(QWidget* parent = nullptr);
    explicit PreferencesWindow(std::shared_ptr<Preferences> prefs, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    // The control bound to a key (its object name is the key); null for a key
    // the window does not show.
    QWidget* controlForKey(const QString& key) const;
    // The colour a colour button shows.
    std::optional<QColor> colorForKey(const QString& key) const;
    // The colour dialog while it is open, for the key it edits.
    QColorDialog* colorDialog() const { return colorDialog_; }
    QString colorDialogKey() const { return QString::fromStdString(colorKey_); }

private:
    using Load = std::function<void()>;

    void addCheckBox(QFormLayout* form, const std::string& key, const QString& label);
    // items: (label, stored value) in the order shown; a stored value that is
    // none of them shows the item at fallback.
    void addChoice(QFormLayout* form, const std::string& key, const QString& label,
                   const std::vector<std::pair<QString, int>>& items, int fallback);
    void addColor(QFormLayout* form, const std::string& key, const QString& label);
    void bind(const std::string& key, QWidget* control, Load load);
    void showColor(QPushButton* button, const QColor& color);
    // The dialog is shared by the colour buttons, editing one key at a time.
    void editColor(const std::string& key);
    // Cancel puts back what the key held when the dialog took it on.
    void colorDialogEnded(bool accepted);
    // On the GUI thread: redraws the control of a key from its stored value.
    void keyChanged(const std::string& key);

    std::shared_ptr<Preferences> prefs_;
    int observer_ = 0;
    std::map<std::string, Load> loads_;
    std::map<std::string, QWidget*> controls_;

    QColorDialog* colorDialog_ = nullptr;
    std::string colorKey_;                     // what the dialog edits
    std::optional<plist::Value> colorBefore_;  // the key's value when it opened, for Cancel
};

}  // namespace bv::app
