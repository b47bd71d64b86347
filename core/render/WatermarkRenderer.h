// Drawing the watermark from plain values: the text with its attributes and,
// when asked, its box reaching 5 units beyond the text on every side. Where the
// text goes is decided by the caller (the watermark group, through
// core/settings/WatermarkDrawing.h).
//
// Thread contract: any thread. Pango state is per thread (see PangoText.h).
#pragma once

#include <optional>
#include <stdexcept>

#include <vips/vips8>

#include "core/geometry/Geometry.h"
#include "core/render/PixelGrid.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"

namespace bv {

// A watermark that is on but cannot be drawn (no memory for its pixels, a
// pre-rendered image past the size limit). The image being exported fails
// with it rather than being written without its watermark.
class WatermarkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Pixels drawn onto a surface: 8-bit sRGB with straight alpha, placed with its
// top-left corner at (left, top) in the surface's pixels (y down).
struct WatermarkOverlay {
    vips::VImage image;
    int left = 0;
    int top = 0;
};

// What is drawn: the text carries its fonts, sizes and colours in its runs.
struct WatermarkStyle {
    AttributedString text;
    bool drawBackground = false;
    Color backgroundColor = Color::white();
    bool antialias = true;  // off: box edges and glyphs are not smoothed
};

// Draws the box (when on) and the text with the lower-left corner of its
// natural size at (textRect.x, textRect.y), on a surface of `surface` drawing
// units (y up) whose pixel grid is `pixels`. Only what falls on the surface
// is drawn; nothing when that is nothing. Positions are not snapped to pixels
// (most fonts have fractional line heights): the overlay spans every pixel the
// box or a glyph touches, and with antialiasing an edge pixel is covered in
// proportion, for any font. Throws WatermarkError when the pixels cannot be had.
std::optional<WatermarkOverlay> drawWatermarkOverlay(const WatermarkStyle& style, const NSRect& textRect,
                                                     NSSize surface, PixelSize pixels);

// An image of the text's natural size (on the pixel grid) into which the
// style is drawn at textRect with that size as the surface, so placement and
// clipping apply inside it. A WatermarkError when the image would exceed a
// sane size.
vips::VImage renderWatermarkImage(const WatermarkStyle& style, const NSRect& textRect);

}  // namespace bv
