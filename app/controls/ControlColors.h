// The fills of the window's backgrounds. The light ones are the program's
// own look; a dark Qt palette gets a dark fill of the same step from its
// window colour instead, so the palette's own text stays readable on it.
#pragma once

#include <QColor>
#include <QPalette>

namespace bv::app {

// A palette whose text is lighter than its window.
bool isDarkPalette(const QPalette& palette);
// lightFill under a light palette; under a dark one the window colour moved
// the given share of the way towards its text colour.
QColor panelFill(const QPalette& palette, const QColor& lightFill, double darkStep);

}  // namespace bv::app
