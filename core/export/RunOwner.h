// The run's proxy of its owner: the one object an export run's worker, its
// pool threads and the pipeline they drive talk to. It holds the run's own
// copy of the five groups, of the image entries and of the selection, taken on
// the owner's thread when the worker starts; everything else goes to the real
// owner through its main loop.
//
// Thread contract:
// - Constructed on the owner's thread. The snapshot (groups, entries,
//   selection, imagesManager()) is the run's: read it from any of the run's
//   threads; only the worker changes an entry (its path, at the image's
//   commit), while no pool thread reads that entry.
// - Every status call, setImagePath, removeImagesFromList, close, cancel and
//   notification is posted to the owner's loop (HKMainLoop::postInOrder) and
//   carried out there, in the order the calls were made; the caller does not
//   wait. The owner outlives the calls posted to it: it keeps itself until the
//   run has told it that it ended (HKExport::whenEnded).
// - statusIsCanceled() and statusIsBusy() answer from the owner's flags as
//   they stood after the last call carried out on its thread, or from the
//   run's own cancellation (cancelRun). After the caller itself asked the
//   owner to cancel (setStatusIsCanceled, cancel), statusIsCanceled() waits
//   until the owner has had that call: whether it cancels is the owner's to
//   say (the command line skips a zero size under --keep-going, the droplet
//   has no cancel).
// - The dialogs block the calling thread until the owner has answered them
//   on its thread (with the asynchronous form, so a window shows a sheet), or
//   until the run is cancelled; then the default answer comes back. Called on
//   the owner's own thread, they ask it directly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/images/BVImage.h"
#include "core/owner/HKOwner.h"
#include "core/settings/SettingsGroups.h"

namespace bv {

class RunOwner final : public GroupsDataSource<HKOwner>, public std::enable_shared_from_this<RunOwner> {
public:
    // Entries are copied (one copy per entry object, so an entry listed twice
    // stays one object); null entries stay null.
    RunOwner(HKOwner& owner, SettingsGroups groups, const std::vector<std::shared_ptr<BVImage>>& entries,
             std::set<std::int32_t> selection);
    RunOwner(const RunOwner&) = delete;
    RunOwner& operator=(const RunOwner&) = delete;

    // The run's copies of the owner's entries, in list order.
    const std::vector<std::shared_ptr<BVImage>>& images() const { return images_; }
    const std::set<std::int32_t>& selection() const { return selection_.indexes(); }

    // After an image's commit on the worker: when the commit gave the run's
    // copy at this position a new path, the owner's entry follows (posted).
    void passOnPath(std::size_t index, const std::string& before);
    // Posted: the owner's entry at this snapshot position takes the path.
    void setImagePath(std::size_t index, const std::string& path);
    // Posted: the owner's entries at these snapshot positions leave its list;
    // they are found again by identity, as the list may have changed since.
    void removeImagesFromList(const std::set<std::int32_t>& indexes);
    // Posted: close() when the owner's closeAfterCancel() says so, else
    // stopExport(); decided on the owner's thread.
    void closeOrStopAfterCancel();
    // Posted: runs the task on the owner's thread after every call before it.
    void deliver(std::function<void()> task);

    // Any thread: the run stops after the image at hand; a dialog waiting for
    // its answer gives up.
    void cancelRun();
    bool runCanceled() const { return runCanceled_.load(); }

    // HKStatusProtocol: posted.
    void setStatusValue(double value) override;
    void setStatusWithMaxium(double maximum) override;
    void incrementStatus() override;
    void incrementStatusBy(double amount) override;
    void updatePercent() override;
    void setStatusText(const std::string& text) override;
    void clearStatusText() override;
    void setStatusIsBusy(bool busy) override;
    void setIndeterminate(bool indeterminate) override;
    void statusDisplayIfNeeded() override;
    void setStatusIsCanceled(bool canceled) override;
    void refreshWindow() override;
    void startExport() override;
    void stopExport() override;
    // The queries: see the thread contract.
    std::int32_t statusIsBusy() override { return ownerBusy_.load(); }
    bool statusIsCanceled() override;
    // As it stood when the snapshot was taken; the end of a cancelled run
    // asks the owner again (closeOrStopAfterCancel).
    bool closeAfterCancel() override { return closeAfterCancel_; }

    // DataSourceProtocol: the snapshot (the groups are GroupsDataSource's).
    std::shared_ptr<HKImagesManager> imagesManager() override;
    HKSelection* matrix() override { return &selection_; }

    // Posted; cancel() answers true (the request is passed on).
    void close() override;
    bool cancel() override;
    HKDialogs& dialogs() override { return dialogs_; }
    HKMainLoop& mainLoop() override { return loop_; }
    HKNotifier* notifier() override { return &notifier_; }

private:
    class SnapshotSelection final : public HKSelection {
    public:
        explicit SnapshotSelection(std::set<std::int32_t> indexes) : indexes_(std::move(indexes)) {}
        std::set<std::int32_t> selectionIndexes() const override { return indexes_; }
        const std::set<std::int32_t>& indexes() const { return indexes_; }

    private:
        std::set<std::int32_t> indexes_;
    };

    class Dialogs final : public HKDialogs {
    public:
        explicit Dialogs(RunOwner& run) : run_(run) {}
        AlertResult runAlert(const Alert& alert) override;
        std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest& panel) override;
        std::optional<std::string> runSavePanel(const PanelRequest& panel) override;

    private:
        RunOwner& run_;
    };

    class Notifier final : public HKNotifier {
    public:
        explicit Notifier(RunOwner& run) : run_(run) {}
        void notify(const Notification& notification) override;

    private:
        RunOwner& run_;
    };

    // Posts the call; `awaited`: statusIsCanceled() waits until it has run.
    void send(std::function<void(HKOwner&)> call, bool awaited = false);
    // On the owner's thread, after each call: its flags as they now stand.
    void refresh();
    void answered();
    bool onOwnersThread() const { return std::this_thread::get_id() == ownersThread_; }
    // The round trip of a dialog: `show` runs on the owner's thread and
    // answers through its callback; `unanswered` when the run is cancelled
    // first or the owner drops the dialog.
    template <class Answer>
    Answer ask(std::function<void(HKOwner&, std::function<void(const Answer&)>)> show, Answer unanswered);

    HKOwner& owner_;
    HKMainLoop& loop_;
    const std::thread::id ownersThread_;
    const bool closeAfterCancel_;
    std::vector<std::shared_ptr<BVImage>> images_;
    std::vector<std::shared_ptr<BVImage>> entries_;  // the owner's, never dereferenced off its thread
    SnapshotSelection selection_;
    Dialogs dialogs_{*this};
    Notifier notifier_{*this};

    std::mutex listMutex_;  // guards the list's making (list_)

    std::atomic<bool> runCanceled_{false};
    std::atomic<bool> ownerCanceled_{false};
    std::atomic<std::int32_t> ownerBusy_{0};
    std::mutex awaitMutex_;
    std::condition_variable awaitChanged_;
    int awaiting_ = 0;
};

}  // namespace bv
