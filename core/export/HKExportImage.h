// The per-image pipeline: one BVImage in, one output file out. The base builds
// the record, dispatches on the size method to a scaling back end, encodes and
// writes; HKExportNSImage (the bitmap back end) and HKExportCIImage (the Lanczos
// back end) supply the five scaling steps.
//
// One image is done in two halves. prepareBVImage decodes, scales, watermarks
// and encodes into a temporary file in the output folder, flushed to disc:
// the costly part, which changes nothing anyone can see. Then commitPrepared
// does everything whose order matters: the alerts and the cancellation, the
// output name, the placing of the file and the removal of the original.
// exportBVImage is the two in a row.
//
// Thread contract: created once per run on any thread. prepareBVImage may run
// on several threads at once, each for a different image; it reads the
// owner's settings groups (which lock themselves) and never calls the owner's
// status, cancellation or dialog members. commitPrepared, exportBVImage and
// valdiateSize run on the run's worker thread only, in list order; they call
// the owner's status and dialog members from there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include <vips/vips8>

#include "core/export/Encoder.h"
#include "core/export/ImageSource.h"
#include "core/export/NamePlan.h"
#include "core/export/SourceStamp.h"
#include "core/geometry/Geometry.h"
#include "core/images/BVImage.h"
#include "core/images/ImageData.h"
#include "core/owner/HKOwner.h"
#include "core/owner/SettingsContext.h"
#include "core/prefs/Preferences.h"
#include "core/util/SafeWrite.h"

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
enum class Kernel;

// An encodable bitmap: a (lazy) vips image in sRGB with alpha, and the
// resolution the encoder records.
struct Bitmap {
    vips::VImage image;
    // The image's colour bands alone, when all of it is opaque.
    std::optional<vips::VImage> opaque;
    double ppi = 72.0;
    // The decoder behind the image: tells a source that breaks while being
    // encoded (a truncated file) from an encoder failure.
    std::shared_ptr<SourceHealth> source;
};

// One image decoded, scaled, watermarked and encoded, waiting for its turn.
struct PreparedImage {
    std::shared_ptr<BVImage> image;
    // The folder and number it was prepared with.
    std::optional<std::string> path;
    std::int32_t number = 0;
    ImageData data;  // sizes filled in by the back end
    // The encoded file, complete and on disc, in the folder the output goes
    // to; unnamed there where the file system allows (see SafeWrite.h).
    std::optional<TemporaryFile> output;
    // Why the file could not be written (no output then): reported at commit,
    // once the output's name is known.
    std::string writeError;
    // Encoded: output holds the file, or writeError says why it could not be
    // written. NoBitmap: nothing to write and nothing to say (unreadable
    // source, method out of range, canvas too large; data says why).
    // ZeroSize: a size below one pixel, whose alert and cancellation come at
    // commit. EncodeFailed: the encoder refused; its alert comes at commit.
    enum class Stage { Encoded, NoBitmap, ZeroSize, EncodeFailed } stage = Stage::NoBitmap;
    std::string message;
    // The source as it was when it was read: the path read and its stamp
    // (none when nothing was there).
    std::string sourcePath;
    std::optional<SourceStamp> source;

    // Whether what was prepared is out of date at its turn: the file at
    // sourcePath is no longer the one read, or the entry now names another
    // file (an earlier commit of the same entry moved it to its output).
    bool needsPreparingAgain() const;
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
    // The names planned for the whole list (NamePlan.h); none: each image
    // takes the first free name when it is placed.
    std::shared_ptr<const NamePlan> names;
};

class HKExportImage {
public:
    // The owner outlives the pipeline.
    HKExportImage(HKOwner& owner, PipelineEnvironment environment);
    virtual ~HKExportImage();

    // The back end that the preference "engine" selects: 0 bitmap, else Lanczos.
    static std::unique_ptr<HKExportImage> createForEngine(std::int32_t engine, HKOwner& owner,
                                                          PipelineEnvironment environment);

    // commitPrepared(prepareBVImage(image, path, number), preview).
    ImageData exportBVImage(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& path,
                            std::int32_t number, bool preview = false);

    // Decodes, scales, watermarks and encodes one image into its temporary
    // file, recording instead of showing what its commit must show. Safe to
    // call from several threads at once for different images; reads no file
    // but the source, and writes nothing but the output folder (made when
    // missing) and the temporary file. Large outputs are streamed into the
    // file, small ones encoded in memory first.
    PreparedImage prepareBVImage(const std::shared_ptr<BVImage>& image,
                                 const std::optional<std::string>& path, std::int32_t number);

    // Everything the order matters for, on the run's worker thread, in list
    // order: the zero-size alert with its cancellation, the conversion-failure
    // alert, the output name and numbering (time tokens read now), the placing
    // of the file and the removal of the original. A source that changed
    // since it was prepared (an earlier image wrote or removed it, or the
    // entry now names another file) is prepared again here first, so the
    // result is the one exporting the images one by one gives. The original
    // is removed (or replaced) only while it is still the file that was read:
    // one that changes during the commit is kept and the image fails. A
    // failed removal leaves the image written, with originalKept and a message.
    ImageData commitPrepared(PreparedImage prepared, bool preview = false);

    bool valdiateSize(NSSize size);

    // The five scaling steps, one per size method, supplied by each back end.
    virtual std::optional<Bitmap> scaleBVImageNormal(const std::shared_ptr<BVImage>& image,
                                                     ImageData& data) = 0;
    virtual std::optional<Bitmap> scaleBVImageStretch(const std::shared_ptr<BVImage>& image,
                                                      ImageData& data) = 0;
    virtual std::optional<Bitmap> scaleBVImageBox(const std::shared_ptr<BVImage>& image, ImageData& data) = 0;
    virtual std::optional<Bitmap> scaleBVImageCrop(const std::shared_ptr<BVImage>& image,
                                                   ImageData& data) = 0;
    virtual std::optional<Bitmap> scaleBVImageMixed(const std::shared_ptr<BVImage>& image,
                                                    ImageData& data) = 0;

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

protected:
    // Opens the image's source; an unreadable one is recorded in data as
    // skipped (no message to the user) and gives nothing.
    std::optional<LoadedSource> loadSourceFor(const BVImage& image, ImageData& data,
                                              const LoadOptions& options);
    // False, with data marked skipped, for a canvas too large to allocate or
    // larger than the output type can hold.
    bool canvasFits(const Canvas& canvas, ImageData& data);
    // What encode hands the encoder; nothing without file-type settings.
    std::optional<EncodeSettings> encodeSettingsFor(const Bitmap& bitmap, const BVImage& image);
    // Draws the source rectangle `from` (source pixels, y up) into `to` (the
    // canvas's units), letting the decoder deliver fewer pixels first when
    // the drawing reduces enough (never for nearest-pixel drawing, whose
    // pixels must be the source's own).
    static void drawSource(Canvas& canvas, LoadedSource& source, const NSRect& from, const NSRect& to,
                           Kernel kernel);

    HKOwner& owner_;
    PipelineEnvironment environment_;
    // The watermark rendered once at creation when the watermark was on.
    std::optional<vips::VImage> watermarkImage_;
    // Why the watermark could not be rendered at creation, when it was on.
    std::optional<std::string> watermarkFailure_;

private:
    // The zero-size check's effect: the run is cancelled, then the alert.
    void showZeroSizeAlert();
    // Encodes the bitmap into prepared.output (or says why in writeError);
    // false when the encoder itself failed, with its reason in why.
    bool encodeInto(PreparedImage& prepared, const Bitmap& bitmap, std::string& why);
    // Places the encoded file (OutputPlacement) with this run's location.
    void writeOutput(const std::shared_ptr<BVImage>& image, ImageData& data, PreparedImage& prepared,
                     bool preview);
};

}  // namespace bv
