#include "core/export/HKExport.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <deque>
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

// Encoded files waiting for their turn beyond one per thread: past this, no
// image further ahead is started until commits have made room.
constexpr std::size_t kHeldBytesAhead = std::size_t{256} << 20;

// Beyond two images per thread, up to this many per thread may be handed out
// while the images prepared so far are small (kSmallPixels on average, source
// or output) and their files, at that average, would hold no more than
// kHeldBytesReach: with small images of mixed sizes, one slow image at the
// head of the list then does not leave the other threads idle, while a batch
// of photographs keeps the window (and the memory) it had.
constexpr std::size_t kReachPerJob = 8;
// Each image waiting holds its output's open temporary file: however many
// jobs, no more than this many (or two per job) wait.
constexpr std::size_t kReachMost = 128;
constexpr double kSmallPixels = 2e6;
constexpr std::size_t kHeldBytesReach = std::size_t{16} << 20;
// A batch whose first sources are files this small on average is taken for
// a batch of small images, which gets an allocator arena per job
// (widenAllocatorForSmallImages) before the worker starts: glibc fixes the
// number of arenas when a second thread first needs one.
constexpr std::size_t kSourcesJudged = 32;
constexpr double kSmallSourceBytes = double(1 << 20);

bool smallSources(const std::vector<std::shared_ptr<BVImage>>& images) {
    double bytes = 0.0;
    std::size_t judged = 0;
    for (; judged < std::min(kSourcesJudged, images.size()); ++judged)
        if (auto stamp = images[judged] ? SourceStamp::of(images[judged]->path()) : std::nullopt)
            bytes += double(stamp->size);
    return judged > 0 && bytes / double(judged) <= kSmallSourceBytes;
}

// What an image went through: its source or its output, whichever is larger.
double imagePixels(const ImageData& data) {
    return std::max(data.originalSize.width * data.originalSize.height,
                    data.newSize.width * data.newSize.height);
}

class PipelineExporter final : public ImageExporter {
public:
    explicit PipelineExporter(std::unique_ptr<HKExportImage> pipeline) : pipeline_(std::move(pipeline)) {}
    ImageData exportBVImage(const std::shared_ptr<BVImage>& image, const std::optional<std::string>& path,
                            std::int32_t number) override {
        return pipeline_->exportBVImage(image, path, number);
    }
    bool preparesAhead() const override { return true; }
    std::unique_ptr<Prepared> prepare(const std::shared_ptr<BVImage>& image,
                                      const std::optional<std::string>& path, std::int32_t number) override {
        auto held = std::make_unique<Held>();
        held->image = pipeline_->prepareBVImage(image, path, number);
        return held;
    }
    ImageData commit(std::unique_ptr<Prepared> prepared, const std::shared_ptr<BVImage>& image,
                     const std::optional<std::string>& path, std::int32_t number) override {
        auto* held = dynamic_cast<Held*>(prepared.get());
        if (!held) return pipeline_->exportBVImage(image, path, number);
        return pipeline_->commitPrepared(std::move(held->image));
    }

private:
    struct Held final : Prepared {
        PreparedImage image;
        // The encoded file waits on disc, not in memory.
        std::size_t heldBytes() const override { return 0; }
        double pixels() const override { return imagePixels(image.data); }
    };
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

std::string comparablePath(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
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
    SettingsGroupsSource target(copy);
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
    if (!options_.decodeGate) options_.decodeGate = DecodeGate::shared();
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
        AlertResult answer = owner_->dialogs().runAlert(removalWarning(true));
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
    PanelRequest panel;
    panel.prompt = exporttext::kChooseFolderPrompt;
    panel.nameFieldStringValue = "";
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.sheet = sheet;
    massExportChoseFolderPanelDidend(owner_->dialogs().runOpenPanel(panel));
}

void HKExport::runNewFolderPanel(bool sheet) {
    PanelRequest panel;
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
    // Every change of the preferences is on disc before a run that may crash.
    if (const auto& prefs = options_.environment.context.prefs) prefs->flush();
    // The snapshot is taken here, on the UI thread, where the owner's list and
    // groups may be read safely.
    std::vector<std::shared_ptr<BVImage>> images;
    if (auto list = owner_->imagesManager()) images = list->images();
    std::set<std::int32_t> selection;
    if (HKSelection* matrix = owner_->matrix()) selection = matrix->selectionIndexes();
    if (jobs() > 1 && smallSources(images)) widenAllocatorForSmallImages(jobs());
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
    // Leave nothing of this thread behind in libvips (the error buffer is the
    // process's, and stays).
    releaseVipsThreadState();
}

std::int32_t HKExport::jobs() const { return options_.jobs > 0 ? options_.jobs : defaultExportJobs(); }

// One list position on its way through the pool.
struct HKExport::Slot {
    std::int32_t index = 0;
    std::shared_ptr<BVImage> image;
    std::string source;      // the image's path when the slot was made
    std::string comparable;  // source as comparablePath gives it, worked out once
    bool ahead = false;      // given to the pool; else prepared at its turn
    std::uint64_t cost = 0;  // the source's size in bytes: what decoding it takes
    bool stale = false;      // an earlier commit wrote or removed the source
    // Written by the pool under its mutex, read by the worker once done.
    bool done = false;
    std::optional<SourceStamp> stamp;
    std::unique_ptr<ImageExporter::Prepared> prepared;
    std::optional<std::string> error;
};

// The threads that prepare images ahead of their turn, in the order handed
// in. Once the last image of the run has been handed in, each free thread
// takes the one that costs most instead (in list order among equals), so that
// a large image late in the list does not start last and end the run alone.
// Nothing of theirs reaches the owner: they only fill slots.
class HKExport::PreparePool {
public:
    PreparePool(ImageExporter& exporter, std::optional<std::string> folder, std::shared_ptr<DecodeGate> gate)
        : exporter_(exporter), folder_(std::move(folder)), gate_(std::move(gate)) {}
    ~PreparePool() { stop(); }
    PreparePool(const PreparePool&) = delete;
    PreparePool& operator=(const PreparePool&) = delete;

    // Starts up to `threads` threads; answers how many run.
    std::size_t start(std::size_t threads) {
        for (std::size_t i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error& e) {
                logLine(std::string("The export runs with fewer threads: ") + e.what());
                break;
            }
        }
        return threads_.size();
    }

    // Hands in slots at once; `last`: they end the run's list.
    void submit(std::vector<std::shared_ptr<Slot>> slots, bool last) {
        {
            std::lock_guard lock(mutex_);
            for (auto& slot : slots) queue_.push_back(std::move(slot));
            if (last) costliestFirst_ = true;
        }
        changed_.notify_all();
    }

    void waitFor(const Slot& slot) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.done; });
    }

    // What the prepared slots among these hold, and how many are prepared.
    struct Held {
        std::size_t bytes = 0;
        std::size_t prepared = 0;
        double pixels = 0;
    };
    Held held(const std::deque<std::shared_ptr<Slot>>& slots) {
        std::lock_guard lock(mutex_);
        Held total;
        for (const auto& slot : slots) {
            if (!slot->done) continue;
            ++total.prepared;
            if (slot->prepared) {
                total.bytes += slot->prepared->heldBytes();
                total.pixels += slot->prepared->pixels();
            }
        }
        return total;
    }

    // Drops what is still queued and waits for the preparations under way;
    // those still waiting for their decode's admission give up.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        changed_.notify_all();
        abandoned_ = true;
        gate_->wake();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<Slot> slot;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) break;
                auto take = queue_.begin();
                if (costliestFirst_)
                    take = std::max_element(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) {
                        return a->cost < b->cost;  // the first of equals wins
                    });
                slot = std::move(*take);
                queue_.erase(take);
            }
            // Stamped before reading: a change while it is read shows at commit.
            auto stamp = SourceStamp::of(slot->source);
            std::unique_ptr<ImageExporter::Prepared> prepared;
            std::optional<std::string> error;
            {
                // Each image leaves no libvips error or buffers behind on this thread.
                VipsThreadScope scope;
                DecodeAdmission admission(gate_, &abandoned_);
                try {
                    prepared = exporter_.prepare(slot->image, folder_, slot->index);
                } catch (const std::exception& e) {
                    error = e.what();
                } catch (...) {
                    error = "unknown error";
                }
            }
            {
                std::lock_guard lock(mutex_);
                slot->stamp = stamp;
                slot->prepared = std::move(prepared);
                slot->error = std::move(error);
                slot->done = true;
            }
            changed_.notify_all();
        }
        releaseVipsThreadState();
    }

    ImageExporter& exporter_;
    const std::optional<std::string> folder_;
    const std::shared_ptr<DecodeGate> gate_;
    std::atomic<bool> abandoned_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Slot>> queue_;
    bool stopping_ = false;
    bool costliestFirst_ = false;
    std::vector<std::thread> threads_;
};

ImageData HKExport::exportOne(ImageExporter& exporter, std::int32_t index) {
    const auto& image = runOwner_->images()[static_cast<std::size_t>(index)];
    const auto folder = path();
    DecodeAdmission admission(options_.decodeGate);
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

ImageData HKExport::commitOne(ImageExporter& exporter, Slot& slot) {
    const auto folder = path();
    const bool again = !slot.ahead || slot.stale || SourceStamp::of(slot.source) != slot.stamp;
    // Preparing at its turn, here or within the commit, decodes on the worker.
    DecodeAdmission admission(options_.decodeGate);
    try {
        if (again) {
            // At its turn, after every earlier image: what a run of one image
            // at a time would read.
            slot.prepared.reset();
            auto prepared = exporter.prepare(slot.image, folder, slot.index);
            return exporter.commit(std::move(prepared), slot.image, folder, slot.index);
        }
        if (slot.error) {
            ImageData data = failedRecord(slot.image, folder, slot.index, *slot.error);
            logLine(data.message);
            return data;
        }
        return exporter.commit(std::move(slot.prepared), slot.image, folder, slot.index);
    } catch (const std::exception& e) {
        ImageData data = failedRecord(slot.image, folder, slot.index, e.what());
        logLine(data.message);
        return data;
    } catch (...) {
        ImageData data = failedRecord(slot.image, folder, slot.index, "unknown error");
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
        ImageData data = exportOne(exporter, i);
        memory.imageDone(imagePixels(data));
        if (!commit(i, data)) return false;
    }
    return true;
}

bool HKExport::exportInFlight(ImageExporter& exporter, const std::vector<std::int32_t>& plan,
                              std::int32_t jobs, const Commit& commit) {
    RunOwner& owner = *runOwner_;
    const auto& images = owner.images();
    const auto count = static_cast<std::int32_t>(images.size());
    // `jobs` images are prepared at once; as many again may wait, prepared,
    // for their turn, so that threads done early go on with later images.
    const std::size_t threads = std::min(static_cast<std::size_t>(jobs), plan.size());
    const std::size_t window = std::min(2 * static_cast<std::size_t>(jobs), plan.size());
    const std::size_t reach =
        std::min({kReachPerJob * static_cast<std::size_t>(jobs), plan.size(), std::max(window, kReachMost)});
    PreparePool pool(exporter, path(), options_.decodeGate);
    if (pool.start(threads) == 0) return exportInOrder(exporter, plan, commit);

    auto location = owner.exportLocation();
    auto locationOptions = location ? location->options() : nullptr;
    const bool removing = locationOptions && locationOptions->removeOriginal();

    // The slots handed out and not yet committed, in list order; at most
    // `window` of them, the one being committed included, and beyond one per
    // thread only while the files waiting stay small; up to `reach` of them
    // while they are smaller still.
    std::deque<std::shared_ptr<Slot>> pending;
    std::size_t next = 0;
    auto refill = [&] {
        std::vector<std::shared_ptr<Slot>> handedIn;
        while (pending.size() < reach && next < plan.size()) {
            if (pending.size() >= threads) {
                const auto held = pool.held(pending);
                if (held.bytes > kHeldBytesAhead) break;
                if (pending.size() >= window &&
                    (held.prepared == 0 || held.pixels / double(held.prepared) > kSmallPixels ||
                     held.bytes / held.prepared * (pending.size() + 1) > kHeldBytesReach))
                    break;
            }
            auto slot = std::make_shared<Slot>();
            slot->index = plan[next++];
            slot->image = images[static_cast<std::size_t>(slot->index)];
            slot->source = slot->image ? slot->image->path() : std::string();
            if (!slot->source.empty()) slot->comparable = comparablePath(slot->source);
            if (auto stamp = SourceStamp::of(slot->source))
                slot->cost = static_cast<std::uint64_t>(stamp->size);
            // An entry listed twice waits for its turn: the earlier commit
            // changes the very object (its path) that preparing would read.
            slot->ahead = slot->image && std::none_of(pending.begin(), pending.end(),
                                                      [&](const auto& p) { return p->image == slot->image; });
            if (slot->ahead) handedIn.push_back(slot);
            pending.push_back(std::move(slot));
        }
        pool.submit(std::move(handedIn), next == plan.size());
    };

    ReturnFreedMemory memory;
    refill();
    while (!pending.empty()) {
        std::shared_ptr<Slot> slot = std::move(pending.front());
        pending.pop_front();
        owner.setStatusText(exportingStatusText(slot->index, count));
        if (slot->ahead) pool.waitFor(*slot);
        ImageData data = commitOne(exporter, *slot);
        memory.imageDone(imagePixels(data));

        // A later source that this image has just written or removed was read
        // too early.
        std::vector<std::string> touched;
        if (data.newPath) touched.push_back(comparablePath(*data.newPath));
        if (removing && !slot->source.empty()) touched.push_back(slot->comparable);
        if (!touched.empty()) {
            for (auto& later : pending) {
                if (!later->source.empty() &&
                    std::find(touched.begin(), touched.end(), later->comparable) != touched.end())
                    later->stale = true;
            }
        }
        const std::int32_t index = slot->index;
        slot.reset();
        if (!commit(index, data)) {
            // Whatever was prepared beyond the cancellation goes unseen; the
            // run ends once no preparation is under way.
            pool.stop();
            pending.clear();
            return false;
        }
        refill();
    }
    pool.stop();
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
    // libvips' own threads shared out among the images in flight.
    setVipsConcurrencyForJobs(
        inFlight ? static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(runJobs), plan.size()))
                 : 1);
    const bool finished = inFlight ? exportInFlight(*exporter, plan, runJobs, afterImage)
                                   : exportInOrder(*exporter, plan, afterImage);
    if (!finished) {
        exporter.reset();
        if (owner.closeAfterCancel())
            owner.close();
        else
            owner.stopExport();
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
