#include "core/export/HKExport.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/images/HKImagesManager.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/HKLocation.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"
#include "core/util/Log.h"

namespace bv {

std::string exportingStatusText(std::int32_t position, std::int32_t count) {
    return "Exporting (" + std::to_string(position) + "/" + std::to_string(count) + ")";
}

std::string exportDoneDescription(std::int32_t exported) {
    return "Brevato successfully exported " + std::to_string(exported) + " images.";
}

bool isEndState(RunState state) {
    switch (state) {
        case RunState::Completed:
        case RunState::Canceled:
        case RunState::Abandoned:
        case RunState::Refused:
        case RunState::Failed:
            return true;
        default:
            return false;
    }
}

namespace {

constexpr std::chrono::milliseconds kDeferral{10};

class PipelineExporter final : public ImageExporter {
public:
    explicit PipelineExporter(std::unique_ptr<HKExportImage> pipeline) : pipeline_(std::move(pipeline)) {}
    ImageData exportBVImage(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& path,
                            std::int32_t number) override {
        return pipeline_->exportBVImage(image, path, number);
    }

private:
    std::unique_ptr<HKExportImage> pipeline_;
};

// Owners with a run between its start and its end.
std::mutex& busyMutex() {
    static std::mutex m;
    return m;
}
std::set<const HKOwner*>& busyOwners() {
    static std::set<const HKOwner*> owners;
    return owners;
}

class SnapshotSelection final : public HKSelection {
public:
    explicit SnapshotSelection(std::set<std::int32_t> indexes) : indexes_(std::move(indexes)) {}
    std::set<std::int32_t> selectionIndexes() const override { return indexes_; }
    const std::set<std::int32_t>& indexes() const { return indexes_; }

private:
    std::set<std::int32_t> indexes_;
};

// The five groups as a data source, for the settings-file operations.
class GroupsSource final : public DataSourceProtocol {
public:
    explicit GroupsSource(SettingsGroups& groups) : g_(groups) {}
    std::shared_ptr<HKImagesManager> imagesManager() override { return nullptr; }
    std::shared_ptr<HKWatermark> watermark() override { return g_.watermark; }
    std::shared_ptr<HKSize> imagesSize() override { return g_.size; }
    std::shared_ptr<HKNaming> naming() override { return g_.naming; }
    std::shared_ptr<HKFiletype> filetype() override { return g_.filetype; }
    std::shared_ptr<HKLocation> exportLocation() override { return g_.location; }

private:
    SettingsGroups& g_;
};

ImageData failedRecord(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& folder,
                       std::int32_t index, const std::string& why) {
    ImageData data;
    data.originalPath = image ? image->relPath() : std::string();
    data.path = folder;
    data.name = image ? image->name() : std::string();
    data.index = index;
    data.bvimage = image;
    data.outcome = ExportOutcome::Failed;
    data.message = "Could not export " + (image ? image->path() : std::string("an image")) + ": " + why;
    return data;
}

}  // namespace

PipelineFactory defaultPipelineFactory() {
    return [](std::int32_t engine, HKOwner& owner,
              PipelineEnvironment environment) -> std::unique_ptr<ImageExporter> {
        auto pipeline = HKExportImage::createForEngine(engine, owner, std::move(environment));
        if (!pipeline) return nullptr;
        return std::make_unique<PipelineExporter>(std::move(pipeline));
    };
}

// What the worker sees as its owner: the run's own copy of the five groups, of
// the image list and of the selection, taken on the UI thread when the worker
// starts; progress, dialogs, cancellation and closing go to the real owner.
class HKExport::RunOwner final : public HKOwner {
public:
    RunOwner(HKOwner& real, SettingsGroups groups, std::vector<std::shared_ptr<BVImage>> images,
             std::set<std::int32_t> selection)
        : real_(real),
          groups_(std::move(groups)),
          images_(std::move(images)),
          selection_(std::move(selection)) {}

    const std::vector<std::shared_ptr<BVImage>>& images() const { return images_; }
    const std::set<std::int32_t>& selection() const { return selection_.indexes(); }

    // HKStatusProtocol: forwarded.
    void setStatusValue(double v) override { real_.setStatusValue(v); }
    void setStatusWithMaxium(double m) override { real_.setStatusWithMaxium(m); }
    void incrementStatus() override { real_.incrementStatus(); }
    void incrementStatusBy(double a) override { real_.incrementStatusBy(a); }
    void updatePercent() override { real_.updatePercent(); }
    void setStatusText(const std::string& t) override { real_.setStatusText(t); }
    void clearStatusText() override { real_.clearStatusText(); }
    std::int32_t statusIsBusy() override { return real_.statusIsBusy(); }
    void setStatusIsBusy(bool b) override { real_.setStatusIsBusy(b); }
    void setIndeterminate(bool i) override { real_.setIndeterminate(i); }
    void statusDisplayIfNeeded() override { real_.statusDisplayIfNeeded(); }
    void setStatusIsCanceled(bool c) override { real_.setStatusIsCanceled(c); }
    bool statusIsCanceled() override { return real_.statusIsCanceled(); }
    bool closeAfterCancel() override { return real_.closeAfterCancel(); }
    void refreshWindow() override { real_.refreshWindow(); }
    void startExport() override { real_.startExport(); }
    void stopExport() override { real_.stopExport(); }

    // DataSourceProtocol: from the snapshot.
    std::shared_ptr<HKImagesManager> imagesManager() override {
        std::lock_guard lock(listMutex_);
        if (!list_) {
            list_ = std::make_shared<HKImagesManager>();
            list_->setImages(images_);
        }
        return list_;
    }
    std::shared_ptr<HKWatermark> watermark() override { return groups_.watermark; }
    std::shared_ptr<HKSize> imagesSize() override { return groups_.size; }
    std::shared_ptr<HKNaming> naming() override { return groups_.naming; }
    std::shared_ptr<HKFiletype> filetype() override { return groups_.filetype; }
    std::shared_ptr<HKLocation> exportLocation() override { return groups_.location; }
    HKSelection* matrix() override { return &selection_; }

    // The further operations and services: forwarded.
    void close() override { real_.close(); }
    bool cancel() override { return real_.cancel(); }
    HKDialogs& dialogs() override { return real_.dialogs(); }
    HKMainLoop& mainLoop() override { return real_.mainLoop(); }
    HKNotifier* notifier() override { return real_.notifier(); }

private:
    HKOwner& real_;
    SettingsGroups groups_;
    std::vector<std::shared_ptr<BVImage>> images_;
    SnapshotSelection selection_;
    std::mutex listMutex_;
    std::shared_ptr<HKImagesManager> list_;
};

namespace {

// The run's own copy of the owner's groups: fresh groups on a memory-only copy
// of the preferences, given the owner's options through their archives, so
// nothing the owner does to its groups during the run reaches the worker. A
// group whose archive does not come back keeps the owner's options object.
SettingsGroups copyGroups(DataSourceProtocol& owner, const SettingsContext& program) {
    SettingsContext ctx{Preferences::inMemory(program.prefs ? program.prefs->snapshot() : plist::Dict{}),
                        program.flavour};
    SettingsGroups copy = SettingsGroups::create(ctx);
    GroupsSource target(copy);
    plist::Dict dict = generateDictWithSettings(owner);
    auto report = loadSettingsFromDict(target, dict, ctx);
    auto copied = [&](SettingsGroup g) {
        if (!report.ok()) return false;
        const auto& applied = report->applied;
        return std::find(applied.begin(), applied.end(), g) != applied.end();
    };
    if (!copied(SettingsGroup::Watermark) && owner.watermark())
        copy.watermark->setOptions(owner.watermark()->options());
    if (!copied(SettingsGroup::Size) && owner.imagesSize())
        copy.size->setOptions(owner.imagesSize()->options());
    if (!copied(SettingsGroup::Location) && owner.exportLocation())
        copy.location->setOptions(owner.exportLocation()->options());
    if (!copied(SettingsGroup::Filetype) && owner.filetype())
        copy.filetype->setOptions(owner.filetype()->options());
    if (!copied(SettingsGroup::Naming) && owner.naming()) copy.naming->setOptions(owner.naming()->options());
    return copy;
}

}  // namespace

HKExport::HKExport(Options options) : options_(std::move(options)) {
    if (!options_.pipelineFactory) options_.pipelineFactory = defaultPipelineFactory();
    if (!options_.environment.context.prefs) options_.environment.context.prefs = Preferences::inMemory();
    if (!options_.environment.mainApplicationDefaults)
        options_.environment.mainApplicationDefaults = options_.environment.context.prefs;
}

HKExport::~HKExport() {
    releaseOwner();
    std::lock_guard join(joinMutex_);
    if (worker_.joinable()) {
        // The worker itself may drop the last reference.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

std::shared_ptr<HKExport> HKExport::exportImagesWithDelegation(HKOwner& owner, Options options) {
    auto run = std::make_shared<HKExport>(std::move(options));
    run->exportImagesWithDelegation(owner);
    return run;
}

bool HKExport::exportImagesWithDelegation(HKOwner& owner) {
    owner_ = &owner;
    if (!claimOwner()) {
        logLine("An export is already running for this window; the new export was not started.");
        end(RunState::Refused);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        state_ = RunState::Preparing;
    }
    try {
        exportImages();
    } catch (const std::exception& e) {
        logLine(std::string("The export could not be started: ") + e.what());
        end(RunState::Failed);
    }
    return true;
}

std::optional<std::string> HKExport::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

RunState HKExport::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

RunSummary HKExport::summary() const {
    std::lock_guard lock(mutex_);
    return RunSummary{state_, exported_, path_};
}

RunSummary HKExport::wait() {
    {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return isEndState(state_); });
    }
    {
        std::lock_guard join(joinMutex_);
        if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    }
    return summary();
}

std::shared_ptr<Preferences> HKExport::userDefaults() { return options_.environment.context.prefs; }

PipelineEnvironment HKExport::pipelineEnvironment() { return options_.environment; }

void HKExport::exportImages() {
    auto location = owner_->exportLocation();
    auto locationOptions = location ? location->options() : nullptr;
    if (locationOptions && locationOptions->removeOriginal() &&
        userDefaults()->boolForKey("warnForOverwrite")) {
        AlertSpec alert;
        alert.messageText = exporttext::kRemoveOriginalsMessage;
        alert.informativeText = exporttext::kRemoveOriginalsInformative;
        alert.defaultButton = exporttext::kRemoveButton;
        alert.alternateButton = exporttext::kCancelButton;
        alert.showsSuppressionButton = true;
        alert.sheet = true;
        AlertResult answer = owner_->dialogs().runAlert(alert);
        exportWarningSheetDidEnd(answer.returnCode, answer.suppressionChecked);
    } else {
        exportWarningSheetDidEnd(1, false);
    }
}

void HKExport::exportWarningSheetDidEnd(int returnCode, bool suppressionChecked) {
    if (suppressionChecked) userDefaults()->saveBool(false, "warnForOverwrite");
    if (returnCode != 1) {
        abandon();
        return;
    }
    auto location = owner_->exportLocation();
    auto locationOptions = location ? location->options() : nullptr;
    const std::int32_t option = locationOptions ? locationOptions->locationOption() : 0;
    if (option == 0)
        defer([](HKExport& run) { run.startExport(std::nullopt); });
    else if (option == 1)
        defer([](HKExport& run) { run.showChoseDirectorySheet(); });
    else
        defer([](HKExport& run) { run.showCreateNewDirectorySheet(); });
}

void HKExport::showChoseDirectorySheet() { runChooseFolderPanel(true); }

void HKExport::showCreateNewDirectorySheet() { runNewFolderPanel(true); }

void HKExport::runChooseFolderPanel(bool sheet) {
    PanelSpec panel;
    panel.prompt = exporttext::kChooseFolderPrompt;
    panel.nameFieldStringValue = "";
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.sheet = sheet;
    massExportChoseFolderPanelDidend(owner_->dialogs().runOpenPanel(panel));
}

void HKExport::runNewFolderPanel(bool sheet) {
    PanelSpec panel;
    panel.title = exporttext::kNewFolderTitle;
    panel.message = exporttext::kNewFolderMessage;
    panel.prompt = exporttext::kNewFolderPrompt;
    panel.nameFieldStringValue = "";
    panel.sheet = sheet;
    massExportSavePanelDidend(owner_->dialogs().runSavePanel(panel));
}

void HKExport::massExportChoseFolderPanelDidend(const std::optional<std::vector<std::string>>& chosen) {
    if (!chosen || chosen->empty()) {
        folderPanelCancelled();
        return;
    }
    std::string folder = chosen->front();
    defer([folder](HKExport& run) { run.startExport(folder); });
}

void HKExport::massExportSavePanelDidend(const std::optional<std::string>& chosen) {
    if (!chosen) {
        folderPanelCancelled();
        return;
    }
    // An existing folder of that name is simply used.
    std::error_code ec;
    std::filesystem::create_directory(*chosen, ec);
    std::string folder = *chosen;
    defer([folder](HKExport& run) { run.startExport(folder); });
}

void HKExport::folderPanelCancelled() { abandon(); }

bool HKExport::shouldExportImage(std::int32_t index) { return snapshotSelection().contains(index); }

const std::set<std::int32_t>& HKExport::snapshotSelection() const {
    static const std::set<std::int32_t> none;
    return runOwner_ ? runOwner_->selection() : none;
}

void HKExport::defer(std::function<void(HKExport&)> step) {
    auto self = shared_from_this();
    owner_->mainLoop().post(kDeferral, [self, step = std::move(step)] {
        try {
            step(*self);
        } catch (const std::exception& e) {
            logLine(std::string("The export could not go on: ") + e.what());
            self->end(RunState::Failed);
        }
    });
}

void HKExport::abandon() { end(RunState::Abandoned); }

void HKExport::startExport(const std::optional<std::string>& folder) {
    {
        std::lock_guard lock(mutex_);
        // One worker per run: a run starts once, from its dialogs.
        if (state_ != RunState::Preparing) return;
        path_ = folder;
    }
    // The snapshot is taken here, on the UI thread, where the owner's list and
    // groups may be read safely.
    std::vector<std::shared_ptr<BVImage>> images;
    if (auto list = owner_->imagesManager()) images = list->images();
    std::set<std::int32_t> selection;
    if (HKSelection* matrix = owner_->matrix()) selection = matrix->selectionIndexes();
    runOwner_ = std::make_unique<RunOwner>(*owner_, copyGroups(*owner_, options_.environment.context),
                                           std::move(images), std::move(selection));
    {
        std::lock_guard lock(mutex_);
        state_ = RunState::Running;
    }
    auto self = shared_from_this();
    std::lock_guard join(joinMutex_);
    try {
        worker_ = std::thread([self, folder] { self->exportInThread(folder); });
    } catch (const std::system_error& e) {
        logLine(std::string("The export could not start its worker: ") + e.what());
        end(RunState::Failed);
    }
}

void HKExport::exportInThread(std::optional<std::string> folder) {
    startVips();
    {
        std::lock_guard lock(mutex_);
        path_ = folder;
    }
    try {
        doExportImages();
    } catch (const std::exception& e) {
        logLine(std::string("The export stopped: ") + e.what());
        end(RunState::Failed);
    } catch (...) {
        logLine("The export stopped after an unknown error.");
        end(RunState::Failed);
    }
    // Leave nothing of this thread behind in libvips.
    vips_error_clear();
    releaseVipsThreadState();
}

ImageData HKExport::exportOne(ImageExporter& exporter, std::int32_t index) {
    const auto& image = runOwner_->images()[static_cast<std::size_t>(index)];
    const auto folder = path();
    try {
        return exporter.exportBVImage(image, folder, index);
    } catch (const std::exception& e) {
        ImageData data = failedRecord(image, folder, index, e.what());
        logLine(data.message);
        return data;
    } catch (...) {
        ImageData data = failedRecord(image, folder, index, "unknown error");
        logLine(data.message);
        return data;
    }
}

void HKExport::doExportImages() {
    RunOwner& owner = *runOwner_;
    const auto& images = owner.images();
    const auto count = static_cast<std::int32_t>(images.size());

    owner.startExport();
    owner.setStatusWithMaxium(count);
    owner.setStatusText(exporttext::kPreparing);
    owner.setIndeterminate(false);

    auto defaults = userDefaults();
    const bool onlySelected =
        defaults->contains("exportOnlySelectedImages") && defaults->boolForKey("exportOnlySelectedImages");
    const bool removeAfter = removesFromListAfterExport() &&
                             defaults->contains("removeFromMatrixAfterExport") &&
                             defaults->boolForKey("removeFromMatrixAfterExport");
    std::set<std::int32_t> exportedIndexes;

    // One pipeline for the whole run.
    auto exporter = options_.pipelineFactory(defaults->intForKey("engine"), owner, pipelineEnvironment());
    if (!exporter) {
        logLine("The export could not build its image pipeline.");
        owner.stopExport();
        end(RunState::Failed);
        return;
    }

    // The positions to export, in list order; skipped images cost nothing (no
    // status text, no progress step). The list is the run's own, so its count
    // cannot change under the loop. Everything below keeps list order, which
    // is what a pipeline that prepares later images ahead must preserve.
    std::vector<std::int32_t> plan;
    for (std::int32_t i = 0; i < count; ++i)
        if (!onlySelected || shouldExportImage(i)) plan.push_back(i);

    std::int32_t exported = 0;
    for (const std::int32_t i : plan) {
        owner.setStatusText(exportingStatusText(i, count));
        ImageData data = exportOne(*exporter, i);
        if (options_.onImageExported) {
            try {
                options_.onImageExported(i, data);
            } catch (const std::exception& e) {
                logLine(std::string("Reporting an exported image failed: ") + e.what());
            }
        }
        if (owner.statusIsCanceled()) {
            exporter.reset();
            if (owner.closeAfterCancel())
                owner.close();
            else
                owner.stopExport();
            end(RunState::Canceled);
            return;
        }
        if (removeAfter) exportedIndexes.insert(i);
        ++exported;
        {
            std::lock_guard lock(mutex_);
            exported_ = exported;
        }
        owner.incrementStatus();
    }

    exporter.reset();
    if (removeAfter) removeImagesFromMatrix(exportedIndexes);
    owner.stopExport();
    if (defaults->boolForKey("chimeExport")) {
        if (HKNotifier* notifier = owner.notifier()) {
            NotificationSpec note;
            note.title = exporttext::kDoneTitle;
            note.description = exportDoneDescription(exported);
            note.notificationName = exporttext::kNotificationName;
            note.priority = 0;
            note.sticky = false;
            note.clickContext = exporttext::kClickContext;
            notifier->notify(note);
        }
    }
    end(RunState::Completed);
}

void HKExport::removeImagesFromMatrix(const std::set<std::int32_t>& indexes) {
    auto list = owner_->imagesManager();
    if (!list || indexes.empty()) return;
    // The positions are those of the run's snapshot; the owner's list may have
    // changed since, so the exported entries are found again by identity.
    std::set<const BVImage*> done;
    for (std::int32_t i : indexes) done.insert(runOwner_->images()[static_cast<std::size_t>(i)].get());
    const auto current = list->images();
    std::set<std::int32_t> positions;
    for (std::size_t p = 0; p < current.size(); ++p)
        if (done.contains(current[p].get())) positions.insert(static_cast<std::int32_t>(p));
    if (!positions.empty()) list->removeImagesAtIndexes(positions);
}

void HKExport::end(RunState state) {
    RunSummary finished;
    {
        std::lock_guard lock(mutex_);
        if (isEndState(state_)) return;
        state_ = state;
        finished = RunSummary{state_, exported_, path_};
    }
    releaseOwner();
    ended_.notify_all();
    if (options_.onFinished) {
        try {
            options_.onFinished(finished);
        } catch (const std::exception& e) {
            logLine(std::string("Reporting the end of an export failed: ") + e.what());
        }
    }
}

bool HKExport::claimOwner() {
    std::lock_guard lock(busyMutex());
    if (!busyOwners().insert(owner_).second) return false;
    ownsClaim_ = true;
    return true;
}

void HKExport::releaseOwner() {
    std::lock_guard lock(busyMutex());
    if (!ownsClaim_) return;
    busyOwners().erase(owner_);
    ownsClaim_ = false;
}

}  // namespace bv
