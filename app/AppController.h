// The application controller: starts the program, turns files handed to it
// into documents, gives every document window its menu bar, enables the
// commands by the state of the window's document, opens the maker's web pages
// and ends the program once its last window has closed.
//
// Linux has no dock from which a windowless program could be reached: the
// program ends when its last window closes and no run is busy, and a quit
// asks every busy document (from the last to the first), then waits for the
// documents whose close was confirmed on a timer, every 5 seconds, without
// ever blocking the GUI thread, on which those documents' runs still post.
//
// Thread contract: the GUI thread only.
#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/AppInfo.h"
#include "app/document/MyDocument.h"
#include "app/feedback/HKCrashReporter.h"
#include "app/feedback/HKFeedback.h"
#include "app/presets/PresetSheetContext.h"
#include "core/owner/HKNotifier.h"
#include "core/prefs/Preferences.h"
#include "core/presets/HKPresets.h"

namespace bv::app {

class PreferencesWindow;

// The commands whose enabling depends on the document.
enum class Command {
    NewDocument,
    Open,
    ImportImages,
    ExportImages,
    PreviewExport,
    CancelAction,
    CreateDroplet,
    ImportSettings,
    ExportSettings,
    CreatePreset,
    ManagePresets,
    Feedback,
    Preferences,
    Close,
    Quit,
    ShowSupport,
    OpenURL,
};

// What decides a command's enabling: the current document's state, or none.
struct DocumentState {
    bool busy = false;
    bool hasImages = false;
};

// The enabling table (validateMenuItem:).
bool commandIsEnabled(Command command, const DocumentState* current);

// The page a Help item opens, by its title ("Brevato Site", ...); the empty
// string for any other title. showSupport: is the title "Brevato Support".
QString pageForTitle(const QString& title, const AppInfo& info);

namespace apptext {
inline constexpr const char* kWaitLine = "I wait until every window is closed... I check every 5 seconds";
inline constexpr const char* kNoNotifications =
    "The notification service failed to load: no notices are shown.";
}  // namespace apptext

class AppController : public QObject {
    Q_OBJECT
public:
    struct Config {
        AppInfo info = AppInfo::builtIn();
        std::shared_ptr<Preferences> prefs;
        HKNotifier* notifier = nullptr;
        MyDocument::Services documentServices;  // prefs and notifier are filled in
        // Ends the program (QCoreApplication::exit by default).
        std::function<void(int)> exit;
        // Hands a page to the desktop's browser (QDesktopServices by default).
        std::function<void(const QString&)> openUrl;
        // How long the termination wait waits between two checks.
        int waitIntervalMs = 5000;
        // The presets folder; empty: the user's (HKPresets::gloabalPresets).
        std::string presetsFolder;
        // The crash logs' folder (UserFolders::crashReports() when empty) and
        // how long a feedback or crash-report post waits for the server.
        std::string crashReportFolder;
        int reportTimeoutMs = 60000;
    };

    explicit AppController(Config config, QObject* parent = nullptr);
    ~AppController() override;

    // applicationWillFinishLaunching: and applicationDidFinishLaunching:.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The launch's files, or one untitled document when there are none.
    void openLaunchFiles(const QStringList& paths);

    // Files to documents. A settings file opens a new document with those
    // settings loaded; images go to the current document (a new one when
    // "importImagesInNewWindow" is on, or when none is open).
    void newDocumentWithFiles(const QStringList& paths);
    MyDocument* newDocument();
    MyDocument* currentDoc() const;
    const std::vector<MyDocument*>& documents() const { return documents_; }

    // applicationShouldTerminate:, asked of every document; the program ends
    // when it may.
    void terminate();
    bool terminating() const { return terminating_; }
    bool waitingForDocuments() const { return waitTimer_.isActive(); }

    // Notification clicks: "import" and "export" bring the window to the front.
    void notificationClicked(const std::string& context);
    // The current document's window to the front (a second launch without files).
    void raiseCurrentDocument();
    void openURLFromTitle(const QString& title);
    // The one preferences window, non-modal, on the program's preferences.
    void showPreferences();
    // The Presets menu of every window: the presets, a separator, "Save
    // Preset" and, with any preset, "Manage Presets".
    void buildPresetMenu();
    HKPresets& presets() const { return *presets_; }
    // Replaces the document's five groups with the preset's (loadPreset:).
    void loadPreset(MyDocument* document, const QString& path);
    // The crash reporter's check at start: offers the logs of earlier crashes.
    void checkCrashReports();
    HKCrashReporterWindow* crashReporter() const { return crashReporter_; }
    // feedback: the one feedback window, made on first use, to the front.
    HKFeedback* showFeedback();

    // The document window's action for a command (tests).
    QAction* action(MyDocument* document, Command command) const;
    void updateActions(MyDocument* document);

Q_SIGNALS:
    void documentAdded(bv::app::MyDocument* document);

private:
    void buildMenuBar(MyDocument* document);
    void forget(MyDocument* document);
    // Ends the program, once.
    void end();
    void askNext(int index);
    void checkDocumentsClosed();
    void runCommand(MyDocument* document, Command command);
    PresetSheetContext presetSheetContext();

    Config config_;
    std::vector<MyDocument*> documents_;
    QPointer<MyDocument> current_;
    QPointer<PreferencesWindow> preferencesWindow_;
    QPointer<HKFeedback> feedback_;
    QPointer<HKCrashReporterWindow> crashReporter_;
    std::map<MyDocument*, std::map<Command, QAction*>> actions_;
    std::vector<QPointer<MyDocument>> terminationList_;
    bool terminating_ = false;
    bool ended_ = false;
    QTimer waitTimer_;
    std::unique_ptr<HKPresets> ownPresets_;
    HKPresets* presets_ = nullptr;
};

}  // namespace bv::app
