/*
 * Turns a source image into an output file in two stages. prepareBVImage scales, watermarks and
 * encodes into a temporary file, and may run on several threads at once; commitPrepared then shows
 * any alert and places the file, in the image's turn. A PreparedImage carries the stage reached,
 * the ImageData, the temporary file and any write error from one to the other. Scaling is left to
 * the back end picked by createForEngine. The watermark is rendered once, in the constructor, and
 * used by every later image, while the settings groups are fetched from the owner at each use.
 */
#include "core/export/HKExportImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/export/Canvas.h"
#include "core/export/Encoder.h"
#include "core/export/HKExportCIImage.h"
#include "core/export/HKExportNSImage.h"
#include "core/export/OutputPlacement.h"
#include "core/export/PipelineAlerts.h"
#include "core/export/ShrinkOnLoad.h"
#include "core/export/SourceExif.h"
#include "core/naming/HKNaming.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/HKFiletype.h"
#include "core/settings/HKLocation.h"
#include "core/settings/HKSize.h"
#include "core/settings/HKWatermark.h"
#include "core/settings/WatermarkDrawing.h"
#include "core/util/Log.h"
#include "core/util/Paths.h"
#include "core/util/SafeWrite.h"

namespace bv {

namespace {

// Replaces any outcome and message already set, so callers that must keep an earlier reason test
// for ExportOutcome::None first.
void skip(ImageData& data, const std::string& why) {
    data.outcome = ExportOutcome::Skipped;
    data.message = why;
}

// While an image is prepared, valdiateSize records a size below one pixel
// here instead of cancelling and alerting; commitPrepared does both in the
// image's turn. Per thread, as several images are prepared at once.
thread_local bool* deferredZeroSize = nullptr;

// Turns on deferred reporting for one scope on the current thread. The destructor also runs when
// an exception leaves the scope, so a pooled thread does not keep a pointer to a dead flag.
class DeferZeroSize {
public:
    // The flag must outlive this object. Keeping the previous pointer lets scopes nest.
    explicit DeferZeroSize(bool& flag) : previous_(deferredZeroSize) { deferredZeroSize = &flag; }
    ~DeferZeroSize() { deferredZeroSize = previous_; }
    DeferZeroSize(const DeferZeroSize&) = delete;
    DeferZeroSize& operator=(const DeferZeroSize&) = delete;

private:
    bool* previous_;
};

}  // namespace

// Tells whether the prepared output no longer matches its source: the image now points to another
// path, or the file changed since its stamp was taken. With no path there is no file to compare.
bool PreparedImage::needsPreparingAgain() const {
    if (!image) return false;
    if (sourcePath != image->path()) return true;
    return !sourcePath.empty() && sourceChangedSince(sourcePath, source);
}

// Rendering errors are stored, not thrown, so the pipeline can still be built and each image
// reports the failure itself. Only a reference to the owner is kept, so the owner must outlive
// this object.
HKExportImage::HKExportImage(HKOwner& owner, PipelineEnvironment environment)
    : owner_(owner), environment_(std::move(environment)) {
    startVips();
    auto wm = watermark();
    auto options = wm ? wm->options() : nullptr;
    if (options && options->drawWatermark()) {
        // A watermark that cannot be rendered fails every image that needs it.
        try {
            watermarkImage_ = generateWatermark(*wm);
        } catch (const WatermarkError& e) {
            watermarkFailure_ = e.what();
        } catch (const vips::VError&) {
            // libvips' error buffer is the process's: its words for this rendering alone.
            std::string why = vipsErrorOf([&] { (void)generateWatermark(*wm); });
            watermarkFailure_ = why.empty() ? std::string("the watermark could not be rendered") : why;
        }
    }
}

HKExportImage::~HKExportImage() = default;

// Zero selects the drawing back end; any other value, including an unknown or negative one,
// selects the Lanczos one.
std::unique_ptr<HKExportImage> HKExportImage::createForEngine(std::int32_t engine, HKOwner& owner,
                                                              PipelineEnvironment environment) {
    if (engine == 0) return std::make_unique<HKExportNSImage>(owner, std::move(environment));
    return std::make_unique<HKExportCIImage>(owner, std::move(environment));
}

std::shared_ptr<Preferences> HKExportImage::defaults() { return environment_.mainApplicationDefaults; }

// Each call asks the owner afresh, so two calls may return different groups if the settings were
// replaced in between. Hold the returned pointer where several reads must agree, as
// encodeSettingsFor does.
std::shared_ptr<HKWatermark> HKExportImage::watermark() const { return owner_.watermark(); }
std::shared_ptr<HKLocation> HKExportImage::exportLocation() const { return owner_.exportLocation(); }
std::shared_ptr<HKNaming> HKExportImage::naming() const { return owner_.naming(); }
std::shared_ptr<HKFiletype> HKExportImage::filetype() const { return owner_.filetype(); }
std::shared_ptr<HKSize> HKExportImage::imagesSize() const { return owner_.imagesSize(); }

// This and the accessors below turn a missing group into null options, so callers need a single
// null test.
std::shared_ptr<HKWatermarkOptions> HKExportImage::watermarkOptions() const {
    auto g = watermark();
    return g ? g->options() : nullptr;
}
std::shared_ptr<HKLocationOptions> HKExportImage::exportLocationOptions() const {
    auto g = exportLocation();
    return g ? g->options() : nullptr;
}
std::shared_ptr<HKNamingOptions> HKExportImage::namingOptions() const {
    auto g = naming();
    return g ? g->options() : nullptr;
}
std::shared_ptr<HKFiletypeOptions> HKExportImage::filetypeOptions() const {
    auto g = filetype();
    return g ? g->options() : nullptr;
}
std::shared_ptr<HKSizeOptions> HKExportImage::imagesSizeOptions() const {
    auto g = imagesSize();
    return g ? g->options() : nullptr;
}

// On false the caller must give up on the image. A size of 0.6 x 400 fails, 1 x 1 passes. Outside
// a DeferZeroSize scope a failure cancels the run and shows the alert at once.
bool HKExportImage::valdiateSize(NSSize size) {
    // Written so that a size that is not a number fails too.
    if (size.width >= 1.0 && size.height >= 1.0) return true;
    if (deferredZeroSize) {
        *deferredZeroSize = true;
        return false;
    }
    showZeroSizeAlert();
    return false;
}

void HKExportImage::showZeroSizeAlert() {
    // Set before the dialog opens, so the run already counts as cancelled while the alert is
    // waiting for an answer.
    owner_.setStatusIsCanceled(true);
    owner_.dialogs().runAlert(zeroSizeAlert());
}

// Converts a load error into a skipped image with the loader's message; an empty result therefore
// means data is already filled in.
std::optional<LoadedSource> HKExportImage::loadSourceFor(const BVImage& image, ImageData& data,
                                                         const LoadOptions& options) {
    auto source = loadSource(image.path(), options);
    if (!source) {
        skip(data, source.error());
        return std::nullopt;
    }
    return std::move(source).value();
}

// Tests two limits on the final pixel size: the general one and that of the output type. On false,
// data holds the outcome and the message.
bool HKExportImage::canvasFits(const Canvas& canvas, ImageData& data) {
    PixelSize p = canvas.pixels();
    const std::string source = "\"" + (data.bvimage ? data.bvimage->path() : data.name) + "\"";
    if (!fitsPixelLimits(p.width, p.height)) {
        skip(data, source + " would become " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                       " pixels, more than can be made");
        return false;
    }
    // Also what the output type cannot hold, before anything is decoded.
    auto group = filetype();
    // Without a file-type group or an image the output type is unknown, so the general limit alone
    // applies.
    if (!group || !data.bvimage) return true;
    if (auto why = outputSizeRefusal(group->resolvedFileTypeForImage(*data.bvimage), p.width, p.height)) {
        skip(data, source + " would become " + *why);
        return false;
    }
    return true;
}

// Combines the file-type options with what belongs to this image: its resolved type, the bitmap's
// resolution and the source's EXIF block. Empty when the file-type group or its options are
// missing, which encodeInto reports as a failure.
std::optional<EncodeSettings> HKExportImage::encodeSettingsFor(const Bitmap& bitmap, const BVImage& image) {
    auto options = filetypeOptions();
    auto group = filetype();
    if (!options || !group) return std::nullopt;
    EncodeSettings s;
    s.fileType = group->resolvedFileTypeForImage(image);
    s.jpegCompression = options->fileTypeJPGOptions();
    s.pngInterlaced = options->fileTypePNGOptions();
    s.gifDither = options->fileTypeGIFOptions();
    s.ppi = bitmap.ppi;
    // The JPEG, PNG and GIF options above are copied whatever the type. The newer types share the
    // quality, lossless and effort fields, so each case fills them from its own settings.
    switch (s.fileType) {
        case kFileTypeWebP:
            s.quality = options->fileTypeWEBPOptions();
            s.lossless = options->fileTypeWEBPLossless();
            s.effort = options->fileTypeWEBPEffort();
            break;
        case kFileTypeAVIF:
            s.quality = options->fileTypeAVIFOptions();
            s.lossless = options->fileTypeAVIFLossless();
            s.effort = options->fileTypeAVIFSpeed();
            break;
        case kFileTypeHEIC:
            s.quality = options->fileTypeHEICOptions();
            break;
        case kFileTypeJXL:
            s.quality = options->fileTypeJXLOptions();
            s.jxlDistance = options->fileTypeJXLDistance();
            s.lossless = options->fileTypeJXLLossless();
            s.effort = options->fileTypeJXLEffort();
            break;
        default:
            break;
    }
    // A negative limit becomes 0, which encodeInto takes as no limit.
    s.maxFileSize = std::max<std::int32_t>(0, options->maxFileSize());
    auto prefs = defaults();
    // The range test relies on the constants from kFileTypeWebP to kFileTypeJXL being consecutive.
    // encoderInput repeats it, so a new type needs checking in both places.
    const bool carriesExif =
        s.fileType == kFileTypeJPEG || (s.fileType >= kFileTypeWebP && s.fileType <= kFileTypeJXL);
    if (carriesExif && prefs && prefs->boolForKey("exportEXIF")) {
        // Kept from the source's header when it was opened.
        s.exif = bitmap.source ? bitmap.source->exif : readExifBlock(image.path());
        if (s.fileType == kFileTypeJPEG) s.progressive = options->progressive();
    }
    return s;
}

// JPEG keeps no alpha: opaque pixels go in as they are, unflattened. The
// newer types get no alpha band either where every pixel is opaque.
static const vips::VImage& encoderInput(const Bitmap& bitmap, const EncodeSettings& s) {
    const bool dropsOpaqueAlpha =
        s.fileType == kFileTypeJPEG || (s.fileType >= kFileTypeWebP && s.fileType <= kFileTypeJXL);
    // If the bitmap has no opaque version, the image goes in with its alpha. The reference points
    // into the bitmap, which must stay alive until encoding is done.
    return dropsOpaqueAlpha && bitmap.opaque ? *bitmap.opaque : bitmap.image;
}

// Encodes the bitmap into a temporary file and reports two kinds of failure differently. False
// with why set means the encoding failed; true with prepared.writeError set means the file could
// not be written, which is left for writeOutput to pass on to the placement.
bool HKExportImage::encodeInto(PreparedImage& prepared, const Bitmap& bitmap, std::string& why) {
    const BVImage& image = *prepared.image;
    auto s = encodeSettingsFor(bitmap, image);
    if (!s) {
        why = "no file-type settings";
        return false;
    }
    // The file goes into the output's own folder, so that placing it is a
    // rename there. The folders are made now, as the commit would make them.
    auto locationGroup = exportLocation();
    std::string folder = locationGroup ? locationGroup->folderForImageData(prepared.data) : std::string();
    HKLocation::createFolders(folder);
    auto file = TemporaryFile::create(folder);
    if (!file) {
        prepared.writeError = file.error();
        return true;
    }
    const vips::VImage& input = encoderInput(bitmap, *s);
    // Recorded from the encoder's input, so these are the whole-pixel dimensions, not the
    // fractional newSize.
    prepared.data.pixelWidth = input.width();
    prepared.data.pixelHeight = input.height();
    if (s->maxFileSize > 0) {
        // A limit wants the file's size before it is written: in memory.
        auto encoded = encodeImageWithin(input, *s);
        if (!encoded) {
            why = encoded.error();
            return false;
        }
        ImageData& data = prepared.data;
        data.limitedQuality = encoded->quality;
        data.encodes = encoded->encodes;
        // A result can still exceed the limit; it is written all the same, with overLimit recorded
        // in the data.
        data.overLimit = encoded->overLimit;
        data.fileSize = std::int64_t(encoded->bytes.size());
        data.maxFileSize = s->maxFileSize;
        if (auto appended = file->append(encoded->bytes); !appended) {
            prepared.writeError = appended.error();
            return true;
        }
    } else if (double(input.width()) * double(input.height()) > kStreamedOutputPixels) {
        // Large images are encoded straight to the descriptor so the whole file need not be held
        // in memory. The pixel count above is taken in double because 50000 x 50000 is 2.5
        // billion, more than a 32-bit int holds.
        auto written = encodeImageToFile(input, *s, file->descriptor());
        // The kWriteFailed prefix separates a failed write from a failed encoding. It is cut off
        // below and replaced by a message naming the folder.
        if (!written && written.error().starts_with(kWriteFailed)) {
            const std::string dir = openableFolder(folder);
            prepared.writeError =
                "cannot write in \"" + dir + "\": " + written.error().substr(std::strlen(kWriteFailed));
            return true;
        }
        if (!written) {
            why = written.error();
            return false;
        }
    } else {
        auto bytes = encodeImage(input, *s);
        if (!bytes) {
            why = bytes.error();
            return false;
        }
        if (auto appended = file->append(bytes.value()); !appended) {
            prepared.writeError = appended.error();
            return true;
        }
    }
    // On disc before its name is: flushed here, on the preparing threads,
    // rather than in list order at commit.
    if (auto finished = file->finish(); !finished) {
        prepared.writeError = finished.error();
        return true;
    }
    // Set only after every step succeeded; the early returns above leave output empty.
    prepared.output = std::move(file).value();
    return true;
}

// Runs both stages back to back on the calling thread, for a caller that needs no parallel
// preparation.
ImageData HKExportImage::exportBVImage(const std::shared_ptr<BVImage>& image,
                                       const std::optional<std::string>& path, std::int32_t number,
                                       bool preview) {
    return commitPrepared(prepareBVImage(image, path, number), preview);
}

// Draws the part from of the source, given in full-size source pixels, into to on the canvas.
// Where it can, it first has the source decoded at a reduced size.
void HKExportImage::drawSource(Canvas& canvas, LoadedSource& source, const NSRect& from, const NSRect& to,
                               Kernel kernel) {
    // Nearest must pick from the original pixels, so it gets no reduced decode. The size tests
    // keep the divisions below from dividing by zero.
    if (kernel != Kernel::Nearest && from.width > 0 && from.height > 0) {
        const PixelRect target = canvas.toPixels(to);
        // The larger ratio wins, so neither side is decoded smaller than it is needed: 4000 x 3000
        // drawn into 1000 x 1500 gives 0.25 and 0.5, and 0.5 is used.
        shrinkOnLoad(source, std::max(target.width / from.width, target.height / from.height));
    }
    // decodedRect must come after shrinkOnLoad, as it maps from onto the image as now decoded.
    canvas.drawImage(source.image, decodedRect(source, from), to, kernel);
}

// Does all the work that needs no dialog and no final file name. Watermark and libvips errors from
// the scaling step end up in the result's data instead of leaving the function.
PreparedImage HKExportImage::prepareBVImage(const std::shared_ptr<BVImage>& image,
                                            const std::optional<std::string>& path, std::int32_t number) {
    startVips();
    VipsWork work;  // messages about this image are its own (vipsErrorOf)
    PreparedImage prepared;
    prepared.image = image;
    prepared.path = path;
    prepared.number = number;
    ImageData& data = prepared.data;
    if (!image) return prepared;
    auto location = exportLocationOptions();
    std::optional<std::string> folder = path;
    // Location option 0 puts the output beside its source and overrides the path passed in.
    if (location && location->locationOption() == 0) folder = parentFolder(image->path());

    data.originalSize = {0.0, 0.0};
    data.newSize = {0.0, 0.0};
    data.originalPath = image->relPath();
    data.path = folder;
    data.name = image->name();
    data.index = number;
    data.bvimage = image;

    // Taken before reading: a source replaced while it is read shows as changed.
    prepared.sourcePath = image->path();
    prepared.source = SourceStamp::of(prepared.sourcePath);

    // Copies the message, then moves prepared out. The reference data points into the moved
    // object, so nothing may use it after this call.
    auto finish = [&](PreparedImage::Stage stage) {
        prepared.stage = stage;
        prepared.message = data.message;
        return std::move(prepared);
    };

    auto sizeOptions = imagesSizeOptions();
    std::optional<Bitmap> bitmap;
    bool zeroSize = false;
    {
        // The scope covers the scaling step alone, the part that calls valdiateSize.
        DeferZeroSize defer(zeroSize);
        try {
            // Missing size options give -1, which matches no case and leaves the bitmap empty; the
            // image is then reported below as not exported.
            switch (sizeOptions ? sizeOptions->exportMethod() : -1) {
                case 0:
                    bitmap = scaleBVImageNormal(image, data);
                    break;
                case 1:
                    bitmap = scaleBVImageStretch(image, data);
                    break;
                case 2:
                    bitmap = scaleBVImageBox(image, data);
                    break;
                case 3:
                    bitmap = scaleBVImageCrop(image, data);
                    break;
                case 4:
                    bitmap = scaleBVImageMixed(image, data);
                    break;
                default:
                    break;
            }
        } catch (const WatermarkError& e) {
            // Failed rather than skipped. The outcome is no longer None, so the general messages
            // below leave this text in place.
            data.outcome = ExportOutcome::Failed;
            data.message = "\"" + image->path() + "\" could not be watermarked: " + e.what();
            bitmap.reset();
        } catch (const vips::VError&) {
            // libvips' error buffer is shared by every image in flight: our own words.
            skip(data, "\"" + image->path() + "\" cannot be read: its image data could not be processed");
            bitmap.reset();
        }
    }
    // The None tests keep a more precise reason given earlier, such as a load error or a size
    // refusal.
    if (!bitmap) {
        if (zeroSize && data.outcome == ExportOutcome::None)
            skip(data,
                 "\"" + image->path() + "\" would be less than one pixel wide or high with these settings");
        if (data.outcome == ExportOutcome::None) skip(data, "\"" + image->path() + "\" was not exported");
        return finish(zeroSize ? PreparedImage::Stage::ZeroSize : PreparedImage::Stage::NoBitmap);
    }

    // Encoding comes before anything is removed or placed: a failure here
    // costs nothing. It also runs the whole pipeline, so the source has been
    // read completely before it may be deleted.
    std::string why;
    const bool encoded = encodeInto(prepared, *bitmap, why);
    // Read before the reset below, because the health record is reached through the bitmap, and
    // after encoding, because that is what drives the decoder.
    const bool sourceBroke = bitmap->source && bitmap->source->failed;
    bitmap.reset();  // the pipeline's images and the source file are let go here
    // A decoder that failed on the way counts even when the encoder still
    // finished (libvips does not always pass a failed region on): what it
    // made is not the image.
    if (sourceBroke) {
        // The file may look complete, so it is dropped here to keep it from being placed. This
        // test precedes the one for encoding errors, so a damaged source is reported as skipped
        // and raises no conversion alert.
        prepared.output.reset();
        prepared.writeError.clear();
        skip(data, "\"" + image->path() + "\" cannot be read: its image data is damaged or incomplete");
        return finish(PreparedImage::Stage::NoBitmap);
    }
    if (!encoded) {
        prepared.output.reset();
        data.outcome = ExportOutcome::Failed;
        data.message = "\"" + image->path() + "\" could not be encoded: " + why;
        return finish(PreparedImage::Stage::EncodeFailed);
    }
    // Encoded also covers an output that could not be written: writeError is then set and output
    // is empty.
    return finish(PreparedImage::Stage::Encoded);
}

// Finishes one image: shows the alert its stage calls for, or places the file. An image without a
// bitmap passes through with the outcome and message it already has.
ImageData HKExportImage::commitPrepared(PreparedImage prepared, bool preview) {
    // Repeats the preparation with the original arguments, which is why PreparedImage keeps path
    // and number apart from data, where the folder may have been replaced.
    if (prepared.needsPreparingAgain())
        prepared = prepareBVImage(prepared.image, prepared.path, prepared.number);
    // From here prepared.data is moved from. writeOutput gets data separately and takes just the
    // stamp, the file and the write error from prepared.
    ImageData data = std::move(prepared.data);
    switch (prepared.stage) {
        case PreparedImage::Stage::NoBitmap:
            break;
        case PreparedImage::Stage::ZeroSize:
            showZeroSizeAlert();
            break;
        case PreparedImage::Stage::EncodeFailed:
            // Return code 1 cancels the run; with any other answer it goes on to the next image.
            if (owner_.dialogs().runAlert(conversionFailedAlert()).returnCode == 1) owner_.cancel();
            break;
        case PreparedImage::Stage::Encoded:
            writeOutput(prepared.image, data, prepared, preview);
            break;
    }
    return data;
}

// Hands the encoded file to OutputPlacement. A preview neither removes the original nor passes on
// the run's table of names.
void HKExportImage::writeOutput(const std::shared_ptr<BVImage>& image, ImageData& data,
                                PreparedImage& prepared, bool preview) {
    auto locationGroup = exportLocation();
    auto location = locationGroup ? locationGroup->options() : nullptr;
    if (!locationGroup || !location) {
        data.outcome = ExportOutcome::Failed;
        data.message = "no location settings";
        return;
    }
    OutputPlacement placement(owner_, *locationGroup, !preview && location->removeOriginal(),
                              prepared.source, preview ? nullptr : environment_.names.get());
    std::optional<TemporaryFile> file = std::move(prepared.output);
    // Moving from an optional leaves it engaged with a moved-from value, so it is emptied
    // explicitly.
    prepared.output.reset();
    // After a write error file is empty, and the placement gets the error text in its stead.
    placement.place(*image, data, std::move(file), prepared.writeError);
}

}  // namespace bv
