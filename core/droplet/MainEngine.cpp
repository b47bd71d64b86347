#include "core/droplet/MainEngine.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <utility>

#include "core/images/HKImagesManager.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsRanges.h"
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
    Alert alert;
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
    PanelRequest panel;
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

namespace {

// The paths handed over that gave no image: files left out by the import,
// and paths that do not exist. Folders are walked, and what they hold that
// is not an image is left out quietly, as in the main application.
void noteNotImported(const std::vector<std::string>& paths, const std::vector<std::string>& imported,
                     RunReport& report) {
    const std::set<std::string> found(imported.begin(), imported.end());
    for (const auto& p : paths) {
        std::error_code ec;
        const auto st = std::filesystem::status(p, ec);
        if (std::filesystem::is_directory(st) || found.count(p)) continue;
        if (!std::filesystem::exists(st)) {
            report.addNotImported(p, "no such file or folder");
            continue;
        }
        const std::string name = std::filesystem::path(p).filename().string();
        report.addNotImported(p, !name.empty() && name.front() == '.' ? "a hidden file, left out"
                                                                      : "not an image type Brevato reads");
    }
}

}  // namespace

void MainEngine::scaleImages(const std::vector<std::string>& paths) {
    if (run_ && !run_->finished()) {
        pending_.push_back(paths);
        return;
    }
    loadData();
    // The droplet's list: no owner, paths as given, no busy state, no notice.
    imagesManager_ = std::make_shared<HKImagesManager>(nullptr, Flavour::Droplet, config_.prefs);
    if (!paths.empty()) imagesManager_->importImagesFromArray(paths);

    auto report = std::make_shared<RunReport>();
    std::vector<std::string> sources;
    for (const auto& image : imagesManager_->images()) sources.push_back(image->path());
    noteNotImported(paths, sources, *report);

    // Settings with a value out of range would fail or do nothing on every
    // image: nothing is exported, and the user hears why.
    if (const auto problems = checkSettings(*this); !problems.empty()) {
        std::string why = "the droplet's settings are out of range:";
        for (const auto& p : problems) {
            logLine("brevato-droplet: " + config_.settingsFile + ": " + p.text());
            why += " " + p.text() + ";";
        }
        why.pop_back();
        report->addUnhandled(sources, why);
        mainLoop().post(std::chrono::milliseconds(0), [this, report, sources] {
            runEnded(RunSummary{RunState::Failed, 0, std::nullopt}, *report, sources);
        });
        return;
    }

    HKExport::Options options;
    options.environment.context = ctx_;
    options.pipelineFactory = config_.pipelineFactory;
    options.onImageExported = [report, sources](std::int32_t index, const ImageData& data) {
        const bool known = index >= 0 && static_cast<std::size_t>(index) < sources.size();
        report->addOutcome(index, known ? sources[static_cast<std::size_t>(index)] : data.originalPath, data);
    };
    run_ = std::make_shared<HKDropletExport>(std::move(options), [this] { terminate(exitCode_); });
    runs_.push_back(run_);
    run_->whenEnded(
        [this, report, sources](const RunSummary& summary) { runEnded(summary, *report, sources); });
    run_->exportImagesWithDelegation(*this);
}

void MainEngine::runEnded(const RunSummary& summary, RunReport& report,
                          const std::vector<std::string>& sources) {
    std::optional<Notification> completion = held_.take();
    // A run the user dropped (Cancel in the warning or a panel) exported
    // nothing on purpose: nothing to report.
    if (summary.state != RunState::Abandoned && summary.state != RunState::Refused) {
        if (summary.state == RunState::Failed)
            report.addUnhandled(sources, "the export could not be carried out");
        if (!report.problems().empty()) {
            exitCode_ = 1;
            completion.reset();
            tellUser(report);
        }
    }
    if (completion && services_.notifier) services_.notifier->notify(*completion);

    if (!pending_.empty()) {
        auto next = std::move(pending_.front());
        pending_.erase(pending_.begin());
        scaleImages(next);
        return;
    }
    // The Linux adaptation: with no dock to quit it from, the program ends
    // with its last run (not while a batch handed over meanwhile runs).
    if (run_ && !run_->finished()) return;
    terminate(exitCode_);
}

void MainEngine::tellUser(const RunReport& report) {
    const auto problems = report.problems();
    for (const auto& p : problems)
        logLine("brevato-droplet: " + p.status + ": " + RunReport::oneLine(p.path) +
                (p.message.empty() ? std::string() : ": " + RunReport::oneLine(p.message)));
    auto list = report.writeList(RunReport::reportFolder(), dropletName(), std::time(nullptr));
    std::string where;
    if (list.ok())
        where = list.value();
    else
        logLine("brevato-droplet: the list of these files could not be written: " + list.error());
    const std::int32_t kept = report.originalsKept();
    const std::int32_t over = report.overLimit();
    const std::int32_t notExported = static_cast<std::int32_t>(problems.size()) - kept - over;
    std::string summary =
        std::to_string(notExported) + " of " + std::to_string(report.total()) + " files not exported";
    if (kept > 0) summary += ", " + std::to_string(kept) + " originals not removed";
    if (over > 0) summary += ", " + std::to_string(over) + " over the size limit";
    logLine("brevato-droplet: " + summary +
            (where.empty() ? std::string() : "; the list is in " + RunReport::oneLine(where)));
    if (services_.notifier) services_.notifier->notify(report.notice(where));
}

std::string MainEngine::dropletName() const {
    if (config_.settingsFile.empty()) return {};
    // BUNDLE/Contents/Resources/data.bvdata
    const std::filesystem::path bundle =
        std::filesystem::path(config_.settingsFile).parent_path().parent_path().parent_path();
    std::string name = bundle.filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.erase(name.size() - 4);
    return name;
}

void MainEngine::HeldNotifier::notify(const Notification& notification) {
    if (notification.notificationName == exporttext::kNotificationName) {
        completion_ = notification;
        return;
    }
    if (engine_.services_.notifier) engine_.services_.notifier->notify(notification);
}

std::optional<Notification> MainEngine::HeldNotifier::take() {
    return std::exchange(completion_, std::nullopt);
}

void MainEngine::cancelRuns(std::function<void()> whenEnded) {
    pending_.clear();
    // Counted on the UI thread, where every run tells its end.
    auto left = std::make_shared<std::size_t>(runs_.size() + 1);
    auto oneEnded = [left, whenEnded = std::move(whenEnded)](const RunSummary&) {
        if (--*left == 0 && whenEnded) whenEnded();
    };
    for (const auto& run : runs_) run->cancel(oneEnded);
    // Through the loop as well, so that no run at all still answers later.
    mainLoop().postInOrder([oneEnded] { oneEnded(RunSummary{}); });
}

}  // namespace bv
