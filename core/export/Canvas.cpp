#include "core/export/Canvas.h"

#include <algorithm>
#include <cmath>

namespace bv {

namespace {

constexpr double kEpsilon = 1e-6;
constexpr double kSnap = 1e-3;  // pixels

vips::VImage transparent(PixelSize size) {
    return vips::VImage::black(size.width, size.height, vips::VImage::option()->set("bands", 4))
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

bool hasAlpha(const vips::VImage& image) { return image.bands() == 4; }

vips::VImage srgb(vips::VImage image) {
    return image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VipsKernel reductionKernel(Kernel kernel) {
    return kernel == Kernel::Linear ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3;
}

// The interpolator of the affine step: an enlargement, or what is left after
// the kernel's reduction (a scale near one and a fraction of a pixel).
const char* interpolatorName(Kernel kernel, bool bounded) {
    switch (kernel) {
        case Kernel::Nearest:
            return "nearest";
        case Kernel::Linear:
            return "bilinear";
        case Kernel::HighQuality:
            break;
    }
    // Locally bounded bicubic where an image edge meets the transparent
    // canvas: plain bicubic rings there. Elsewhere plain bicubic, as libvips'
    // own resize enlarges: the bounded one costs five times as much, which an
    // enlargement to hundreds of megapixels (a settings file can ask for one)
    // pays in minutes.
    return bounded ? "lbb" : "bicubic";
}

}  // namespace

Kernel kernelFromPreference(int interpolation) {
    switch (interpolation) {
        case 1:
            return Kernel::Nearest;
        case 2:
            return Kernel::Linear;
        default:
            return Kernel::HighQuality;
    }
}

double colorChannel(double component) {
    if (!std::isfinite(component)) return 0.0;
    return std::round(std::clamp(component, 0.0, 1.0) * 255.0);
}

PlacedImage placeScaledLayer(const vips::VImage& image, PixelRect from, PixelRect to, PixelSize canvas,
                             Kernel kernel) {
    // Keep to the source's own pixels.
    double x0 = std::max(0.0, from.left), y0 = std::max(0.0, from.top);
    double x1 = std::min<double>(image.width(), from.left + from.width);
    double y1 = std::min<double>(image.height(), from.top + from.height);
    if (!(x1 - x0 > 0) || !(y1 - y0 > 0) || !(to.width > 0) || !(to.height > 0))
        return {transparent(canvas), std::nullopt};
    double hx = to.width / from.width, hy = to.height / from.height;
    // What is clipped off the source moves the destination with it.
    to.left += (x0 - from.left) * hx;
    to.top += (y0 - from.top) * hy;
    to.width = (x1 - x0) * hx;
    to.height = (y1 - y0) * hy;
    from = {x0, y0, x1 - x0, y1 - y0};

    // The whole pixels that hold the region; the fraction stays in `from`.
    int ex = int(std::floor(from.left + kEpsilon)), ey = int(std::floor(from.top + kEpsilon));
    int ew = std::max(1, int(std::ceil(from.left + from.width - kEpsilon)) - ex);
    int eh = std::max(1, int(std::ceil(from.top + from.height - kEpsilon)) - ey);
    ew = std::min(ew, image.width() - ex);
    eh = std::min(eh, image.height() - ey);
    vips::VImage work = image;
    if (ex != 0 || ey != 0 || ew != image.width() || eh != image.height())
        work = work.extract_area(ex, ey, ew, eh);
    from.left -= ex;
    from.top -= ey;

    bool covers = to.left <= kEpsilon && to.top <= kEpsilon &&
                  to.left + to.width >= canvas.width - kEpsilon &&
                  to.top + to.height >= canvas.height - kEpsilon;
    // An opaque source that fills the canvas needs no alpha while resampling.
    // Anything else is premultiplied, so transparent pixels lend no colour:
    // a source with alpha before it is reduced, an opaque one after (it only
    // needs alpha for its edges on the canvas, and is cheaper reduced in 8 bits).
    const bool sourceHasAlpha = hasAlpha(work);
    const bool premultiply = sourceHasAlpha || !covers;
    if (sourceHasAlpha) work = work.premultiply();
    VipsExtend extend = covers ? VIPS_EXTEND_COPY : VIPS_EXTEND_BACKGROUND;

    // Reduce first with the kernel, to a whole intermediate size so that the
    // remaining transform is known exactly; the rest (a scale near 1 and the
    // fractional offset) is one affine step.
    double kx = 1.0, ky = 1.0;
    if (kernel != Kernel::Nearest && (hx < 1.0 || hy < 1.0)) {
        int rw = hx < 1.0 ? std::max(1, int(std::lround(ew * hx))) : ew;
        int rh = hy < 1.0 ? std::max(1, int(std::lround(eh * hy))) : eh;
        if (rw != ew || rh != eh) {
            kx = double(rw) / ew;
            ky = double(rh) / eh;
            work = work.resize(
                kx, vips::VImage::option()->set("vscale", ky)->set("kernel", reductionKernel(kernel)));
            kx = double(work.width()) / ew;
            ky = double(work.height()) / eh;
        }
    }
    double a = hx / kx, d = hy / ky;
    double tx = to.left - from.left * hx, ty = to.top - from.top * hy;
    // What moves no pixel by more than a thousandth is no move: sizes that
    // went through a float (the Lanczos back end's scale) are whole again.
    const bool inPlace = std::abs(a - 1.0) * canvas.width < kSnap &&
                         std::abs(d - 1.0) * canvas.height < kSnap && std::abs(tx - std::round(tx)) < kSnap &&
                         std::abs(ty - std::round(ty)) < kSnap;
    if (inPlace && !sourceHasAlpha) {
        // Nothing left to resample: an opaque image only needs its alpha.
        if (work.format() != VIPS_FORMAT_UCHAR) work = work.rint().cast(VIPS_FORMAT_UCHAR);
        const int left = int(std::lround(tx)), top = int(std::lround(ty));
        auto onCanvas = [&](const vips::VImage& layer) {
            if (left == 0 && top == 0 && layer.width() == canvas.width && layer.height() == canvas.height)
                return layer;
            return layer.embed(
                left, top, canvas.width, canvas.height,
                vips::VImage::option()->set("extend", extend)->set("background", std::vector<double>{0.0}));
        };
        if (!covers) return {srgb(onCanvas(work.bandjoin_const({255.0}))), std::nullopt};
        // Covered to the edges (repeated where a fraction of a pixel is
        // missing): opaque throughout.
        vips::VImage rgb = srgb(onCanvas(work));
        return {srgb(rgb.bandjoin_const({255.0})), rgb};
    }
    if (premultiply && !sourceHasAlpha) work = work.bandjoin_const({255.0}).cast(VIPS_FORMAT_FLOAT);

    vips::VImage placed;
    if (inPlace) {
        placed = work.embed(int(std::lround(tx)), int(std::lround(ty)), canvas.width, canvas.height,
                            vips::VImage::option()->set("extend", extend));
    } else {
        // Corner-to-corner mapping. vips samples interpolators at pixel
        // centres but the nearest-pixel one by floor, hence the two offsets.
        double idx = kernel == Kernel::Nearest ? 0.0 : 0.5;
        const bool bounded = premultiply;
        placed = work.affine(
            {a, 0.0, 0.0, d},
            vips::VImage::option()
                ->set("interpolate", vips::VInterpolate::new_from_name(interpolatorName(kernel, bounded)))
                ->set("oarea", std::vector<int>{0, 0, canvas.width, canvas.height})
                ->set("idx", idx)
                ->set("idy", idx)
                ->set("odx", tx - 0.5)
                ->set("ody", ty - 0.5)
                ->set("extend", extend)
                ->set("background", std::vector<double>{0.0})
                ->set("premultiplied", premultiply));
    }
    if (premultiply) return {srgb(placed.unpremultiply().rint().cast(VIPS_FORMAT_UCHAR)), std::nullopt};
    // Neither alpha nor an uncovered edge: opaque throughout.
    if (placed.format() != VIPS_FORMAT_UCHAR) placed = placed.rint().cast(VIPS_FORMAT_UCHAR);
    vips::VImage rgb = srgb(placed);
    return {srgb(rgb.bandjoin_const({255.0})), rgb};
}

Canvas::Canvas(NSSize size) : size_(size), pixels_(pixelGrid(size)) {
    if (size.width > 0) scaleX_ = pixels_.width / size.width;
    if (size.height > 0) scaleY_ = pixels_.height / size.height;
}

PixelRect Canvas::toPixels(const NSRect& r) const {
    return {r.x * scaleX_, (size_.height - r.y - r.height) * scaleY_, r.width * scaleX_, r.height * scaleY_};
}

void Canvas::over(const vips::VImage& layer, int left, int top, const std::optional<vips::VImage>& opaque) {
    bool whole = left == 0 && top == 0 && layer.width() == pixels_.width && layer.height() == pixels_.height;
    // An opaque layer over the whole canvas hides whatever was there.
    if (whole && (!content_ || opaque)) {
        content_ = layer;
        opaque_ = opaque;
        return;
    }
    opaque_.reset();
    vips::VImage base = content_ ? *content_ : transparent(pixels_);
    vips::VImage out =
        base.composite2(layer, VIPS_BLEND_MODE_OVER, vips::VImage::option()->set("x", left)->set("y", top));
    if (out.format() != VIPS_FORMAT_UCHAR) out = out.rint().cast(VIPS_FORMAT_UCHAR);
    content_ = srgb(out);
}

void Canvas::fill(const Color& color) {
    std::vector<double> rgba{colorChannel(color.red), colorChannel(color.green), colorChannel(color.blue),
                             colorChannel(color.alpha)};
    over(srgb((transparent(pixels_) + rgba).cast(VIPS_FORMAT_UCHAR)));
}

void Canvas::drawImage(const vips::VImage& source, const NSRect& from, const NSRect& to, Kernel kernel) {
    PixelRect src{from.x, source.height() - from.y - from.height, from.width, from.height};
    PlacedImage placed = placeScaledLayer(source, src, toPixels(to), pixels_, kernel);
    over(placed.image, 0, 0, placed.opaque);
}

void Canvas::drawOverlay(const WatermarkOverlay& overlay) {
    // Clip to the canvas: composite2 takes overlays that reach outside, but
    // only what lands on the canvas is worth computing.
    int left = std::max(0, overlay.left), top = std::max(0, overlay.top);
    int right = std::min(pixels_.width, overlay.left + overlay.image.width());
    int bottom = std::min(pixels_.height, overlay.top + overlay.image.height());
    if (right <= left || bottom <= top) return;
    vips::VImage part = overlay.image;
    if (left != overlay.left || top != overlay.top || right - left != part.width() ||
        bottom - top != part.height())
        part = part.extract_area(left - overlay.left, top - overlay.top, right - left, bottom - top);
    over(part, left, top);
}

vips::VImage Canvas::image() const { return content_ ? *content_ : transparent(pixels_); }

}  // namespace bv
