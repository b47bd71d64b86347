// The light grey box that holds a settings group beside the image browser.
#pragma once

#include <QFrame>

namespace bv::app {

class RightBox : public QFrame {
    Q_OBJECT
public:
    explicit RightBox(QWidget* parent = nullptr, const QString& accessibleName = tr("Settings"));
    // Calibrated white 0.93 under a light palette.
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace bv::app
