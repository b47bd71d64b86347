// The black backdrop of the document window, leaving a 30-point strip at its
// bottom unpainted for the bar of polished buttons.
//
// Text placed on the black area must read on black whatever the palette:
// the view gives its children a light window-text colour. The strip is meant
// for the polished buttons, whose colours are their own.
#pragma once

#include <QWidget>

namespace bv::app {

class BlackView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBottomBarHeight = 30;

    explicit BlackView(QWidget* parent = nullptr, const QString& accessibleName = tr("Image area"));

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyForeground();
};

}  // namespace bv::app
