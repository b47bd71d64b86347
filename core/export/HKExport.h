// One export run of an owner's image list: the pre-export warning, the choice
// of the output folder, then the images one by one on a worker thread, with
// progress, cancellation, removal from the list and the completion notice.
// HKDropletExport replaces the interactive steps for the droplet; the command
// line uses its own small subclass.
//
// Thread contract:
// - exportImagesWithDelegation, exportImages and the dialog steps run on the
//   owner's UI thread; the steps after a dialog are posted to owner.mainLoop()
//   with a delay of 10 ms, so the dialog is gone first.
// - startExport (UI thread) takes the run's snapshot of the owner's five groups,
//   image list and selection, then starts exactly one worker thread. Everything
//   the worker reads comes from that snapshot, so an import, a settings change
//   or a new run of the owner cannot reach it. The image objects themselves are
//   shared with the owner's list: the pipeline points an entry at its exported
//   file when originals are removed.
// - The worker calls the owner's status members, close(), cancel() and its
//   dialogs from the worker thread. statusIsCanceled() is polled after each
//   image.
// - Images in flight: with more than one job and an exporter that prepares
//   ahead, a small pool of threads decodes, scales and encodes the next
//   images (ImageExporter::prepare) while the worker commits them one by one
//   in list order. Everything whose order matters stays on the worker, as
//   with one image at a time: the status calls, commit (alerts, removal of
//   originals, the output names, the writes), onImageExported and the
//   cancellation check. At most `jobs` images are prepared at once, and at
//   most two per job are handed out and not yet committed (up to eight per
//   job, 128 at most, while the images prepared so far average 2 MP or
//   less). Each image's decoding is also admitted by its estimated
//   memory (Options::decodeGate, shared by all runs of a process): a pool
//   thread whose image does not fit beside those in flight waits, before
//   decoding, until it does, or until it would run alone. Images prepared
//   beyond a cancellation are dropped unseen, and the run ends only once no
//   preparation is running any more. An image whose source an earlier image
//   of the run writes or removes, or whose file changed after it was
//   prepared, is prepared again at its turn.
// - A run keeps itself alive until it has ended: every deferred step and the
//   worker hold a shared_ptr to it. Create runs with std::make_shared. wait() blocks
//   until then and joins the worker, so a program can make sure no worker
//   outlives what it reads before it exits. Never call wait() on the UI thread
//   while the worker may still need that thread to answer a dialog.
// - One run per owner at a time: a second one is refused while the first is
//   between its start and its end.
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
#include "core/images/BVImage.h"
#include "core/images/ImageData.h"
#include "core/owner/HKOwner.h"
#include "core/prefs/Preferences.h"

namespace bv {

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

// What the worker hands each image to. The real one wraps the pipeline of
// the back end that "engine" selects; tests put their own in.
//
// An exporter that prepares ahead splits each image in two: prepare (decode,
// scale, watermark, encode) may run on any thread, for several images at once,
// and must leave no trace (no file, no alert, no owner call); commit runs on
// the run's worker, in list order, and does the rest. exportBVImage is both in
// one step on the worker.
class ImageExporter {
public:
    // What prepare produced for one image, handed back to commit.
    class Prepared {
    public:
        virtual ~Prepared() = default;
        // The memory it holds while it waits for its turn (the encoded file).
        virtual std::size_t heldBytes() const { return 0; }
        // The pixels of its source or its output, whichever is larger.
        virtual double pixels() const { return 0; }
    };

    virtual ~ImageExporter() = default;
    virtual ImageData exportBVImage(const std::shared_ptr<BVImage>& image,
                                    const std::optional<std::string>& path, std::int32_t number) = 0;

    virtual bool preparesAhead() const { return false; }
    virtual std::unique_ptr<Prepared> prepare(const std::shared_ptr<BVImage>& image,
                                              const std::optional<std::string>& path, std::int32_t number) {
        return nullptr;
    }
    virtual ImageData commit(std::unique_ptr<Prepared> prepared, const std::shared_ptr<BVImage>& image,
                             const std::optional<std::string>& path, std::int32_t number) {
        return exportBVImage(image, path, number);
    }
};

// Which list positions a run exports (on top of the selection); the others
// are skipped like unselected images, and the exported ones keep their
// position in the whole list for numbering and "index".
using PositionFilter = std::function<bool(std::int32_t position)>;

// Positions p with p % count == shard (0 <= shard < count).
PositionFilter shardFilter(std::int32_t shard, std::int32_t count);

// One job per core this process may run on (at least one).
std::int32_t defaultExportJobs();

// Builds the exporter for one run, on the worker thread, with the run's owner
// (the snapshot that forwards to the real owner).
using PipelineFactory = std::function<std::unique_ptr<ImageExporter>(std::int32_t engine, HKOwner& owner,
                                                                     PipelineEnvironment environment)>;

// HKExportImage::createForEngine behind the ImageExporter interface.
PipelineFactory defaultPipelineFactory();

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
        // After each image handed to the pipeline, on the worker thread, with
        // its list position and record (before the cancellation check).
        std::function<void(std::int32_t index, const ImageData& data)> onImageExported;
        // Once, when the run has ended in any way; on the thread that ended it
        // (the worker, or the UI thread for a dropped or refused run).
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
    // Blocks until the run has ended, then joins the worker thread.
    RunSummary wait();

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
    // The selection taken with the snapshot (what shouldExportImage reads).
    const std::set<std::int32_t>& snapshotSelection() const;

private:
    class RunOwner;

    class PreparePool;
    struct Slot;
    // What the loop does after each image, in list order; false: the run was
    // cancelled and the loop stops.
    using Commit = std::function<bool(std::int32_t index, const ImageData& data)>;

    void exportInThread(std::optional<std::string> folder);
    void doExportImages();
    // Both answer false when the run was cancelled.
    bool exportInOrder(ImageExporter& exporter, const std::vector<std::int32_t>& plan, const Commit& commit);
    bool exportInFlight(ImageExporter& exporter, const std::vector<std::int32_t>& plan, std::int32_t jobs,
                        const Commit& commit);
    void removeImagesFromMatrix(const std::set<std::int32_t>& indexes);
    ImageData exportOne(ImageExporter& exporter, std::int32_t index);
    ImageData commitOne(ImageExporter& exporter, Slot& slot);
    void end(RunState state);
    bool claimOwner();
    void releaseOwner();

    Options options_;
    PositionFilter positionFilter_;
    HKOwner* owner_ = nullptr;
    bool ownsClaim_ = false;

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    RunState state_ = RunState::Idle;
    std::optional<std::string> path_;
    std::int32_t exported_ = 0;

    std::unique_ptr<RunOwner> runOwner_;
    std::mutex joinMutex_;
    std::thread worker_;
};

}  // namespace bv
