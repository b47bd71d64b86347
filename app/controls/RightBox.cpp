/*
 * Paints the colour from panelFill() behind a QFrame, then lets the frame draw over it.
 */
#include "app/controls/RightBox.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/controls/ControlColors.h"

namespace bv::app {

RightBox::RightBox(QWidget* parent, const QString& accessibleName) : QFrame(parent) {
    setAccessibleName(accessibleName);
}

QColor RightBox::fillColor() const {
    return panelFill(palette(), QColor::fromRgbF(0.93f, 0.93f, 0.93f), 0.06);
}

void RightBox::paintEvent(QPaintEvent* event) {
    {
        // This painter must be gone before QFrame opens its own on the widget.
        QPainter p(this);
        p.fillRect(event->rect(), fillColor());
    }
    QFrame::paintEvent(event);
}

}  // namespace bv::app
