/*
 * Chooses light or dark by comparing the palette's two lightnesses, with equal ones counting as
 * light.
 */
#include "app/controls/ControlColors.h"

namespace bv::app {

bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor panelFill(const QPalette& palette, const QColor& lightFill, double darkStep) {
    if (!isDarkPalette(palette)) return lightFill;
    const QColor w = palette.color(QPalette::Window);
    const QColor t = palette.color(QPalette::WindowText);
    // Linear for each channel: window 0.2, text 1.0 and a step of 0.06 give 0.2 + 0.8 * 0.06 =
    // 0.248.
    auto mix = [&](float a, float b) { return a + (b - a) * static_cast<float>(darkStep); };
    return QColor::fromRgbF(mix(w.redF(), t.redF()), mix(w.greenF(), t.greenF()), mix(w.blueF(), t.blueF()),
                            1.0f);
}

}  // namespace bv::app
