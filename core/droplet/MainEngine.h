// The droplet's engine: owns the five settings groups and the image list of
// the current run, answers the owner protocols in place of a document (every
// status member does nothing), checks for the settings file that droplet
// creation put into the bundle, and turns each batch of files into one run of
// HKDropletExport. The program (Qt, or a test) supplies the dialogs, the main
// loop, the notifier and the way to end the process.
//
// Linux has no dock from which to quit a program without a window, so the
// engine asks the program to end once its run has ended or was dropped (a
// Cancel in the removal warning or a panel). Every launch reads the settings
// file and the preferences anew.
//
// A run that skipped or failed images, or was handed files that gave none,
// ends with a RunReport (stderr, a list in the state folder, a notice that
// takes the place of the completion notice) and the exit status 1.
//
// Thread contract: everything here runs on the UI thread, except what the
// export worker calls through HKOwner (the no-op status members, dialogs(),
// notifier(), mainLoop()). The end of a run is handed to the UI thread through
// the main loop. The run works on its own snapshot of the groups and the list,
// so a new batch during a run cannot reach it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/droplet/HKDropletExport.h"
#include "core/droplet/RunReport.h"
#include "core/owner/HKOwner.h"
#include "core/owner/SettingsContext.h"
#include "core/prefs/Preferences.h"
#include "core/settings/SettingsGroups.h"

namespace bv {

namespace droplettext {
inline constexpr const char* kMissingDataMessage = "There is missing some essential data!";
inline constexpr const char* kMissingDataInformative = "Please recreate this droplet.";
inline constexpr const char* kOK = "OK";
}  // namespace droplettext

struct DropletServices {
    HKDialogs* dialogs = nullptr;
    HKMainLoop* mainLoop = nullptr;
    HKNotifier* notifier = nullptr;  // null: notifications are not delivered
    // Ends the program with this exit status; callable from any thread.
    std::function<void(int exitCode)> terminate;
};

class MainEngine : public HKOwner {
public:
    struct Config {
        // Contents/Resources/data.bvdata of the bundle the program runs from;
        // empty when the program is not inside a bundle.
        std::string settingsFile;
        // The droplet's own preferences domain.
        std::shared_ptr<Preferences> prefs;
        // Empty: the real back ends.
        PipelineFactory pipelineFactory;
    };

    // The program waits for currentRun() before it destroys the engine.
    MainEngine(DropletServices services, Config config);

    // The application delegate's operations.
    void applicationWillFinishLaunching() {}
    // The data check; false when the settings file is missing (the alert was
    // shown and the program asked to end).
    bool applicationDidFinishLaunching();
    bool applicationOpenFile(const std::string& path);
    void applicationOpenFiles(const std::vector<std::string>& paths);
    bool applicationShouldOpenUntitledFile() { return true; }
    // Launched without files: data check, then an open panel for files and
    // folders; Cancel ends the program.
    bool applicationOpenUntitledFile();
    bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // One run over the paths. Paths handed over while a run is still going
    // wait for it to end and then get their own run.
    void scaleImages(const std::vector<std::string>& paths);
    void initData();
    void loadData();
    bool dataCheck();

    // The run started by the last scaleImages (null before), and every run.
    std::shared_ptr<HKDropletExport> currentRun() const { return run_; }
    const std::vector<std::shared_ptr<HKDropletExport>>& runs() const { return runs_; }
    const SettingsContext& context() const { return ctx_; }

    // DataSourceProtocol.
    std::shared_ptr<HKImagesManager> imagesManager() override { return imagesManager_; }
    std::shared_ptr<HKWatermark> watermark() override { return groups_.watermark; }
    std::shared_ptr<HKSize> imagesSize() override { return groups_.size; }
    std::shared_ptr<HKNaming> naming() override { return groups_.naming; }
    std::shared_ptr<HKFiletype> filetype() override { return groups_.filetype; }
    std::shared_ptr<HKLocation> exportLocation() override { return groups_.location; }

    // HKStatusProtocol: the defaults (nothing, NO, 0). The engine has no
    // cancel and no close.

    HKDialogs& dialogs() override { return *services_.dialogs; }
    HKMainLoop& mainLoop() override { return *services_.mainLoop; }
    HKNotifier* notifier() override { return services_.notifier ? &held_ : nullptr; }

private:
    // Passes notices on, except a run's completion notice, which waits for
    // the run's end: a run with problems replaces it with its report.
    class HeldNotifier final : public HKNotifier {
    public:
        explicit HeldNotifier(MainEngine& engine) : engine_(engine) {}
        void notify(const Notification& notification) override;
        std::optional<Notification> take();

    private:
        MainEngine& engine_;
        std::mutex mutex_;
        std::optional<Notification> completion_;
    };

    void terminate(int exitCode);
    void runEnded(const RunSummary& summary, RunReport& report, const std::vector<std::string>& sources);
    // Stderr, the list and the notice, for a run with problems.
    void tellUser(const RunReport& report);
    // The bundle's name without ".app" ("Resize" for Resize.app).
    std::string dropletName() const;

    DropletServices services_;
    Config config_;
    SettingsContext ctx_;
    SettingsGroups groups_;
    std::shared_ptr<HKImagesManager> imagesManager_;
    std::shared_ptr<HKDropletExport> run_;
    std::vector<std::shared_ptr<HKDropletExport>> runs_;
    std::vector<std::vector<std::string>> pending_;
    HeldNotifier held_{*this};
    // 1 once any run had problems or could not be carried out.
    int exitCode_ = 0;
};

}  // namespace bv
