/*
 * Builds the window of one document as a stack of two pages, content and status, which startExport
 * and stopExport swap. exportImages makes the run, which then reports through the status methods;
 * these keep exact numbers in value_ and maximum_ and redraw the bar and percent text from them.
 * statusIsBusy tells that work is under way, while hasRunGoing also covers a run that has been
 * made but has not started or has not yet said it ended. Closing passes from closeEvent through
 * windowShouldClose to closeNow, which sets closed_ so that the next close event is accepted.
 */
#include "app/document/MyDocument.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <utility>

#include "app/controls/BlackView.h"
#include "app/controls/PXPolishedButton.h"
#include "app/controls/RightBox.h"
#include "app/editors/HKTokenWindow.h"
#include "app/editors/HKWatermarkWindow.h"
#include "app/preview/PreviewWindow.h"
#include "app/settings/ExportSettingsWindow.h"
#include "core/droplet/DropletBundle.h"
#include "core/images/ImageFileTypes.h"
#include "core/settings/SettingsFile.h"
#include "core/util/Log.h"

namespace bv::app {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The groups in the document's order: size, watermark, location, file type,
// naming (each reads its starting values from the preferences).
SettingsGroups documentGroups(const SettingsContext& ctx) {
    SettingsGroups g;
    g.size = std::make_shared<HKSize>(ctx);
    g.watermark = std::make_shared<HKWatermark>(ctx);
    g.location = std::make_shared<HKLocation>(ctx);
    g.filetype = std::make_shared<HKFiletype>(ctx);
    g.naming = std::make_shared<HKNaming>(ctx);
    return g;
}

}  // namespace

// The step through single precision shows in the result: 0.7 becomes about 0.69999999, which
// truncates to 69, while 1 of 2 is exact and gives "50 %".
QString percentText(double value, double maximum) {
    const float q = static_cast<float>(value / maximum);
    const double p = static_cast<double>(q) * 100.0;
    // A maximum of 0 is normal before the run has set one: 0 of 0 is NaN and 1 of 0 is infinity.
    // Converting either to int is undefined, so both show as "0 %".
    const int shown = std::isfinite(p) ? static_cast<int>(std::trunc(p)) : 0;
    return QStringLiteral("%1 %").arg(shown);
}

// ctx_ reads services_.prefs, not the parameter, which has been moved from by then. This relies on
// services_ being declared before ctx_ in the class.
MyDocument::MyDocument(Services services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), ctx_{services_.prefs, Flavour::Application} {
    // The groups, the list and the loader must exist before makeContent runs, since it hands them
    // to the browser and the settings panel.
    groups_ = documentGroups(ctx_);
    list_ = std::make_shared<HKImagesManager>(this, Flavour::Application, services_.prefs);
    loader_ = std::make_unique<ThumbnailLoader>(
        services_.thumbnailSource ? services_.thumbnailSource : coreThumbnailSource(),
        services_.thumbnailOptions);
    // Qt deletes the document after an accepted close, so callbacks that may run later hold a
    // QPointer and test it first.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1(doctext::kTitle));
    setAccessibleName(QString::fromLatin1(doctext::kTitle));
    dialogs_.setSheetWindow(this);

    stack_ = new QStackedWidget;
    content_ = makeContent();
    statusView_ = makeStatusView();
    stack_->addWidget(content_);
    stack_->addWidget(statusView_);
    stack_->setCurrentWidget(content_);
    setCentralWidget(stack_);
    resize(980, 680);

    // Refreshes the Export button once the list has finished a change of "exportIsEnabled"; the
    // phase before the change would still give the old count.
    QPointer<MyDocument> self(this);
    listObserver_ = list_->addObserver([self](const std::string& key, ChangePhase phase) {
        if (self && key == "exportIsEnabled" && phase == ChangePhase::Did) {
            self->exportButton_->setEnabled(self->exportIsEnabled());
            Q_EMIT self->stateChanged();
        }
    });
    // The observer hears later changes, so the button's first state is set by hand.
    exportButton_->setEnabled(exportIsEnabled());
}

MyDocument::~MyDocument() {
    // A window goes only after its run has ended; this joins its worker.
    if (run_) run_->wait();
    // Balances the exportStarted call when the window goes between startExport and stopExport;
    // without it the thumbnails would still count an export as running.
    if (exporting_) ThumbnailLoader::exportStopped();
    list_->removeObserver(listObserver_);
    // The panel's observers go before the groups they watch.
    delete settings_;
    settings_ = nullptr;
}

QWidget* MyDocument::makeContent() {
    auto* black = new BlackView(nullptr, tr("Images"));
    auto* outer = new QVBoxLayout(black);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* splitter = new QSplitter(Qt::Horizontal);
    listView_ = new HKExtendedImageView(list_, services_.prefs, loader_.get());
    // The view is the model's parent, so the model is deleted with it.
    model_ = new ImageListModel(list_, listView_);
    listView_->setModel(model_);
    // Must follow setModel, because the view gets the selection model for these rows there; one
    // fetched earlier would not be the one the user's selection goes to.
    selection_ = std::make_unique<ImageListSelection>(listView_->selectionModel(), model_);
    // Routes the list's key presses through eventFilter, which handles deleting.
    listView_->installEventFilter(this);
    splitter->addWidget(listView_);

    auto* box = new RightBox(nullptr, tr("Settings"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    settings_ = new SettingsPanel(groups_, services_.prefs);
    connect(settings_->editWatermarkButton(), &QPushButton::clicked, this, &MyDocument::editWatermark);
    connect(settings_->editNameButton(), &QPushButton::clicked, this, &MyDocument::changeTokens);
    scroll->setWidget(settings_);
    boxLayout->addWidget(scroll);
    splitter->addWidget(box);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    outer->addWidget(splitter, 1);

    auto* bar = new QWidget;
    // The status page leaves the same height free at its bottom.
    bar->setFixedHeight(BlackView::kBottomBarHeight);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    auto* add = new PXPolishedButton(tr("Add Images…"));
    add->setAccessibleName(tr("Add Images"));
    connect(add, &QPushButton::clicked, this, &MyDocument::addImages);
    removeButton_ = new PXPolishedButton(tr("Remove"));
    removeButton_->setAccessibleName(tr("Remove"));
    connect(removeButton_, &QPushButton::clicked, this, &MyDocument::removeSelectedImages);
    exportButton_ = new PXPolishedButton(tr("Export"));
    exportButton_->setAccessibleName(tr("Export"));
    connect(exportButton_, &QPushButton::clicked, this, &MyDocument::exportImages);
    barLayout->addWidget(add);
    barLayout->addWidget(removeButton_);
    barLayout->addStretch(1);
    // The thumbnail size, kept in "zoom" (0 to 1) for every window.
    zoomSlider_ = new QSlider(Qt::Horizontal);
    zoomSlider_->setAccessibleName(tr("Thumbnail size"));
    zoomSlider_->setRange(0, 100);
    zoomSlider_->setFixedWidth(140);
    // Set before valueChanged is connected, so that opening a window does not write the zoom back
    // to the preferences. A zoom of 0.5 puts the slider at 50.
    zoomSlider_->setValue(static_cast<int>(std::lround(listView_->zoom() * 100.0f)));
    connect(zoomSlider_, &QSlider::valueChanged, this, [this](int value) {
        const float zoom = static_cast<float>(value) / 100.0f;
        listView_->setZoom(zoom);
        if (services_.prefs) services_.prefs->saveFloat(zoom, "zoom");
    });
    connect(listView_, &HKExtendedImageView::zoomChanged, zoomSlider_, [this](float zoom) {
        // The view's zoom is finer than the slider: 0.374 shows as 37. Unblocked, setValue would
        // send 0.37 back to the view and save it, replacing the exact zoom.
        const QSignalBlocker block(zoomSlider_);
        zoomSlider_->setValue(static_cast<int>(std::lround(zoom * 100.0f)));
    });
    barLayout->addWidget(zoomSlider_);
    barLayout->addSpacing(12);
    barLayout->addWidget(exportButton_);
    outer->addWidget(bar);
    return black;
}

QWidget* MyDocument::makeStatusView() {
    auto* view = new BlackView(nullptr, tr("Export progress"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(40, 0, 40, BlackView::kBottomBarHeight);
    layout->addStretch(1);
    progress_ = new QProgressBar;
    progress_->setAccessibleName(tr("Progress"));
    // The bar's own text stays off because percent_ shows the number, rounded by percentText's
    // rule and not by Qt's.
    progress_->setTextVisible(false);
    percent_ = new QLabel;
    percent_->setAccessibleName(tr("Percentage"));
    percent_->setAlignment(Qt::AlignCenter);
    statusText_ = new QLabel;
    statusText_->setAccessibleName(tr("Status"));
    statusText_->setAlignment(Qt::AlignCenter);
    cancelButton_ = new PXPolishedButton(tr("Cancel"));
    cancelButton_->setAccessibleName(tr("Cancel"));
    // The lambda picks the overload that takes a bool; cancel() without arguments is the owner
    // interface's version.
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(true); });
    layout->addWidget(percent_);
    layout->addWidget(progress_);
    layout->addWidget(statusText_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancelButton_);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return view;
}

// --- status -----------------------------------------------------------------

void MyDocument::redrawBar() {
    // The bar counts whole steps; the document keeps the exact values.
    if (indeterminate_) {
        // A range of 0 to 0 makes Qt draw a moving busy bar with no value.
        progress_->setRange(0, 0);
        return;
    }
    // A negative maximum counts as 0, which also keeps the bounds of the clamp below in order.
    const int max = static_cast<int>(std::lround(std::max(0.0, maximum_)));
    // At least 1, since a maximum of 0 would otherwise switch the bar to its busy look. With
    // maximum 10, a value of 3.5 is drawn as 4 and one of 12 as 10.
    progress_->setRange(0, std::max(max, 1));
    progress_->setValue(static_cast<int>(std::lround(std::clamp(value_, 0.0, static_cast<double>(max)))));
}

void MyDocument::setStatusValue(double value) {
    value_ = value;
    updatePercent();
    redrawBar();
}

// Leaves the percent text alone, so the placeholder from startExport stands until a value is set
// or updatePercent is called.
void MyDocument::setStatusWithMaxium(double maximum) {
    maximum_ = maximum;
    redrawBar();
}

// Both increments go through setStatusValue, so the text and the bar move together.
void MyDocument::incrementStatus() { setStatusValue(value_ + 1.0); }
void MyDocument::incrementStatusBy(double amount) { setStatusValue(value_ + amount); }
void MyDocument::updatePercent() { percent_->setText(percentText(value_, maximum_)); }
void MyDocument::setStatusText(const std::string& text) { statusText_->setText(q(text)); }
void MyDocument::clearStatusText() { statusText_->clear(); }

void MyDocument::setStatusIsBusy(bool busy) {
    busy_ = busy;
    // New work starts uncancelled. Going idle leaves the flag as it is, so a cancellation can
    // still be read after the work has stopped.
    if (busy) canceled_ = false;
    Q_EMIT stateChanged();
}

void MyDocument::setIndeterminate(bool indeterminate) {
    indeterminate_ = indeterminate;
    redrawBar();
}

void MyDocument::startExport() {
    listView_->setFocus();
    setIndeterminate(true);
    // Assigned directly, not through setStatusValue, which would write "0 %" where the placeholder
    // belongs.
    value_ = 0.0;
    maximum_ = 0.0;
    redrawBar();
    percent_->setText(QStringLiteral(" ... %"));
    statusText_->setText(QStringLiteral(" "));
    stack_->setCurrentWidget(statusView_);
    cancelButton_->setFocus();
    // exporting_ pairs the loader's started and stopped calls: a second startExport without a stop
    // in between is not counted twice.
    if (!exporting_) ThumbnailLoader::exportStarted();
    // Set before setStatusIsBusy, which emits stateChanged; whoever listens then already sees the
    // export. stopExport clears it before the same call for the same reason.
    exporting_ = true;
    setStatusIsBusy(true);
}

void MyDocument::stopExport() {
    stack_->setCurrentWidget(content_);
    if (exporting_) ThumbnailLoader::exportStopped();
    exporting_ = false;
    setStatusIsBusy(false);
}

// --- actions ----------------------------------------------------------------

void MyDocument::addImages() { list_->addImages(); }

void MyDocument::exportImages() {
    // Three separate refusals: an import or export is under way, a run exists that has not
    // reported its end (it may not have reached startExport yet), or the list is empty.
    if (statusIsBusy() || hasRunGoing() || !exportIsEnabled()) return;
    // Takes the focus from any settings field, so an edit that is committed on losing focus lands
    // before the run is made.
    listView_->setFocus();
    HKExport::Options options;
    options.environment.context = ctx_;
    options.environment.mainApplicationDefaults = services_.prefs;
    options.pipelineFactory = services_.pipelineFactory;
    // Cleared before whenEnded is hooked up; clearing it afterwards could wipe out an end already
    // reported and leave the document refusing exports.
    runEnded_ = false;
    auto run = HKExport::exportImagesWithDelegation(*this, std::move(options));
    run_ = run;
    QPointer<MyDocument> self(this);
    // The comparison with run_ keeps a late report of an earlier run from marking the current one
    // as ended. For this, run_ has to be assigned first.
    run->whenEnded([self, run](const RunSummary&) {
        if (!self || self->run_ != run) return;
        self->runEnded_ = true;
        Q_EMIT self->stateChanged();
    });
    Q_EMIT stateChanged();
}

// The argument has no effect: the button and the closing code cancel alike. With no run going, as
// during an import, just the flag and the text are set.
void MyDocument::cancel(bool) {
    setStatusIsCanceled(true);
    setStatusText(doctext::kCanceling);
    // The run reads the document's flag only as it stood after the last call
    // it posted here: a worker racing through its images would not see it.
    if (run_ && !runEnded_) run_->cancel();
}

bool MyDocument::cancel() {
    cancel(false);
    return true;
}

void MyDocument::removeSelectedImages() {
    // The indexes are read before the removal, as they name rows of the list as it stands.
    list_->removeImagesAtIndexes(selection_->selectionIndexes());
    selection_->reloadData();
}

void MyDocument::importSettings() {
    PanelRequest panel;
    panel.title = doctext::kImportSettingsTitle;
    panel.prompt = doctext::kImportSettingsPrompt;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = false;
    panel.allowedFileTypes = {"bvdata"};
    panel.sheet = false;
    QPointer<MyDocument> self(this);
    dialogs_.showOpenPanel(panel, [self](const std::optional<std::vector<std::string>>& chosen) {
        // Nothing chosen leaves the settings untouched.
        if (!self || !chosen || chosen->empty()) return;
        const std::string path = chosen->front();
        // Posted so that the panel is gone before the settings load. The document may close in
        // those 10 ms, hence the second test of self.
        self->loop_.post(std::chrono::milliseconds(10), [self, path] {
            if (self) self->loadSettingsFromPath(path);
        });
    });
}

void MyDocument::exportSettings() {
    DQModalDocumentSheet::runModalSheetForDocument<ExportSettingsWindow>(this);
}

void MyDocument::loadSettingsFromPath(const std::string& path) {
    // The bv:: prefix is needed: the unqualified name would find this member function instead of
    // the core's function.
    auto loaded = bv::loadSettingsFromPath(*this, path, ctx_);
    // A file that is not a settings file changes nothing and shows nothing.
    if (!loaded.ok()) {
        logLine(loaded.error());
        return;
    }
    // Messages from a load that worked go to the log and are not shown to the user.
    for (const auto& message : loaded->messages) logLine(message);
}

void MyDocument::changeTokens() {
    DQModalDocumentSheet::runModalSheetForDocument<HKTokenWindow>(
        this, TokenSheetObject{groups_.naming, groups_.naming->options()->tokens()});
}

void MyDocument::editWatermark() {
    DQModalDocumentSheet::runModalSheetForDocument<HKWatermarkWindow>(
        this, WatermarkSheetObject{groups_.watermark, groups_.watermark->options()->copy()});
}

void MyDocument::createDroplet() {
    PanelRequest panel;
    panel.title = doctext::kCreateDropletTitle;
    panel.prompt = doctext::kCreateDropletPrompt;
    panel.canChooseFiles = true;
    panel.canChooseDirectories = false;
    panel.allowedFileTypes = {"app"};
    panel.sheet = false;
    QPointer<MyDocument> self(this);
    dialogs_.showSavePanel(panel, QString::fromLatin1(doctext::kCreateDropletNameLabel),
                           [self](const std::optional<std::string>& chosen) {
                               if (!self || !chosen) return;
                               // Splits the chosen path into folder and bundle name:
                               // "/tmp/Shrink.app" gives "/tmp" and "Shrink.app".
                               const QFileInfo target(q(*chosen));
                               const std::string dest = target.absolutePath().toStdString();
                               const std::string name = target.fileName().toStdString();
                               // After the panel is gone, like every step that follows one.
                               self->loop_.post(std::chrono::milliseconds(10), [self, dest, name] {
                                   if (!self) return;
                                   // Unlike the original, a failed creation is said: otherwise the
                                   // user believes a droplet exists that does not.
                                   auto fail = [&](const std::string& reason) {
                                       Alert alert;
                                       alert.messageText = "The droplet could not be created.";
                                       alert.informativeText = reason;
                                       alert.defaultButton = "OK";
                                       alert.sheet = false;
                                       self->dialogs_.showAlert(alert, [](const AlertResult&) {});
                                   };
                                   // The name is checked first, then the template is looked up,
                                   // then the bundle is made. Each failure raises the alert and
                                   // ends the chain, so a refused name never gets as far as
                                   // creating anything.
                                   auto checked = DropletBundle::checkedName(name);
                                   if (!checked.ok()) return fail(checked.error());
                                   auto templ = DropletBundle::findTemplate(self->services_.programPath);
                                   if (!templ)
                                       return fail(std::string("The droplet template \"") +
                                                   DropletBundle::kTemplateName + "\" was not found.");
                                   // The document itself is passed as the source of the settings
                                   // that the droplet is created from.
                                   auto made = DropletBundle::createDroplet(*templ, dest, checked.value(),
                                                                            *self, imageFileTypes());
                                   if (!made.ok()) return fail(made.error());
                               });
                           });
}

void MyDocument::previewExport() {
    HKExport::Options options;
    options.environment.context = ctx_;
    options.environment.mainApplicationDefaults = services_.prefs;
    // On this thread, alerts included; what comes back was placed by the
    // preview itself, so it is the preview's to delete.
    for (const std::string& path : HKPreviewExport::previewWithDelegation(*this, std::move(options))) {
        QString failure;
        const auto loaded =
            services_.previewLoader ? services_.previewLoader(path) : loadPreviewPicture(path);
        // A failed read is passed on as it is, and its reason comes back in failure. The loop goes
        // on with the next path either way.
        if (!PreviewWindow::open(q(path), loaded, &failure)) {
            // Written but unreadable: say so rather than show nothing.
            logLine(failure.toStdString());
            Alert alert;
            alert.messageText = previewtext::kUnreadableMessage;
            alert.informativeText = failure.toStdString();
            alert.defaultButton = previewtext::kOK;
            alert.sheet = false;
            dialogs_.showAlert(alert, [](const AlertResult&) {});
        }
        // Reached whether or not the window opened, so an unreadable preview is deleted too.
        std::remove(path.c_str());
    }
}

// --- closing ----------------------------------------------------------------

void MyDocument::windowShouldClose(std::function<void(bool closeNow)> answered) {
    if (!statusIsBusy()) return answered(true);
    // A second attempt to close while the question is up is turned down without a second alert.
    if (asking_) return answered(false);
    asking_ = true;
    Alert alert;
    alert.messageText = doctext::kBusyCloseMessage;
    alert.informativeText = doctext::kBusyCloseInformative;
    alert.defaultButton = doctext::kClose;
    alert.alternateButton = doctext::kCancel;
    alert.sheet = false;
    QPointer<MyDocument> self(this);
    dialogs_.showAlert(alert, [self, answered = std::move(answered)](const AlertResult& result) {
        if (!self) return;
        self->asking_ = false;
        // Code 1 is the default button, Close; any other answer keeps the window and lets the work
        // go on.
        if (result.returnCode == 1) {
            // Set before cancel, so that a run which reacts to the cancellation and asks
            // closeAfterCancel() already gets the right answer.
            self->closeAfterCancel_ = true;
            self->cancel(false);
            // The run stops after the image at hand and closes the window
            // through close() once it has ended.
            if (self->run_ && !self->runEnded_) {
                QPointer<MyDocument> doc = self;
                // The run may also call close(), which leads to closeNow as well; closed_ turns
                // the later of the two calls into a no-op.
                self->run_->cancel([doc](const RunSummary&) {
                    if (doc) doc->closeNow();
                });
            }
        } else {
            self->closeAfterCancel_ = false;
        }
        // False even after Close, because the window goes later through closeNow; true would ask
        // the caller to close it while the run is still stopping.
        answered(false);
    });
}

void MyDocument::close() {
    // From the run: it has stopped after a cancellation that came from
    // closing the window. The window goes once the run has said it ended.
    if (run_ && !runEnded_) {
        QPointer<MyDocument> self(this);
        run_->whenEnded([self](const RunSummary&) {
            if (self) self->closeNow();
        });
        return;
    }
    closeNow();
}

void MyDocument::closeNow() {
    if (closed_) return;
    // Must come before the close call, which sends a close event at once: closeEvent accepts it
    // because closed_ is set, and would ask again otherwise.
    closed_ = true;
    // Qualified because this class overrides close(), and that version would come straight back
    // here.
    QMainWindow::close();
}

void MyDocument::closeEvent(QCloseEvent* event) {
    // Idle with no run: closes now (a close() from in here would be ignored).
    if (!closed_ && !statusIsBusy() && !hasRunGoing()) closed_ = true;
    if (closed_) {
        event->accept();
        Q_EMIT closed(this);
        return;
    }
    // Turned down for now, as the answer may come much later. If closing is agreed, closeNow sends
    // a fresh event that takes the accepting branch above.
    event->ignore();
    QPointer<MyDocument> self(this);
    windowShouldClose([self](bool closeNow) {
        // A busy document answers false and arranges its own closing, so the code below serves an
        // idle one.
        if (!self || !closeNow) return;
        // Idle, but a run may still be before its worker (a panel is up):
        // drop it and go when it has said so.
        if (self->run_ && !self->runEnded_) {
            self->run_->cancel([self](const RunSummary&) {
                if (self) self->closeNow();
            });
            return;
        }
        self->closeNow();
    });
}

bool MyDocument::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listView_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            removeSelectedImages();
            // Consumes the key, so the list view does not handle it as well. The filter sits on
            // the list alone, which leaves Delete and Backspace in the settings fields to edit
            // text.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MyDocument::changeEvent(QEvent* event) {
    // Qt sends this event on losing activation too, so isActiveWindow limits the signal to the
    // window that has just come to the front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) Q_EMIT activated(this);
    QMainWindow::changeEvent(event);
}

}  // namespace bv::app
