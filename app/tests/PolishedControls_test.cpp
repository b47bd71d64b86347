// The polished buttons and the three backgrounds: the right art for each
// state, composed from its three parts; titles and images engraved; and text
// that stays readable under a light and a dark palette.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <string>

#include "app/controls/BlackView.h"
#include "app/controls/PXPolishedButton.h"
#include "app/controls/RightBox.h"
#include "app/controls/TabView.h"

using bv::app::BlackView;
using bv::app::PXPolishedButton;
using bv::app::RightBox;
using bv::app::TabView;
using State = PXPolishedButton::State;

namespace {

// Sets each role without a colour group, so active, inactive and disabled widgets all get the same
// colour. Disabled text is therefore as light as enabled text here, and the tests for disabled
// controls get no help from a dimmed palette.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, QColor(240, 240, 240));
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::Text, QColor(240, 240, 240));
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, QColor(240, 240, 240));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    return p;
}

QPalette lightPalette() { return QApplication::style()->standardPalette(); }

// Relative luminance as the web contrast rules define it, from 0 for black to 1 for white; alpha
// is ignored. Each channel is made linear first. The weights add up to 1, so a grey has the
// luminance of its single linear value: 237 gives about 0.85.
double luminance(QRgb c) {
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

// Runs from 1 for equal colours to 21 for black on white (1.05 / 0.05), whichever way round the
// two are passed. The 0.05 also keeps the divisor above zero when one colour is black.
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pixels where the text changed the picture and stands out from what was
// under it by at least the given ratio (4.5 is the usual bar for body text).
int readablePixels(const QImage& withText, const QImage& without, double ratio) {
    // Both pictures go to one opaque format so that pixels compare as plain colours. The loops run
    // over the first picture's size, so the second must be at least as large; callers render both
    // at equal size.
    const QImage a = withText.convertToFormat(QImage::Format_RGB32);
    const QImage b = without.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && contrast(a.pixel(x, y), b.pixel(x, y)) >= ratio) ++n;
    return n;
}

// Equal within a tolerance per channel (a stretched image is interpolated).
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Draws the widget off screen, so it need not be shown. Callers use positions in the widget as
// pixel positions in the image, which holds only at a device pixel ratio of 1.
QImage render(QWidget& w) {
    w.ensurePolished();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString accessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The coloured square covers rows and columns 2 to 13 of 16, with a clear margin of two around it.
// The image button test works out from these numbers where the image's last row falls.
QIcon solidIcon(const QColor& colour) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.fillRect(QRect(2, 2, 12, 12), colour);
    return QIcon(pm);
}

}  // namespace

TEST(PXPolishedButton, NineImagesOfOneHeightAtOneAndTwoTimes) {
    for (State s : {State::Normal, State::Pressed, State::Disabled}) {
        // Starts again for each state: the three parts of one state must agree in height because
        // they are drawn side by side, while different states are not compared with each other.
        int height = -1;
        for (const char* part : {"left", "middle", "right"}) {
            const QPixmap one = PXPolishedButton::buttonImage(s, part, 1.0);
            const QPixmap two = PXPolishedButton::buttonImage(s, part, 2.0);
            ASSERT_FALSE(one.isNull()) << part;
            ASSERT_FALSE(two.isNull()) << part;
            EXPECT_EQ(two.size(), one.size() * 2) << part;
            // Twice the pixels but the same size in points, so the sharper image carries a device
            // pixel ratio of 2 and does not change the layout.
            EXPECT_EQ(two.deviceIndependentSize(), QSizeF(one.size())) << part;
            if (height < 0) height = one.height();
            EXPECT_EQ(one.height(), height) << part;
        }
    }
}

TEST(PXPolishedButton, BackgroundIsTheStatesCapsAndStretchedMiddle) {
    struct Case {
        const char* what;
        bool enabled, down;
        State state;
    };
    for (const Case& c :
         {Case{"normal", true, false, State::Normal}, Case{"pressed", true, true, State::Pressed},
          Case{"disabled", false, false, State::Disabled}}) {
        PXPolishedButton button(QString::fromLatin1(""));
        button.setEnabled(c.enabled);
        button.setDown(c.down);
        // The hinted height keeps the art unscaled vertically, which the height check below relies
        // on. At 120 wide, x = 60 is the centre of the button, in the stretched middle part.
        button.resize(120, button.sizeHint().height());
        EXPECT_EQ(button.drawingState(), c.state) << c.what;
        const QImage shot = render(button);
        const QImage left = PXPolishedButton::buttonImage(c.state, "left").toImage();
        const QImage middle = PXPolishedButton::buttonImage(c.state, "middle").toImage();
        const QImage right = PXPolishedButton::buttonImage(c.state, "right").toImage();
        ASSERT_EQ(shot.height(), middle.height()) << c.what;
        // Opaque pixels of each part, where it lands in the button.
        const int y = middle.height() / 2;
        // The left cap starts at x = 0 and is not stretched, so its pixel must match exactly. Only
        // the middle, which is interpolated, gets a tolerance.
        EXPECT_EQ(shot.pixel(4, y), left.pixel(4, y)) << c.what;
        EXPECT_PRED3(near, shot.pixel(60, y), middle.pixel(1, y), 2) << c.what << ": stretched middle";
        // The right cap ends flush with the button's edge. If it were 10 wide it would start at
        // 110, and pixel 115 would show the cap's own pixel 5.
        EXPECT_EQ(shot.pixel(120 - right.width() + 5, y), right.pixel(5, y)) << c.what;
    }
    // The three states do not look alike.
    PXPolishedButton a(QStringLiteral("")), b(QStringLiteral("")), d(QStringLiteral(""));
    // The first button is left enabled and up, so the three stand for normal, pressed and
    // disabled.
    b.setDown(true);
    d.setEnabled(false);
    for (auto* w : {&a, &b, &d}) w->resize(80, w->sizeHint().height());
    EXPECT_NE(render(a), render(b));
    EXPECT_NE(render(a), render(d));
}

TEST(PXPolishedButton, TitleIsEngravedAndReadableUnderEitherPalette) {
    for (const auto& [name, palette] :
         {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        for (bool enabled : {true, false}) {
            QWidget bar;
            // The palette is set on the parent only and reaches the buttons by inheritance, as it
            // would in a real window.
            bar.setPalette(palette);
            auto* titled = new PXPolishedButton(QStringLiteral("Export"), &bar);
            auto* blank = new PXPolishedButton(QStringLiteral(""), &bar);
            for (auto* b : {titled, blank}) {
                b->setEnabled(enabled);
                // Both take the titled button's size. With sizes of their own, the pixel by pixel
                // comparison would measure different backgrounds instead of the letters.
                b->resize(titled->sizeHint());
            }
            const QImage with = render(*titled), without = render(*blank);
            const std::string what = std::string(name) + (enabled ? " enabled" : " disabled");
            EXPECT_GE(readablePixels(with, without, 4.5), 20) << what;
            // The engraving: a light edge under the dark letters.
            int lighter = 0;
            // Counts pixels that the title made brighter than the bare button. Dark letters can
            // only darken, so brighter pixels must come from the light copy; the 0.02 margin
            // leaves out tiny differences.
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x)
                    if (luminance(with.pixel(x, y)) > luminance(without.pixel(x, y)) + 0.02) ++lighter;
            EXPECT_GT(lighter, 5) << what;
        }
    }
}

TEST(PXPolishedButton, AnImageButtonDrawsTheEngravedImageAndNoTitle) {
    const QIcon icon = solidIcon(QColor(20, 40, 160));
    // The second argument serves as the accessible name and is not drawn. The other button gets a
    // real title as well, and must still render the same picture.
    PXPolishedButton named(icon, QStringLiteral("Add Images"));
    PXPolishedButton titled(icon, QStringLiteral("Add Images"));
    titled.setText(QStringLiteral("Add"));
    for (auto* b : {&named, &titled}) b->resize(60, b->sizeHint().height());
    const QImage shot = render(named);
    EXPECT_EQ(shot, render(titled)) << "a button with an image shows no title";
    EXPECT_EQ(accessibleName(&named), QStringLiteral("Add Images"));

    // Centred, drawn one point up, over a light copy that shows as an edge under it.
    const int cx = 30, cy = shot.height() / 2;
    // The icon's colour has 140 more blue than red, so a margin of 60 proves the image is there
    // while leaving room for blending with the button.
    const QRgb inside = shot.pixel(cx, cy);
    EXPECT_GT(qBlue(inside), qRed(inside) + 60) << "the image itself";
    // The 16 pixel icon, centred, would start at cy - 8, and the light copy does. The image itself
    // is one row higher, so its last coloured row is cy - 9 + 13 = cy + 4, and row cy + 5 shows
    // only the copy.
    const QRgb edge = shot.pixel(cx, cy - 8 + 13);  // below the image's last row, on the copy's
    EXPECT_GT(qGray(edge), qGray(inside) + 60) << "the light edge under the image";

    // Disabled: a fainter highlight.
    PXPolishedButton off(icon, QStringLiteral("Add Images"));
    off.setEnabled(false);
    off.resize(60, off.sizeHint().height());
    EXPECT_NE(render(off), shot);
}

TEST(PXPolishedButton, HighlightIsGreyAndBrightenedByThreeQuarters) {
    struct Case {
        QRgb in;
        int grey;
    };
    // The expected grey is the colour's weighted brightness plus 191.25, three quarters of 255,
    // capped at 255. Red: 0.2126 * 255 = 54.2, together 245. Blue: 0.0722 * 255 = 18.4, together
    // 210. White hits the cap.
    for (const Case& c : {Case{qRgba(0, 0, 0, 255), 191}, Case{qRgba(255, 0, 0, 255), 245},
                          Case{qRgba(0, 0, 255, 128), 210}, Case{qRgba(255, 255, 255, 255), 255}}) {
        // This format does not premultiply alpha, so the half transparent blue keeps its full 255
        // and the result depends on colour alone, with alpha carried over.
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, c.in);
        const QRgb out = PXPolishedButton::embossingHighlight(image).pixel(0, 0);
        EXPECT_EQ(qRed(out), c.grey);
        EXPECT_EQ(qGreen(out), c.grey);
        EXPECT_EQ(qBlue(out), c.grey);
        EXPECT_EQ(qAlpha(out), qAlpha(c.in));
    }
}

TEST(Backgrounds, FillWithTheirGreysAndBlackLeavesTheBottomBar) {
    QWidget window;
    // A light palette is needed for the last check: the unpainted bar shows what lies behind it,
    // which has to differ from black.
    window.setPalette(lightPalette());
    auto* box = new RightBox(&window);
    auto* tabs = new TabView(&window);
    tabs->addTab(new QWidget, QStringLiteral("Size"));
    auto* black = new BlackView(&window);
    for (QWidget* w : {static_cast<QWidget*>(box), static_cast<QWidget*>(tabs), static_cast<QWidget*>(black)})
        w->resize(200, 120);
    EXPECT_EQ(render(*box).pixel(100, 60), qRgb(237, 237, 237));
    // Sampled lower than the box, at row 80, to be inside the page area and clear of the tabs
    // along the top.
    EXPECT_EQ(render(*tabs).pixel(100, 80), qRgb(237, 237, 237));
    const QImage b = render(*black);
    EXPECT_EQ(b.pixel(100, 0), qRgb(0, 0, 0));
    // Rows run from 0 to 119 and the bar takes the last ones. This is the lowest black row, and
    // the next check takes the row just below it, so an error of one row either way fails.
    EXPECT_EQ(b.pixel(100, 120 - BlackView::kBottomBarHeight - 1), qRgb(0, 0, 0));
    EXPECT_NE(b.pixel(100, 120 - BlackView::kBottomBarHeight), qRgb(0, 0, 0))
        << "the bottom bar stays unpainted";
}

TEST(Backgrounds, TextOnThemStaysReadableUnderEitherPalette) {
    for (const auto& [name, palette] :
         {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        // The name is copied by an explicit capture because a structured binding cannot be
        // captured by a plain default capture before C++20. The label sits on the page but the
        // whole container is drawn, so the text is measured against the real background.
        auto check = [&, name = name](const char* what, QWidget* container, QWidget* page) {
            auto* label = new QLabel(QStringLiteral("Width in pixels"), page);
            label->move(10, 10);
            label->resize(150, 24);
            const QImage with = render(*container);
            // Emptying the label instead of removing it leaves the layout as it was, so the
            // letters are the only difference between the two pictures.
            label->setText(QString());
            const QImage without = render(*container);
            EXPECT_GE(readablePixels(with, without, 4.5), 20) << what << " under the " << name << " palette";
        };
        QWidget window;
        window.setPalette(palette);
        auto* box = new RightBox(&window);
        box->resize(200, 120);
        check("RightBox", box, box);
        auto* tabs = new TabView(&window);
        auto* page = new QWidget;
        tabs->addTab(page, QStringLiteral("Size"));
        tabs->resize(200, 120);
        tabs->ensurePolished();
        check("TabView", tabs, page);
        auto* black = new BlackView(&window);
        black->resize(200, 120);
        check("BlackView", black, black);
    }
}

TEST(Controls, EveryOneHasAnAccessibleName) {
    QWidget window;
    // The ampersand marks the keyboard shortcut and must not reach a screen reader. These controls
    // live on the stack and are declared after their parent, so they are destroyed first and the
    // window does not delete them again.
    PXPolishedButton titled(QStringLiteral("&Export"), &window);
    PXPolishedButton image(solidIcon(Qt::red), QStringLiteral("Preview"), &window);
    BlackView black(&window);
    RightBox box(&window);
    TabView tabs(&window);
    EXPECT_EQ(accessibleName(&titled), QStringLiteral("Export"));
    EXPECT_EQ(accessibleName(&image), QStringLiteral("Preview"));
    for (QWidget* w :
         {static_cast<QWidget*>(&black), static_cast<QWidget*>(&box), static_cast<QWidget*>(&tabs)})
        EXPECT_FALSE(accessibleName(w).isEmpty()) << w->metaObject()->className();
}
