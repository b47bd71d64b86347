#include "core/export/HKExport.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/export/BusyOwners.h"
#include "core/export/ExportBudget.h"
#include "core/export/InFlightExport.h"
#include "core/export/PipelineExporter.h"
#include "core/export/RunOwner.h"
#include "core/export/RunSnapshot.h"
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

PositionFilter shardFilter(std::int32_t shard, std::int32_t count) {
    // A bad pair exports nothing rather than everything: shards that all
    // export the whole list would each write every image.
    if (count <= 0 || shard < 0 || shard >= count) return [](std::int32_t) { return false; };
    return [shard, count](std::int32_t position) { return position % count == shard; };
}

std::int32_t defaultExportJobs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<std::int32_t>(n) : 1;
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

// A batch whose first sources are files this small on average is taken for
// a batch of small images, which gets an allocator arena per job
// (widenAllocatorForSmallImages) at the program's start: glibc fixes the
// number of arenas when a second thread first needs one.
constexpr std::size_t kSourcesJudged = 32;
constexpr double kSmallSourceBytes = double(1 << 20);

bool smallSources(const std::vector<std::string>& paths) {
    double bytes = 0.0;
    std::size_t judged = 0;
    for (; judged < std::min(kSourcesJudged, paths.size()); ++judged)
        if (auto stamp = SourceStamp::of(paths[judged])) bytes += double(stamp->size);
    return judged > 0 && bytes / double(judged) <= kSmallSourceBytes;
}

}  // namespace

void tuneAllocatorForSources(const std::vector<std::string>& paths, std::int32_t jobs) {
    if (jobs > 1 && smallSources(paths)) widenAllocatorForSmallImages(jobs);
}

HKExport::HKExport(Options options) : options_(std::move(options)) {
    if (!options_.pipelineFactory) options_.pipelineFactory = defaultPipelineFactory();
    if (!options_.decodeGate) options_.decodeGate = DecodeGate::shared();
    if (!options_.budget) options_.budget = ExportBudget::shared();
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
    // Cancelled before it started.
    if (finished()) return false;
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

bool HKExport::removalWarningNeeded() {
    auto location = owner_->exportLocation();
    auto locationOptions = location ? location->options() : nullptr;
    return locationOptions && locationOptions->removeOriginal() &&
           userDefaults()->boolForKey("warnForOverwrite");
}

Alert HKExport::removalWarning(bool sheet) {
    Alert alert;
    alert.messageText = exporttext::kRemoveOriginalsMessage;
    alert.informativeText = exporttext::kRemoveOriginalsInformative;
    alert.defaultButton = exporttext::kRemoveButton;
    alert.alternateButton = exporttext::kCancelButton;
    // The sheet carries the suppression box; the windowless alert has none.
    alert.showsSuppressionButton = sheet;
    alert.sheet = sheet;
    return alert;
}

void HKExport::exportImages() {
    if (removalWarningNeeded()) {
        auto self = shared_from_this();
        owner_->dialogs().showAlert(removalWarning(true), [self](const AlertResult& answer) {
            self->exportWarningSheetDidEnd(answer.returnCode, answer.suppressionChecked);
        });
    } else {
        exportWarningSheetDidEnd(1, false);
    }
}

void HKExport::exportWarningSheetDidEnd(int returnCode, bool suppressionChecked) {
    // A sheet answered after the run was cancelled.
    if (finished()) return;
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
    PanelRequest panel;
    panel.prompt = exporttext::kChooseFolderPrompt;
    panel.nameFieldStringValue = "";
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.sheet = sheet;
    auto self = shared_from_this();
    owner_->dialogs().showOpenPanel(panel, [self](const std::optional<std::vector<std::string>>& chosen) {
        self->massExportChoseFolderPanelDidend(chosen);
    });
}

void HKExport::runNewFolderPanel(bool sheet) {
    PanelRequest panel;
    panel.title = exporttext::kNewFolderTitle;
    panel.message = exporttext::kNewFolderMessage;
    panel.prompt = exporttext::kNewFolderPrompt;
    panel.nameFieldStringValue = "";
    panel.sheet = sheet;
    auto self = shared_from_this();
    owner_->dialogs().showSavePanel(
        panel, [self](const std::optional<std::string>& chosen) { self->massExportSavePanelDidend(chosen); });
}

void HKExport::massExportChoseFolderPanelDidend(const std::optional<std::vector<std::string>>& chosen) {
    if (finished()) return;
    if (!chosen || chosen->empty()) {
        folderPanelCancelled();
        return;
    }
    std::string folder = chosen->front();
    defer([folder](HKExport& run) { run.startExport(folder); });
}

void HKExport::massExportSavePanelDidend(const std::optional<std::string>& chosen) {
    if (finished()) return;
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
        // Cancelled meanwhile: nothing more is shown or started.
        if (self->finished()) return;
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
    // Every change of the preferences is on disc before a run that may crash.
    if (const auto& prefs = options_.environment.context.prefs) prefs->flush();
    // The snapshot is taken here, on the UI thread, where the owner's list and
    // groups may be read safely.
    std::vector<std::shared_ptr<BVImage>> images;
    if (auto list = owner_->imagesManager()) images = list->images();
    std::set<std::int32_t> selection;
    if (HKSelection* matrix = owner_->matrix()) selection = matrix->selectionIndexes();
    auto runOwner = std::make_shared<RunOwner>(*owner_, snapshotGroups(*owner_, options_.environment.context),
                                               images, std::move(selection));
    {
        std::lock_guard lock(mutex_);
        runOwner_ = std::move(runOwner);
    }
    {
        std::lock_guard lock(mutex_);
        state_ = RunState::Running;
    }
    // Started here, not on the worker: libvips' start-up must not meet the
    // owner's own first use of it (an import reads the loaders) on two threads.
    startVips();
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
    // Also what the run does between its images (the watermark rendered
    // once) leaves nothing behind in libvips.
    VipsThreadScope scope;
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
}

std::int32_t HKExport::jobs() const { return options_.jobs > 0 ? options_.jobs : defaultExportJobs(); }

ImageData HKExport::exportOne(ImageExporter& exporter, std::int32_t index) {
    const auto& image = runOwner_->images()[static_cast<std::size_t>(index)];
    const auto folder = path();
    ExportBudget::Slot seat = options_.budget->acquire();
    DecodeAdmission admission(options_.decodeGate);
    VipsThreadScope scope;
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

bool HKExport::exportInOrder(ImageExporter& exporter, const std::vector<std::int32_t>& plan,
                             const Commit& commit) {
    const auto count = static_cast<std::int32_t>(runOwner_->images().size());
    ReturnFreedMemory memory;
    for (const std::int32_t i : plan) {
        runOwner_->setStatusText(exportingStatusText(i, count));
        const auto& image = runOwner_->images()[static_cast<std::size_t>(i)];
        const std::string before = image ? image->path() : std::string();
        ImageData data = exportOne(exporter, i);
        runOwner_->passOnPath(static_cast<std::size_t>(i), before);
        memory.imageDone(imagePixels(data));
        if (!commit(i, data)) return false;
    }
    return true;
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
    // cannot change under the loop.
    std::vector<std::int32_t> plan;
    for (std::int32_t i = 0; i < count; ++i)
        if ((!onlySelected || shouldExportImage(i)) && (!positionFilter_ || positionFilter_(i)))
            plan.push_back(i);

    std::int32_t exported = 0;
    const Commit afterImage = [&](std::int32_t i, const ImageData& data) {
        if (options_.onImageExported) {
            try {
                options_.onImageExported(i, data);
            } catch (const std::exception& e) {
                logLine(std::string("Reporting an exported image failed: ") + e.what());
            }
        }
        if (owner.statusIsCanceled()) return false;
        if (removeAfter) exportedIndexes.insert(i);
        ++exported;
        {
            std::lock_guard lock(mutex_);
            exported_ = exported;
        }
        owner.incrementStatus();
        return true;
    };

    const std::int32_t runJobs = jobs();
    const bool inFlight = runJobs > 1 && plan.size() > 1 && exporter->preparesAhead();
    // What this run wants in flight, beside what other runs of the process want:
    // the budget shares the cores out among all of them.
    const ExportBudget::Demand demand = options_.budget->demand(
        inFlight ? static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(runJobs), plan.size()))
                 : 1);
    std::optional<bool> finishedInFlight;
    if (inFlight)
        finishedInFlight = InFlightExport(owner, *exporter, path(), options_.decodeGate, options_.budget)
                               .run(plan, runJobs, afterImage);
    const bool finished = finishedInFlight ? *finishedInFlight : exportInOrder(*exporter, plan, afterImage);
    if (!finished) {
        exporter.reset();
        owner.closeOrStopAfterCancel();
        end(RunState::Canceled);
        return;
    }

    exporter.reset();
    if (removeAfter) removeImagesFromMatrix(exportedIndexes);
    owner.stopExport();
    if (defaults->boolForKey("chimeExport")) {
        if (HKNotifier* notifier = owner.notifier()) {
            Notification note;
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
    if (!indexes.empty()) runOwner_->removeImagesFromList(indexes);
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
    // The last thing the run sends its owner: after every call it made.
    auto self = shared_from_this();
    auto deliverEnd = [self] { self->deliverEnd(); };
    std::shared_ptr<RunOwner> runOwner;
    {
        std::lock_guard lock(mutex_);
        runOwner = runOwner_;
    }
    if (runOwner)
        runOwner->deliver(std::move(deliverEnd));
    else if (owner_)
        owner_->mainLoop().postInOrder(std::move(deliverEnd));
    else
        deliverEnd();
}

void HKExport::deliverEnd() {
    std::vector<EndCallback> callbacks;
    RunSummary ended;
    {
        std::lock_guard lock(mutex_);
        delivered_ = true;
        callbacks.swap(whenEnded_);
        ended = RunSummary{state_, exported_, path_};
    }
    for (auto& callback : callbacks) {
        try {
            callback(ended);
        } catch (const std::exception& e) {
            logLine(std::string("Reporting the end of an export failed: ") + e.what());
        }
    }
}

void HKExport::whenEnded(EndCallback callback) {
    if (!callback) return;
    {
        std::lock_guard lock(mutex_);
        if (!delivered_) {
            whenEnded_.push_back(std::move(callback));
            return;
        }
    }
    auto self = shared_from_this();
    auto tell = [self, callback = std::move(callback)] { callback(self->summary()); };
    if (owner_)
        owner_->mainLoop().postInOrder(std::move(tell));
    else
        tell();
}

void HKExport::cancel(EndCallback whenEnded) {
    RunState state;
    std::shared_ptr<RunOwner> runOwner;
    {
        std::lock_guard lock(mutex_);
        state = state_;
        runOwner = runOwner_;
    }
    if (state == RunState::Idle || state == RunState::Preparing)
        abandon();
    else if (runOwner)
        runOwner->cancelRun();
    this->whenEnded(std::move(whenEnded));
}

bool HKExport::claimOwner() {
    if (!BusyOwners::claim(owner_)) return false;
    ownsClaim_ = true;
    return true;
}

void HKExport::releaseOwner() {
    if (!ownsClaim_.exchange(false)) return;
    BusyOwners::release(owner_);
}

}  // namespace bv
