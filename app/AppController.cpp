/*
 * Keeps the open documents in documents_ and ties each one's menu bar to its commands. newDocument
 * registers a window, connects its signals and fills actions_, the map from document and command
 * to menu item that updateActions goes through when a document reports a change. A triggered
 * command item reaches runCommand, which calls the document or the controller itself. A closed
 * signal leads to forget, and once no document is left forget calls end, which exits a single
 * time. Quitting walks the documents with terminate and askNext, then checkDocumentsClosed polls
 * until documents_ is empty.
 */
#include "app/AppController.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <utility>

#include "app/PreferencesWindow.h"
#include "app/feedback/HKCrashReporter.h"
#include "app/feedback/HKFeedback.h"
#include "app/presets/HKPresetManagerWindow.h"
#include "app/presets/HKPresetWindow.h"
#include "core/util/Log.h"
#include "qt/QtDialogs.h"

namespace bv::app {

// A null current means that no document is open. Commands without a case, such as Quit or
// NewDocument, stay enabled whatever the state. For a state with busy and hasImages both true,
// CancelAction and ExportImages are enabled while CreatePreset is not.
bool commandIsEnabled(Command command, const DocumentState* current) {
    switch (command) {
        case Command::CancelAction:
            return current && current->busy;
        case Command::CreatePreset:
        case Command::ManagePresets:
            return !current || !current->busy;
        case Command::ImportImages:
        case Command::ImportSettings:
        case Command::ExportSettings:
            return current != nullptr;
        case Command::PreviewExport:
        case Command::ExportImages:
            return current && current->hasImages;
        default:
            return true;
    }
}

QString pageForTitle(const QString& title, const AppInfo& info) {
    // Titles are compared exactly, case included. Without a match the page stays empty, which
    // openURLFromTitle takes as nothing to open.
    std::string page;
    if (title == QLatin1String("Brevato Support"))
        page = info.webSitePage("/support/?application=Brevato");
    else if (title == QLatin1String("Brevato Site"))
        page = info.webSitePage("/brevato");
    else if (title == QLatin1String("Brevato Blog"))
        page = info.blogPage("/?cat=3");
    else if (title == QLatin1String("Brevato Release Notes"))
        page = info.webSitePage("/releases/?app=Brevato");
    else if (title == QLatin1String("Halvorsk Site"))
        page = info.webSitePage("/");
    else if (title == QLatin1String("Halvorsk Blog"))
        page = info.blogPage("/");
    return QString::fromStdString(page);
}

// config.prefs must not be null: the launch and newDocumentWithFiles dereference it. A null
// notifier is accepted and only logged at launch.
AppController::AppController(Config config, QObject* parent) : QObject(parent), config_(std::move(config)) {
    // Calling an empty std::function throws, so both hooks get a default here and the later code
    // calls them without a test.
    if (!config_.exit) config_.exit = [](int code) { QCoreApplication::exit(code); };
    if (!config_.openUrl)
        config_.openUrl = [](const QString& page) { QDesktopServices::openUrl(QUrl(page)); };
    // Replaces whatever the caller put into these two fields, so the documents work on the
    // controller's own preferences and notifier.
    config_.documentServices.prefs = config_.prefs;
    config_.documentServices.notifier = config_.notifier;
    // ownPresets_ is set only for a configured folder. The other methods go through presets_,
    // which is non-null from here on in both cases.
    if (!config_.presetsFolder.empty()) {
        ownPresets_ = std::make_unique<HKPresets>(config_.presetsFolder);
        presets_ = ownPresets_.get();
    } else {
        presets_ = &HKPresets::gloabalPresets();
    }
    // Single shot, because checkDocumentsClosed starts the timer again itself for as long as
    // documents remain.
    waitTimer_.setSingleShot(true);
    connect(&waitTimer_, &QTimer::timeout, this, &AppController::checkDocumentsClosed);
}

AppController::~AppController() {
    // The documents are not deleted here. Their signals are cut first, so that none can reach
    // forget or end while the controller is being destroyed.
    for (MyDocument* d : documents_) disconnect(d, nullptr, this, nullptr);
    // The preferences and feedback windows are created without a Qt parent, so they are freed by
    // hand. A QPointer is null once its window has gone, and deleting null does nothing.
    delete preferencesWindow_.data();
    delete feedback_.data();
    delete crashReporter_.data();
}

void AppController::checkCrashReports() {
    CrashReporterConfig reporter;
    reporter.info = config_.info;
    reporter.prefs = config_.prefs;
    reporter.folder = config_.crashReportFolder;
    reporter.timeoutMs = config_.reportTimeoutMs;
    crashReporter_ = HKCrashReporter::check(reporter);
}

HKFeedback* AppController::showFeedback() {
    // feedback_ becomes null by itself when the window is deleted, and the next call then makes a
    // new one.
    if (!feedback_) {
        HKFeedback::Config feedback;
        feedback.info = config_.info;
        feedback.timeoutMs = config_.reportTimeoutMs;
        feedback_ = new HKFeedback(std::move(feedback));
    }
    feedback_->showForm();
    return feedback_;
}

void AppController::applicationWillFinishLaunching() { checkDefaultValues(*config_.prefs); }

void AppController::applicationDidFinishLaunching() {
    checkCrashReports();
    if (!config_.notifier) logLine(apptext::kNoNotifications);
    // Every colour dialog of the program shows the alpha channel (FieldBinding).
    buildPresetMenu();
}

void AppController::openLaunchFiles(const QStringList& paths) {
    if (paths.isEmpty())
        newDocument();
    else
        newDocumentWithFiles(paths);
}

// Each settings file opens its own document at once, while images are gathered and imported
// together at the end. With one settings file, two images and the preference off, the settings
// document has just become current and both images land in it; with the preference on they get a
// second window.
void AppController::newDocumentWithFiles(const QStringList& paths) {
    QStringList images;
    for (const QString& p : paths) {
        const QFileInfo info(p);
        // The suffix is the text after the last dot, so LOOK.BVDATA counts as settings. A path
        // that is not a regular file, such as a folder, joins the images even with that suffix.
        if (info.isFile() && info.suffix().compare(QLatin1String("bvdata"), Qt::CaseInsensitive) == 0)
            newDocument()->loadSettingsFromPath(info.absoluteFilePath().toStdString());
        else
            images << info.absoluteFilePath();
    }
    if (images.isEmpty()) return;
    if (config_.prefs->boolForKey("importImagesInNewWindow") || documents_.empty()) newDocument();
    MyDocument* doc = currentDoc();
    // documents_ can still hold documents that are closed but not yet forgotten; currentDoc then
    // finds none.
    if (!doc) doc = newDocument();
    std::vector<std::string> list;
    for (const QString& p : images) list.push_back(p.toStdString());
    doc->imagesManager()->importImagesFromArray(list);
}

// The order matters. The document enters documents_ before buildMenuBar, because buildPresetMenu
// fills only the windows listed there, and the items get their enabled state before the window
// shows. documentAdded comes last, so a listener meets a complete window. The controller keeps a
// plain pointer until the closed signal and does not delete the document itself.
MyDocument* AppController::newDocument() {
    auto* doc = new MyDocument(config_.documentServices);
    documents_.push_back(doc);
    current_ = doc;
    connect(doc, &MyDocument::closed, this, &AppController::forget);
    connect(doc, &MyDocument::activated, this, [this](MyDocument* d) { current_ = d; });
    connect(doc, &MyDocument::stateChanged, this, [this, doc] { updateActions(doc); });
    buildMenuBar(doc);
    updateActions(doc);
    doc->show();
    Q_EMIT documentAdded(doc);
    return doc;
}

// Falls back on the newest open document when the last activated one is closed or deleted. With
// three documents, of which the third was current and is now closed, the second is returned, even
// if the first was used more recently.
MyDocument* AppController::currentDoc() const {
    if (current_ && !current_->isClosed()) return current_;
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it)
        if (!(*it)->isClosed()) return *it;
    return nullptr;
}

void AppController::forget(MyDocument* document) {
    // The entry's QAction pointers belong to the closing window. Once it is erased, a late
    // stateChanged signal has no effect, since updateActions finds no entry.
    actions_.erase(document);
    std::erase(documents_, document);
    if (documents_.empty()) end();
}

// One quit can arrive here twice, from forget and from checkDocumentsClosed; ended_ lets only the
// first call reach the exit hook.
void AppController::end() {
    waitTimer_.stop();
    if (ended_) return;
    ended_ = true;
    config_.exit(0);
}

// --- menus ------------------------------------------------------------------

void AppController::buildMenuBar(MyDocument* doc) {
    QMenuBar* bar = doc->menuBar();
    auto& mine = actions_[doc];
    // Recording the item under its command is what lets updateActions enable or disable it; an
    // item left out of the map would keep its initial state.
    auto add = [&](QMenu* menu, Command command, const QString& title, const QKeySequence& keys = {}) {
        QAction* a = menu->addAction(title);
        a->setShortcut(keys);
        connect(a, &QAction::triggered, this, [this, doc, command] { runCommand(doc, command); });
        mine[command] = a;
        return a;
    };
    QMenu* file = bar->addMenu(tr("&File"));
    add(file, Command::NewDocument, tr("New Window"), QKeySequence::New);
    add(file, Command::Open, tr("Open…"), QKeySequence::Open);
    file->addSeparator();
    add(file, Command::ImportImages, tr("Add Images…"), QKeySequence(Qt::CTRL | Qt::Key_I));
    add(file, Command::ImportSettings, tr("Import Settings…"));
    add(file, Command::ExportSettings, tr("Export Settings…"));
    add(file, Command::CreateDroplet, tr("Create Droplet…"));
    file->addSeparator();
    add(file, Command::Close, tr("Close Window"), QKeySequence::Close);
    add(file, Command::Quit, tr("Quit"), QKeySequence::Quit);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    add(edit, Command::Preferences, tr("Preferences…"), QKeySequence::Preferences);

    QMenu* exp = bar->addMenu(tr("E&xport"));
    add(exp, Command::ExportImages, tr("Export"), QKeySequence(Qt::CTRL | Qt::Key_E));
    add(exp, Command::PreviewExport, tr("Preview"));
    add(exp, Command::CancelAction, tr("Cancel Export"), QKeySequence(Qt::CTRL | Qt::Key_Period));

    // The presets fill this menu (buildPresetMenu).
    QMenu* presets = bar->addMenu(tr("&Presets"));
    // buildPresetMenu and updateActions look the menu up by this name, so the text must be the
    // same in all three places.
    presets->setObjectName(QStringLiteral("presetsMenu"));

    QMenu* help = bar->addMenu(tr("&Help"));
    add(help, Command::ShowSupport, tr("Brevato Support"));
    add(help, Command::Feedback, tr("Send Feedback…"));
    help->addSeparator();
    // These titles double as the keys of pageForTitle, so a translated one would open nothing. The
    // items are not in actions_ and stay enabled.
    for (const char* title :
         {"Brevato Site", "Brevato Blog", "Brevato Release Notes", "Halvorsk Site", "Halvorsk Blog"}) {
        QAction* a = help->addAction(QString::fromLatin1(title));
        connect(a, &QAction::triggered, this, [this, a] { openURLFromTitle(a->text()); });
    }
    // Needs the named menu from above. It refills the preset menu of every window, not just this
    // one.
    buildPresetMenu();
}

void AppController::buildPresetMenu() {
    const std::vector<Preset> items = presets_->items();
    for (MyDocument* doc : documents_) {
        auto* menu = doc->menuBar()->findChild<QMenu*>(QStringLiteral("presetsMenu"));
        if (!menu) continue;
        auto& mine = actions_[doc];
        // QMenu::clear deletes the actions the menu owns, so their pointers leave the map first;
        // otherwise updateActions could use a deleted action.
        mine.erase(Command::CreatePreset);
        mine.erase(Command::ManagePresets);
        menu->clear();
        for (const Preset& p : items) {
            // A name is text, never a shortcut: "&" shows as it is.
            QString title = QString::fromStdString(p.name);
            // "Black & White" becomes "Black && White", which Qt draws with a single ampersand.
            title.replace(QLatin1Char('&'), QLatin1String("&&"));
            QAction* a = menu->addAction(title);
            // Loading goes by this path and not by the name, so two presets with the same name
            // still load their own files.
            const QString path = QString::fromStdString(p.path);
            a->setData(path);  // only preset items carry data
            QPointer<MyDocument> target(doc);
            connect(a, &QAction::triggered, this, [this, target, path] {
                if (target) loadPreset(target, path);
            });
        }
        if (!items.empty()) menu->addSeparator();
        auto add = [&](Command command, const QString& title) {
            QAction* a = menu->addAction(title);
            connect(a, &QAction::triggered, this, [this, doc, command] { runCommand(doc, command); });
            mine[command] = a;
        };
        add(Command::CreatePreset, tr("Save Preset"));
        // Without presets the command has no entry in the map, and action returns null for it.
        if (!items.empty()) add(Command::ManagePresets, tr("Manage Presets"));
        // Freshly made actions start enabled, so the document's state has to be applied again.
        updateActions(doc);
    }
}

void AppController::loadPreset(MyDocument* document, const QString& path) {
    // The menu item is disabled during an export; a shortcut could still come.
    if (!document || document->statusIsBusy()) return;
    document->loadSettingsFromPath(path.toStdString());
}

// Null for a document already forgotten and for a command that has no menu item.
QAction* AppController::action(MyDocument* document, Command command) const {
    auto d = actions_.find(document);
    if (d == actions_.end()) return nullptr;
    auto a = d->second.find(command);
    return a == d->second.end() ? nullptr : a->second;
}

void AppController::updateActions(MyDocument* document) {
    auto d = actions_.find(document);
    if (d == actions_.end()) return;
    // A window's commands act on its own document: the current one whenever
    // its menu bar or shortcuts can be used.
    const DocumentState state{document->statusIsBusy() != 0, document->exportIsEnabled()};
    // The state passed here is never null, so commands that merely need a document, such as
    // ImportImages, are always enabled in a window's menu. hasImages carries the answer of
    // exportIsEnabled().
    for (auto& [command, a] : d->second) a->setEnabled(commandIsEnabled(command, &state));
    // The presets replace the settings an export is reading: not while it runs.
    if (auto* menu = document->menuBar()->findChild<QMenu*>(QStringLiteral("presetsMenu")))
        for (QAction* a : menu->actions())
            if (a->data().isValid()) a->setEnabled(!state.busy);
}

// doc is the document whose menu bar holds the item. Program-wide commands such as Quit and
// Preferences ignore it.
void AppController::runCommand(MyDocument* doc, Command command) {
    switch (command) {
        case Command::NewDocument:
            newDocument();
            break;
        case Command::Open: {
            PanelRequest panel;
            panel.canChooseFiles = true;
            panel.canChooseDirectories = true;
            panel.allowsMultipleSelection = true;
            panel.sheet = false;
            // The callback below holds a copy of this pointer, so the object lives at least as
            // long as the callback, even after runCommand has returned.
            auto dialogs = std::make_shared<qt::QtDialogs>(true, "brevato");
            dialogs->setSheetWindow(doc);
            QPointer<AppController> self(this);
            dialogs->showOpenPanel(panel,
                                   [self, dialogs](const std::optional<std::vector<std::string>>& chosen) {
                                       if (!self || !chosen) return;
                                       QStringList paths;
                                       for (const auto& p : *chosen) paths << QString::fromStdString(p);
                                       // The files are opened from the event loop, 10 ms later, so
                                       // the panel's callback returns first. With self as its
                                       // context the timer drops the call if the controller is
                                       // deleted meanwhile.
                                       QTimer::singleShot(10, self, [self, paths] {
                                           if (self) self->newDocumentWithFiles(paths);
                                       });
                                   });
            break;
        }
        case Command::ImportImages:
            doc->addImages();
            break;
        case Command::ExportImages:
            doc->exportImages();
            break;
        case Command::PreviewExport:
            doc->previewExport();
            break;
        case Command::CancelAction:
            doc->cancel(true);
            break;
        case Command::CreateDroplet:
            doc->createDroplet();
            break;
        case Command::ImportSettings:
            doc->importSettings();
            break;
        case Command::ExportSettings:
            doc->exportSettings();
            break;
        case Command::CreatePreset:
            DQModalDocumentSheet::runModalSheetForDocument<HKPresetWindow>(doc, presetSheetContext());
            break;
        case Command::ManagePresets:
            DQModalDocumentSheet::runModalSheetForDocument<HKPresetManagerWindow>(doc, presetSheetContext());
            break;
        case Command::Preferences:
            showPreferences();
            break;
        case Command::Close:
            // The cast selects QWidget::close whatever close MyDocument may declare, so the window
            // gets an ordinary close event.
            static_cast<QWidget*>(doc)->close();
            break;
        case Command::Quit:
            terminate();
            break;
        case Command::ShowSupport:
            openURLFromTitle(QStringLiteral("Brevato Support"));
            break;
        case Command::Feedback:
            showFeedback();
            break;
        // OpenURL has no case: the web page items of the Help menu call openURLFromTitle directly.
        default:
            break;
    }
}

// The sheets work on the same presets as the menus, and the callback rebuilds the menu in every
// window. The QPointer covers a callback that arrives after the controller has gone.
PresetSheetContext AppController::presetSheetContext() {
    QPointer<AppController> self(this);
    return PresetSheetContext{presets_, [self] {
                                  if (self) self->buildPresetMenu();
                              }};
}

void AppController::showPreferences() {
    if (!preferencesWindow_) {
        // The program's own domain, so that the window and the documents see
        // each other's changes at once.
        preferencesWindow_ = new PreferencesWindow(config_.prefs);
        // Closing deletes the window and so clears preferencesWindow_; the next call builds a new
        // one, while a call with the window still open only brings it forward.
        preferencesWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    preferencesWindow_->show();
    preferencesWindow_->raise();
    preferencesWindow_->activateWindow();
}

void AppController::openURLFromTitle(const QString& title) {
    const QString page = pageForTitle(title, config_.info);
    if (!page.isEmpty()) config_.openUrl(page);
}

void AppController::notificationClicked(const std::string& context) {
    if (context != "import" && context != "export") return;
    raiseCurrentDocument();
}

void AppController::raiseCurrentDocument() {
    MyDocument* doc = currentDoc();
    if (!doc) return;
    doc->showNormal();
    doc->raise();
    doc->activateWindow();
}

// --- termination ------------------------------------------------------------

void AppController::terminate() {
    // A second quit is ignored while the first is still asking or waiting.
    if (terminating_) return;
    terminating_ = true;
    // The walk needs its own list because documents_ shrinks as documents close, and the guarded
    // pointers read as null for deleted ones. Three documents are asked at index 2, 1 and 0, and
    // index -1 ends the walk. With none open it starts at -1 and the program ends at once.
    terminationList_.clear();
    for (MyDocument* d : documents_) terminationList_.push_back(d);
    askNext(static_cast<int>(terminationList_.size()) - 1);
}

// Asks one document and goes on from its answer, so no loop has to wait for the user.
void AppController::askNext(int index) {
    if (index < 0) return checkDocumentsClosed();
    QPointer<MyDocument> doc = terminationList_[static_cast<std::size_t>(index)];
    // A document that closed or was deleted since the list was made needs no answer.
    if (!doc || doc->isClosed()) return askNext(index - 1);
    QPointer<AppController> self(this);
    doc->windowShouldClose([self, doc, index](bool closeNow) {
        if (!self) return;
        if (closeNow) {
            // An idle document answers at once: no alert to wait for.
            if (doc) doc->closeNow();
            // Closing the last document may already have led through forget to end. The walk still
            // runs down to -1, where end returns early.
            return self->askNext(index - 1);
        }
        if (!doc || !doc->closeAfterCancel()) {
            // The user kept this document: the program goes on; the
            // documents closed so far stay closed.
            self->terminating_ = false;
            return;
        }
        // Asked after the alert has gone.
        QTimer::singleShot(0, self, [self, index] {
            if (self) self->askNext(index - 1);
        });
    });
}

// Waiting on a timer keeps the event loop running. forget ends the program as soon as the last
// document closes, without waiting out the interval: at the default of 5000 ms, a document that
// needs 12 seconds is checked after 5 and 10, and the exit follows at 12.
void AppController::checkDocumentsClosed() {
    if (documents_.empty()) return end();
    logLine(apptext::kWaitLine);
    waitTimer_.start(config_.waitIntervalMs);
}

}  // namespace bv::app
