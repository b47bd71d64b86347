/*
 * Turns one list row into a painted cell. cellSize and paint share the side, margins and style
 * bits, so the height reserved must keep room for the text paint lays out. Painting starts no
 * loading: it looks up the loader's cached thumbnail and picks between picture, broken sign and
 * dashed placeholder. Layers go from back to front: selection, shadow, picture, outline, then
 * text.
 */
#include "app/browser/HKImageBrowserDelegate.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/browser/HKExtendedImageView.h"
#include "app/browser/ThumbnailLoader.h"

namespace bv::app {
namespace {

constexpr int kTitleGap = 4;

// A font sized in pixels reports a negative point size, so each unit has its own branch. 10 points
// become 8.5, 13 pixels become 11 by integer division, and neither result goes below 6.
QFont subtitleFont(QFont font) {
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.85));
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(6, font.pixelSize() * 85 / 100));
    return font;
}

// The image fitted into the square, centred across and standing on its
// bottom edge, so that every title sits right under its picture.
QRect fitted(const QSize& image, const QRect& square) {
    QSize s = image.scaled(square.size(), Qt::KeepAspectRatio);
    // A very flat image can round to nothing: 256 by 1 fitted into 144 gives a height of 0, raised
    // here to 1.
    s = s.expandedTo(QSize(1, 1));
    return QRect(square.x() + (square.width() - s.width()) / 2, square.y() + square.height() - s.height(),
                 s.width(), s.height());
}

// A sheet torn across, for a file that cannot be read.
void drawBroken(QPainter* p, const QRect& square, const QColor& colour) {
    const int w = std::max(12, square.width() / 3);
    const int h = w * 5 / 4;
    const QRect sheet(square.center().x() - w / 2, square.center().y() - h / 2, w, h);
    QPen pen(colour, std::max(1.0, w / 16.0));
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    QPainterPath top, bottom;
    const int tearY = sheet.top() + h / 2;
    const int teeth = 4;
    top.moveTo(sheet.left(), tearY);
    top.lineTo(sheet.topLeft());
    top.lineTo(sheet.topRight());
    top.lineTo(sheet.right(), tearY);
    bottom.moveTo(sheet.left(), tearY + h / 10);
    bottom.lineTo(sheet.bottomLeft());
    bottom.lineTo(sheet.bottomRight());
    bottom.lineTo(sheet.right(), tearY + h / 10);
    // Both paths have ended at the right edge, so the teeth run from right to left. In a square of
    // 144 the sheet is 48 by 60: the points swing 5 up and down, and the lower half sits 6 further
    // down.
    for (int i = teeth; i >= 0; --i) {
        const double x = sheet.left() + w * i / double(teeth);
        top.lineTo(x, tearY + ((i % 2) ? -h / 12.0 : h / 12.0));
    }
    for (int i = teeth; i >= 0; --i) {
        const double x = sheet.left() + w * i / double(teeth);
        bottom.lineTo(x, tearY + h / 10 + ((i % 2) ? -h / 12.0 : h / 12.0));
    }
    p->drawPath(top);
    p->drawPath(bottom);
}

}  // namespace

HKImageBrowserDelegate::HKImageBrowserDelegate(HKExtendedImageView* view)
    : QStyledItemDelegate(view), view_(view) {}

// Side 144 without text gives 160 by 160; a title font 16 high adds 20 to the height. The subtitle
// is measured in its reduced font, as paint draws it.
QSize HKImageBrowserDelegate::cellSize(const QFont& font) const {
    int h = kMargin + side_ + kMargin;
    if (look_.cellStyle & BrowserLook::Titled) h += kTitleGap + QFontMetrics(font).height();
    if (look_.cellStyle & BrowserLook::Subtitled) h += QFontMetrics(subtitleFont(font)).height();
    return QSize(side_ + 2 * kMargin, h);
}

QSize HKImageBrowserDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return cellSize(option.font);
}

void HKImageBrowserDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const auto image = view_->imageAt(index.row());
    // Leaving before save() keeps the painter's state stack balanced.
    if (!image) return;
    const bool selected = option.state & QStyle::State_Selected;
    const QRect cell = option.rect;
    const QRect square(cell.x() + (cell.width() - side_) / 2, cell.y() + kMargin, side_, side_);

    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setRenderHint(QPainter::SmoothPixmapTransform, true);

    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    // The lookup is in device pixels: side 144 at a ratio of 2 asks for 288, which falls in the
    // 512 step. It finds nothing if the thumbnail was made for another step.
    const QImage thumb = view_->loader()->thumbnail(image->path(), static_cast<int>(side_ * dpr));
    const bool broken = thumb.isNull() && view_->loader()->isBroken(image->path());
    const QRect drawn = thumb.isNull() ? square.adjusted(side_ / 8, side_ / 8, -side_ / 8, -side_ / 8)
                                       : fitted(thumb.size(), square);

    // Drawn first and 5 pixels larger, so that a frame remains around the picture; 5 is less than
    // kMargin, which keeps it inside the cell.
    if (selected) {
        QColor frame = look_.selection;
        p->setPen(Qt::NoPen);
        p->setBrush(frame);
        p->drawRoundedRect(QRectF(drawn).adjusted(-5, -5, 5, 5), 4, 4);
    }
    if (!thumb.isNull()) {
        if (look_.cellStyle & BrowserLook::Shadowed) {
            p->setPen(Qt::NoPen);
            // The farthest and faintest layer comes first: alpha 40, 60, then 80 as the offset
            // shrinks, so the shadow darkens towards the picture.
            for (int i = 3; i >= 1; --i) {
                p->setBrush(QColor(0, 0, 0, 40 + 20 * (3 - i)));
                p->drawRect(QRectF(drawn).translated(i * 0.7, i));
            }
        }
        p->drawImage(drawn, thumb);
        if (look_.cellStyle & BrowserLook::Outlined) {
            p->setRenderHint(QPainter::Antialiasing, false);
            p->setPen(QPen(look_.outline, 1));
            p->setBrush(Qt::NoBrush);
            // A one-pixel pen reaches one pixel past the rectangle's width and height, hence the
            // -1; without antialiasing the line stays sharp.
            p->drawRect(drawn.adjusted(0, 0, -1, -1));
            p->setRenderHint(QPainter::Antialiasing, true);
        }
    } else if (broken) {
        drawBroken(p, square, look_.subtitle);
    } else {
        // Placeholder until the thumbnail arrives.
        QColor edge = look_.title;
        edge.setAlphaF(0.25f);
        p->setPen(QPen(edge, 1, Qt::DashLine));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(drawn).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

    int y = square.bottom() + 1 + kMargin / 2;
    const int textWidth = cell.width() - 4;
    if (look_.cellStyle & BrowserLook::Titled) {
        y += kTitleGap / 2;
        const QFontMetrics fm(option.font);
        const QString title =
            fm.elidedText(QString::fromStdString(image->imageTitle()), Qt::ElideMiddle, textWidth - 8);
        QRect line(cell.x() + 2, y, textWidth, fm.height());
        if (selected) {
            // The title was elided to textWidth - 8, so 10 of padding could exceed the line by 2;
            // the minimum prevents that.
            const int w = std::min(textWidth, fm.horizontalAdvance(title) + 10);
            p->setPen(Qt::NoPen);
            p->setBrush(look_.selection);
            p->drawRoundedRect(QRectF(line.center().x() - w / 2.0, line.y(), w, line.height()),
                               line.height() / 2.0, line.height() / 2.0);
        }
        p->setFont(option.font);
        p->setPen(selected ? look_.highlightedTitle : look_.title);
        p->drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, title);
        y += fm.height();
    }
    if (look_.cellStyle & BrowserLook::Subtitled) {
        const QFont font = subtitleFont(option.font);
        const QFontMetrics fm(font);
        const QString sub =
            fm.elidedText(QString::fromStdString(image->imageSubtitle()), Qt::ElideMiddle, textWidth - 8);
        p->setFont(font);
        p->setPen(look_.subtitle);
        p->drawText(QRect(cell.x() + 2, y, textWidth, fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, sub);
    }
    p->restore();
}

}  // namespace bv::app
