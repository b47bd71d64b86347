// The document: one window with an image list and the five settings groups,
// from which the images are exported. It is the export run's owner: the run's
// proxy posts every status call to the document's main loop (the GUI thread),
// where the status view takes the place of the window's content for the run.
//
// Thread contract: everything here runs on the GUI thread, the run's calls
// included (see core/export/RunOwner.h). The document never waits for a run:
// a window closed during a run cancels it and goes once the run has told it
// that it ended (HKExport::cancel with a callback), so no posted call can reach
// a document that is gone. At most one run per document at a time.
#pragma once

#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QStackedWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/DQModalDocumentSheet/DQSheetDocument.h"
#include "app/browser/HKExtendedImageView.h"
#include "app/browser/ThumbnailLoader.h"
#include "app/document/ImageListModel.h"
#include "app/document/SettingsPanel.h"
#include "core/export/HKExport.h"
#include "core/export/HKPreviewExport.h"
#include "core/owner/HKOwner.h"
#include "core/owner/SettingsContext.h"
#include "core/settings/SettingsGroups.h"
#include "qt/QtDialogs.h"
#include "qt/QtMainLoop.h"

class QPushButton;

namespace bv::app {

namespace doctext {
inline constexpr const char* kTitle = "Brevato";
inline constexpr const char* kCanceling = "Canceling... Please wait";
inline constexpr const char* kBusyCloseMessage =
    "Brevato is still importing or exporting images. Are you sure that you want to close this window?";
inline constexpr const char* kBusyCloseInformative =
    "When you close this window, Brevato will stop importing or exporting the images.";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kImportSettingsTitle = "Import a settings-file";
inline constexpr const char* kImportSettingsPrompt = "Import";
inline constexpr const char* kCreateDropletTitle = "Create a droplet";
inline constexpr const char* kCreateDropletPrompt = "Create";
inline constexpr const char* kCreateDropletNameLabel = "Name:";
}  // namespace doctext

// "%i %" of value / maximum: the quotient rounded to single precision, times
// 100 in double precision, truncated (7 of 10 gives "69 %").
QString percentText(double value, double maximum);

class MyDocument : public QMainWindow, public GroupsDataSource<HKOwner>, public DQSheetDocument {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<Preferences> prefs;  // the main domain
        HKNotifier* notifier = nullptr;      // null: no notices
        // Empty: the real back ends (tests give their own).
        PipelineFactory pipelineFactory;
        // Where the droplet template is looked for (the program's path).
        std::string programPath;
        // Reads a written preview back; empty: loadPreviewPicture.
        std::function<Result<PreviewPicture>(const std::string& path)> previewLoader;
        // Empty: the core's thumbnails, through the user's thumbnail cache.
        ThumbnailSource thumbnailSource;
        ThumbnailLoader::Options thumbnailOptions;
    };

    explicit MyDocument(Services services, QWidget* parent = nullptr);
    ~MyDocument() override;

    // Actions.
    void addImages();
    // Refused while the document is busy or a run of it has not ended.
    void exportImages();
    void cancel(bool fromUser);
    void removeSelectedImages();
    void importSettings();
    // The sheet that writes chosen groups to a settings file.
    void exportSettings();
    void loadSettingsFromPath(const std::string& path);
    void createDroplet();
    // The editor sheets: the custom name's tokens, and the watermark on a
    // copy of its options (the copy replaces them only on OK).
    void changeTokens();
    void editWatermark();
    // Writes the lowest selected image as the export would, shows it in a
    // preview window of its own and deletes the file again.
    void previewExport();

    // Closing: an idle document answers true at once. A busy one asks; with
    // "Close" it cancels its run and closes itself once the run has ended;
    // either way it answers false. `answered` may be called later, after the
    // alert, on the GUI thread.
    void windowShouldClose(std::function<void(bool closeNow)> answered);
    // Closes the window now, without asking (its run has ended).
    void closeNow();
    bool isClosed() const { return closed_; }

    bool exportIsEnabled() const { return list_->numberOfImages() > 0; }
    bool hasRunGoing() const { return run_ && !runEnded_; }
    std::shared_ptr<HKExport> run() const { return run_; }
    const SettingsContext& context() const { return ctx_; }

    // The window's parts, for the controller and the tests.
    QWidget* content() const { return content_; }
    QWidget* statusView() const { return statusView_; }
    QProgressBar* statusProgressbar() const { return progress_; }
    QLabel* statusTextField() const { return statusText_; }
    QLabel* statusPercentField() const { return percent_; }
    QListView* imageList() const { return listView_; }
    HKExtendedImageView* browser() const { return listView_; }
    ThumbnailLoader* thumbnailLoader() const { return loader_.get(); }
    QSlider* zoomSlider() const { return zoomSlider_; }
    SettingsPanel* settingsPanel() const { return settings_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    double statusValue() const { return value_; }
    double statusMaximum() const { return maximum_; }

    // HKStatusProtocol.
    void setStatusValue(double value) override;
    void setStatusWithMaxium(double maximum) override;
    void incrementStatus() override;
    void incrementStatusBy(double amount) override;
    void updatePercent() override;
    void setStatusText(const std::string& text) override;
    void clearStatusText() override;
    // An import during an export (the list sets and clears the flag around
    // it) leaves the document busy until the export has stopped.
    std::int32_t statusIsBusy() override { return busy_ || exporting_ ? 1 : 0; }
    void setStatusIsBusy(bool busy) override;
    void setIndeterminate(bool indeterminate) override;
    void setStatusIsCanceled(bool canceled) override { canceled_ = canceled; }
    bool statusIsCanceled() override { return canceled_; }
    bool closeAfterCancel() override { return closeAfterCancel_; }
    void startExport() override;
    void stopExport() override;

    // DataSourceProtocol, HKOwner.
    std::shared_ptr<HKImagesManager> imagesManager() override { return list_; }
    HKSelection* matrix() override { return selection_.get(); }
    void close() override;
    bool cancel() override;
    HKDialogs& dialogs() override { return dialogs_; }
    HKMainLoop& mainLoop() override { return loop_; }
    HKNotifier* notifier() override { return services_.notifier; }

    // DQSheetDocument.
    QWidget* windowForSheet() const override { return const_cast<MyDocument*>(this); }

Q_SIGNALS:
    // Busy, list or run changed: what enables the commands.
    void stateChanged();
    void activated(bv::app::MyDocument* document);
    // The window has closed; the document is deleted later.
    void closed(bv::app::MyDocument* document);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Delete and Backspace in the list remove the selected images.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeContent();
    QWidget* makeStatusView();
    void redrawBar();

    Services services_;
    SettingsContext ctx_;
    std::shared_ptr<HKImagesManager> list_;
    qt::QtDialogs dialogs_{true, "brevato"};
    qt::QtMainLoop loop_;
    std::unique_ptr<ImageListSelection> selection_;
    int listObserver_ = 0;

    QStackedWidget* stack_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* statusView_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* statusText_ = nullptr;
    std::unique_ptr<ThumbnailLoader> loader_;
    HKExtendedImageView* listView_ = nullptr;  // the browser
    QSlider* zoomSlider_ = nullptr;
    ImageListModel* model_ = nullptr;
    SettingsPanel* settings_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;

    double value_ = 0.0;
    double maximum_ = 0.0;
    bool indeterminate_ = false;
    bool busy_ = false;
    bool exporting_ = false;  // from startExport to stopExport; thumbnails step aside
    bool canceled_ = false;
    bool closeAfterCancel_ = false;
    bool closed_ = false;
    bool asking_ = false;  // the close question is up

    std::shared_ptr<HKExport> run_;
    bool runEnded_ = true;
};

}  // namespace bv::app
