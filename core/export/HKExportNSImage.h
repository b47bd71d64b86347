// The bitmap back end (preference "engine" 0): each method creates a canvas of
// the target size and draws the source into it with the drawing preferences
// ("interpolation", "colorRenderingIntent", "antialias"), then the watermark
// group draws the watermark on top. The bitmap records the size settings'
// resolution (72 pixels per inch in the droplet).
//
// Thread contract: as HKExportImage: the scaling steps run within
// prepareBVImage, on several threads at once for different images.
#pragma once

#include <optional>

#include "core/export/Canvas.h"
#include "core/export/HKExportImage.h"

namespace bv {

class HKExportNSImage : public HKExportImage {
public:
    HKExportNSImage(HKOwner& owner, PipelineEnvironment environment);

    std::optional<Bitmap> scaleBVImageNormal(const std::shared_ptr<BVImage>& image, ImageData& data) override;
    std::optional<Bitmap> scaleBVImageStretch(const std::shared_ptr<BVImage>& image,
                                              ImageData& data) override;
    std::optional<Bitmap> scaleBVImageBox(const std::shared_ptr<BVImage>& image, ImageData& data) override;
    std::optional<Bitmap> scaleBVImageCrop(const std::shared_ptr<BVImage>& image, ImageData& data) override;
    std::optional<Bitmap> scaleBVImageMixed(const std::shared_ptr<BVImage>& image, ImageData& data) override;

    // Load, scale by the method `type` (0 to 4), record the sizes.
    std::optional<Bitmap> scaleBVImage(const std::shared_ptr<BVImage>& image, std::int32_t type,
                                       ImageData& data);

    // The running program's own preferences.
    std::shared_ptr<Preferences> defaults() override;

private:
    struct Quality {
        Kernel kernel = Kernel::HighQuality;
        bool antialias = true;
    };
    // The drawing quality for this image's canvas, read from defaults().
    Quality loadPreferences();

    // Normal, Stretch and Mixed: the whole source into the canvas.
    std::optional<Canvas> getScaledImageNormal(LoadedSource& source, std::int32_t type, ImageData& data);
    std::optional<Canvas> getScaledImageCrop(LoadedSource& source, ImageData& data);
    std::optional<Canvas> getScaledImageBox(LoadedSource& source, ImageData& data);

    void drawWatermarkOn(Canvas& canvas, const Quality& quality);
};

}  // namespace bv
