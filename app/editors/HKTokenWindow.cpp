/*
 * Lets the user compose a name pattern and stores it only on OK. Opening unarchives the given
 * tokens into the field, menu items append to it, and number tokens are edited in separate windows
 * that write straight into the shared token. Changes from both roads end in tokensChanged(), which
 * rewrites the example. Both ways out close the number windows first; only close() then archives
 * the field into the naming options.
 */
#include "app/editors/HKTokenWindow.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/editors/HKNumberWindow.h"
#include "core/naming/TokenEditing.h"

namespace bv::app {

HKTokenWindow::HKTokenWindow(DQSheetDocument* document) : DQModalDocumentSheet(document) {}

bool HKTokenWindow::loadWindow() {
    setWindowTitle(tr("Custom Name"));
    setAccessibleName(tr("Custom Name"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Build the name from text and tokens:")));

    auto* row = new QHBoxLayout;
    field_ = new TokenField;
    field_->setAccessibleName(tr("Name pattern"));
    row->addWidget(field_, 1);
    addButton_ = new QToolButton;
    addButton_->setText(tr("Add Token"));
    addButton_->setAccessibleName(tr("Add Token"));
    addButton_->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(addButton_);
    // Fills menu_, so the menu has to exist by now.
    buildMenu();
    addButton_->setMenu(menu_);
    row->addWidget(addButton_);
    layout->addLayout(row);

    // Read as its text ("Example: ..."), as a screen reader should read it.
    example_ = new QLabel;
    example_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(example_);

    const Buttons buttons = addCancelAndOk(layout);
    cancelButton_ = buttons.cancel;
    ok_ = buttons.ok;

    connect(field_, &TokenField::elementsChanged, this, &HKTokenWindow::tokensChanged);
    connect(field_, &TokenField::settingsRequested, this,
            [this](const std::shared_ptr<HKNumber>& token) { openNumberSettings(token); });
    resize(520, sizeHint().height());
    return true;
}

// The items carry the titles and tags the core knows; the submenus only group them.
void HKTokenWindow::buildMenu() {
    // The title is left untranslated because addToken() hands the item's text to the core as the
    // key. The tag separates equal titles: "Width" is 0 before scaling and 1 after, "Full Name" is
    // 0 for the day and 1 for the month.
    auto add = [this](QMenu* menu, const char* title, int tag = 0) {
        QAction* item = menu->addAction(QString::fromUtf8(title));
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, item] { addToken(item); });
    };
    add(menu_, "Original Name");
    add(menu_, "Index number");
    QMenu* size = menu_->addMenu(tr("Size"));
    QMenu* original = size->addMenu(tr("Before Scaling"));
    add(original, "Width", 0);
    add(original, "Height", 0);
    QMenu* scaled = size->addMenu(tr("After Scaling"));
    add(scaled, "Width", 1);
    add(scaled, "Height", 1);
    QMenu* time = menu_->addMenu(tr("Time"));
    for (const char* title :
         {"Hour 12-hour (01-12)", "Hour 24-hour (00-24)", "Minutes", "Seconds", "Miliseconds", "AM/PM"})
        add(time, title);
    QMenu* day = menu_->addMenu(tr("Day"));
    add(day, "As Number (1-31)");
    add(day, "As Number (01-31)");
    add(day, "Full Name", 0);
    add(day, "Abbreviated Name", 0);
    add(day, "Decimal number (001-366)");
    QMenu* month = menu_->addMenu(tr("Month"));
    add(month, "As Number (01-12)");
    add(month, "Full Name", 1);
    add(month, "Abbreviated Name", 1);
    QMenu* year = menu_->addMenu(tr("Year"));
    add(year, "Without Century (08)");
    add(year, "With Century (2008)");
}

void HKTokenWindow::windowOpened() {
    // Without an input object the field starts empty instead of keeping earlier contents.
    const auto* input = objectAs<TokenSheetObject>();
    field_->setElements(input ? unarchiveNamingElements(input->tokens, Flavour::Application)
                              : NamingElements{});
    field_->setFocus();
    field_->moveCursor(QTextCursor::End);
}

QString HKTokenWindow::example() const {
    return QString::fromStdString(exampleOfElements(field_->elements()));
}

void HKTokenWindow::tokensChanged() { example_->setText(example()); }

void HKTokenWindow::addToken(QAction* item) {
    NamingElements added;
    // An item the core does not recognise leaves the field and the focus as they were.
    if (!addTokenForMenuItem(added, item->text().toStdString(), item->data().toInt())) return;
    field_->appendElements(added);
    field_->setFocus();
}

HKNumberWindow* HKTokenWindow::openNumberSettings(const std::shared_ptr<HKNumber>& token) {
    auto* window = DQModalDocumentSheet::runModalForDocument<HKNumberWindow>(this, token);
    // Kept so the sheet can close the window later. The list holds QPointers, so a window deleted
    // in the meantime turns null and leaves no dangling entry.
    if (window) numbers_.append(window);
    return window;
}

QList<HKNumberWindow*> HKTokenWindow::numberWindows() const {
    QList<HKNumberWindow*> open;
    // Null entries are deleted windows and invisible ones are closed but not yet deleted; neither
    // counts as open.
    for (const auto& w : numbers_)
        if (w && w->isVisible()) open.append(w.data());
    return open;
}

// A number window still open when the sheet ends is closed as its close
// button would: its fields reach the token before the list is stored.
void HKTokenWindow::closeNumberWindows() {
    // The loop runs over a separate list of the open windows. The qualified call picks QWidget's
    // close and not the sheet's close(QObject*).
    for (HKNumberWindow* w : numberWindows()) w->QWidget::close();
    numbers_.clear();
}

void HKTokenWindow::close(QObject* sender) {
    // Has to come before the archiving below: a number still being typed reaches its token only
    // when its window closes, and would otherwise be missing from the stored pattern.
    closeNumberWindows();
    if (const auto* input = objectAs<TokenSheetObject>(); input && input->naming)
        input->naming->options()->setTokens(archiveNamingElements(field_->elements()));
    DQModalDocumentSheet::close(sender);
}

void HKTokenWindow::cancel(QObject* sender) {
    // Closing still writes the numbers into their tokens, but those were unarchived for this
    // sheet, and nothing is archived back into the options here.
    closeNumberWindows();
    DQModalDocumentSheet::cancel(sender);
}

}  // namespace bv::app
