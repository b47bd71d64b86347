/*
 * Turns one source into a bitmap by drawing it onto a canvas of the output size. The five scaling
 * steps differ only in the number they pass to scaleBVImage, which loads the source, picks one of
 * three layout methods and packs the canvas into a Bitmap. Each layout method computes and checks
 * the size, builds the canvas, draws the source and then the watermark. An empty result at any
 * stage ends the image without a bitmap. Nothing here changes a member, and preferences are read
 * anew for each image.
 */
#include "core/export/HKExportNSImage.h"

#include "core/render/VipsRuntime.h"
#include "core/settings/HKFiletype.h"
#include "core/settings/HKSize.h"
#include "core/settings/HKWatermark.h"
#include "core/settings/WatermarkDrawing.h"

namespace bv {

HKExportNSImage::HKExportNSImage(HKOwner& owner, PipelineEnvironment environment)
    : HKExportImage(owner, std::move(environment)) {}

std::shared_ptr<Preferences> HKExportNSImage::defaults() { return environment_.context.prefs; }

std::optional<Bitmap> HKExportNSImage::scaleBVImageNormal(const std::shared_ptr<BVImage>& image,
                                                          ImageData& data) {
    return scaleBVImage(image, 0, data);
}
std::optional<Bitmap> HKExportNSImage::scaleBVImageStretch(const std::shared_ptr<BVImage>& image,
                                                           ImageData& data) {
    return scaleBVImage(image, 1, data);
}
std::optional<Bitmap> HKExportNSImage::scaleBVImageBox(const std::shared_ptr<BVImage>& image,
                                                       ImageData& data) {
    return scaleBVImage(image, 2, data);
}
std::optional<Bitmap> HKExportNSImage::scaleBVImageCrop(const std::shared_ptr<BVImage>& image,
                                                        ImageData& data) {
    return scaleBVImage(image, 3, data);
}
std::optional<Bitmap> HKExportNSImage::scaleBVImageMixed(const std::shared_ptr<BVImage>& image,
                                                         ImageData& data) {
    return scaleBVImage(image, 4, data);
}

HKExportNSImage::Quality HKExportNSImage::loadPreferences() {
    Quality q;
    auto prefs = defaults();
    // Without preferences the defaults of Quality stand: high-quality interpolation with
    // antialiasing.
    if (!prefs) return q;
    q.kernel = kernelFromPreference(prefs->intForKey("interpolation"));
    q.antialias = prefs->boolForKey("antialias");
    return q;
}

std::optional<Bitmap> HKExportNSImage::scaleBVImage(const std::shared_ptr<BVImage>& image, std::int32_t type,
                                                    ImageData& data) {
    LoadOptions load;
    if (auto prefs = defaults())
        load.intent = renderingIntentFromPreference(prefs->intForKey("colorRenderingIntent"));
    auto source = loadSourceFor(*image, data, load);
    if (!source) return std::nullopt;
    // Recorded before scaling, so data keeps the source's size even when the layout below gives no
    // canvas.
    data.originalSize = {double(source->width), double(source->height)};

    std::optional<Canvas> canvas;
    switch (type) {
        // These three share one drawing path; type still matters there, because it selects the
        // size calculation.
        case 0:
        case 1:
        case 4:
            canvas = getScaledImageNormal(*source, type, data);
            break;
        case 2:
            canvas = getScaledImageBox(*source, data);
            break;
        case 3:
            canvas = getScaledImageCrop(*source, data);
            break;
        default:
            return std::nullopt;
    }
    if (!canvas) return std::nullopt;
    data.newSize = canvas->size();

    Bitmap bitmap;
    bitmap.image = canvas->image();
    bitmap.opaque = canvas->opaqueImage();
    // The pixels may be decoded only when the bitmap is encoded, after the local source is gone;
    // the shared health record lets a decoding failure be noticed then.
    bitmap.source = source->health;
    auto options = imagesSizeOptions();
    // The droplet's size settings have no resolution: one point per pixel.
    bitmap.ppi = environment_.context.isDroplet() || !options ? 72.0 : double(options->ppi());
    return bitmap;
}

void HKExportNSImage::drawWatermarkOn(Canvas& canvas, const Quality& quality) {
    auto group = watermark();
    if (!group) return;
    std::optional<WatermarkOverlay> overlay;
    try {
        // The overlay is computed from the canvas's present pixels, so the source must already be
        // drawn when this method is called.
        overlay = drawWatermark(*group, canvas.size(), canvas.pixels(), quality.antialias);
    } catch (const vips::VError&) {
        // Not the source's fault: the image fails for its watermark. The
        // words are libvips' for this drawing alone (the buffer is shared).
        std::string why = vipsErrorOf(
            [&] { (void)drawWatermark(*group, canvas.size(), canvas.pixels(), quality.antialias); });
        throw WatermarkError(why.empty() ? std::string("the watermark could not be drawn") : why);
    }
    if (overlay) canvas.drawOverlay(*overlay);
}

std::optional<Canvas> HKExportNSImage::getScaledImageNormal(LoadedSource& source, std::int32_t type,
                                                            ImageData& data) {
    const NSSize S{double(source.width), double(source.height)};
    const NSSize N = imagesSize()->calculateNewSizeForSize(S, type);
    if (!valdiateSize(N)) return std::nullopt;
    Canvas canvas(N);
    if (!canvasFits(canvas, data)) return std::nullopt;
    Quality quality = loadPreferences();
    // The whole source fills the whole canvas, so each axis scales by its own factor: 4000 by 3000
    // into 1000 by 1000 shrinks the width to a quarter and the height to a third.
    drawSource(canvas, source, General::frameFromSize(S), General::frameFromSize(N), quality.kernel);
    drawWatermarkOn(canvas, quality);
    return canvas;
}

std::optional<Canvas> HKExportNSImage::getScaledImageCrop(LoadedSource& source, ImageData& data) {
    const NSSize S{double(source.width), double(source.height)};
    auto size = imagesSize();
    const NSSize N = size->calculateNewSizeForSize(S, 3);
    if (!valdiateSize(N)) return std::nullopt;
    Canvas canvas(N);
    if (!canvasFits(canvas, data)) return std::nullopt;
    Quality quality = loadPreferences();
    const NSSize C = size->getSpecialSizeForCrop(S);
    // C is the part of the source to keep, in source pixels; it needs its own check because a
    // valid N says nothing about it.
    if (!valdiateSize(C)) return std::nullopt;
    // Centres the kept part, cutting equally from opposite sides: a C of 3000 by 3000 in a 4000 by
    // 3000 source starts at x 500, y 0.
    const NSRect from{(S.width - C.width) * 0.5, (S.height - C.height) * 0.5, C.width, C.height};
    drawSource(canvas, source, from, General::frameFromSize(N), quality.kernel);
    drawWatermarkOn(canvas, quality);
    return canvas;
}

std::optional<Canvas> HKExportNSImage::getScaledImageBox(LoadedSource& source, ImageData& data) {
    const NSSize S{double(source.width), double(source.height)};
    auto size = imagesSize();
    auto options = size->options();
    const NSSize N = size->calculateNewSizeForSize(S, 2);
    if (!valdiateSize(N)) return std::nullopt;
    Canvas canvas(N);
    if (!canvasFits(canvas, data)) return std::nullopt;
    Quality quality = loadPreferences();

    // The background has to be filled before the source is drawn, or it would cover the image. A
    // chosen colour wins over the white used for JPEG, a format without transparency.
    if (options->boxHasBGColor()) {
        canvas.fill(options->bgColor());
    } else if (auto ft = filetypeOptions(); ft && ft->fileType() == kFileTypeJPEG) {
        // The type as set, even when conversion is off and the image keeps its own.
        canvas.fill(Color::white());
    }
    // The droplet's margin is already in pixels.
    const std::int64_t m = environment_.context.isDroplet() ? options->boxMarge() : options->pixelsMarge();
    // The margin is taken off both sides: with N 800 by 600 and m 20, the image has 760 by 560 to
    // fit into.
    const NSSize I{N.width - double(2 * m), N.height - double(2 * m)};
    const NSSize F = size->calculateNewSizeFor(S, I);
    if (!valdiateSize(F)) return std::nullopt;
    // Not rounded: the image may start at a fraction of a pixel.
    const NSRect to{(N.width - F.width) * 0.5, (N.height - F.height) * 0.5, F.width, F.height};
    drawSource(canvas, source, General::frameFromSize(S), to, quality.kernel);
    drawWatermarkOn(canvas, quality);
    return canvas;
}

}  // namespace bv
