// The droplet's dialogs: application-modal message boxes and file dialogs.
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

#include "core/owner/HKDialogs.h"

namespace bv::droplet {

class QtDialogs final : public HKDialogs {
public:
    explicit QtDialogs(bool interactive = true) : interactive_(interactive) {}
    // Whether the running Qt platform has a display someone can answer on.
    static bool platformIsInteractive();
    // Panels cancelled because there was nobody to answer them.
    int unansweredPanels() const { return unanswered_; }

    AlertResult runAlert(const Alert& alert) override;
    std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest& panel) override;
    std::optional<std::string> runSavePanel(const PanelRequest& panel) override;

private:
    void cancelUnshown(const PanelRequest& panel, const char* asking);

    bool interactive_;
    std::atomic<int> unanswered_{0};
};

}  // namespace bv::droplet
