/*
 * Edits one number token that it shares with whoever opened it. Opening copies the token's two
 * values into text fields, each keystroke rebuilds the example from the text alone, and only
 * closing writes the fields back. If the opener is a token sheet it is then told to redraw its own
 * example.
 */
#include "app/editors/HKNumberWindow.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/editors/HKTokenWindow.h"
#include "core/naming/TokenEditing.h"

namespace bv::app {

HKNumberWindow::HKNumberWindow(DQSheetDocument* document) : DQModalDocumentSheet(document) {}

bool HKNumberWindow::loadWindow() {
    setWindowTitle(tr("Index Number"));
    setAccessibleName(tr("Index Number"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    start_ = new QLineEdit;
    start_->setAccessibleName(tr("Starting number"));
    digits_ = new QLineEdit;
    digits_->setAccessibleName(tr("Number of digits"));
    // Named by its form label, read as its text.
    example_ = new QLabel;
    example_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("Starting number:"), start_);
    form->addRow(tr("Number of digits:"), digits_);
    form->addRow(tr("Example:"), example_);
    layout->addLayout(form);
    // The button's own clicked signal is used, so the box's accepted signal stays unconnected.
    auto* buttons = new QDialogButtonBox;
    QPushButton* done = buttons->addButton(tr("Close"), QDialogButtonBox::AcceptRole);
    done->setAccessibleName(tr("Close"));
    // The same road as the window's close button: the fields are applied.
    connect(done, &QPushButton::clicked, this, [this] { QWidget::close(); });
    layout->addWidget(buttons);
    connect(start_, &QLineEdit::textChanged, this, &HKNumberWindow::generateExample);
    connect(digits_, &QLineEdit::textChanged, this, &HKNumberWindow::generateExample);
    return true;
}

// The pointer form of any_cast gives null for an object of another type instead of throwing, so
// callers need only test for null.
std::shared_ptr<HKNumber> HKNumberWindow::token() const {
    const auto* token = std::any_cast<std::shared_ptr<HKNumber>>(&object());
    return token ? *token : nullptr;
}

// Setting the texts already fires generateExample() through textChanged; the call at the end
// covers a window without a token, whose fields stay empty and send no signal.
void HKNumberWindow::windowOpened() {
    if (auto number = token()) {
        start_->setText(QString::number(number->startingNumber()));
        digits_->setText(QString::number(number->numberOfDigits()));
    }
    generateExample();
}

// Reads the fields and not the token, which still holds its old numbers until the window closes.
void HKNumberWindow::generateExample() {
    const std::int32_t start = integerValueOfText(start_->text().toStdString());
    const std::int32_t digits = integerValueOfText(digits_->text().toStdString());
    example_->setText(QString::fromStdString(numberWindowExample(start, digits)));
}

void HKNumberWindow::windowWillClose() {
    auto number = token();
    if (!number) return;
    // Text is parsed just as in generateExample(), so what is stored matches the example last
    // shown.
    number->setStartingNumber(integerValueOfText(start_->text().toStdString()));
    number->setNumberOfDigits(integerValueOfText(digits_->text().toStdString()));
    // The token has to carry both new values before this call, because the sheet rebuilds its
    // example from it. An opener of another kind is left alone.
    if (auto* sheet = dynamic_cast<HKTokenWindow*>(document())) sheet->tokensChanged();
}

}  // namespace bv::app
