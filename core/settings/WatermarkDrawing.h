// The watermark group's drawing operations: its options become a plain
// WatermarkStyle and its placement a rectangle, which core/render draws. The
// bitmap back end draws the watermark on every canvas; the Lanczos back end
// pre-renders it once per pipeline with generateWatermark and composites that
// image.
//
// Thread contract: any thread (see WatermarkRenderer.h); the options are read
// once per call.
#pragma once

#include <optional>

#include <vips/vips8>

#include "core/geometry/Geometry.h"
#include "core/render/PixelGrid.h"
#include "core/render/WatermarkRenderer.h"

namespace bv {

class HKWatermark;
class HKWatermarkOptions;

// What the renderer reads of the options.
WatermarkStyle watermarkStyle(const HKWatermarkOptions& options, bool antialias = true);

// drawWatermark: nothing when the group's drawWatermark is off, else the text
// at getLoctationOfWatermark of the surface size.
std::optional<WatermarkOverlay> drawWatermark(const HKWatermark& watermark, NSSize surface, PixelSize pixels,
                                              bool antialias = true);

// generateWatermark: the pre-rendered watermark (renderWatermarkImage at the
// group's placement within the text's own size). Nothing when the watermark
// is off; a WatermarkError when its image would exceed a sane size.
std::optional<vips::VImage> generateWatermark(const HKWatermark& watermark);

}  // namespace bv
