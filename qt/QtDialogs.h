// The Qt programs' dialogs: message boxes and file dialogs.
//
// Thread contract: may be called from any thread. A call from another thread
// is carried out on the GUI thread through a blocking queued invocation, so the
// caller (the export worker) waits for the user's answer. The GUI thread must
// be running its event loop and must not itself be waiting for that caller.
//
// Without a display (Qt's offscreen or minimal platform) nobody could answer:
// then nothing is shown, every alert takes its default button and every panel
// is cancelled at once, and each of these is said on stderr.
#pragma once

#include <atomic>
#include <string>

#include <QPointer>
#include <QWidget>

#include "core/owner/HKDialogs.h"

namespace bv::qt {

class QtDialogs final : public HKDialogs {
public:
    // `program` names the program in the lines said on stderr.
    explicit QtDialogs(bool interactive = true, std::string program = "brevato-droplet")
        : interactive_(interactive), program_(std::move(program)) {}
    void setSheetWindow(QWidget* window) { window_ = window; }
    // Whether the running Qt platform has a display someone can answer on.
    static bool platformIsInteractive();
    // Panels cancelled because there was nobody to answer them.
    int unansweredPanels() const { return unanswered_; }

    AlertResult runAlert(const Alert& alert) override;
    std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest& panel) override;
    std::optional<std::string> runSavePanel(const PanelRequest& panel) override;
    void showAlert(const Alert& alert, AlertDone done) override;
    void showOpenPanel(const PanelRequest& panel, OpenPanelDone done) override;
    void showSavePanel(const PanelRequest& panel, SavePanelDone done) override;
    // The same with the name field's label in place of Qt's own.
    void showSavePanel(const PanelRequest& panel, const QString& nameFieldLabel, SavePanelDone done);

private:
    void cancelUnshown(const PanelRequest& panel, const char* asking);

    bool interactive_;
    std::string program_;
    QPointer<QWidget> window_;
    std::atomic<int> unanswered_{0};
};

}  // namespace bv::qt
