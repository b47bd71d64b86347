/*
 * Draws a text, with an optional box behind it, through Pango and cairo and returns the pixels as
 * a libvips image. drawWatermarkOverlay measures the text, finds the pixel rectangle that it and
 * the box touch, draws into a cairo surface of that size and has fromCairo convert the result.
 * renderWatermarkImage calls it with the text's natural size as the surface and pads the overlay
 * to the full grid. Incoming rectangles have y up and drawing has y down, so vertical positions
 * are flipped first.
 */
#include "core/render/WatermarkRenderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/render/PangoText.h"
#include "core/render/TextLayout.h"
#include "core/render/VipsRuntime.h"
#include "core/util/Log.h"

namespace bv {

namespace {

// A pre-rendered watermark is kept whole in memory; past this it is refused.
constexpr double kMaxWatermarkPixels = double(1u << 26);

// Grows but never shrinks, so it has to start from a real rectangle: zeros would pull the origin
// into the union.
struct Bounds {
    double left, top, right, bottom;
    void add(double l, double t, double r, double b) {
        left = std::min(left, l);
        top = std::min(top, t);
        right = std::max(right, r);
        bottom = std::max(bottom, b);
    }
};

// NaN and both infinities become 0; std::clamp alone would let NaN through to cairo.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// cairo's ARGB32 (premultiplied, native-endian) to straight RGBA bytes.
vips::VImage fromCairo(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    // In bytes, and possibly more than w * 4, so reading steps by it while the output rows are
    // packed.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const std::size_t size = std::size_t(w) * h * 4;
    auto* rgba = static_cast<unsigned char*>(std::malloc(size));
    if (rgba == nullptr) throw WatermarkError("no memory for the watermark");
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        unsigned char* out = rgba + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x, out += 4) {
            std::uint32_t p = row[x];
            unsigned a = p >> 24;
            unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (a == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            // Undoes the premultiplication, with a / 2 added to round to nearest: r = 64 at a =
            // 128 gives (16320 + 64) / 128 = 128. The cap keeps a channel larger than its alpha
            // from wrapping in the byte.
            out[0] = static_cast<unsigned char>(std::min(255u, (r * 255 + a / 2) / a));
            out[1] = static_cast<unsigned char>(std::min(255u, (g * 255 + a / 2) / a));
            out[2] = static_cast<unsigned char>(std::min(255u, (b * 255 + a / 2) / a));
            out[3] = static_cast<unsigned char>(a);
        }
    }
    vips::VImage image = vips::VImage::new_from_memory_steal(rgba, size, w, h, 4, VIPS_FORMAT_UCHAR);
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

std::optional<WatermarkOverlay> drawWatermarkOverlay(const WatermarkStyle& style, const NSRect& textRect,
                                                     NSSize surface, PixelSize pixels) {
    startVips();
    // Written as negations so that NaN is refused too, before anything is divided by these sizes.
    if (!(surface.width > 0) || !(surface.height > 0)) return std::nullopt;
    const double sx = pixels.width / surface.width, sy = pixels.height / surface.height;

    render::LayoutPtr layout = render::createLayout(style.text, style.antialias);
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout.get(), &ink, &logical);

    // Drawing units with y down from here: the text's top-left corner.
    const double textLeft = textRect.x, textTop = surface.height - textRect.y - textRect.height;
    // Pango counts in 1/PANGO_SCALE of a unit, so 1536 is 1.5. Ink and logical extents are joined
    // below because glyphs may reach outside their logical box.
    auto pu = [](int v) { return double(v) / PANGO_SCALE; };
    Bounds b{textLeft + pu(std::min(ink.x, logical.x)), textTop + pu(std::min(ink.y, logical.y)),
             textLeft + pu(std::max(ink.x + ink.width, logical.x + logical.width)),
             textTop + pu(std::max(ink.y + ink.height, logical.y + logical.height))};
    const NSRect box{textRect.x - 5.0, textRect.y - 5.0, textRect.width + 10.0, textRect.height + 10.0};
    // On a surface 100 high, a text at y = 10 and 20 high has textTop 70; its box, at y = 5 and 30
    // high, starts at 65.
    const double boxTop = surface.height - box.y - box.height;
    if (style.drawBackground) b.add(box.x, boxTop, box.x + box.width, boxTop + box.height);

    // The pixels touched, clipped to the surface.
    int left = int(std::max(0.0, std::floor(b.left * sx)));
    int top = int(std::max(0.0, std::floor(b.top * sy)));
    // Near edges round down and far edges up, which keeps partly covered pixels: 3.4 to 9.2
    // becomes 3 to 10, 7 pixels.
    int right = int(std::min<double>(pixels.width, std::ceil(b.right * sx)));
    int bottom = int(std::min<double>(pixels.height, std::ceil(b.bottom * sy)));
    if (!(right > left) || !(bottom > top) || (style.text.empty() && !style.drawBackground))
        return std::nullopt;

    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, right - left, bottom - top);
    // cairo reports failure through an error surface, not a null pointer, and that surface has to
    // be destroyed as well.
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(target);
        throw WatermarkError("no memory for " + std::to_string(right - left) + " x " +
                             std::to_string(bottom - top) + " pixels of the watermark");
    }
    cairo_t* cr = cairo_create(target);
    // Comes before the scale so that left and top count as pixels; the drawing calls after both
    // use drawing units.
    cairo_translate(cr, -left, -top);
    cairo_scale(cr, sx, sy);
    // Governs shapes such as the box; for the glyphs the same flag went to createLayout.
    cairo_set_antialias(cr, style.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    if (style.drawBackground) {
        const Color& c = style.backgroundColor;
        cairo_set_source_rgba(cr, unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha));
        cairo_rectangle(cr, box.x, boxTop, box.width, box.height);
        cairo_fill(cr);
    }
    // Runs without a colour are black.
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_move_to(cr, textLeft, textTop);
    pango_cairo_show_layout(cr, layout.get());
    cairo_destroy(cr);

    WatermarkOverlay overlay{fromCairo(target), left, top};
    cairo_surface_destroy(target);
    return overlay;
}

vips::VImage renderWatermarkImage(const WatermarkStyle& style, const NSRect& textRect) {
    startVips();
    NSSize natural = naturalSizeOfAttributedString(style.text);
    PixelSize grid = pixelGrid(natural);
    // Tested before any pixels are allocated; the limit equals 8192 x 8192.
    if (grid.count() > kMaxWatermarkPixels)
        throw WatermarkError("the watermark is too large to be drawn (" + std::to_string(grid.width) + " x " +
                             std::to_string(grid.height) + " pixels)");
    auto blank = vips::VImage::black(grid.width, grid.height, vips::VImage::option()->set("bands", 4))
                     .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    auto overlay = drawWatermarkOverlay(style, textRect, natural, grid);
    if (!overlay) return blank.copy_memory();
    vips::VImage image = overlay->image;
    // An overlay that already fills the grid is used as it is; otherwise it is set into the
    // transparent blank to reach full size.
    if (overlay->left != 0 || overlay->top != 0 || image.width() != grid.width ||
        image.height() != grid.height)
        image = blank.insert(image, overlay->left, overlay->top);
    // Rendered once and used by every image of the run.
    return image.copy_memory();
}

}  // namespace bv
