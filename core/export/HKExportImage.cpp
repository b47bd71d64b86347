#include "core/export/HKExportImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/export/Canvas.h"
#include "core/export/Encoder.h"
#include "core/export/HKExportCIImage.h"
#include "core/export/HKExportNSImage.h"
#include "core/export/SafeWrite.h"
#include "core/naming/HKNaming.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/HKFiletype.h"
#include "core/settings/HKLocation.h"
#include "core/settings/HKSize.h"
#include "core/settings/HKWatermark.h"
#include "core/settings/WatermarkDrawing.h"
#include "core/util/Log.h"

namespace bv {

namespace {

// A name taken by someone else between choosing it and writing takes the next
// free one; this bounds the retries of a folder that keeps changing.
constexpr int kMaxPlacementAttempts = 100;

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
    struct stat sa = {};
    struct stat sb = {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void skip(ImageData& data, const std::string& why) {
    data.outcome = ExportOutcome::Skipped;
    data.message = why;
}

// While an image is prepared, valdiateSize records a size below one pixel
// here instead of cancelling and alerting; commitPrepared does both in the
// image's turn. Per thread, as several images are prepared at once.
thread_local bool* deferredZeroSize = nullptr;

class DeferZeroSize {
public:
    explicit DeferZeroSize(bool& flag) : previous_(deferredZeroSize) { deferredZeroSize = &flag; }
    ~DeferZeroSize() { deferredZeroSize = previous_; }
    DeferZeroSize(const DeferZeroSize&) = delete;
    DeferZeroSize& operator=(const DeferZeroSize&) = delete;

private:
    bool* previous_;
};

}  // namespace

std::optional<SourceStamp> SourceStamp::of(const std::string& path) {
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    SourceStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedSeconds = std::int64_t(st.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = std::int64_t(st.st_mtim.tv_nsec);
    return stamp;
}

bool PreparedImage::sourceChanged() const {
    if (sourcePath.empty()) return false;
    return SourceStamp::of(sourcePath) != source;
}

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

std::unique_ptr<HKExportImage> HKExportImage::createForEngine(std::int32_t engine, HKOwner& owner,
                                                              PipelineEnvironment environment) {
    if (engine == 0) return std::make_unique<HKExportNSImage>(owner, std::move(environment));
    return std::make_unique<HKExportCIImage>(owner, std::move(environment));
}

std::shared_ptr<Preferences> HKExportImage::defaults() { return environment_.mainApplicationDefaults; }

std::shared_ptr<HKWatermark> HKExportImage::watermark() const { return owner_.watermark(); }
std::shared_ptr<HKLocation> HKExportImage::exportLocation() const { return owner_.exportLocation(); }
std::shared_ptr<HKNaming> HKExportImage::naming() const { return owner_.naming(); }
std::shared_ptr<HKFiletype> HKExportImage::filetype() const { return owner_.filetype(); }
std::shared_ptr<HKSize> HKExportImage::imagesSize() const { return owner_.imagesSize(); }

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
    owner_.setStatusIsCanceled(true);
    Alert alert;
    alert.messageText = "Error";
    alert.informativeText =
        "Oops, it seems that a size will be equal to 0. Technical, it isn't possible to generate an image "
        "with a size of 0px. Please change the size-settings.";
    alert.defaultButton = "OK";
    alert.sheet = false;
    owner_.dialogs().runAlert(alert);
}

std::optional<Bitmap> HKExportImage::scaleBVImageNormal(const std::shared_ptr<BVImage>&, ImageData&) {
    return {};
}
std::optional<Bitmap> HKExportImage::scaleBVImageStretch(const std::shared_ptr<BVImage>&, ImageData&) {
    return {};
}
std::optional<Bitmap> HKExportImage::scaleBVImageBox(const std::shared_ptr<BVImage>&, ImageData&) {
    return {};
}
std::optional<Bitmap> HKExportImage::scaleBVImageCrop(const std::shared_ptr<BVImage>&, ImageData&) {
    return {};
}
std::optional<Bitmap> HKExportImage::scaleBVImageMixed(const std::shared_ptr<BVImage>&, ImageData&) {
    return {};
}

std::optional<LoadedSource> HKExportImage::loadSourceFor(const BVImage& image, ImageData& data,
                                                         const LoadOptions& options) {
    auto source = loadSource(image.path(), options);
    if (!source) {
        skip(data, source.error());
        return std::nullopt;
    }
    return std::move(source).value();
}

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
    if (!group || !data.bvimage) return true;
    if (auto why = outputSizeRefusal(group->resolvedFileTypeForImage(*data.bvimage), p.width, p.height)) {
        skip(data, source + " would become " + *why);
        return false;
    }
    return true;
}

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
    auto prefs = defaults();
    if (s.fileType == kFileTypeJPEG && prefs && prefs->boolForKey("exportEXIF")) {
        // Kept from the source's header when it was opened.
        s.exif = bitmap.source ? bitmap.source->exif : readExifBlock(image.path());
        s.progressive = options->progressive();
    }
    return s;
}

// JPEG keeps no alpha: opaque pixels go in as they are, unflattened.
static const vips::VImage& encoderInput(const Bitmap& bitmap, const EncodeSettings& s) {
    return s.fileType == kFileTypeJPEG && bitmap.opaque ? *bitmap.opaque : bitmap.image;
}

Result<plist::Data> HKExportImage::encode(const Bitmap& bitmap, const BVImage& image) {
    auto s = encodeSettingsFor(bitmap, image);
    if (!s) return Error{"no file-type settings"};
    return encodeImage(encoderInput(bitmap, *s), *s);
}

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
    if (double(input.width()) * double(input.height()) > kStreamedOutputPixels) {
        auto written = encodeImageToFile(input, *s, file->descriptor());
        if (!written && written.error().starts_with(kWriteFailed)) {
            const std::string dir = folder.empty() ? "." : folder;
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
    prepared.output = std::move(file).value();
    return true;
}

std::optional<plist::Data> HKExportImage::getFileTypeDataForImageRep(const Bitmap& bitmap,
                                                                     const BVImage& image) {
    auto bytes = encode(bitmap, image);
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
}

ImageData HKExportImage::exportBVImage(const std::shared_ptr<BVImage>& image,
                                       const std::optional<std::string>& path, std::int32_t number,
                                       bool preview) {
    return commitPrepared(prepareBVImage(image, path, number), preview);
}

void HKExportImage::drawSource(Canvas& canvas, LoadedSource& source, const NSRect& from, const NSRect& to,
                               Kernel kernel) {
    if (kernel != Kernel::Nearest && from.width > 0 && from.height > 0) {
        const PixelRect target = canvas.toPixels(to);
        shrinkOnLoad(source, std::max(target.width / from.width, target.height / from.height));
    }
    canvas.drawImage(source.image, decodedRect(source, from), to, kernel);
}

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
    if (location && location->locationOption() == 0) folder = folderOf(image->path());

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

    auto finish = [&](PreparedImage::Stage stage) {
        prepared.stage = stage;
        prepared.message = data.message;
        releaseVipsThreadState();
        return std::move(prepared);
    };

    auto sizeOptions = imagesSizeOptions();
    std::optional<Bitmap> bitmap;
    bool zeroSize = false;
    {
        DeferZeroSize defer(zeroSize);
        try {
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
            data.outcome = ExportOutcome::Failed;
            data.message = "\"" + image->path() + "\" could not be watermarked: " + e.what();
            bitmap.reset();
        } catch (const vips::VError&) {
            // libvips' error buffer is shared by every image in flight: our own words.
            skip(data, "\"" + image->path() + "\" cannot be read: its image data could not be processed");
            bitmap.reset();
        }
    }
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
    const bool sourceBroke = bitmap->source && bitmap->source->failed;
    bitmap.reset();  // the pipeline's images and the source file are let go here
    // A decoder that failed on the way counts even when the encoder still
    // finished (libvips does not always pass a failed region on): what it
    // made is not the image.
    if (sourceBroke) {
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
    return finish(PreparedImage::Stage::Encoded);
}

ImageData HKExportImage::commitPrepared(PreparedImage prepared, bool preview) {
    // Also when the entry itself now names another file (an earlier commit of
    // the same entry moved it to its output).
    if (prepared.image && (prepared.sourcePath != prepared.image->path() || prepared.sourceChanged()))
        prepared = prepareBVImage(prepared.image, prepared.path, prepared.number);
    ImageData data = std::move(prepared.data);
    switch (prepared.stage) {
        case PreparedImage::Stage::NoBitmap:
            break;
        case PreparedImage::Stage::ZeroSize:
            showZeroSizeAlert();
            break;
        case PreparedImage::Stage::EncodeFailed: {
            Alert alert;
            alert.messageText =
                "I can't convert your images to this filetype. Please choose another filetype and send a "
                "feedback message with the imported filetype and the chosen export-filetype. Thanks.";
            alert.informativeText = "Oops, there is an problem!";
            alert.defaultButton = "OK, abort export";
            alert.alternateButton = "Ignore";
            alert.sheet = false;
            if (owner_.dialogs().runAlert(alert).returnCode == 1) owner_.cancel();
            break;
        }
        case PreparedImage::Stage::Encoded:
            writeOutput(prepared.image, data, prepared, preview);
            break;
    }
    return data;
}

void HKExportImage::writeOutput(const std::shared_ptr<BVImage>& image, ImageData& data,
                                PreparedImage& prepared, bool preview) {
    auto locationGroup = exportLocation();
    auto location = locationGroup ? locationGroup->options() : nullptr;
    if (!locationGroup || !location) {
        data.outcome = ExportOutcome::Failed;
        data.message = "no location settings";
        return;
    }
    const bool removing = !preview && location->removeOriginal();
    const std::string original = image->path();
    // With removal on, the original's own name counts as free: the new file
    // takes it by replacing the original in one step once it is complete.
    std::string target = locationGroup->getPathForImageData(data, owner_, removing ? &original : nullptr);
    data.newPath = target;

    auto fail = [&](const std::string& why) {
        data.outcome = ExportOutcome::Failed;
        data.message = "\"" + target + "\" could not be written: " + why;
        data.newPath.reset();
        logLine(data.message);
        // The user hears of it: nothing was written and the original is still there.
        Alert alert;
        alert.messageText = "The image \"" + fileNameOf(target) + "\" could not be written.";
        alert.informativeText = why + (removing ? ". The original image was kept." : ".");
        alert.defaultButton = "OK, abort export";
        alert.alternateButton = "Ignore";
        alert.sheet = false;
        if (owner_.dialogs().runAlert(alert).returnCode == 1) owner_.cancel();
    };
    // The original may be removed or replaced only while it is the file that
    // was read: one written meanwhile by someone else is newer than the output.
    auto originalChanged = [&] { return SourceStamp::of(original) != prepared.source; };
    const std::string changed = "\"" + original + "\" changed while it was exported";

    if (!prepared.writeError.empty() || !prepared.output) {
        return fail(prepared.writeError.empty() ? "nothing was encoded" : prepared.writeError);
    }
    TemporaryFile temporary = std::move(*prepared.output);
    prepared.output.reset();
    auto intoFolderOf = [&](const std::string& path) -> bool {
        if (folderOf(path) == temporary.directory()) return true;
        auto copy = temporary.copyInto(folderOf(path));
        if (!copy) {
            fail(copy.error());
            return false;
        }
        temporary = std::move(copy).value();
        return true;
    };
    if (!intoFolderOf(target)) return;

    bool replacedOriginal = false;
    for (int attempt = 0;; ++attempt) {
        if (removing && originalChanged()) return fail(changed);
        if (removing && sameFile(target, original)) {
            auto placed = temporary.placeReplacing(target, [&]() -> Status {
                if (originalChanged()) return Error{changed};
                return success();
            });
            if (!placed) return fail(placed.error());
            replacedOriginal = true;
            break;
        }
        // The new name must be on disc before an original goes in its favour.
        auto placed = temporary.placeWithoutReplacing(target, removing);
        if (!placed) return fail(placed.error());
        if (placed.value() == TemporaryFile::Placed::Done) break;
        if (attempt + 1 >= kMaxPlacementAttempts) return fail("no free file name");
        // Taken meanwhile, perhaps by another program: ask for the next name.
        target = locationGroup->getPathForImageData(data, owner_, removing ? &original : nullptr);
        data.newPath = target;
        if (!intoFolderOf(target)) return;
    }
    data.outcome = ExportOutcome::Written;
    data.message.clear();
    if (!removing) return;

    if (!replacedOriginal) {
        // Looked at again just before it goes: the file we placed was made
        // from the old version, so it goes instead and the new one stays.
        if (originalChanged()) {
            ::unlink(target.c_str());
            return fail(changed);
        }
        if (auto removed = locationGroup->removeOriginalIfNecessary(*image); !removed) {
            data.originalKept = true;
            data.message = removed.error() + "; it was kept";
            logLine(data.message);
        }
    }
    image->setPath(target);
}

}  // namespace bv
