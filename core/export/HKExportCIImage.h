// The Lanczos back end (preference "engine" other than 0): each method is a
// chain of resampling, cropping, moving and compositing on the source's
// extent, always with the Lanczos kernel and without the drawing preferences;
// the watermark is the pipeline's pre-rendered image, composited. Outputs
// record 72 pixels per inch.
//
// Extents are y-up rectangles in pixels; the bitmap made from an extent
// follows the pixel-grid rule (PixelGrid.h).
//
// Thread contract: as HKExportImage: the scaling steps run within
// prepareBVImage, on several threads at once for different images.
#pragma once

#include <optional>

#include "core/export/Canvas.h"
#include "core/export/HKExportImage.h"

namespace bv {

class HKExportCIImage : public HKExportImage {
public:
    HKExportCIImage(HKOwner& owner, PipelineEnvironment environment);

    std::optional<Bitmap> scaleBVImageNormal(const std::shared_ptr<BVImage>& image, ImageData& data) override;
    std::optional<Bitmap> scaleBVImageStretch(const std::shared_ptr<BVImage>& image,
                                              ImageData& data) override;
    std::optional<Bitmap> scaleBVImageBox(const std::shared_ptr<BVImage>& image, ImageData& data) override;
    std::optional<Bitmap> scaleBVImageCrop(const std::shared_ptr<BVImage>& image, ImageData& data) override;
    std::optional<Bitmap> scaleBVImageMixed(const std::shared_ptr<BVImage>& image, ImageData& data) override;

    // The watermark step: the pre-rendered watermark composited at its place
    // on an image of the canvas's extent.
    void drawWatermark(Canvas& canvas);

private:
    std::optional<LoadedSource> open(const std::shared_ptr<BVImage>& image, ImageData& data);
    std::optional<Bitmap> normalOrMixed(const std::shared_ptr<BVImage>& image, ImageData& data,
                                        std::int32_t method);
    // Renders the extent into the bitmap after the watermark step.
    std::optional<Bitmap> finish(Canvas& canvas, const LoadedSource& source, ImageData& data);
};

}  // namespace bv
