// The polished push button of the document window's bottom bar: a background
// of three images (left cap, stretched middle, right cap) for its state, with
// an engraved title, or an engraved image when it has an icon.
//
// The art is light whatever the palette and the title's colours are fixed on
// it, so a dark palette leaves the button as readable as a light one.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QString>

namespace bv::app {

class PXPolishedButton : public QPushButton {
    Q_OBJECT
public:
    enum class State { Normal, Pressed, Disabled };

    // A button with a title, which is also its accessible name.
    explicit PXPolishedButton(const QString& title, QWidget* parent = nullptr);
    // A button that shows an image and no title; accessibleName names it for
    // screen readers and is its tooltip.
    PXPolishedButton(const QIcon& image, const QString& accessibleName, QWidget* parent = nullptr);

    // Pressed while the mouse holds it down, else normal when enabled, else disabled.
    State drawingState() const;
    // One of the nine images: "button_<state>_<part>", part left, middle or right.
    static QPixmap buttonImage(State state, const char* part, qreal devicePixelRatio = 1.0);
    // The light grey copy drawn under an image: no saturation, brightness +0.75.
    static QImage embossingHighlight(const QImage& image);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupPolishedButton();
    bool hasImage() const { return !icon().isNull(); }
    void drawInterior(QPainter& p, const QRect& frame) const;
    void drawImage(QPainter& p, const QRect& frame) const;
    void drawTitle(QPainter& p, const QRect& frame) const;
};

}  // namespace bv::app
