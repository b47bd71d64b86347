/*
 * Lets an export run use its owner from another thread. Calls for the owner become tasks that send
 * posts in order to the owner's loop; after each one the owner's canceled and busy flags are
 * copied here. The run works on copies of the images, and path changes and removals are passed
 * back as tasks on the original entries. Dialogs need an answer, so ask posts the dialog and
 * blocks until it is answered, dropped or the run is canceled; on the owner's own thread they are
 * shown directly.
 */
#include "core/export/RunOwner.h"

#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "core/images/HKImagesManager.h"

namespace bv {

namespace {

// How often a dialog's wait looks at the run's cancellation.
constexpr std::chrono::milliseconds kAnswerPoll{20};

// Keeps positions and sharing: entries {a, null, a} give {a', null, a'}, with both a' the same
// object, so an index means the same image in both lists.
std::vector<std::shared_ptr<BVImage>> copiesOf(const std::vector<std::shared_ptr<BVImage>>& entries) {
    std::map<const BVImage*, std::shared_ptr<BVImage>> made;
    std::vector<std::shared_ptr<BVImage>> copies;
    copies.reserve(entries.size());
    for (const auto& entry : entries) {
        if (!entry) {
            copies.push_back(nullptr);
            continue;
        }
        auto& copy = made[entry.get()];
        if (!copy) copy = std::make_shared<BVImage>(*entry);
        copies.push_back(copy);
    }
    return copies;
}

}  // namespace

// Construct on the owner's thread: the current thread is recorded as the owner's, and the owner is
// read here directly rather than through the loop.
RunOwner::RunOwner(HKOwner& owner, SettingsGroups groups,
                   const std::vector<std::shared_ptr<BVImage>>& entries, std::set<std::int32_t> selection)
    : GroupsDataSource(std::move(groups)),
      owner_(owner),
      loop_(owner.mainLoop()),
      ownersThread_(std::this_thread::get_id()),
      closeAfterCancel_(owner.closeAfterCancel()),
      images_(copiesOf(entries)),
      entries_(entries),
      selection_(std::move(selection)),
      ownerBusy_(owner.statusIsBusy()) {}

// The task holds a shared pointer to the run, which keeps it alive until the call is made; the run
// must therefore already be owned by a shared_ptr.
void RunOwner::send(std::function<void(HKOwner&)> call, bool awaited) {
    // Counts down however the task goes: run, or dropped by a loop that ends.
    struct Awaited {
        explicit Awaited(std::shared_ptr<RunOwner> r) : run(std::move(r)) {}
        ~Awaited() { run->answered(); }
        std::shared_ptr<RunOwner> run;
    };
    std::shared_ptr<Awaited> await;
    if (awaited) {
        {
            // Counted before posting, so that a statusIsCanceled call right after this one cannot
            // find zero while the task is still queued.
            std::lock_guard lock(awaitMutex_);
            ++awaiting_;
        }
        await = std::make_shared<Awaited>(shared_from_this());
    }
    loop_.postInOrder([self = shared_from_this(), call = std::move(call), await] {
        call(self->owner_);
        // Refreshed before the task lets go of its Awaited, so whoever waits for the count to
        // reach zero then reads flags that include this call's effect.
        self->refresh();
    });
}

void RunOwner::refresh() {
    ownerCanceled_ = owner_.statusIsCanceled();
    ownerBusy_ = owner_.statusIsBusy();
}

void RunOwner::answered() {
    {
        std::lock_guard lock(awaitMutex_);
        --awaiting_;
    }
    awaitChanged_.notify_all();
}

// The empty locked block matters: a waiter that has just seen the flag unset holds the mutex until
// it sleeps. Passing through the mutex first means the notification cannot fall between its check
// and its sleep and be lost.
void RunOwner::cancelRun() {
    runCanceled_ = true;
    { std::lock_guard lock(awaitMutex_); }
    awaitChanged_.notify_all();
}

// Off the owner's thread this first waits for the awaited calls, so a cancellation just set or
// reset is seen. On the owner's thread waiting would block the loop that has to run those calls,
// so the last copied flag is used.
bool RunOwner::statusIsCanceled() {
    if (runCanceled_) return true;
    if (!onOwnersThread()) {
        std::unique_lock lock(awaitMutex_);
        awaitChanged_.wait(lock, [&] { return awaiting_ == 0 || runCanceled_; });
    }
    return runCanceled_ || ownerCanceled_;
}

void RunOwner::setImagePath(std::size_t index, const std::string& path) {
    if (index >= entries_.size() || !entries_[index]) return;
    send([entry = entries_[index], path](HKOwner&) { entry->setPath(path); });
}

// Compares the run's copy with the path it had before, and posts a change to the original entry
// only when they differ.
void RunOwner::passOnPath(std::size_t index, const std::string& before) {
    if (index >= images_.size() || !images_[index]) return;
    if (images_[index]->path() != before) setImagePath(index, images_[index]->path());
}

// Indexes refer to the list as the run began, which may have changed since. They are turned into
// images here and into positions only when the task runs: index 2 of {a, b, c} means c, removed at
// position 1 if a has gone meanwhile.
void RunOwner::removeImagesFromList(const std::set<std::int32_t>& indexes) {
    std::set<std::shared_ptr<BVImage>> done;
    for (std::int32_t i : indexes)
        if (i >= 0 && static_cast<std::size_t>(i) < entries_.size())
            done.insert(entries_[static_cast<std::size_t>(i)]);
    if (done.empty()) return;
    send([done = std::move(done)](HKOwner& owner) {
        auto list = owner.imagesManager();
        if (!list) return;
        const auto current = list->images();
        std::set<std::int32_t> positions;
        for (std::size_t p = 0; p < current.size(); ++p)
            if (done.contains(current[p])) positions.insert(static_cast<std::int32_t>(p));
        if (!positions.empty()) list->removeImagesAtIndexes(positions);
    });
}

void RunOwner::closeOrStopAfterCancel() {
    send([](HKOwner& owner) {
        if (owner.closeAfterCancel())
            owner.close();
        else
            owner.stopExport();
    });
}

// Keeps its place among the calls of send, but copies no flags afterwards.
void RunOwner::deliver(std::function<void()> task) { loop_.postInOrder(std::move(task)); }

void RunOwner::setStatusValue(double v) {
    send([v](HKOwner& o) { o.setStatusValue(v); });
}
void RunOwner::setStatusWithMaxium(double m) {
    send([m](HKOwner& o) { o.setStatusWithMaxium(m); });
}
void RunOwner::incrementStatus() {
    send([](HKOwner& o) { o.incrementStatus(); });
}
void RunOwner::incrementStatusBy(double a) {
    send([a](HKOwner& o) { o.incrementStatusBy(a); });
}
void RunOwner::updatePercent() {
    send([](HKOwner& o) { o.updatePercent(); });
}
void RunOwner::setStatusText(const std::string& t) {
    send([t](HKOwner& o) { o.setStatusText(t); });
}
void RunOwner::clearStatusText() {
    send([](HKOwner& o) { o.clearStatusText(); });
}
void RunOwner::setStatusIsBusy(bool b) {
    send([b](HKOwner& o) { o.setStatusIsBusy(b); });
}
void RunOwner::setIndeterminate(bool i) {
    send([i](HKOwner& o) { o.setIndeterminate(i); });
}
void RunOwner::statusDisplayIfNeeded() {
    send([](HKOwner& o) { o.statusDisplayIfNeeded(); });
}
// Awaited, as is cancel, because the next statusIsCanceled has to reflect it.
void RunOwner::setStatusIsCanceled(bool c) {
    send([c](HKOwner& o) { o.setStatusIsCanceled(c); }, true);
}
void RunOwner::refreshWindow() {
    send([](HKOwner& o) { o.refreshWindow(); });
}
void RunOwner::startExport() {
    send([](HKOwner& o) { o.startExport(); });
}
void RunOwner::stopExport() {
    send([](HKOwner& o) { o.stopExport(); });
}
void RunOwner::close() {
    send([](HKOwner& o) { o.close(); });
}
bool RunOwner::cancel() {
    send([](HKOwner& o) { o.cancel(); }, true);
    // Says only that the call was posted; the owner's outcome is not waited for.
    return true;
}

// Built on first use from the run's copies, not the owner's images; the lock keeps two threads
// from each building a list.
std::shared_ptr<HKImagesManager> RunOwner::imagesManager() {
    std::lock_guard lock(listMutex_);
    if (!list_) {
        list_ = std::make_shared<HKImagesManager>();
        list_->setImages(images_);
    }
    return list_;
}

// Must not be called on the owner's thread, where the wait would block the loop that shows the
// dialog.
template <class Answer>
Answer RunOwner::ask(std::function<void(HKOwner&, std::function<void(const Answer&)>)> show,
                     Answer unanswered) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<Answer> answer;
        bool dropped = false;
    };
    // Shared, because a canceled run stops waiting while the dialog may still be open and answer
    // later.
    auto pending = std::make_shared<Pending>();
    // Lets the waiter go when the owner drops the dialog without an answer.
    struct Dropped {
        explicit Dropped(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
        std::shared_ptr<Pending> pending;
        ~Dropped() {
            {
                std::lock_guard lock(pending->mutex);
                pending->dropped = true;
            }
            pending->answered.notify_all();
        }
    };
    // Every copy of this callback shares one Dropped, so the wait ends unanswered only once the
    // last copy is gone. The first answer counts; later ones are ignored.
    auto done = [pending, dropped = std::make_shared<Dropped>(pending)](const Answer& a) {
        {
            std::lock_guard lock(pending->mutex);
            if (!pending->answer) pending->answer = a;
        }
        pending->answered.notify_all();
    };
    send([show = std::move(show), done = std::move(done)](HKOwner& owner) mutable {
        show(owner, std::move(done));
    });
    std::unique_lock lock(pending->mutex);
    // Waits in short steps because cancelRun does not notify this condition variable; a
    // cancellation is noticed at the next poll.
    while (!pending->answer && !pending->dropped && !runCanceled_)
        pending->answered.wait_for(lock, kAnswerPoll);
    // An answer that did arrive wins, even if the run was canceled or the callback released in the
    // meantime.
    return pending->answer ? *pending->answer : unanswered;
}

AlertResult RunOwner::Dialogs::runAlert(const Alert& alert) {
    if (run_.onOwnersThread()) return run_.owner_.dialogs().runAlert(alert);
    return run_.ask<AlertResult>(
        [alert](HKOwner& owner, std::function<void(const AlertResult&)> done) {
            owner.dialogs().showAlert(alert, std::move(done));
        },
        AlertResult{});
}

std::optional<std::vector<std::string>> RunOwner::Dialogs::runOpenPanel(const PanelRequest& panel) {
    using Paths = std::optional<std::vector<std::string>>;
    if (run_.onOwnersThread()) return run_.owner_.dialogs().runOpenPanel(panel);
    return run_.ask<Paths>(
        [panel](HKOwner& owner, std::function<void(const Paths&)> done) {
            owner.dialogs().showOpenPanel(panel, std::move(done));
        },
        std::nullopt);
}

std::optional<std::string> RunOwner::Dialogs::runSavePanel(const PanelRequest& panel) {
    using Path = std::optional<std::string>;
    if (run_.onOwnersThread()) return run_.owner_.dialogs().runSavePanel(panel);
    return run_.ask<Path>(
        [panel](HKOwner& owner, std::function<void(const Path&)> done) {
            owner.dialogs().showSavePanel(panel, std::move(done));
        },
        std::nullopt);
}

void RunOwner::Notifier::notify(const Notification& notification) {
    run_.send([notification](HKOwner& owner) {
        // The notifier is looked up when the task runs; without one the notification is dropped.
        if (HKNotifier* notifier = owner.notifier()) notifier->notify(notification);
    });
}

}  // namespace bv
