// The sheet that renames and removes presets: a table of their names, edited
// in place to rename one (refused with an alert when the name is empty, is a
// path rather than a name, or is taken beside it), and "Remove", which asks
// before it deletes the selected ones. Every change rebuilds the Presets
// menus through the context's presetsChanged.
//
// Thread contract: GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QPushButton>
#include <QTableView>

#include <vector>

#include "app/DQModalDocumentSheet/DQModalDocumentSheet.h"
#include "app/presets/PresetSheetContext.h"
#include "qt/QtDialogs.h"

namespace bv::app {

class HKPresetManagerWindow;

// The table's data source: one row per preset of the sheet's list, the one
// column its name; setting a name renames the preset.
class PresetTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PresetTableModel(HKPresetManagerWindow* sheet);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    HKPresetManagerWindow* sheet_;
};

class HKPresetManagerWindow : public DQModalDocumentSheet {
    Q_OBJECT
public:
    explicit HKPresetManagerWindow(DQSheetDocument* document);

    const std::vector<Preset>& list() const { return list_; }
    // The list read again from disc, and the menus rebuilt.
    void reload();
    // The "Remove" button.
    void remove();
    // Renames the row's preset (an edited cell); alerts for refusals.
    void rename(int row, const QVariant& value);

    QTableView* table() const { return table_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* doneButton() const { return done_; }

protected:
    bool loadWindow() override;
    void windowOpened() override;

private:
    HKPresets* presets() const;
    void readList();
    void alert(const std::string& informative, const std::string& button);

    std::vector<Preset> list_;
    PresetTableModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* done_ = nullptr;
    qt::QtDialogs dialogs_{true, "brevato"};
};

}  // namespace bv::app
