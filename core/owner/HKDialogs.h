// What the user is asked: alerts and open or save panels.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bv {

// One alert: a message, an informative text, one to three buttons and an
// optional suppression check box.
struct Alert {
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
struct PanelRequest {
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

// Every call blocks its caller until answered and may be made from a worker
// thread.
class HKDialogs {
public:
    virtual ~HKDialogs() = default;
    virtual AlertResult runAlert(const Alert& alert) = 0;
    // Paths chosen, or nothing when the panel was cancelled.
    virtual std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest& panel) = 0;
    virtual std::optional<std::string> runSavePanel(const PanelRequest& panel) = 0;
};

}  // namespace bv
