// What the user is asked: alerts and open or save panels.
#pragma once

#include <functional>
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
    virtual AlertResult runAlert(const Alert& alert) = 0;
    // Paths chosen, or nothing when the panel was cancelled.
    virtual std::optional<std::vector<std::string>> runOpenPanel(const PanelRequest& panel) = 0;
    virtual std::optional<std::string> runSavePanel(const PanelRequest& panel) = 0;

    virtual void showAlert(const Alert& alert, AlertDone done) { done(runAlert(alert)); }
    virtual void showOpenPanel(const PanelRequest& panel, OpenPanelDone done) { done(runOpenPanel(panel)); }
    virtual void showSavePanel(const PanelRequest& panel, SavePanelDone done) { done(runSavePanel(panel)); }
};

}  // namespace bv
