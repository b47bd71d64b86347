/*
 * Translates between stored attributed text and a QTextDocument in both directions. A character
 * format carries two layers: what Qt draws, with the size scaled for the screen, and the stored
 * values as user properties. formatFor writes both layers and attributesOf reads the stored one
 * back, checking it against what is shown, so text nobody edited returns with its values intact.
 * Fonts from the chooser or a paste are first resolved by storedFont and then enter the same
 * properties. setAttributedString and attributedStringOf apply this to a whole document.
 */
#include "app/editors/WatermarkText.h"

#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

#include "core/render/FontNames.h"

namespace bv::app {
namespace {

// What the format holds of the stored text, beside what Qt shows.
constexpr int kPostScriptName = QTextFormat::UserProperty + 10;
// The size before scaling. Reading it back from the drawn font would return the scaled size
// instead.
constexpr int kDrawnSize = QTextFormat::UserProperty + 11;
constexpr int kFontFlags = QTextFormat::UserProperty + 12;
// Tells text stored as black from text without a colour, which is also shown in black.
constexpr int kHasColor = QTextFormat::UserProperty + 13;
// The style number as stored; the drawn format shows only whether there is a line.
constexpr int kUnderlineStyle = QTextFormat::UserProperty + 14;
constexpr int kStrikethroughStyle = QTextFormat::UserProperty + 15;
// The stored colours at full precision: QColor keeps 16 bits a channel, and
// a colour nobody changed must come back as it was read.
constexpr int kExactForeground = QTextFormat::UserProperty + 16;
constexpr int kExactBackground = QTextFormat::UserProperty + 17;

// The order and the count of five are what colorOf relies on when it rebuilds the colour.
QVariant exact(const Color& c) { return QVariantList{c.red, c.green, c.blue, c.alpha, c.grey}; }

QColor toQColor(const Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

Color fromQColor(const QColor& q) {
    const QColor c = q.toRgb();
    // Equal channels become a grey colour: 128, 128, 128 gives white(0.502) with the same alpha.
    if (c.redF() == c.greenF() && c.greenF() == c.blueF()) return Color::white(c.redF(), c.alphaF());
    return Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

// The shown colour, as the stored one when it is still the colour shown.
Color colorOf(const QColor& shown, const QTextFormat& format, int exactProperty) {
    const QVariantList v = format.property(exactProperty).toList();
    if (v.size() == 5) {
        const Color stored{v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toBool()};
        // Compares at QColor's precision. After a new colour is chosen the old exact value may
        // still sit in the format, and this mismatch is what makes it ignored.
        if (toQColor(stored) == shown) return stored;
    }
    return fromQColor(shown);
}

// Changes the drawn layer only. The line styles must already be in the format when this is called,
// as they decide whether lines are shown.
void showFace(QTextCharFormat& format, const render::InstalledFace& face, double size,
              double pointsPerPixel) {
    QFont font(QString::fromStdString(face.family));
    font.setStyleName(QString::fromStdString(face.style));
    font.setWeight(static_cast<QFont::Weight>(face.weight));
    font.setItalic(face.italic);
    font.setStretch(face.width);
    // At 96 dpi the factor is 0.75, so a stored size of 24 is set as 18 points, which covers 24
    // screen pixels.
    font.setPointSizeF(size * pointsPerPixel);
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    // Setting all font properties has just overwritten both line switches with those of the fresh
    // font, so they are restored from the stored styles.
    format.setFontUnderline(format.hasProperty(kUnderlineStyle) && format.intProperty(kUnderlineStyle) != 0);
    format.setFontStrikeOut(format.hasProperty(kStrikethroughStyle) &&
                            format.intProperty(kStrikethroughStyle) != 0);
}

// A QFont sized in pixels reports a point size of -1, and the other way round, so both are tried
// before falling back to 12.
double sizeOf(const QFont& font) {
    if (font.pointSizeF() > 0) return font.pointSizeF();
    if (font.pixelSize() > 0) return font.pixelSize();
    return 12.0;
}

}  // namespace

// 96 dpi gives 0.75. A zero, negative or NaN resolution gives 1, which leaves sizes unscaled.
double pointsPerDrawnPixel(double logicalDpi) { return logicalDpi > 0 ? 72.0 / logicalDpi : 1.0; }

// The size is not scaled here, so the chooser shows the stored number, and storedFont takes it
// back the same way. A name without a face leaves the default family.
QFont chooserFont(const Font& stored) {
    QFont font;
    if (auto face = render::faceDrawnFor(stored.name)) {
        font.setFamily(QString::fromStdString(face->family));
        font.setStyleName(QString::fromStdString(face->style));
        font.setWeight(static_cast<QFont::Weight>(face->weight));
        font.setItalic(face->italic);
        font.setStretch(face->width);
    }
    // QFont refuses sizes of zero or below, so those and non-finite ones are shown as 12.
    font.setPointSizeF(std::isfinite(stored.size) && stored.size > 0 ? stored.size : 12.0);
    return font;
}

Font storedFont(const QFont& chosen) {
    Font font;
    // A stretch of 0 means that none was set, and is asked for as the normal width of 100. If no
    // installed face matches, the name stays as Font initialises it.
    render::FaceRequest request{chosen.family().toStdString(), chosen.styleName().toStdString(),
                                static_cast<int>(chosen.weight()), chosen.italic(),
                                chosen.stretch() > 0 ? chosen.stretch() : 100};
    if (auto face = render::installedFaceFor(request)) font.name = face->postScriptName;
    font.size = sizeOf(chosen);
    return font;
}

void setChosenFont(QTextCharFormat& format, const QFont& chosen, double pointsPerPixel) {
    const Font stored = storedFont(chosen);
    // The choice is recorded before a face is looked up, so it is stored even when there is no
    // face to show. Colours in the format stay as they are.
    format.setProperty(kPostScriptName, QString::fromStdString(stored.name));
    format.setProperty(kDrawnSize, stored.size);
    format.setProperty(kFontFlags, 16);
    if (auto face = render::faceDrawnFor(stored.name)) showFace(format, *face, stored.size, pointsPerPixel);
}

void setTextColor(QTextCharFormat& format, const QColor& color) {
    format.setForeground(color);
    // Without this mark attributesOf would treat the colour as mere display and drop it.
    format.setProperty(kHasColor, true);
}

QTextCharFormat formatFor(const TextAttributes& a, double pointsPerPixel) {
    QTextCharFormat format;
    // Set before showFace, which reads both styles.
    format.setProperty(kUnderlineStyle, a.underline);
    format.setProperty(kStrikethroughStyle, a.strikethrough);
    // Text without a font of its own is shown in the face the default is drawn in.
    const Font font = a.font.value_or(Font{"Helvetica", 12.0});
    if (a.font) {
        format.setProperty(kPostScriptName, QString::fromStdString(a.font->name));
        format.setProperty(kDrawnSize, a.font->size);
        format.setProperty(kFontFlags, a.font->flags);
    }
    // Only the shown size is corrected. A stored size of 0 is drawn as 12 but still comes back as
    // 0.
    const double size = std::isfinite(font.size) && font.size > 0 ? font.size : 12.0;
    if (auto face = render::faceDrawnFor(font.name)) showFace(format, *face, size, pointsPerPixel);
    format.setForeground(a.foreground ? toQColor(*a.foreground) : QColor(Qt::black));
    format.setProperty(kHasColor, a.foreground.has_value());
    if (a.foreground) format.setProperty(kExactForeground, exact(*a.foreground));
    // Without a background the brush is left unset, which attributesOf reads as none.
    if (a.background) {
        format.setBackground(toQColor(*a.background));
        format.setProperty(kExactBackground, exact(*a.background));
    }
    return format;
}

// The reverse of formatFor. The font is taken from the properties alone, so changing just the
// drawn font would be lost on saving.
TextAttributes attributesOf(const QTextCharFormat& format) {
    TextAttributes a;
    if (format.hasProperty(kPostScriptName)) {
        Font font;
        font.name = format.stringProperty(kPostScriptName).toStdString();
        font.size = format.doubleProperty(kDrawnSize);
        if (format.hasProperty(kFontFlags)) font.flags = format.intProperty(kFontFlags);
        a.font = font;
    }
    if (format.boolProperty(kHasColor))
        a.foreground = colorOf(format.foreground().color(), format, kExactForeground);
    if (format.background().style() != Qt::NoBrush)
        a.background = colorOf(format.background().color(), format, kExactBackground);
    // Styles from the stored text keep their kind (double, patterns); a line
    // switched on here is a single one.
    const int underline = format.hasProperty(kUnderlineStyle) ? format.intProperty(kUnderlineStyle) : 0;
    // With a stored style of 3, a visible line returns 3 and a hidden one 0; a visible line
    // without a stored style returns 1.
    a.underline = format.fontUnderline() ? (underline != 0 ? underline : 1) : 0;
    const int strike = format.hasProperty(kStrikethroughStyle) ? format.intProperty(kStrikethroughStyle) : 0;
    a.strikethrough = format.fontStrikeOut() ? (strike != 0 ? strike : 1) : 0;
    return a;
}

// Passing through TextAttributes filters the paste: a property with no place there, such as a link
// target, is not carried over. With a factor of 0.75, 14 points are stored as 14 and drawn at
// 10.5.
QTextCharFormat reducedFormat(const QTextCharFormat& pasted, double pointsPerPixel) {
    TextAttributes a;
    // A size pasted from elsewhere is taken as it reads there: 14 points
    // become 14 pixels of the output.
    a.font = storedFont(pasted.font());
    if (pasted.foreground().style() != Qt::NoBrush) a.foreground = fromQColor(pasted.foreground().color());
    if (pasted.background().style() != Qt::NoBrush) a.background = fromQColor(pasted.background().color());
    a.underline = pasted.fontUnderline() ? 1 : 0;
    a.strikethrough = pasted.fontStrikeOut() ? 1 : 0;
    return formatFor(a, pointsPerPixel);
}

void setAttributedString(QTextDocument* document, const AttributedString& s, double pointsPerPixel) {
    document->clear();
    QTextCursor cursor(document);
    const QString text = QString::fromStdString(s.text);
    if (s.runs.empty()) {
        cursor.insertText(text, formatFor({}, pointsPerPixel));
    } else {
        qsizetype start = 0;
        for (const AttributeRun& run : s.runs) {
            // Run lengths count UTF-16 units and may exceed the text. For 10 units and runs of 4
            // and 20, the second is cut to 6, and later runs are skipped.
            const auto length = std::min<qsizetype>(static_cast<qsizetype>(run.length), text.size() - start);
            if (length <= 0) continue;
            cursor.insertText(text.mid(start, length), formatFor(run.attributes, pointsPerPixel));
            start += length;
        }
        // Text the runs do not reach is still inserted, without attributes of its own.
        if (start < text.size()) cursor.insertText(text.mid(start), formatFor({}, pointsPerPixel));
    }
    // Keeps undo from stepping back into the loading of the text.
    document->clearUndoRedoStacks();
}

AttributedString attributedStringOf(const QTextDocument* document) {
    AttributedString out;
    QString text;
    auto add = [&](const QString& piece, const TextAttributes& a) {
        if (piece.isEmpty()) return;
        text += piece;
        const auto units = static_cast<std::size_t>(piece.size());
        // Fragments with equal attributes are joined, so splits that exist only in the document do
        // not reach the stored runs.
        if (!out.runs.empty() && out.runs.back().attributes == a)
            out.runs.back().length += units;
        else
            out.runs.push_back({units, a});
    };
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block != document->begin()) {
            // The line break takes the style of what precedes it.
            add(QStringLiteral("\n"), out.runs.empty() ? TextAttributes{} : out.runs.back().attributes);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QString piece = it.fragment().text();
            // Embedded objects such as images have no stored form, and their placeholder would
            // otherwise count in a run's length.
            piece.remove(QChar::ObjectReplacementCharacter);
            piece.replace(QChar::LineSeparator, QLatin1Char('\n'));
            add(piece, attributesOf(it.fragment().charFormat()));
        }
    }
    // The text becomes UTF-8 while run lengths stay in UTF-16 units: an accented letter can be two
    // bytes here but one unit in its run.
    out.text = text.toStdString();
    // Text that has no attribute anywhere is stored as plain text.
    bool plain = true;
    // An empty document has no runs and counts as plain. setAttributedString accepts text without
    // runs, so dropping them loses nothing.
    for (const auto& run : out.runs) plain = plain && run.attributes == TextAttributes{};
    if (plain) out.runs.clear();
    return out;
}

}  // namespace bv::app
