/*
 * Edits a watermark on a working copy of its options. Opening loads the copy into the controls
 * with loading_ set, so that the filling is not taken for editing; afterwards each control writes
 * its change into the copy at once. Style changes go through mergeIntoSelection() into the text
 * document, whose change signal makes textEdited() store the whole text. close() hands the copy to
 * the watermark group, while cancel() leaves the group with its old options. The text view has its
 * own clipboard format, so copied text keeps its styling as the settings store it.
 */
#include "app/editors/HKWatermarkWindow.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include "app/editors/WatermarkText.h"

namespace bv::app {
namespace {

// Styled text copied in the watermark editor, as the settings store it.
constexpr const char* kAttributedStringMimeType = "application/x-brevato-attributed-string";

QColor toQColor(const Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

// Equal components are stored as a grey level: (128, 128, 128) becomes white(0.502, alpha), while
// pure red becomes rgb(1, 0, 0, alpha).
Color fromQColor(const QColor& q) {
    const QColor c = q.toRgb();
    if (c.redF() == c.greenF() && c.greenF() == c.blueF()) return Color::white(c.redF(), c.alphaF());
    return Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

// The length is passed along, so zero bytes inside the archive do not cut it short, and the result
// is a copy that does not depend on data.
QByteArray bytesOf(const plist::Data& data) {
    return {reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())};
}

plist::Data dataOf(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return plist::Data(p, p + bytes.size());
}

// Inserts styled text at the cursor, each run in its reduced format.
void insertAttributed(QTextCursor& cursor, const AttributedString& s, double pointsPerPixel) {
    // A scratch document takes the converted text first, because setAttributedString() works on a
    // whole document and the fragment can then go in at the cursor.
    QTextDocument scratch;
    setAttributedString(&scratch, s, pointsPerPixel);
    cursor.insertFragment(QTextDocumentFragment(&scratch));
}

}  // namespace

// --- the text view ---

WatermarkTextView::WatermarkTextView(QWidget* parent) : QTextEdit(parent) { setAcceptRichText(true); }

double WatermarkTextView::pointsPerPixel() const { return pointsPerDrawnPixel(logicalDpiY()); }

QMimeData* WatermarkTextView::createMimeDataFromSelection() const {
    // The base class supplies the usual text and HTML for other programs; the private format is
    // added next to them.
    QMimeData* mime = QTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    // attributedStringOf() reads a whole document, so the selection is copied into one of its own.
    QTextDocument selected;
    QTextCursor(&selected).insertFragment(cursor.selection());
    mime->setData(QString::fromLatin1(kAttributedStringMimeType),
                  bytesOf(archiveAttributedString(attributedStringOf(&selected))));
    return mime;
}

// Names the same three kinds that insertFromMimeData() handles; a kind added to one belongs in the
// other too.
bool WatermarkTextView::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat(QString::fromLatin1(kAttributedStringMimeType)) || source->hasHtml() ||
           source->hasText();
}

void WatermarkTextView::insertFromMimeData(const QMimeData* source) {
    QTextCursor cursor = textCursor();
    // One edit block makes the paste, with the removal of the selected text, a single undo step.
    // The formats are tried from richest to plainest.
    cursor.beginEditBlock();
    const QString ours = QString::fromLatin1(kAttributedStringMimeType);
    if (source->hasFormat(ours)) {
        // The selection is removed only once the data has been decoded, so an archive that cannot
        // be read leaves the text untouched.
        if (auto s = unarchiveAttributedString(dataOf(source->data(ours)))) {
            cursor.removeSelectedText();
            insertAttributed(cursor, *s, pointsPerPixel());
        }
    } else if (source->hasHtml()) {
        // Rich text from elsewhere: its characters with the fonts, colours
        // and lines the watermark can draw; tables, images, links and
        // paragraph styles go.
        QTextDocument pasted;
        pasted.setHtml(source->html());
        cursor.removeSelectedText();
        // The empty paragraph that closes a table or list is layout, not text.
        QTextBlock last = pasted.lastBlock();
        while (last.isValid() && last.length() <= 1 && last != pasted.begin()) last = last.previous();
        // Blocks are joined by line breaks up to and including last. For blocks "a", "b" and an
        // empty one, last has moved back to "b", so the result is "a", a break, "b", with no
        // trailing break.
        for (QTextBlock block = pasted.begin(); block.isValid(); block = block.next()) {
            if (block != pasted.begin()) cursor.insertText(QStringLiteral("\n"));
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                QString text = it.fragment().text();
                // Qt's documents hold this character where an image or other embedded object sits;
                // the object is not carried over, so its placeholder goes too.
                text.remove(QChar::ObjectReplacementCharacter);
                if (text.isEmpty()) continue;
                cursor.insertText(text, reducedFormat(it.fragment().charFormat(), pointsPerPixel()));
            }
            if (block == last) break;
        }
    } else if (source->hasText()) {
        cursor.insertText(source->text(), cursor.charFormat());
    }
    cursor.endEditBlock();
    // textCursor() returned a copy, so the view's caret moves behind the pasted text only through
    // this call.
    setTextCursor(cursor);
}

// --- the sheet ---

HKWatermarkWindow::HKWatermarkWindow(DQSheetDocument* document) : DQModalDocumentSheet(document) {}

// Null when the sheet was given no such object or the object holds no copy. The handlers test for
// it and then store nothing.
std::shared_ptr<HKWatermarkOptions> HKWatermarkWindow::copy() const {
    const auto* input = std::any_cast<WatermarkSheetObject>(&object());
    return input ? input->copy : nullptr;
}

bool HKWatermarkWindow::loadWindow() {
    setWindowTitle(tr("Watermark"));
    setAccessibleName(tr("Watermark"));
    auto* layout = new QVBoxLayout(this);

    on_ = new QCheckBox(tr("Add the watermark to the exported images"));
    on_->setAccessibleName(tr("Add the watermark"));
    layout->addWidget(on_);

    textView_ = new WatermarkTextView;
    textView_->setAccessibleName(tr("Watermark text"));
    textView_->setMinimumHeight(110);
    layout->addWidget(textView_, 1);

    auto* styleRow = new QHBoxLayout;
    auto button = [&](const QString& text, auto slot) {
        auto* b = new QPushButton(text);
        b->setAccessibleName(QString(text).remove(QStringLiteral("…")));
        // An auto-default button in a dialog can be pressed by Enter, which would open a chooser
        // unasked.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        styleRow->addWidget(b);
        return b;
    };
    button(tr("Font…"), &HKWatermarkWindow::showFontChooser);
    button(tr("Text Colour…"), &HKWatermarkWindow::showTextColorChooser);
    button(tr("Highlight…"), &HKWatermarkWindow::showHighlightChooser);
    underline_ = new QCheckBox(tr("Underline"));
    strike_ = new QCheckBox(tr("Strikethrough"));
    for (QCheckBox* c : {underline_, strike_}) {
        c->setAccessibleName(c->text());
        styleRow->addWidget(c);
    }
    // Uses clicked and not toggled: the boxes are also set by code as the caret moves, which emits
    // toggled only. With toggled, moving the caret could restyle the text.
    connect(underline_, &QCheckBox::clicked, this,
            [this](bool on) { mergeIntoSelection([on](QTextCharFormat& f) { f.setFontUnderline(on); }); });
    connect(strike_, &QCheckBox::clicked, this,
            [this](bool on) { mergeIntoSelection([on](QTextCharFormat& f) { f.setFontStrikeOut(on); }); });
    styleRow->addStretch(1);
    layout->addLayout(styleRow);

    auto* place = new QGroupBox(tr("Position"));
    place->setAccessibleName(tr("Position"));
    auto* grid = new QGridLayout(place);
    positions_ = new QButtonGroup(this);
    const QString names[9] = {tr("Top left"),    tr("Top centre"),    tr("Top right"),
                              tr("Middle left"), tr("Centre"),        tr("Middle right"),
                              tr("Bottom left"), tr("Bottom centre"), tr("Bottom right")};
    // The button id is the stored location, counted row by row: code 5 lands in row 1, column 2,
    // which is "Middle right" in names.
    for (int code = 0; code < 9; ++code) {
        auto* radio = new QRadioButton;
        radio->setAccessibleName(names[code]);
        radio->setToolTip(names[code]);
        positions_->addButton(radio, code);
        grid->addWidget(radio, code / 3, code % 3, Qt::AlignCenter);
    }
    auto* form = new QFormLayout;
    margin_ = new QDoubleSpinBox;
    margin_->setAccessibleName(tr("Margin"));
    margin_->setRange(0.0, 100.0);
    margin_->setDecimals(1);
    margin_->setSingleStep(0.5);
    margin_->setSuffix(tr(" %"));
    form->addRow(tr("Margin:"), margin_);
    auto* boxRow = new QHBoxLayout;
    box_ = new QCheckBox(tr("Draw a box behind the text"));
    box_->setAccessibleName(tr("Draw a box"));
    boxRow->addWidget(box_);
    boxColorButton_ = new QPushButton(tr("Box Colour…"));
    boxColorButton_->setAccessibleName(tr("Box Colour"));
    boxColorButton_->setAutoDefault(false);
    connect(boxColorButton_, &QPushButton::clicked, this, &HKWatermarkWindow::showBoxColorChooser);
    boxRow->addWidget(boxColorButton_);
    boxRow->addStretch(1);
    auto* placeRow = new QHBoxLayout;
    placeRow->addWidget(place);
    auto* right = new QVBoxLayout;
    right->addLayout(form);
    right->addLayout(boxRow);
    right->addStretch(1);
    placeRow->addLayout(right, 1);
    layout->addLayout(placeRow);

    const Buttons buttons = addCancelAndOk(layout);
    cancelButton_ = buttons.cancel;
    ok_ = buttons.ok;

    connect(textView_, &QTextEdit::textChanged, this, &HKWatermarkWindow::textEdited);
    connect(textView_, &QTextEdit::currentCharFormatChanged, this, [this](const QTextCharFormat& f) {
        underline_->setChecked(f.fontUnderline());
        strike_->setChecked(f.fontStrikeOut());
    });
    connect(positions_, &QButtonGroup::idClicked, this, [this](int code) {
        // idClicked comes from the user's click only, so this needs no loading_ test when
        // windowOpened() checks a button.
        if (auto c = copy()) c->setLocation(code);
    });
    connect(margin_, &QDoubleSpinBox::valueChanged, this, [this](double percent) {
        // The field shows a percentage and the options keep a fraction: 2.5 is stored as 0.025.
        if (auto c = copy(); c && !loading_) c->setMarge(static_cast<float>(percent / 100.0));
    });
    connect(box_, &QCheckBox::toggled, this, [this](bool on) {
        if (!loading_) setDrawBackground(on);
    });
    connect(on_, &QCheckBox::toggled, this, [this](bool on) {
        if (auto c = copy(); c && !loading_) c->setDrawWatermark(on);
    });
    resize(560, 440);
    return true;
}

void HKWatermarkWindow::windowOpened() {
    auto c = copy();
    if (!c) return;
    // Filling the controls fires their change signals. The flag keeps those handlers from writing
    // back values that have just been read, or that a field has rounded or cut to its range.
    loading_ = true;
    setAttributedString(textView_->document(), c->atrStr(), textView_->pointsPerPixel());
    if (QAbstractButton* b = positions_->button(c->location())) b->setChecked(true);
    // A stored margin the field cannot show stays stored until it is edited.
    margin_->setValue(static_cast<double>(c->marge()) * 100.0);
    box_->setChecked(c->drawBackground());
    on_->setChecked(c->drawWatermark());
    loading_ = false;
    // The check box's handler was held off during loading, so the preview has to be drawn here.
    showBackground();
    textView_->setFocus();
}

// Qt reports formatting changes as text changes too, so this also stores fonts, colours and
// underlining applied by mergeIntoSelection(). The whole document is converted each time.
void HKWatermarkWindow::textEdited() {
    if (loading_) return;
    if (auto c = copy()) c->setAtrStr(attributedStringOf(textView_->document()));
}

Color HKWatermarkWindow::backgroundColor() const {
    auto c = copy();
    return c ? c->backgroundColor() : Color::white();
}

void HKWatermarkWindow::setBackgroundColor(const Color& color) {
    if (auto c = copy()) c->setBackgroundColor(color);
    showBackground();
}

bool HKWatermarkWindow::drawBackground() const {
    auto c = copy();
    return c && c->drawBackground();
}

void HKWatermarkWindow::setDrawBackground(bool draw) {
    if (auto c = copy()) c->setDrawBackground(draw);
    // Reached from the check box itself or from other code. In the second case the box is brought
    // into line with its signals blocked, so its handler does not call back in here.
    if (box_->isChecked() != draw) {
        const QSignalBlocker blocker(box_);
        box_->setChecked(draw);
    }
    showBackground();
}

// The text view previews the box: its colour behind the text while it is on.
void HKWatermarkWindow::showBackground() {
    QWidget* viewport = textView_->viewport();
    QPalette p = textView_->palette();
    if (drawBackground())
        p.setColor(QPalette::Base, toQColor(backgroundColor()));
    else
        p.setColor(QPalette::Base, palette().color(QPalette::Base));
    textView_->setPalette(p);
    viewport->setPalette(p);
    // A plain record of the state on the viewport, which textViewDrawsBackground() reads back.
    viewport->setProperty("brevatoDrawsBox", drawBackground());
    viewport->update();
}

bool HKWatermarkWindow::textViewDrawsBackground() const {
    return textView_->viewport()->property("brevatoDrawsBox").toBool();
}

QColor HKWatermarkWindow::textViewBackground() const {
    return textView_->viewport()->palette().color(QPalette::Base);
}

void HKWatermarkWindow::mergeIntoSelection(const std::function<void(QTextCharFormat&)>& change) {
    QTextCursor cursor = textView_->textCursor();
    // Without a selection the change covers the whole text. On an empty document start equals end
    // and the loop below does nothing.
    if (!cursor.hasSelection()) cursor.select(QTextCursor::Document);
    // Fragment by fragment, so that what each one carries besides the change stays.
    const int start = cursor.selectionStart(), end = cursor.selectionEnd();
    // Groups the stretches into one undo step.
    cursor.beginEditBlock();
    int pos = start;
    while (pos < end) {
        QTextCursor step(textView_->document());
        // Within a block, a cursor's charFormat() describes the character before it, so the format
        // of the character at pos is read from pos + 1.
        step.setPosition(pos + 1);
        QTextCharFormat format = step.charFormat();
        // The longest stretch from pos with this same format.
        int stop = pos + 1;
        // For "aaBB" with two formats, pos 0 stretches to stop 2, where the cursor at 3 reports
        // the other format; the next round covers 2 to 4.
        while (stop < end) {
            QTextCursor next(textView_->document());
            next.setPosition(stop + 1);
            if (next.charFormat() != format) break;
            ++stop;
        }
        // Changed only after the comparison above, which needs the original format.
        // setCharFormat() replaces a format outright, so it gets the stretch's own format with the
        // change added.
        change(format);
        QTextCursor apply(textView_->document());
        apply.setPosition(pos);
        apply.setPosition(stop, QTextCursor::KeepAnchor);
        apply.setCharFormat(format);
        pos = stop;
    }
    cursor.endEditBlock();
    // What is typed next takes the change too.
    QTextCharFormat typing = textView_->currentCharFormat();
    change(typing);
    textView_->setCurrentCharFormat(typing);
}

void HKWatermarkWindow::applyFont(const QFont& chosen) {
    // Read once and passed on, because a chosen font's size has to be related to the view's own
    // resolution.
    const double ppp = textView_->pointsPerPixel();
    mergeIntoSelection([&](QTextCharFormat& f) { setChosenFont(f, chosen, ppp); });
}

void HKWatermarkWindow::applyTextColor(const QColor& color) {
    mergeIntoSelection([&](QTextCharFormat& f) { setTextColor(f, color); });
}

void HKWatermarkWindow::applyHighlight(const QColor& color) {
    mergeIntoSelection([&](QTextCharFormat& f) {
        // A fully transparent colour means no highlight, so the property is taken away instead of
        // being stored as an invisible brush.
        if (color.alpha() == 0)
            f.clearBackground();
        else
            f.setBackground(color);
    });
}

void HKWatermarkWindow::showFontChooser() {
    // Made on first use and then kept, so its signal is connected once. With no buttons and no
    // modality, each choice is applied at once while the text stays within reach.
    if (!fontDialog_) {
        fontDialog_ = new QFontDialog(this);
        fontDialog_->setOption(QFontDialog::DontUseNativeDialog, true);
        fontDialog_->setWindowModality(Qt::NonModal);
        fontDialog_->setOption(QFontDialog::NoButtons, true);
        connect(fontDialog_, &QFontDialog::currentFontChanged, this, &HKWatermarkWindow::applyFont);
    }
    // The chooser starts from the style at the caret, its size as drawn.
    const TextAttributes at = attributesOf(textView_->currentCharFormat());
    {
        // Setting the starting font would otherwise emit currentFontChanged and restyle the text
        // merely because the chooser was opened. Text without a font of its own starts from
        // Helvetica 12.
        const QSignalBlocker blocker(fontDialog_);
        fontDialog_->setCurrentFont(chooserFont(at.font.value_or(Font{"Helvetica", 12.0})));
    }
    fontDialog_->show();
    fontDialog_->raise();
}

namespace {
// Common set-up for the colour choosers; callers connect currentColorChanged themselves, since
// there are no buttons to confirm with. The alpha channel is offered because the colours here may
// be transparent, and applyHighlight() depends on it to remove a highlight.
QColorDialog* makeColorChooser(QWidget* parent, const QString& title) {
    auto* dialog = new QColorDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setOption(QColorDialog::ShowAlphaChannel, true);
    dialog->setOption(QColorDialog::DontUseNativeDialog, true);
    dialog->setOption(QColorDialog::NoButtons, true);
    dialog->setWindowModality(Qt::NonModal);
    return dialog;
}
}  // namespace

void HKWatermarkWindow::showTextColorChooser() {
    if (!textColorDialog_) {
        textColorDialog_ = makeColorChooser(this, tr("Text Colour"));
        connect(textColorDialog_, &QColorDialog::currentColorChanged, this,
                &HKWatermarkWindow::applyTextColor);
    }
    {
        const QSignalBlocker blocker(textColorDialog_);
        // Text without a colour of its own gives a default brush, whose colour is black.
        textColorDialog_->setCurrentColor(textView_->currentCharFormat().foreground().color());
    }
    textColorDialog_->show();
    textColorDialog_->raise();
}

void HKWatermarkWindow::showHighlightChooser() {
    if (!highlightDialog_) {
        highlightDialog_ = makeColorChooser(this, tr("Highlight"));
        connect(highlightDialog_, &QColorDialog::currentColorChanged, this,
                &HKWatermarkWindow::applyHighlight);
    }
    {
        const QSignalBlocker blocker(highlightDialog_);
        const QBrush current = textView_->currentCharFormat().background();
        // The counterpart of applyHighlight(): no brush is shown as transparent, the very colour
        // that clears the highlight.
        highlightDialog_->setCurrentColor(current.style() == Qt::NoBrush ? QColor(Qt::transparent)
                                                                         : current.color());
    }
    highlightDialog_->show();
    highlightDialog_->raise();
}

void HKWatermarkWindow::showBoxColorChooser() {
    if (!boxColorDialog_) {
        boxColorDialog_ = makeColorChooser(this, tr("Box Colour"));
        // Goes to the options copy and not into the text, and setBackgroundColor() repaints the
        // preview with every colour tried.
        connect(boxColorDialog_, &QColorDialog::currentColorChanged, this,
                [this](const QColor& c) { setBackgroundColor(fromQColor(c)); });
    }
    {
        const QSignalBlocker blocker(boxColorDialog_);
        // The starting colour comes from the copy, or is white when there is none; it is set
        // silently so that opening the chooser stores nothing.
        boxColorDialog_->setCurrentColor(toQColor(backgroundColor()));
    }
    boxColorDialog_->show();
    boxColorDialog_->raise();
}

void HKWatermarkWindow::closeChoosers() {
    for (QDialog* d :
         {static_cast<QDialog*>(fontDialog_.data()), static_cast<QDialog*>(textColorDialog_.data()),
          static_cast<QDialog*>(boxColorDialog_.data())})
        if (d) d->hide();
}

void HKWatermarkWindow::close(QObject* sender) {
    closeChoosers();
    // The group receives the edited object itself, which is why no control has to be read again
    // here. If the group or the copy is absent, the sheet just closes.
    if (const auto* input = objectAs<WatermarkSheetObject>(); input && input->watermark && input->copy)
        input->watermark->setOptions(input->copy);
    DQModalDocumentSheet::close(sender);
}

// Nothing has to be undone, because the edits went into the copy and the group still has the
// options it had before.
void HKWatermarkWindow::cancel(QObject* sender) {
    closeChoosers();
    DQModalDocumentSheet::cancel(sender);
}

}  // namespace bv::app
