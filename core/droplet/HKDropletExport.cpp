/*
 * Drives an export without a window: the removal question goes to an alert, and its answer enters
 * exportWarningSheetDidEnd, which is also called directly when no question is needed. The
 * preferences are loaded under a mutex and handed to the pipeline environment, so UI thread and
 * worker share one copy. A cancelled folder panel abandons the run first and then posts the
 * terminate callback.
 */
#include "core/droplet/HKDropletExport.h"

#include <chrono>
#include <utility>

#include "core/settings/HKLocation.h"

namespace bv {

HKDropletExport::HKDropletExport(Options options, std::function<void()> terminate)
    : HKExport(std::move(options)), terminate_(std::move(terminate)) {}

std::shared_ptr<Preferences> HKDropletExport::readMainApplicationPreferences() {
    // The droplet never writes or moves the main application's file.
    return Preferences::copyOfDomain(kMainDomain);
}

std::shared_ptr<Preferences> HKDropletExport::userDefaults() {
    std::lock_guard lock(dictionaryMutex_);
    if (!dictionary_) dictionary_ = readMainApplicationPreferences();
    return dictionary_;
}

PipelineEnvironment HKDropletExport::pipelineEnvironment() {
    PipelineEnvironment environment = options().environment;
    environment.mainApplicationDefaults = userDefaults();
    return environment;
}

void HKDropletExport::exportImages() {
    if (!removalWarningNeeded()) {
        exportWarningSheetDidEnd(1, false);
        return;
    }
    // The callback holds a shared_ptr to the run, so the run lives until the alert is answered.
    auto self = std::static_pointer_cast<HKDropletExport>(shared_from_this());
    delegation()->dialogs().showAlert(removalWarning(false), [self](const AlertResult& answer) {
        self->exportWarningSheetDidEnd(answer.returnCode == 1 ? 1 : 0, false);
    });
}

void HKDropletExport::showChoseDirectorySheet() { runChooseFolderPanel(false); }

void HKDropletExport::showCreateNewDirectorySheet() { runNewFolderPanel(false); }

void HKDropletExport::folderPanelCancelled() {
    abandon();
    if (!terminate_) return;
    delegation()->mainLoop().post(std::chrono::milliseconds(10), terminate_);
}

}  // namespace bv
