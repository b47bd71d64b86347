/*
 * Scales one image by one of five methods and packs the result as a bitmap for encoding. The
 * methods share a path: open loads the source and records its size, HKSize works out the target
 * sizes, a canvas of the final extent is made, drawSource resamples the image onto it, and finish
 * checks limits, adds the watermark and fills in the bitmap. An empty optional ends the path
 * early, with the reason left in the ImageData or signalled by valdiateSize. Per-image state stays
 * in locals and the ImageData, which lets several images go through one object at once.
 */
#include "core/export/HKExportCIImage.h"

#include <cmath>

#include "core/render/WatermarkRenderer.h"
#include "core/settings/HKSize.h"
#include "core/settings/HKWatermark.h"

namespace bv {

HKExportCIImage::HKExportCIImage(HKOwner& owner, PipelineEnvironment environment)
    : HKExportImage(owner, std::move(environment)) {}

// On failure loadSourceFor has already marked data as skipped with its reason, so callers just
// return; originalSize then keeps the zeros set by prepareBVImage.
std::optional<LoadedSource> HKExportCIImage::open(const std::shared_ptr<BVImage>& image, ImageData& data) {
    auto source = loadSourceFor(*image, data, LoadOptions{});
    if (source) data.originalSize = {double(source->width), double(source->height)};
    return source;
}

// The limits are checked first, so an oversized result is refused before the watermark is
// composited.
std::optional<Bitmap> HKExportCIImage::finish(Canvas& canvas, const LoadedSource& source, ImageData& data) {
    if (!canvasFits(canvas, data)) return std::nullopt;
    drawWatermark(canvas);
    Bitmap bitmap;
    bitmap.image = canvas.image();
    bitmap.opaque = canvas.opaqueImage();
    bitmap.ppi = 72.0;
    // Decoding faults may surface only when the encoder pulls the pixels. Carrying the health
    // record along lets prepareBVImage test it after encoding.
    bitmap.source = source.health;
    return bitmap;
}

std::optional<Bitmap> HKExportCIImage::normalOrMixed(const std::shared_ptr<BVImage>& image, ImageData& data,
                                                     std::int32_t method) {
    auto source = open(image, data);
    if (!source) return std::nullopt;
    const NSSize S{double(source->width), double(source->height)};
    NSSize N;
    if (method == 0) {
        N = imagesSize()->calculateNewSizeForSize(S, 0);
        if (!valdiateSize(N) || !valdiateSize(S)) return std::nullopt;
    } else {
        if (!valdiateSize(S)) return std::nullopt;
        N = imagesSize()->calculateNewSizeForSize(S, 4);
        if (!valdiateSize(N)) return std::nullopt;
    }
    // This is the size as HKSize computed it; the canvas below may differ by a fraction, as its
    // height follows from the width's scale.
    data.newSize = N;
    // The filter takes its scale as a float.
    const double scale = float(N.width / S.width);
    // One scale for both sides keeps the source's proportions. A 3000 x 2000 source with N = 1000
    // x 667 gets scale 0.3333 and a canvas about 666.67 high, not 667.
    Canvas canvas(NSSize{S.width * scale, S.height * scale});
    drawSource(canvas, *source, General::frameFromSize(S), General::frameFromSize(canvas.size()),
               Kernel::HighQuality);
    return finish(canvas, *source, data);
}

std::optional<Bitmap> HKExportCIImage::scaleBVImageNormal(const std::shared_ptr<BVImage>& image,
                                                          ImageData& data) {
    return normalOrMixed(image, data, 0);
}

std::optional<Bitmap> HKExportCIImage::scaleBVImageMixed(const std::shared_ptr<BVImage>& image,
                                                         ImageData& data) {
    return normalOrMixed(image, data, 4);
}

std::optional<Bitmap> HKExportCIImage::scaleBVImageStretch(const std::shared_ptr<BVImage>& image,
                                                           ImageData& data) {
    auto source = open(image, data);
    if (!source) return std::nullopt;
    const NSSize S{double(source->width), double(source->height)};
    const NSSize N = imagesSize()->calculateNewSizeForSize(S, 1);
    if (!valdiateSize(S) || !valdiateSize(N)) return std::nullopt;
    data.newSize = N;
    // The height sets the scale and aspect corrects the width. For S = 400 x 200 and N = 200 x
    // 150, scale is 0.75 and aspect 0.5 / 0.75 = 0.667, giving sx = 0.5 and sy = 0.75.
    const float scale = float(N.height / S.height);
    const float aspect = float((N.width / S.width) / (N.height / S.height));
    const double sx = double(scale * aspect), sy = double(scale);
    Canvas canvas(NSSize{S.width * sx, S.height * sy});
    drawSource(canvas, *source, General::frameFromSize(S), General::frameFromSize(canvas.size()),
               Kernel::HighQuality);
    return finish(canvas, *source, data);
}

std::optional<Bitmap> HKExportCIImage::scaleBVImageCrop(const std::shared_ptr<BVImage>& image,
                                                        ImageData& data) {
    auto source = open(image, data);
    if (!source) return std::nullopt;
    const NSSize S{double(source->width), double(source->height)};
    if (!valdiateSize(S)) return std::nullopt;
    auto size = imagesSize();
    const NSSize N = size->calculateNewSizeForSize(S, 3);
    data.newSize = N;
    const NSSize C = size->getSpecialSizeForCrop(S);
    if (!valdiateSize(N) || !valdiateSize(C)) return std::nullopt;
    // C is the part of the source to keep, in source pixels, centred. With S = 4000 x 3000 and C =
    // 3000 x 3000 the crop starts at (500, 0); N = 1000 x 1000 then gives a scale of 0.3333.
    const NSRect crop{(S.width - C.width) * 0.5, (S.height - C.height) * 0.5, C.width, C.height};
    // The crop keeps its place, so the scaled extent starts at crop x scale;
    // the bitmap covers the extent, whatever its origin.
    const double scale = float(N.width / C.width);
    Canvas canvas(NSSize{C.width * scale, C.height * scale});
    drawSource(canvas, *source, crop, General::frameFromSize(canvas.size()), Kernel::HighQuality);
    return finish(canvas, *source, data);
}

std::optional<Bitmap> HKExportCIImage::scaleBVImageBox(const std::shared_ptr<BVImage>& image,
                                                       ImageData& data) {
    auto source = open(image, data);
    if (!source) return std::nullopt;
    const NSSize S{double(source->width), double(source->height)};
    auto size = imagesSize();
    auto options = size->options();
    const bool droplet = environment_.context.isDroplet();
    const std::int64_t m = droplet ? options->boxMarge() : options->pixelsMarge();
    if (!valdiateSize(S)) return std::nullopt;
    const double pw = droplet ? options->width() : options->pixelsWidth();
    const double ph = droplet ? options->height() : options->pixelsHeight();
    // The inner box loses the margin on both sides: pw = 800 and m = 10 leave 780. Fractions are
    // cut off, not rounded.
    const NSSize I{std::trunc(pw - double(2 * m)), std::trunc(ph - double(2 * m))};
    const NSSize F = size->calculateNewSizeFor(S, I);
    // The margin is taken off a second time, on top of the inner box.
    const NSSize Z{F.width - double(2 * m), F.height - double(2 * m)};
    if (!valdiateSize(Z)) return std::nullopt;
    data.newSize = Z;

    const double scale = float(Z.width / S.width);
    // Centred on whole pixels by truncation: pw = 800 and Z.width = 753 give 23.5, so tx = 23.
    // Here the canvas is the full box, while the other methods size it to the scaled image.
    const double tx = std::trunc((pw - Z.width) * 0.5), ty = std::trunc((ph - Z.height) * 0.5);
    Canvas canvas(NSSize{pw, ph});
    // Without a colour the background is white at alpha 1e-45: transparent.
    if (options->boxHasBGColor()) canvas.fill(options->bgColor());
    drawSource(canvas, *source, General::frameFromSize(S), NSRect{tx, ty, S.width * scale, S.height * scale},
               Kernel::HighQuality);
    return finish(canvas, *source, data);
}

void HKExportCIImage::drawWatermark(Canvas& canvas) {
    auto options = watermarkOptions();
    if (!options || !options->drawWatermark()) return;
    // Switched on after the pipeline was made: not this run's (as before).
    if (!watermarkImage_) {
        // prepareBVImage catches this and marks the image as failed, so it is not exported without
        // its mark.
        if (watermarkFailure_) throw WatermarkError(*watermarkFailure_);
        return;
    }
    const NSRect R = watermark()->getLoctationOfWatermark(canvas.size());
    const vips::VImage& mark = *watermarkImage_;
    // The lower-left R.width x R.height of the watermark image, moved to (R.x, R.y).
    const int w = std::min(mark.width(), pixelsForLength(R.width));
    // Clamping to the mark's own size avoids reading past its edges. Both rectangles below are w x
    // h, so the mark is placed without being scaled.
    const int h = std::min(mark.height(), pixelsForLength(R.height));
    canvas.drawImage(mark, NSRect{0.0, 0.0, double(w), double(h)}, NSRect{R.x, R.y, double(w), double(h)},
                     Kernel::Linear);
}

}  // namespace bv
