/*
 * Paints the widget black except for its bottom strip, and reapplies a light window-text colour
 * whenever the palette changes.
 */
#include "app/controls/BlackView.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace bv::app {

BlackView::BlackView(QWidget* parent, const QString& accessibleName) : QWidget(parent) {
    setAccessibleName(accessibleName);
    applyForeground();
}

void BlackView::paintEvent(QPaintEvent* event) {
    // Everything above the bottom strip, within the columns being repainted.
    const QRect dirty = event->rect();
    // Starts at the widget's top, not the dirty one; a view 200 high gives rows 0 to 169. A
    // repaint wholly inside the strip then leaves an empty intersection and paints nothing.
    const QRect black(dirty.x(), 0, dirty.width(), height() - kBottomBarHeight);
    QPainter p(this);
    p.fillRect(black.intersected(dirty), Qt::black);
}

void BlackView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) applyForeground();
    QWidget::changeEvent(event);
}

void BlackView::applyForeground() {
    const QColor light(235, 235, 235);
    if (palette().color(QPalette::WindowText) == light) return;  // also ends the change it causes
    QPalette p = palette();
    p.setColor(QPalette::WindowText, light);
    setPalette(p);
}

}  // namespace bv::app
