// The pixel grid. Sizes are doubles (a Normal fit of 800 x 600 into 640 x 480
// gives 640 x 479.99998, a Lanczos extent is a float scale times the source),
// but a canvas, an extent turned into a bitmap, or a pre-rendered image has
// whole pixels. The one rule, used everywhere: a size that is not whole becomes
// the nearest whole number of pixels, and never less than one pixel.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "core/geometry/Geometry.h"

namespace bv {

// Images above this many pixels (sources, canvases, pre-rendered watermarks)
// are refused rather than decoded or allocated.
inline constexpr double kMaxImagePixels = double(1u << 30);
// A single row above this many pixels is refused as well (line buffers).
inline constexpr double kMaxImageSide = double(1u << 20);

inline int pixelsForLength(double length) {
    if (!(length >= 1.0)) return 1;  // also NaN
    if (length >= double(INT_MAX)) return INT_MAX;
    return static_cast<int>(std::lround(length));
}

struct PixelSize {
    int width = 1;
    int height = 1;
    double count() const { return double(width) * double(height); }
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

inline PixelSize pixelGrid(NSSize size) {
    return {pixelsForLength(size.width), pixelsForLength(size.height)};
}

inline bool fitsPixelLimits(double width, double height) {
    return width <= kMaxImageSide && height <= kMaxImageSide && width * height <= kMaxImagePixels;
}

}  // namespace bv
