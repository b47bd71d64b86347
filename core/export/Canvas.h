// A drawing surface for the scaling back ends, on libvips. Like any fresh
// canvas it starts fully transparent, takes fills, scaled images
// and overlays, and gives back an 8-bit sRGB image with alpha. Nothing is
// computed until the result is encoded: the canvas only builds the pipeline.
//
// Coordinates are drawing units with the origin at the lower left and y up,
// as in the size and watermark settings. The canvas's pixel grid follows the
// one rule of PixelGrid.h; when the size is not whole, drawing units are
// scaled onto the grid (by at most half a pixel over the whole canvas) so that
// what fills the canvas still fills it. Here (and, for cairo, in the
// watermark renderer) y-up rectangles turn into y-down pixels: top = H - y - h.
#pragma once

#include <optional>

#include <vips/vips8>

#include "core/geometry/Geometry.h"
#include "core/render/PixelGrid.h"
#include "core/render/WatermarkRenderer.h"
#include "core/text/Color.h"

namespace bv {

// Resampling filters behind the interpolation preference.
enum class Kernel { Nearest, Linear, HighQuality };

// "interpolation": 1 nearest, 2 linear, 0, 3 and anything else high quality.
Kernel kernelFromPreference(int interpolation);

// A rectangle in vips pixels: origin at the top left, y down.
struct PixelRect {
    double left = 0, top = 0, width = 0, height = 0;
};

// The region `from` of `image` (8-bit sRGB, with or without alpha) resampled
// onto `to` on a canvas of `canvas` pixels; transparent outside `to`. Alpha is
// premultiplied while resampling. Fractional positions are honoured (an edge
// at 173.33 leaves a partly covered row), not rounded. With it, the colour
// bands alone when every pixel of the result is opaque (an opaque source
// that covers the canvas).
struct PlacedImage {
    vips::VImage image;
    std::optional<vips::VImage> opaque;
};
PlacedImage placeScaledLayer(const vips::VImage& image, PixelRect from, PixelRect to, PixelSize canvas,
                             Kernel kernel);

class Canvas {
public:
    explicit Canvas(NSSize size);

    NSSize size() const { return size_; }
    PixelSize pixels() const { return pixels_; }

    // Drawing units to pixels (y-down), with the grid scaling above.
    PixelRect toPixels(const NSRect& rect) const;

    void fill(const Color& color);
    // Draws the source rectangle `from` (pixels of the source, y up) into the
    // rectangle `to` of the canvas (drawing units, y up), source-over.
    void drawImage(const vips::VImage& source, const NSRect& from, const NSRect& to, Kernel kernel);
    // Composites an overlay already in the canvas's pixels.
    void drawOverlay(const WatermarkOverlay& overlay);

    // The canvas's pixels: 8-bit sRGB with alpha.
    vips::VImage image() const;
    // The same pixels without the alpha band, when every one of them is known
    // to be opaque: an encoder without alpha then need not flatten them.
    std::optional<vips::VImage> opaqueImage() const { return opaque_; }

private:
    void over(const vips::VImage& layer, int left = 0, int top = 0,
              const std::optional<vips::VImage>& opaque = std::nullopt);

    NSSize size_;
    PixelSize pixels_;
    double scaleX_ = 1.0, scaleY_ = 1.0;
    std::optional<vips::VImage> content_;  // none: still fully transparent
    std::optional<vips::VImage> opaque_;   // content_'s colour bands, when it is opaque
};

// 8 bits per channel of a colour component from 0 to 1.
double colorChannel(double component);

}  // namespace bv
