#include "core/droplet/MainEngine.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "core/images/HKImagesManager.h"
#include "core/settings/SettingsFile.h"
#include "core/util/Log.h"

namespace bv {

MainEngine::MainEngine(DropletServices services, Config config)
    : services_(std::move(services)), config_(std::move(config)) {
    if (!config_.prefs) config_.prefs = Preferences::inMemory();
    ctx_ = SettingsContext{config_.prefs, Flavour::Droplet};
}

void MainEngine::terminate(int exitCode) {
    if (services_.terminate) services_.terminate(exitCode);
}

bool MainEngine::dataCheck() {
    std::error_code ec;
    if (!config_.settingsFile.empty() && std::filesystem::exists(config_.settingsFile, ec)) return true;
    AlertSpec alert;
    alert.messageText = droplettext::kMissingDataMessage;
    alert.informativeText = droplettext::kMissingDataInformative;
    alert.defaultButton = droplettext::kOK;
    alert.sheet = false;
    dialogs().runAlert(alert);
    terminate(1);
    return false;
}

bool MainEngine::applicationDidFinishLaunching() {
    if (!dataCheck()) return false;
    if (!services_.notifier) logLine("The notification service could not be loaded; notifications are off.");
    return true;
}

bool MainEngine::applicationOpenFile(const std::string& path) {
    scaleImages({path});
    return true;
}

void MainEngine::applicationOpenFiles(const std::vector<std::string>& paths) { scaleImages(paths); }

bool MainEngine::applicationOpenUntitledFile() {
    if (!dataCheck()) return true;
    PanelSpec panel;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = true;
    panel.sheet = false;
    auto chosen = dialogs().runOpenPanel(panel);
    if (!chosen) {
        terminate(0);
        return true;
    }
    scaleImages(*chosen);
    return true;
}

void MainEngine::initData() { groups_ = SettingsGroups::create(ctx_); }

void MainEngine::loadData() {
    initData();
    if (config_.settingsFile.empty()) return;
    // A missing or unreadable file, or a group that does not decode, leaves
    // the constructed options in place.
    auto report = loadSettingsFromPath(*this, config_.settingsFile, ctx_);
    if (!report.ok()) {
        logLine(report.error());
        return;
    }
    for (const auto& message : report->messages) logLine(message);
}

void MainEngine::scaleImages(const std::vector<std::string>& paths) {
    if (run_ && !run_->finished()) {
        pending_.push_back(paths);
        return;
    }
    loadData();
    // The droplet's list: no owner, paths as given, no busy state, no notice.
    imagesManager_ = std::make_shared<HKImagesManager>(nullptr, Flavour::Droplet, config_.prefs);
    if (!paths.empty()) imagesManager_->importImagesFromArray(paths);

    HKExport::Options options;
    options.environment.context = ctx_;
    options.pipelineFactory = config_.pipelineFactory;
    options.onFinished = [this](const RunSummary& summary) {
        mainLoop().post(std::chrono::milliseconds(0), [this, summary] { runEnded(summary); });
    };
    run_ = std::make_shared<HKDropletExport>(std::move(options), [this] { terminate(0); });
    runs_.push_back(run_);
    run_->exportImagesWithDelegation(*this);
}

void MainEngine::runEnded(const RunSummary& summary) {
    if (!pending_.empty()) {
        auto next = std::move(pending_.front());
        pending_.erase(pending_.begin());
        scaleImages(next);
        return;
    }
    // The Linux adaptation: with no dock to quit it from, the program ends
    // with its last run.
    terminate(summary.state == RunState::Failed ? 1 : 0);
}

}  // namespace bv
