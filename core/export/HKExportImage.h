// The per-image pipeline: one BVImage in, one output file out. The base builds
// the record, dispatches on the size method to a scaling back end, encodes and
// writes; HKExportNSImage (the bitmap back end) and HKExportCIImage (the Lanczos
// back end) supply the five scaling steps.
//
// Thread contract: created once per run and then used from that run's worker
// thread only; it reads the owner's settings groups and calls its status and
// dialog members from there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <vips/vips8>

#include "core/export/ImageSource.h"
#include "core/export/OwnerProtocols.h"
#include "core/geometry/Geometry.h"
#include "core/images/BVImage.h"
#include "core/images/ImageData.h"
#include "core/prefs/Preferences.h"
#include "core/settings/SettingsContext.h"

namespace bv {

class HKWatermarkOptions;
class HKLocationOptions;
class HKNamingOptions;
class HKFiletypeOptions;
class HKSizeOptions;
class HKWatermark;
class HKLocation;
class HKNaming;
class HKFiletype;
class HKSize;
class Canvas;

// An encodable bitmap: a (lazy) vips image in sRGB with alpha, and the
// resolution the encoder records.
struct Bitmap {
    vips::VImage image;
    double ppi = 72.0;
    // The decoder behind the image: tells a source that breaks while being
    // encoded (a truncated file) from an encoder failure.
    std::shared_ptr<SourceHealth> source;
};

// Where a pipeline reads its preferences from.
struct PipelineEnvironment {
    // The flavour, and the running program's own preferences: what the bitmap
    // back end reads its drawing preferences and "exportEXIF" from.
    SettingsContext context;
    // The main application's stored preferences: what the Lanczos back end
    // reads "exportEXIF" from (the same object in the main application and the
    // command line; the main domain's file, read-only, in the droplet).
    std::shared_ptr<Preferences> mainApplicationDefaults;
};

class HKExportImage {
public:
    // The owner outlives the pipeline.
    HKExportImage(HKOwner& owner, PipelineEnvironment environment);
    virtual ~HKExportImage();

    // The back end that the preference "engine" selects: 0 bitmap, else Lanczos.
    static std::unique_ptr<HKExportImage> createForEngine(std::int32_t engine, HKOwner& owner,
                                                          PipelineEnvironment environment);

    ImageData exportBVImage(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& path,
                            std::int32_t number, bool preview = false);

    bool valdiateSize(NSSize size);

    virtual std::optional<Bitmap> scaleBVImageNormal(const std::shared_ptr<BVImage>& image, ImageData& data);
    virtual std::optional<Bitmap> scaleBVImageStretch(const std::shared_ptr<BVImage>& image, ImageData& data);
    virtual std::optional<Bitmap> scaleBVImageBox(const std::shared_ptr<BVImage>& image, ImageData& data);
    virtual std::optional<Bitmap> scaleBVImageCrop(const std::shared_ptr<BVImage>& image, ImageData& data);
    virtual std::optional<Bitmap> scaleBVImageMixed(const std::shared_ptr<BVImage>& image, ImageData& data);

    // The encoder: bytes of the output file, or nothing for an unknown type or
    // a failing encoder.
    std::optional<plist::Data> getFileTypeDataForImageRep(const Bitmap& bitmap, const BVImage& image);

    // The preferences "exportEXIF" is read from.
    virtual std::shared_ptr<Preferences> defaults();

    // The owner's groups, and their options fetched anew at every call.
    std::shared_ptr<HKWatermark> watermark() const;
    std::shared_ptr<HKLocation> exportLocation() const;
    std::shared_ptr<HKNaming> naming() const;
    std::shared_ptr<HKFiletype> filetype() const;
    std::shared_ptr<HKSize> imagesSize() const;
    std::shared_ptr<HKWatermarkOptions> watermarkOptions() const;
    std::shared_ptr<HKLocationOptions> exportLocationOptions() const;
    std::shared_ptr<HKNamingOptions> namingOptions() const;
    std::shared_ptr<HKFiletypeOptions> filetypeOptions() const;
    std::shared_ptr<HKSizeOptions> imagesSizeOptions() const;

    // The watermark rendered once at creation when the watermark was on.
    const std::optional<vips::VImage>& watermarkImage() const { return watermarkImage_; }

protected:
    // Opens the image's source; an unreadable one is recorded in data as
    // skipped (no message to the user) and gives nothing.
    std::optional<LoadedSource> loadSourceFor(const BVImage& image, ImageData& data,
                                              const LoadOptions& options);
    // False, with data marked skipped, for a canvas too large to allocate.
    bool canvasFits(const Canvas& canvas, ImageData& data);
    // The encoder with the reason of a failure.
    Result<plist::Data> encode(const Bitmap& bitmap, const BVImage& image);

    HKOwner& delegate_;
    PipelineEnvironment environment_;
    std::optional<vips::VImage> watermarkImage_;

private:
    void writeOutput(const std::shared_ptr<BVImage>& image, ImageData& data, const plist::Data& bytes,
                     bool preview);
};

}  // namespace bv
