// The command line's owner of an export: the five groups and the image list,
// dialogs answered from the command's flags (never by waiting on stdin),
// messages on stderr, and a small main loop that runs timed tasks on the main
// thread until the run has ended.
//
// Thread contract: the dialogs, the status members and cancel() are called
// from the export worker; they only print (through Progress, which orders the
// output) and set atomic flags. post() may be called from any thread; the
// tasks run on the thread in TextMainLoop::runUntil.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/Progress.h"
#include "core/owner/HKOwner.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/SettingsGroups.h"

namespace bv::cli {

// What the command's flags answer.
struct DialogAnswers {
    bool yes = false;                   // confirm the removal of originals
    bool keepGoing = false;             // "Ignore" in an alert that offers it; skip a zero size
    std::optional<std::string> output;  // the folder panels' answer
};

class TextDialogs final : public HKDialogs {
public:
    TextDialogs(DialogAnswers answers, Progress& progress)
        : answers_(std::move(answers)), progress_(progress) {}
    AlertResult runAlert(const Alert& alert) override;
    std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest& panel) override;
    std::optional<std::string> runSavePanel(const PanelRequest& panel) override;

private:
    DialogAnswers answers_;
    Progress& progress_;
};

class TextMainLoop final : public HKMainLoop {
public:
    void post(std::chrono::milliseconds delay, std::function<void()> task) override;
    // Runs the tasks as they fall due, on the calling thread, until done()
    // answers true.
    void runUntil(const std::function<bool()>& done);
    // Makes runUntil look at done() again.
    void wake();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
};

class TextOwner final : public HKOwner {
public:
    TextOwner(SettingsContext ctx, DialogAnswers answers, Progress& progress);

    SettingsGroups& groups() { return groups_; }
    const SettingsContext& context() const { return ctx_; }
    void setImagesManager(std::shared_ptr<HKImagesManager> list) { list_ = std::move(list); }
    // Set from a signal handler: the run stops after the current image.
    static void interrupt();
    static bool interrupted();

    // DataSourceProtocol.
    std::shared_ptr<HKImagesManager> imagesManager() override { return list_; }
    std::shared_ptr<HKWatermark> watermark() override { return groups_.watermark; }
    std::shared_ptr<HKSize> imagesSize() override { return groups_.size; }
    std::shared_ptr<HKNaming> naming() override { return groups_.naming; }
    std::shared_ptr<HKFiletype> filetype() override { return groups_.filetype; }
    std::shared_ptr<HKLocation> exportLocation() override { return groups_.location; }

    // HKStatusProtocol: the busy and canceled flags; the display is Progress's.
    std::int32_t statusIsBusy() override { return busy_ ? 1 : 0; }
    void setStatusIsBusy(bool busy) override;
    // Ignores a cancellation under --keep-going (see TextOwner.cpp).
    void setStatusIsCanceled(bool canceled) override;
    bool statusIsCanceled() override { return canceled_ || interrupted(); }
    void startExport() override { setStatusIsBusy(true); }
    void stopExport() override { setStatusIsBusy(false); }

    bool cancel() override;
    HKDialogs& dialogs() override { return dialogs_; }
    HKMainLoop& mainLoop() override { return loop_; }
    TextMainLoop& textMainLoop() { return loop_; }

private:
    SettingsContext ctx_;
    SettingsGroups groups_;
    std::shared_ptr<HKImagesManager> list_;
    Progress& progress_;
    bool keepGoing_ = false;
    TextDialogs dialogs_;
    TextMainLoop loop_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> canceled_{false};
};

}  // namespace bv::cli
