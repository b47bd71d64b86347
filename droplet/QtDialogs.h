// The droplet's dialogs: application-modal message boxes and file dialogs.
//
// Thread contract: may be called from any thread. A call from another thread
// is carried out on the GUI thread through a blocking queued invocation, so the
// caller (the export worker) waits for the user's answer. The GUI thread must
// be running its event loop and must not itself be waiting for that caller.
#pragma once

#include "core/export/OwnerProtocols.h"

namespace bv::droplet {

class QtDialogs final : public HKDialogs {
public:
    AlertResult runAlert(const AlertSpec& alert) override;
    std::optional<std::vector<std::string>> runOpenPanel(const PanelSpec& panel) override;
    std::optional<std::string> runSavePanel(const PanelSpec& panel) override;
};

}  // namespace bv::droplet
