// One export run of an owner's image list: the pre-export warning, the choice
// of the output folder, then the images one by one on a worker thread, with
// progress, cancellation, removal from the list and the completion notice.
// HKDropletExport replaces the interactive steps for the droplet; the command
// line uses its own small subclass.
//
// Thread contract:
// - exportImagesWithDelegation, exportImages and the dialog steps run on the
//   owner's UI thread; they show the owner's dialogs in their asynchronous
//   form (a sheet does not block the UI thread), and the steps after a dialog
//   are posted to owner.mainLoop() with a delay of 10 ms, so the dialog is
//   gone first.
// - startExport (UI thread) takes the run's snapshot of the owner's five groups
//   (RunSnapshot), image entries and selection (RunOwner), then starts exactly
//   one worker thread. Everything the worker reads comes from that snapshot,
//   so an import, a settings change or a new run of the owner cannot reach it.
// - The worker and its pool threads never call the owner: they talk to the
//   run's proxy (RunOwner), which posts every status call, path change of an
//   entry, removal from the list, close() and notification to the owner's
//   loop, in the order the run made them, without waiting; only the dialogs
//   the pipeline asks wait for their answer. The image list, the groups and
//   the entries of the owner are thus touched on its thread only; the worker
//   works on its own copies and passes each entry's new path on after the
//   image's commit. statusIsCanceled() (the proxy's) is polled after each
//   image.
// - whenEnded and cancel(whenEnded) call back on the owner's thread once the
//   run has ended and every call it posted to the owner has run there: after
//   that, nothing of the run reaches the owner any more, and the owner may
//   go. Until then, it must stay.
// - Images in flight: with more than one job and an exporter that prepares
//   ahead, a pool of threads (PreparePool) decodes, scales and encodes the
//   next images while the worker commits them one by one in list order
//   (InFlightExport). Everything whose order matters stays on the worker, as
//   with one image at a time: the status calls, commit (alerts, removal of
//   originals, the output names, the writes), onImageExported and the
//   cancellation check. Every preparation holds a slot of the process's
//   budget (Options::budget, ExportBudget) and its decode's admission by its
//   estimated memory (Options::decodeGate); both are shared by all runs of a
//   process.
// - A run keeps itself alive until it has ended and told its owner so: every
//   deferred step, every posted call and the worker hold a shared_ptr to it.
//   Create runs with std::make_shared. wait() blocks until the run has ended
//   and joins the worker, so a program can make sure no worker outlives what
//   it reads before it exits. Never call wait() on the UI thread while the
//   worker may still need that thread to answer a dialog.
// - One run per owner at a time (BusyOwners): a second one is refused while
//   the first is between its start and its end.
// - No exception leaves the worker: a throwing image is recorded as failed and
//   the run goes on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/export/DecodeGate.h"
#include "core/export/HKExportImage.h"
#include "core/export/ImageExporter.h"
#include "core/export/PipelineExporter.h"
#include "core/images/BVImage.h"
#include "core/images/ImageData.h"
#include "core/owner/HKOwner.h"
#include "core/prefs/Preferences.h"

namespace bv {

class ExportBudget;
class RunOwner;

// Texts and names the export run shows.
namespace exporttext {
inline constexpr const char* kRemoveOriginalsMessage = "Remove original images?";
inline constexpr const char* kRemoveOriginalsInformative =
    "You will remove the original images. Are you sure you want to continue? This cannot be undone.";
inline constexpr const char* kRemoveButton = "Remove";
inline constexpr const char* kCancelButton = "Cancel";
inline constexpr const char* kChooseFolderPrompt = "Choose";
inline constexpr const char* kNewFolderTitle = "Export all Images";
inline constexpr const char* kNewFolderMessage = "Every image will be exported to the selected folder";
inline constexpr const char* kNewFolderPrompt = "Export";
inline constexpr const char* kPreparing = "Preparing export...";
inline constexpr const char* kDoneTitle = "Export done";
inline constexpr const char* kNotificationName = "Export Successful";
inline constexpr const char* kClickContext = "export";
}  // namespace exporttext

// "Exporting (%i/%i)" and "Brevato successfully exported %i images."
std::string exportingStatusText(std::int32_t position, std::int32_t count);
std::string exportDoneDescription(std::int32_t exported);

// Which list positions a run exports (on top of the selection); the others
// are skipped like unselected images, and the exported ones keep their
// position in the whole list for numbering and "index".
using PositionFilter = std::function<bool(std::int32_t position)>;

// Positions p with p % count == shard (0 <= shard < count).
PositionFilter shardFilter(std::int32_t shard, std::int32_t count);

// One job per core this process may run on (at least one).
std::int32_t defaultExportJobs();

// For a program at its start, before it starts threads of its own, with the
// batch it was given: when its first sources are small files, an allocator
// arena per job (widenAllocatorForSmallImages). Once per process.
void tuneAllocatorForSources(const std::vector<std::string>& paths, std::int32_t jobs);

enum class RunState {
    Idle,       // not started
    Preparing,  // dialogs and panels before the worker
    Running,    // the worker is exporting
    Completed,  // every image was handed to the pipeline
    Canceled,   // the owner's canceled flag stopped the worker
    Abandoned,  // a Cancel in the warning or a folder panel: nothing exported
    Refused,    // the owner already had a run going
    Failed,     // the run could not be carried out (no worker, no pipeline)
};

bool isEndState(RunState state);

struct RunSummary {
    RunState state = RunState::Idle;
    std::int32_t exported = 0;          // images counted in the loop (handed to the pipeline)
    std::optional<std::string> folder;  // the run's output folder, if any
};

class HKExport : public std::enable_shared_from_this<HKExport> {
public:
    struct Options {
        // The running program's preferences and the main application's: what
        // the pipeline reads, and (context.prefs) what userDefaults() answers.
        PipelineEnvironment environment;
        // Empty: the real back ends.
        PipelineFactory pipelineFactory;
        // Images prepared at once; 0: defaultExportJobs(). 1 exports one
        // image after the other on the worker alone.
        std::int32_t jobs = 0;
        // What admits each image's decoding by its estimated memory; empty:
        // the process's gate, shared by every run.
        std::shared_ptr<DecodeGate> decodeGate;
        // The slots of images in flight and the share of the cores of each;
        // empty: the process's budget, shared by every run.
        std::shared_ptr<ExportBudget> budget;
        // After each image handed to the pipeline, on the worker thread, with
        // its list position and record (before the cancellation check).
        std::function<void(std::int32_t index, const ImageData& data)> onImageExported;
        // Once, when the run has ended in any way; on the thread that ended it
        // (the worker, or the UI thread for a dropped or refused run), before
        // the owner has had the last calls. On the owner's thread, after
        // them: whenEnded.
        std::function<void(const RunSummary& summary)> onFinished;
    };

    explicit HKExport(Options options);
    virtual ~HKExport();
    HKExport(const HKExport&) = delete;
    HKExport& operator=(const HKExport&) = delete;

    // The class operation: a new run for the owner, started at once. The run
    // is returned in every case; a refused one has ended already.
    static std::shared_ptr<HKExport> exportImagesWithDelegation(HKOwner& owner, Options options);
    // The instance operation: sets the owner and calls exportImages. False
    // when the owner already has a run going (the run then ends as Refused).
    bool exportImagesWithDelegation(HKOwner& owner);

    HKOwner* delegation() const { return owner_; }
    // The run's output folder (none for location option 0 or before start).
    std::optional<std::string> path() const;

    // Set before the run starts (UI thread); none: every position.
    void setPositionFilter(PositionFilter filter) { positionFilter_ = std::move(filter); }
    // The number of jobs the run uses (Options::jobs resolved).
    std::int32_t jobs() const;

    RunState state() const;
    RunSummary summary() const;
    bool finished() const { return isEndState(state()); }
    // Blocks until the run has ended, then joins the worker thread. Calls
    // posted to the owner may still be on their way: see whenEnded.
    RunSummary wait();

    using EndCallback = std::function<void(const RunSummary& summary)>;
    // Calls back on the owner's thread (through its loop) once the run has
    // ended and every call it posted to the owner has been carried out; at
    // once through the loop when that is so already. Any thread.
    void whenEnded(EndCallback callback);
    // Cancel, and tell me when the run has ended (a window that closes during
    // a run). Before the worker, the run is dropped (Abandoned) and no further
    // dialog is shown; with the worker under way, it stops after the image at
    // hand (Canceled), and a dialog that waits for its answer gives up.
    // Owner's thread.
    void cancel(EndCallback whenEnded = {});

    // Overridable steps.
    virtual void exportImages();
    virtual void showChoseDirectorySheet();
    virtual void showCreateNewDirectorySheet();
    virtual bool shouldExportImage(std::int32_t index);
    virtual std::shared_ptr<Preferences> userDefaults();

    // Internal steps, public so that subclasses and tests can drive them.
    void exportWarningSheetDidEnd(int returnCode, bool suppressionChecked);
    void massExportChoseFolderPanelDidend(const std::optional<std::vector<std::string>>& chosen);
    void massExportSavePanelDidend(const std::optional<std::string>& chosen);
    void startExport(const std::optional<std::string>& folder);

protected:
    // Whether originals will be removed while "warnForOverwrite" is on, and
    // the alert that asks (a sheet with the suppression box, or a windowless
    // alert without it).
    bool removalWarningNeeded();
    static Alert removalWarning(bool sheet);
    // Whether the run consults "removeFromMatrixAfterExport" (not in the droplet).
    virtual bool removesFromListAfterExport() const { return true; }
    // What the pipeline is built with; the droplet adds its main preferences.
    virtual PipelineEnvironment pipelineEnvironment();
    // A folder panel was cancelled: the run is dropped.
    virtual void folderPanelCancelled();

    // The panels, as a sheet on the owner's window or application-modal.
    void runChooseFolderPanel(bool sheet);
    void runNewFolderPanel(bool sheet);
    // Schedules a step on the owner's main loop after 0.01 seconds.
    void defer(std::function<void(HKExport&)> step);
    // Ends the run before the worker (Cancel in a dialog or panel).
    void abandon();

    const Options& options() const { return options_; }
    // Sets the owner without starting a run, for a subclass that works on
    // the owner's thread alone (the preview).
    void setDelegation(HKOwner& owner) { owner_ = &owner; }
    // The selection taken with the snapshot (what shouldExportImage reads).
    const std::set<std::int32_t>& snapshotSelection() const;

private:
    // What the loop does after each image, in list order; false: the run was
    // cancelled and the loop stops.
    using Commit = std::function<bool(std::int32_t index, const ImageData& data)>;

    void exportInThread(std::optional<std::string> folder);
    void doExportImages();
    // False when the run was cancelled.
    bool exportInOrder(ImageExporter& exporter, const std::vector<std::int32_t>& plan, const Commit& commit);
    void removeImagesFromMatrix(const std::set<std::int32_t>& indexes);
    void deliverEnd();
    ImageData exportOne(ImageExporter& exporter, std::int32_t index);
    void end(RunState state);
    bool claimOwner();
    void releaseOwner();

    Options options_;
    PositionFilter positionFilter_;
    HKOwner* owner_ = nullptr;
    std::atomic<bool> ownsClaim_{false};

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    RunState state_ = RunState::Idle;
    std::optional<std::string> path_;
    std::int32_t exported_ = 0;
    bool delivered_ = false;
    std::vector<EndCallback> whenEnded_;

    std::shared_ptr<RunOwner> runOwner_;
    std::mutex joinMutex_;
    std::thread worker_;
};

}  // namespace bv
