// The droplet's export run: no window, so the removal warning and the folder
// panels are application-modal and the warning has no suppression box; every
// image of the list is exported; the export preferences come from the main
// application's preferences file, read once per run and never written; a
// cancelled destination panel ends the program.
//
// Thread contract: as HKExport. userDefaults() may be called from the UI
// thread and the worker; the file is read once, under a lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/export/HKExport.h"

namespace bv {

class HKDropletExport : public HKExport {
public:
    // terminate: asks the program to end (posted after a cancelled panel).
    HKDropletExport(Options options, std::function<void()> terminate);

    void exportImages() override;
    void showChoseDirectorySheet() override;
    void showCreateNewDirectorySheet() override;
    bool shouldExportImage(std::int32_t index) override { return true; }
    // The main application's preferences, read from its file on the first
    // call and kept for the life of the run; changes stay in memory.
    std::shared_ptr<Preferences> userDefaults() override;

    // The main application's preferences as the droplet reads them: a
    // memory-only copy of its file (empty when missing or unreadable).
    static std::shared_ptr<Preferences> readMainApplicationPreferences();

protected:
    bool removesFromListAfterExport() const override { return false; }
    PipelineEnvironment pipelineEnvironment() override;
    void folderPanelCancelled() override;

private:
    std::function<void()> terminate_;
    std::mutex dictionaryMutex_;
    std::shared_ptr<Preferences> dictionary_;
};

}  // namespace bv
