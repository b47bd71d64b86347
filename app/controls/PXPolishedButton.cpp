/*
 * Draws a push button from three images chosen by its state and engraves a title or an icon on
 * them. Both constructors end in the same setup, which registers the art and fixes the font and
 * size policy. sizeHint() measures the images that drawInterior() later paints, both going by
 * drawingState(). Painting runs from the background to the title or icon and ends with the focus
 * ring, so each step covers the one before.
 */
#include "app/controls/PXPolishedButton.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <mutex>

// Outside any namespace, as Qt's resource initialiser must be.
static void initPolishedButtonArt() { Q_INIT_RESOURCE(brevato_controls); }

namespace bv::app {

namespace {

// The state's word in the image's resource name. Normal leaves the switch for the last return,
// which also serves a value outside the enum.
const char* stateName(PXPolishedButton::State state) {
    switch (state) {
        case PXPolishedButton::State::Pressed:
            return "pressed";
        case PXPolishedButton::State::Disabled:
            return "disabled";
        case PXPolishedButton::State::Normal:
            break;
    }
    return "normal";
}

// Space between the caps and the title, so a short title does not touch them.
constexpr int kTitlePadding = 6;

}  // namespace

PXPolishedButton::PXPolishedButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setupPolishedButton();
}

PXPolishedButton::PXPolishedButton(const QIcon& image, const QString& accessibleName, QWidget* parent)
    : QPushButton(image, QString(), parent) {
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setupPolishedButton();
}

void PXPolishedButton::setupPolishedButton() {
    static std::once_flag art;
    std::call_once(art, initPolishedButtonArt);
    // A momentary push button whatever it was made as; its enabled state is kept.
    setCheckable(false);
    // Qt makes push buttons in a dialog auto-default, which would let Return press this one.
    setAutoDefault(false);
    // The bold system font of 11.5 points, a point being a logical pixel.
    QFont f = font();
    f.setBold(true);
    // Undoes Qt's conversion from points to pixels: at 96 dpi, 11.5 * 72 / 96 = 8.625 points,
    // which is 11.5 pixels again. The max() keeps a dpi of 0 from dividing.
    f.setPointSizeF(11.5 * 72.0 / std::max(1, logicalDpiY()));
    setFont(f);
    // The height is fixed because drawInterior() paints the images at their own height and
    // stretches only the middle's width.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // There is no hover image, so entering or leaving the button need not repaint it.
    setAttribute(Qt::WA_Hover, false);
}

PXPolishedButton::State PXPolishedButton::drawingState() const {
    // Being held down is tested first and wins over the enabled state.
    if (isDown()) return State::Pressed;
    return isEnabled() ? State::Normal : State::Disabled;
}

QPixmap PXPolishedButton::buttonImage(State state, const char* part, qreal devicePixelRatio) {
    // buttonImage() is static and may be called before a button exists, so it registers the art
    // itself.
    static std::once_flag art;
    std::call_once(art, initPolishedButtonArt);
    const QString base = QStringLiteral(":/brevato/controls/button_%1_%2").arg(stateName(state), part);
    QPixmap pixmap;
    // Any ratio above 1 takes the double-size image, marked 2.0 so that 40 pixels still measure 20
    // points. If it cannot be loaded, the plain image is used.
    if (devicePixelRatio > 1.0 && pixmap.load(base + QStringLiteral("@2x.png"))) {
        pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }
    pixmap.load(base + QStringLiteral(".png"));
    return pixmap;
}

QImage PXPolishedButton::embossingHighlight(const QImage& image) {
    // This format does not premultiply, so the colour channels can be read and written without
    // regard to alpha.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = row[x];
            // Saturation 0 keeps the luma (Rec. 709 weights); brightness adds 0.75.
            const double luma = (0.2125 * qRed(c) + 0.7154 * qGreen(c) + 0.0721 * qBlue(c)) / 255.0;
            // A luma of 0.1 becomes 0.85, or 217; from 0.25 upwards the result is clamped to 255.
            const int v = static_cast<int>(std::min(1.0, luma + 0.75f) * 255.0 + 0.5);
            row[x] = qRgba(v, v, v, qAlpha(c));
        }
    }
    return out;
}

QSize PXPolishedButton::sizeHint() const {
    const qreal dpr = devicePixelRatioF();
    const QPixmap left = buttonImage(drawingState(), "left", dpr);
    const QPixmap right = buttonImage(drawingState(), "right", dpr);
    const QPixmap middle = buttonImage(drawingState(), "middle", dpr);
    const int caps = qRound(left.deviceIndependentSize().width() + right.deviceIndependentSize().width());
    int content;
    if (hasImage())
        content = iconSize().width();
    else
        content = QFontMetrics(font()).horizontalAdvance(text()) + 2 * kTitlePadding;
    // Content narrower than 40 counts as 40: with caps of 20 together, a title needing 30 gives a
    // width of 60, not 50.
    return {std::max(caps + content, caps + 40), qRound(middle.deviceIndependentSize().height())};
}

QSize PXPolishedButton::minimumSizeHint() const { return sizeHint(); }

void PXPolishedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect frame = rect();
    drawInterior(p, frame);
    if (hasImage())
        drawImage(p, frame);
    else
        drawTitle(p, frame);
    if (hasFocus()) {
        // Keyboard users need to see where they are; the art has no focus look.
        QPen pen(palette().color(QPalette::Highlight), 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 2 wide and centred on the path, so an inset of 1.5 keeps the ring inside the
        // widget, half a point from its edge.
        p.drawRoundedRect(QRectF(frame).adjusted(1.5, 1.5, -1.5, -2.5), 4, 4);
    }
}

void PXPolishedButton::drawInterior(QPainter& p, const QRect& frame) const {
    const qreal dpr = devicePixelRatioF();
    const State state = drawingState();
    const QPixmap left = buttonImage(state, "left", dpr);
    const QPixmap middle = buttonImage(state, "middle", dpr);
    const QPixmap right = buttonImage(state, "right", dpr);
    const QSizeF l = left.deviceIndependentSize(), m = middle.deviceIndependentSize(),
                 r = right.deviceIndependentSize();
    p.save();
    // SourceAtop blends the art onto what is already there and leaves the destination's alpha
    // unchanged.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.setOpacity(1.0);
    p.drawPixmap(QRectF(frame.x(), frame.y(), l.width(), l.height()), left, left.rect());
    p.drawPixmap(QRectF(frame.x() + frame.width() - r.width(), frame.y(), r.width(), r.height()), right,
                 right.rect());
    // What the caps leave over: a frame of 100 with caps of 10 each stretches the middle to 80.
    // When the caps already fill the frame, the middle is skipped.
    const qreal middleWidth = frame.width() - l.width() - r.width();
    if (middleWidth > 0)
        p.drawPixmap(QRectF(frame.x() + l.width(), frame.y(), middleWidth, m.height()), middle,
                     middle.rect());
    p.restore();
}

void PXPolishedButton::drawImage(QPainter& p, const QRect& frame) const {
    const qreal dpr = devicePixelRatioF();
    const QIcon::Mode mode = !isEnabled() ? QIcon::Disabled : isDown() ? QIcon::Active : QIcon::Normal;
    const QPixmap image = icon().pixmap(iconSize(), dpr, mode);
    // QIcon may return a pixmap smaller than the size asked for, so the centring goes by the real
    // one.
    const QSizeF size = image.deviceIndependentSize();
    const QPointF origin(frame.x() + frame.width() / 2.0 - size.width() / 2.0,
                         frame.y() + frame.height() / 2.0 - size.height() / 2.0);
    QImage highlight = embossingHighlight(image.toImage());
    // The copy needs the pixmap's ratio, or it would be drawn at another size than the image it
    // lies under.
    highlight.setDevicePixelRatio(image.devicePixelRatio());
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    // The opacity applies to the light copy alone; restore() ends it before the image is drawn.
    p.setOpacity(isEnabled() ? 0.6 : 0.4);
    p.drawImage(origin, highlight);
    p.restore();
    // The image itself one point up, so that the light copy shows as an edge under it.
    p.drawPixmap(origin - QPointF(0, 1), image);
}

void PXPolishedButton::drawTitle(QPainter& p, const QRect& frame) const {
    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
    p.save();
    p.setFont(font());
    p.setPen(QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.9f));
    // The white text goes first and the dark text over it, one point higher, which leaves a light
    // edge below the letters.
    p.drawText(frame, flags, text());
    p.setPen(QColor::fromRgbF(0.0f, 0.0f, 0.0f, isEnabled() ? 0.9f : 0.6f));
    p.drawText(frame.translated(0, -1), flags, text());
    p.restore();
}

}  // namespace bv::app
