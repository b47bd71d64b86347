/*
 * Keeps a naming value inside a QTextDocument, where a chip is an object replacement character
 * whose format carries the token pointer. insertAt writes that form and elementsBetween reads it
 * back, so the two must agree on the object type and the property. Setting, appending and pasting
 * go through insertAt, while reading the value and copying a selection go through elementsBetween.
 * ChipObject, registered with the document's layout in the constructor, measures and paints the
 * chips. The document's textChanged is passed on as elementsChanged, which setElements holds back
 * until the new value is complete.
 */
#include "app/editors/TokenField.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextObjectInterface>

#include "core/naming/TokenEditing.h"

namespace bv::app {
namespace {

// Serves both as the key of the layout handler and as the mark by which tokenOf knows a chip, so
// the two uses must stay the same value.
constexpr int kChipFormat = QTextFormat::UserObject + 1;
constexpr int kTokenProperty = QTextFormat::UserProperty + 1;
constexpr qreal kChipPadding = 6.0;
constexpr qreal kChipGap = 1.5;

// Null for ordinary text, and also for a chip format whose property is missing or holds another
// type, because value() then gives a default pointer.
HKTokenPtr tokenOf(const QTextFormat& format) {
    if (format.objectType() != kChipFormat) return nullptr;
    return format.property(kTokenProperty).value<HKTokenPtr>();
}

QString labelOf(const HKTokenPtr& token) {
    return token ? QString::fromStdString(token->displayName()) : QString();
}

// Draws a chip: the token's label in a rounded box, sized by the field's font.
class ChipObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    // Measures with the font drawObject paints with, so the reserved space fits the label. A label
    // 40 wide takes 40 + 12 + 3 = 55; the extra 2 in height is the margin drawObject leaves above
    // and below.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const QFontMetricsF metrics(format.toCharFormat().font());
        const qreal width =
            metrics.horizontalAdvance(labelOf(tokenOf(format))) + 2 * kChipPadding + 2 * kChipGap;
        return {width, metrics.height() + 2};
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                    const QTextFormat& format) override {
        // The gap stays unpainted, so neighbouring chips don't touch. With a font 16 high the
        // rectangle is 18 and the box 16, and the radius of 8 makes the ends half circles.
        const QRectF box = rect.adjusted(kChipGap, 1, -kChipGap, -1);
        // The painter is also used for the rest of the document, so its pen, font and hints must
        // be put back afterwards.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter->fillPath(path, QColor(0xdd, 0xe7, 0xf8));
        painter->setPen(QColor(0x8f, 0xa8, 0xd6));
        painter->drawPath(path);
        painter->setPen(QColor(0x1c, 0x2b, 0x45));
        painter->setFont(format.toCharFormat().font());
        painter->drawText(box, Qt::AlignCenter, labelOf(tokenOf(format)));
        painter->restore();
    }
};

}  // namespace

TokenField::TokenField(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    document()->setDocumentMargin(3);
    // The handler belongs to this document's layout: a replaced document or layout would need it
    // registered again, or chips would have no size and no painting. The layout does not own it;
    // the field does, as its parent.
    document()->documentLayout()->registerHandler(kChipFormat, new ChipObject(this));
    connect(this, &QTextEdit::textChanged, this, &TokenField::elementsChanged);
}

QSize TokenField::sizeHint() const {
    // The 2 added matches the height ChipObject asks for, so a row with chips fits. For a font 16
    // high, a margin of 3 and a frame of 1 the height is 18 + 6 + 2 + 2 = 28.
    const int line = fontMetrics().height() + 2;
    return {360, line + 2 * static_cast<int>(document()->documentMargin()) + 2 * frameWidth() + 2};
}

QSize TokenField::minimumSizeHint() const { return {120, sizeHint().height()}; }

// Takes document positions, from included and to excluded. Block ends belong to no fragment and
// are left out, so text from two blocks comes back joined.
NamingElements TokenField::elementsBetween(int from, int to) const {
    NamingElements out;
    // Extends the last element when it is text, so a string that Qt splits into several fragments
    // is still returned as one piece.
    auto addText = [&](const QString& text) {
        if (text.isEmpty()) return;
        std::string s = text.toStdString();
        if (!out.empty())
            if (auto* last = std::get_if<std::string>(&out.back())) {
                *last += s;
                return;
            }
        out.emplace_back(std::move(s));
    };
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Clips the fragment to the range. A fragment at 5 of length 10 with the range 8 to 20
            // gives start 8 and end 15, hence mid(3, 7).
            const int start = std::max(fragment.position(), from);
            const int end = std::min(fragment.position() + fragment.length(), to);
            if (start >= end) continue;
            const QString text = fragment.text().mid(start - fragment.position(), end - start);
            if (HKTokenPtr token = tokenOf(fragment.charFormat())) {
                // Neighbouring chips with equal formats can arrive as one fragment, so a token is
                // added per character rather than per fragment.
                for (int i = 0; i < text.size(); ++i) out.emplace_back(token);
                continue;
            }
            // A replacement character without a token is no chip: nothing to keep.
            QString plain = text;
            plain.remove(QChar::ObjectReplacementCharacter);
            addText(plain);
        }
    }
    return out;
}

// characterCount also counts the final block end, which lies past the last fragment, so this upper
// bound covers the whole text.
NamingElements TokenField::elements() const { return elementsBetween(0, document()->characterCount()); }

// Leaves the cursor after the inserted content and opens no edit block: grouping for undo is the
// caller's part. Null tokens are skipped.
void TokenField::insertAt(QTextCursor& cursor, const NamingElements& elements) {
    QTextCharFormat plain;
    for (const auto& e : elements) {
        if (const auto* text = std::get_if<std::string>(&e)) {
            QString t = QString::fromStdString(*text);
            t.remove(QChar::ObjectReplacementCharacter);
            cursor.insertText(t, plain);
        } else if (const auto& token = std::get<HKTokenPtr>(e)) {
            QTextCharFormat chip;
            chip.setObjectType(kChipFormat);
            // The format holds the pointer, not a copy of the token, so elements() returns the
            // same objects that were inserted.
            chip.setProperty(kTokenProperty, QVariant::fromValue(token));
            chip.setToolTip(labelOf(token));
            chip.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), chip);
        }
    }
    // Typing after a chip writes plain text, not another chip.
    cursor.setCharFormat(plain);
}

void TokenField::setElements(const NamingElements& elements) {
    // clear() and the insertions would otherwise report half-built values to listeners of
    // elementsChanged.
    QSignalBlocker blocker(this);
    clear();
    QTextCursor cursor(document());
    insertAt(cursor, elements);
    document()->clearUndoRedoStacks();
    setTextCursor(cursor);
    // Must come before the emit, which the blocker would swallow as well.
    blocker.unblock();
    Q_EMIT elementsChanged();
}

void TokenField::appendElements(const NamingElements& elements) {
    QTextCursor cursor(document());
    // A cursor of its own, so a selection in the field is not replaced; the caret moves to the end
    // only afterwards.
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    insertAt(cursor, elements);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void TokenField::insertElements(const NamingElements& elements) {
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    // Inside the edit block, so one undo removes the new elements and brings the replaced
    // selection back. An empty list just deletes the selection.
    cursor.removeSelectedText();
    insertAt(cursor, elements);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

QMimeData* TokenField::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    const NamingElements selected = elementsBetween(cursor.selectionStart(), cursor.selectionEnd());
    auto* mime = new QMimeData;
    const plist::Data archive = archiveNamingElements(selected);
    // The length is passed explicitly because the archive is binary and may contain zero bytes.
    mime->setData(
        QString::fromLatin1(kTokenMimeType),
        QByteArray(reinterpret_cast<const char*>(archive.data()), static_cast<qsizetype>(archive.size())));
    mime->setText(QString::fromStdString(exampleTextOfElements(selected)));
    return mime;
}

bool TokenField::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat(QString::fromLatin1(kTokenMimeType)) || source->hasText();
}

void TokenField::insertFromMimeData(const QMimeData* source) {
    const QString type = QString::fromLatin1(kTokenMimeType);
    // The archive wins over the text beside it, and the return holds even when decoding fails, so
    // the example text is not pasted in place of the tokens.
    if (source->hasFormat(type)) {
        const QByteArray bytes = source->data(type);
        const plist::Data data(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size());
        // Unreadable data inserts nothing, as a paste of an absent type does.
        if (auto elements = readNamingElements(data, Flavour::Application)) insertElements(*elements);
        return;
    }
    if (source->hasText()) {
        // One line: a pasted line break would end up inside a file name.
        QString text = source->text();
        // The pair goes first so that it becomes one space; replacing the single characters first
        // would turn it into two.
        text.replace(QLatin1String("\r\n"), QLatin1String(" "));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        insertElements({text.toStdString()});
    }
}

HKTokenPtr TokenField::tokenAt(const QPoint& viewportPos) const {
    // The caret nearest the point stands before or after the chip clicked.
    const int hit = cursorForPosition(viewportPos).position();
    // For a chip at position 4, a click on its right half gives caret 5 and is found by hit - 1,
    // while one on its left half gives caret 4 and is found by hit.
    for (int pos : {hit - 1, hit}) {
        if (pos < 0 || document()->characterAt(pos) != QChar::ObjectReplacementCharacter) continue;
        QTextCursor before(document());
        before.setPosition(pos);
        QTextCursor after(document());
        after.setPosition(pos + 1);
        // The nearest caret also answers for clicks in the empty space past the last chip, so the
        // point must lie between the chip's two edges. The format is read from the cursor after
        // the chip because charFormat describes the character before a cursor.
        if (viewportPos.x() >= cursorRect(before).left() && viewportPos.x() <= cursorRect(after).left())
            if (HKTokenPtr token = tokenOf(after.charFormat())) return token;
    }
    return nullptr;
}

QMenu* TokenField::chipMenu(const HKTokenPtr& token, QWidget* parent) {
    auto number = std::dynamic_pointer_cast<HKNumber>(token);
    if (!number) return nullptr;
    auto* menu = new QMenu(parent);
    QAction* settings = menu->addAction(QStringLiteral("Settings..."));
    // The captured pointer keeps the token alive while the menu is open, even if its chip is
    // deleted meanwhile.
    connect(settings, &QAction::triggered, this, [this, number] { Q_EMIT settingsRequested(number); });
    return menu;
}

void TokenField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = nullptr;
    if (HKTokenPtr token = tokenAt(event->pos()); token && token->hasMenu()) menu = chipMenu(token, this);
    // Also reached when a token claims a menu but chipMenu has none for its type.
    if (!menu) menu = createStandardContextMenu(event->pos());
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TokenField::keyPressEvent(QKeyEvent* event) {
    // Return belongs to the sheet (its default button): a name has one line.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Key events arrive accepted; ignoring this one lets it travel on to the parent widget.
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

}  // namespace bv::app

#include "TokenField.moc"
