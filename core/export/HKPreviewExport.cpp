#include "core/export/HKPreviewExport.h"

#include <glib.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "core/export/ImageSource.h"
#include "core/images/HKImagesManager.h"
#include "core/prefs/UserFolders.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/HKLocation.h"
#include "core/util/Log.h"

namespace bv {
namespace {

// libvips keeps resolutions in pixels per millimetre; a file that records
// none (or nonsense) counts as 72 pixels per inch.
double ppiOf(double pixelsPerMm) {
    const double ppi = pixelsPerMm * 25.4;
    return std::isfinite(ppi) && ppi > 0.0 ? ppi : 72.0;
}

}  // namespace

std::vector<std::string> HKPreviewExport::previewWithDelegation(HKOwner& owner, Options options) {
    auto preview = std::make_shared<HKPreviewExport>(std::move(options));
    preview->setDelegation(owner);
    return preview->doExportImagesForPreview();
}

std::optional<std::int32_t> HKPreviewExport::previewPosition(HKOwner& owner) {
    auto list = owner.imagesManager();
    HKSelection* browser = owner.matrix();
    if (!list || !browser) return std::nullopt;
    const auto selected = browser->selectionIndexes();
    if (selected.empty()) return std::nullopt;
    return *selected.begin();  // a std::set: the lowest first
}

std::vector<std::string> HKPreviewExport::doExportImagesForPreview() {
    HKOwner* owner = delegation();
    if (!owner) return {};
    const auto position = previewPosition(*owner);
    if (!position) return {};
    auto image = owner->imagesManager()->imageAtIndex(*position);
    if (!image) return {};

    // The run folder; the location settings decide whether it is used.
    std::optional<std::string> folder;
    auto location = owner->exportLocation();
    auto locationOptions = location ? location->options() : nullptr;
    const bool usesRunFolder = locationOptions && locationOptions->locationOption() != 0;
    if (usesRunFolder) {
        auto made = UserFolders::previewFolder();
        if (!made.ok()) {
            // Nowhere private to write to: writing beside the source instead
            // would leave the user's folder with a file they did not ask for.
            logLine("The preview could not be made: " + made.error());
            Alert alert;
            alert.messageText = "The preview could not be made.";
            alert.informativeText = made.error();
            alert.defaultButton = "OK";
            alert.sheet = false;
            owner->dialogs().runAlert(alert);
            return {};
        }
        folder = made.value();
    }

    ImageData data;
    // A zero size cancels as in a run; but a preview taken while the owner's
    // own run is going must not stop that run.
    const bool running = owner->statusIsBusy() != 0;
    const bool canceledBefore = owner->statusIsCanceled();
    struct KeepRun {
        HKOwner& owner;
        bool restore;
        bool canceled;
        ~KeepRun() {
            if (restore && owner.statusIsCanceled() != canceled) owner.setStatusIsCanceled(canceled);
        }
    } keepRun{*owner, running, canceledBefore};
    {
        VipsThreadScope scope;
        try {
            auto pipeline = HKExportImage::createForEngine(userDefaults()->intForKey("engine"), *owner,
                                                           pipelineEnvironment());
            if (!pipeline) {
                logLine("The preview could not build its image pipeline.");
                return {};
            }
            data = pipeline->exportBVImage(image, folder, 0, true);
        } catch (const std::exception& e) {
            logLine(std::string("The preview failed: ") + e.what());
            return {};
        }
    }
    if (!data.message.empty()) logLine(data.message);
    // Only a file the pipeline placed: a path it merely computed may name
    // someone else's file.
    if (data.outcome != ExportOutcome::Written || !data.newPath) return {};
    return {*data.newPath};
}

Result<PreviewPicture> loadPreviewPicture(const std::string& path) {
    startVips();
    VipsThreadScope scope;
    auto source = loadSource(path);
    if (!source.ok()) return Error{source.error()};
    try {
        vips::VImage image = source->image;
        if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
        PreviewPicture picture;
        picture.width = image.width();
        picture.height = image.height();
        picture.bands = image.bands();
        if (picture.bands != 3 && picture.bands != 4)
            return Error{"\"" + path + "\" cannot be shown: it has " + std::to_string(picture.bands) +
                         " colour bands"};
        picture.xppi = ppiOf(image.xres());
        picture.yppi = ppiOf(image.yres());
        std::size_t size = 0;
        std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), &g_free);
        const std::size_t expected =
            std::size_t(picture.width) * std::size_t(picture.height) * std::size_t(picture.bands);
        if (!memory || size != expected) return Error{"\"" + path + "\" cannot be read: decoding failed"};
        if (source->health && source->health->failed)
            return Error{"\"" + path + "\" cannot be read: its image data is damaged or incomplete"};
        const auto* bytes = static_cast<const std::uint8_t*>(memory.get());
        picture.pixels.assign(bytes, bytes + size);
        return picture;
    } catch (const vips::VError& e) {
        return Error{"\"" + path + "\" cannot be read: " + std::string(e.what())};
    }
}

}  // namespace bv
