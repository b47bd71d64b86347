// The interfaces between the shared core and the programs that drive it (the
// main window, the droplet, the command line, test fakes). The export run, the
// pipeline and the image list reach their owner only through these.
//
// Thread contract: an owner is called on its own (UI) thread only, the thread
// that runs its HKMainLoop. The export worker never calls it: it talks to the
// run's proxy, which posts every call to the owner's loop in the order the run
// made it (see RunOwner). The blocking dialogs block their caller until the
// user has answered; the asynchronous ones return at once and answer later, on
// the owner's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bv {

class HKImagesManager;
class HKWatermark;
class HKSize;
class HKNaming;
class HKFiletype;
class HKLocation;

// Progress and cancellation.
class HKStatusProtocol {
public:
    virtual ~HKStatusProtocol() = default;
    virtual void setStatusValue(double value) {}
    virtual void setStatusWithMaxium(double maximum) {}
    virtual void incrementStatus() {}
    virtual void incrementStatusBy(double amount) {}
    virtual void updatePercent() {}
    virtual void setStatusText(const std::string& text) {}
    virtual void clearStatusText() {}
    virtual std::int32_t statusIsBusy() { return 0; }
    virtual void setStatusIsBusy(bool busy) {}
    virtual void setIndeterminate(bool indeterminate) {}
    virtual void statusDisplayIfNeeded() {}
    virtual void setStatusIsCanceled(bool canceled) {}
    virtual bool statusIsCanceled() { return false; }
    virtual bool closeAfterCancel() { return false; }
    virtual void refreshWindow() {}
    virtual void startExport() {}
    virtual void stopExport() {}
};

// The image browser's selection, as far as the core needs it.
class HKSelection {
public:
    virtual ~HKSelection() = default;
    virtual std::set<std::int32_t> selectionIndexes() const = 0;
    // Asked after the list changed (the browser reloads its data).
    virtual void reloadData() {}
};

// The settings groups, the image list and the selection. The groups are
// shared_ptrs so that a run can keep the objects it started with even when
// the owner replaces them meanwhile.
class DataSourceProtocol {
public:
    virtual ~DataSourceProtocol() = default;
    virtual std::shared_ptr<HKImagesManager> imagesManager() = 0;
    virtual std::shared_ptr<HKWatermark> watermark() = 0;
    virtual std::shared_ptr<HKSize> imagesSize() = 0;
    virtual std::shared_ptr<HKNaming> naming() = 0;
    virtual std::shared_ptr<HKFiletype> filetype() = 0;
    virtual std::shared_ptr<HKLocation> exportLocation() = 0;
    // The browser view; null where the owner has none (droplet, command line).
    virtual HKSelection* matrix() { return nullptr; }
};

// One alert: a message, an informative text, one to three buttons and an
// optional suppression check box.
struct AlertSpec {
    std::string messageText;
    std::string informativeText;
    std::string defaultButton;    // return code 1
    std::string alternateButton;  // return code 0; empty: none
    std::string otherButton;      // return code -1; empty: none
    bool showsSuppressionButton = false;
    // A sheet on the owner's window, or application-modal.
    bool sheet = true;
};

struct AlertResult {
    int returnCode = 1;  // 1 default, 0 alternate, -1 other
    bool suppressionChecked = false;
};

// An open panel for an existing folder (or files), or a save panel naming a
// new folder.
struct PanelSpec {
    std::string title;
    std::string message;
    std::string prompt;
    std::string nameFieldStringValue;
    bool canChooseFiles = false;
    bool canChooseDirectories = true;
    bool allowsMultipleSelection = false;
    std::vector<std::string> allowedFileTypes;
    bool sheet = true;
};

// What the user is asked, on the owner's thread. The run* forms block until
// answered (a program without windows, a modal alert); the show* forms show a
// sheet, return at once and call `done` with the answer later, on the owner's
// thread. By default the show* forms run the blocking form and answer before
// they return. `done` is called at most once; never, when the owner goes away
// with the sheet still open.
class HKDialogs {
public:
    using AlertDone = std::function<void(const AlertResult&)>;
    using OpenPanelDone = std::function<void(const std::optional<std::vector<std::string>>&)>;
    using SavePanelDone = std::function<void(const std::optional<std::string>&)>;

    virtual ~HKDialogs() = default;
    virtual AlertResult runAlert(const AlertSpec& alert) = 0;
    // Paths chosen, or nothing when the panel was cancelled.
    virtual std::optional<std::vector<std::string>> runOpenPanel(const PanelSpec& panel) = 0;
    virtual std::optional<std::string> runSavePanel(const PanelSpec& panel) = 0;

    virtual void showAlert(const AlertSpec& alert, AlertDone done) { done(runAlert(alert)); }
    virtual void showOpenPanel(const PanelSpec& panel, OpenPanelDone done) { done(runOpenPanel(panel)); }
    virtual void showSavePanel(const PanelSpec& panel, SavePanelDone done) { done(runSavePanel(panel)); }
};

// The UI thread's event loop. post() and postInOrder() may be called from any
// thread; the tasks run on the loop's thread.
class HKMainLoop {
public:
    virtual ~HKMainLoop() = default;
    // Runs the task after a delay.
    virtual void post(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs the task as soon as the loop gets to it, after every task posted
    // this way before it: what a worker uses to reach the owner in call order.
    // By default post() without delay, for loops that run tasks due at the
    // same time in the order they were posted.
    virtual void postInOrder(std::function<void()> task) {
        post(std::chrono::milliseconds(0), std::move(task));
    }
};

// The desktop notification service.
struct NotificationSpec {
    std::string title;
    std::string description;
    std::string notificationName;
    int priority = 0;
    bool sticky = false;
    std::string clickContext;
};

class HKNotifier {
public:
    virtual ~HKNotifier() = default;
    virtual void notify(const NotificationSpec& notification) = 0;
};

// The whole owner: both protocols plus the three further operations and the
// services the export run and the image list ask for.
class HKOwner : public HKStatusProtocol, public DataSourceProtocol {
public:
    // close the owner (after a cancellation when closeAfterCancel() is on)
    virtual void close() {}
    // request cancellation (the conversion-failure alert); false where the
    // owner has no cancel operation (the droplet). The run's proxy answers
    // true at once (it passes the request on) and learns what the owner made
    // of it from statusIsCanceled(), read on the owner's thread.
    virtual bool cancel() { return false; }
    virtual HKDialogs& dialogs() = 0;
    virtual HKMainLoop& mainLoop() = 0;
    virtual HKNotifier* notifier() { return nullptr; }
};

}  // namespace bv
