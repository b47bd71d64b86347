// Draws one cell of the thumbnail browser: the thumbnail (a placeholder until
// it has arrived, a broken-image sign for a file that cannot be read), with
// the shadow, outline, title and subtitle that the cell style asks for, in the
// browser's colours.
//
// Thread contract: GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QSize>
#include <QStyledItemDelegate>

namespace bv::app {

class HKExtendedImageView;

struct BrowserLook {
    // The cell-style bits.
    enum : int { Shadowed = 1, Outlined = 2, Titled = 4, Subtitled = 8 };
    int cellStyle = Shadowed | Titled;
    // The preferences' first-start colours, for a store that has none.
    QColor background = QColor::fromRgbF(0.102f, 0.102f, 0.102f);
    QColor selection = Qt::white;
    QColor outline = Qt::white;
    QColor title = QColor::fromRgbF(0.93f, 0.93f, 0.93f);
    QColor highlightedTitle = Qt::black;
    QColor subtitle = QColor::fromRgbF(0.58f, 0.58f, 0.58f);

    friend bool operator==(const BrowserLook&, const BrowserLook&) = default;
};

class HKImageBrowserDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HKImageBrowserDelegate(HKExtendedImageView* view);

    const BrowserLook& look() const { return look_; }
    void setLook(const BrowserLook& look) { look_ = look; }
    int thumbnailSide() const { return side_; }
    void setThumbnailSide(int side) { side_ = side; }

    // The whole cell for the current side and style.
    QSize cellSize(const QFont& font) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kMargin = 8;

private:
    HKExtendedImageView* view_;
    BrowserLook look_;
    int side_ = 144;
};

}  // namespace bv::app
