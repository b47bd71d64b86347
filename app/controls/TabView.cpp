#include "app/controls/TabView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>

#include "app/controls/ControlColors.h"

namespace bv::app {

TabView::TabView(QWidget* parent, const QString& accessibleName) : QTabWidget(parent) {
    setAccessibleName(accessibleName);
}

QColor TabView::fillColor() const { return panelFill(palette(), QColor(237, 237, 237), 0.07); }

void TabView::paintEvent(QPaintEvent* event) {
    // The style fills the pane itself, so the grey goes over it, inside its
    // frame; the pages are see-through and show it.
    QTabWidget::paintEvent(event);
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    const QRect pane = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
    QPainter p(this);
    p.fillRect(pane.intersected(event->rect()), fillColor());
}

}  // namespace bv::app
