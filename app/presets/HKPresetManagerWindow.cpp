/*
 * Shows the presets as a one-column editable table and carries renames and removals through to the
 * presets object. Both classes work from list_: the model reads its rows straight from the sheet,
 * and readList() refills the list and then resets the model. An edited cell goes from setData()
 * through a zero timer to rename(), and a click on Remove goes through a confirming alert to
 * HKPresets::remove(). Changes end in reload(), which reads the list again and calls
 * presetsChanged. Rows are plain indexes into list_, so they are checked against its size again
 * after a delay.
 */
#include "app/presets/HKPresetManagerWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "core/util/Log.h"

namespace bv::app {

PresetTableModel::PresetTableModel(HKPresetManagerWindow* sheet)
    : QAbstractTableModel(sheet), sheet_(sheet) {}

int PresetTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent asks for the rows beneath a cell; a flat table answers 0 there, or its cells
    // would seem to have children.
    return parent.isValid() ? 0 : static_cast<int>(sheet_->list().size());
}

int PresetTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant PresetTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // EditRole is answered like DisplayRole so that the editor opens with the current name in it.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::AccessibleTextRole) return {};
    return QString::fromStdString(sheet_->list()[static_cast<std::size_t>(index.row())].name);
}

QVariant PresetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return tr("Name");
    return {};
}

Qt::ItemFlags PresetTableModel::flags(const QModelIndex& index) const {
    return QAbstractTableModel::flags(index) | (index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags);
}

bool PresetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()) return false;
    // The table is read again once the editor has committed, not inside its commit.
    const int row = index.row();
    // The sheet may be deleted before the timer fires. As the timer's context object it already
    // cancels the call then, and the guarded pointer checks once more inside it.
    QPointer<HKPresetManagerWindow> sheet(sheet_);
    QTimer::singleShot(0, sheet_, [sheet, row, value] {
        if (sheet) sheet->rename(row, value);
    });
    // True means only that the edit was taken up. A name refused later leaves list_ alone, so
    // data() goes on giving the old one.
    return true;
}

HKPresetManagerWindow::HKPresetManagerWindow(DQSheetDocument* document) : DQModalDocumentSheet(document) {}

bool HKPresetManagerWindow::loadWindow() {
    setWindowTitle(tr("Manage Presets"));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    model_ = new PresetTableModel(this);
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setAccessibleName(tr("Presets"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setMinimumSize(320, 200);
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout;
    remove_ = new QPushButton(tr("Remove"), this);
    done_ = new QPushButton(tr("Done"), this);
    done_->setDefault(true);
    buttons->addWidget(remove_);
    buttons->addStretch();
    buttons->addWidget(done_);
    layout->addLayout(buttons);
    connect(remove_, &QPushButton::clicked, this, [this] { remove(); });
    connect(done_, &QPushButton::clicked, this, [this] { close(done_); });
    dialogs_.setSheetWindow(this);
    return true;
}

HKPresets* HKPresetManagerWindow::presets() const {
    // The pointer form of any_cast gives null instead of throwing when the object is empty or of
    // another type, so callers have only a null to test for.
    const auto* context = std::any_cast<PresetSheetContext>(&object());
    return context ? context->presets : nullptr;
}

void HKPresetManagerWindow::readList() {
    list_ = presets() ? presets()->items() : std::vector<Preset>{};
    // The reset follows the assignment because it makes the view ask rowCount() and data() again,
    // and those read list_. It also drops the selection.
    model_->reset();
}

// Reads without calling presetsChanged, as opening the sheet changes no preset.
void HKPresetManagerWindow::windowOpened() { readList(); }

void HKPresetManagerWindow::reload() {
    readList();
    const auto* context = std::any_cast<PresetSheetContext>(&object());
    if (context && context->presetsChanged) context->presetsChanged();
}

void HKPresetManagerWindow::alert(const std::string& informative, const std::string& button) {
    Alert a;
    a.messageText = presettext::kError;
    a.informativeText = informative;
    a.defaultButton = button;
    a.sheet = false;
    dialogs_.showAlert(a, [](const AlertResult&) {});
}

void HKPresetManagerWindow::rename(int row, const QVariant& value) {
    // Keeps toString() from turning another type into a name, such as the number 5 into "5".
    if (value.typeId() != QMetaType::QString) {
        logLine("Unsupported type (33)");
        return;
    }
    // The row was noted before the timer ran and list_ may have been read again since: row 3 of a
    // list now three long is refused here.
    if (!presets() || row < 0 || row >= static_cast<int>(list_.size())) return;
    const auto result =
        presets()->rename(list_[static_cast<std::size_t>(row)], value.toString().toStdString());
    using O = HKPresets::RenameOutcome;
    // An unchanged name and the two refusals return with list_ as it was. MoveFailed is logged but
    // still reaches reload(), so the table shows what items() now gives.
    switch (result.outcome) {
        case O::Unchanged:
            return;
        case O::InvalidName:
            return alert(presettext::kInvalidName, "Ok");
        case O::NameTaken:
            return alert(presettext::kNameTaken, "OK");
        case O::MoveFailed:
            logLine(result.message);
            break;
        case O::Renamed:
            break;
    }
    reload();
}

void HKPresetManagerWindow::remove() {
    if (list_.empty()) return;
    Alert a;
    a.messageText = presettext::kRemoveQuestion;
    a.informativeText = presettext::kRemoveInformative;
    a.defaultButton = presettext::kRemove;
    a.alternateButton = presettext::kCancel;
    a.sheet = false;
    // The answer may come after the sheet is gone, hence the guarded pointer. The selection is
    // read when the answer arrives, not when the question is put.
    QPointer<HKPresetManagerWindow> self(this);
    dialogs_.showAlert(a, [self](const AlertResult& answer) {
        // Code 1 stands for the default button, Remove; another answer leaves the presets alone.
        if (!self || answer.returnCode != 1) return;
        std::vector<Preset> chosen;
        for (const QModelIndex& index : self->table_->selectionModel()->selectedRows())
            if (index.row() < static_cast<int>(self->list_.size()))
                chosen.push_back(self->list_[static_cast<std::size_t>(index.row())]);
        // What remove() returns is logged entry by entry, and the reload follows either way, so
        // presets that did go leave the table even if others stayed.
        if (auto* presets = self->presets())
            for (const auto& failed : presets->remove(chosen)) logLine(failed);
        self->reload();
    });
}

}  // namespace bv::app
