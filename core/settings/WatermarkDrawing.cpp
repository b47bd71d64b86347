/*
 * Joins the watermark group to the renderer: options become a style, the text is measured, the
 * group places it, and the renderer draws the result. Both drawing functions return nothing when
 * there are no options or the watermark is switched off.
 */
#include "core/settings/WatermarkDrawing.h"

#include "core/render/TextLayout.h"
#include "core/settings/HKWatermark.h"

namespace bv {

WatermarkStyle watermarkStyle(const HKWatermarkOptions& options, bool antialias) {
    return {options.atrStr(), options.drawBackground(), options.backgroundColor(), antialias};
}

std::optional<WatermarkOverlay> drawWatermark(const HKWatermark& watermark, NSSize surface, PixelSize pixels,
                                              bool antialias) {
    auto options = watermark.options();
    if (!options || !options->drawWatermark()) return std::nullopt;
    WatermarkStyle style = watermarkStyle(*options, antialias);
    // The placement depends on the text's measured size, so the style has to be built first.
    NSRect where = watermark.getLoctationOfWatermark(surface, naturalSizeOfAttributedString(style.text));
    return drawWatermarkOverlay(style, where, surface, pixels);
}

std::optional<vips::VImage> generateWatermark(const HKWatermark& watermark) {
    auto options = watermark.options();
    if (!options || !options->drawWatermark()) return std::nullopt;
    WatermarkStyle style = watermarkStyle(*options);
    NSSize natural = naturalSizeOfAttributedString(style.text);
    // The text's own size is also passed as the surface, so the image is laid out around the text
    // and not around a canvas.
    return renderWatermarkImage(style, watermark.getLoctationOfWatermark(natural, natural));
}

}  // namespace bv
