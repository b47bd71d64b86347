// The application controller: the enabling table and the actions that follow
// it, files to documents, the web pages, notification clicks, and quitting
// with idle and busy documents without blocking the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "app/AppController.h"
#include "app/PreferencesWindow.h"
#include "app/feedback/HKCrashReporter.h"
#include "app/feedback/HKFeedback.h"
#include "app/tests/AppTestSupport.h"
#include "core/settings/SettingsFile.h"
#include "core/util/Log.h"

namespace bv::app {
namespace {

using test::answerAlert;
using test::waitFor;

TEST(CommandEnabling, FollowsTheTable) {
    // The first value is whether the document is busy, the second whether it has images.
    const DocumentState idleEmpty{false, false}, idleImages{false, true}, busy{true, true};
    struct Case {
        Command command;
        // The expected answers for no document, an idle empty one, an idle one with images and a
        // busy one with images. ExportImages, for example, is false, false, true, true: it needs
        // images, but a run does not disable it.
        bool none, empty, images, busy;
    } cases[] = {
        {Command::CancelAction, false, false, false, true},
        {Command::CreatePreset, true, true, true, false},
        {Command::ManagePresets, true, true, true, false},
        {Command::ImportImages, false, true, true, true},
        {Command::ImportSettings, false, true, true, true},
        {Command::ExportSettings, false, true, true, true},
        {Command::ExportImages, false, false, true, true},
        {Command::PreviewExport, false, false, true, true},
        {Command::Feedback, true, true, true, true},
        {Command::CreateDroplet, true, true, true, true},
    };
    for (const auto& c : cases) {
        // Adds the command's number to a failure, as the checks below have the same lines for
        // every case.
        SCOPED_TRACE(static_cast<int>(c.command));
        EXPECT_EQ(commandIsEnabled(c.command, nullptr), c.none);
        EXPECT_EQ(commandIsEnabled(c.command, &idleEmpty), c.empty);
        EXPECT_EQ(commandIsEnabled(c.command, &idleImages), c.images);
        EXPECT_EQ(commandIsEnabled(c.command, &busy), c.busy);
    }
}

// Gives the two hosts made-up names, so each expected address shows which host its title belongs
// to. A title not known must give an empty page.
TEST(WebPages, LieOnTheTwoHosts) {
    AppInfo info = AppInfo::builtIn();
    info.webSiteHost = "site.example";
    info.blogHost = "blog.example";
    struct Case {
        const char* title;
        const char* page;
    } cases[] = {
        {"Brevato Support", "https://site.example/support/?application=Brevato"},
        {"Brevato Site", "https://site.example/brevato"},
        {"Brevato Blog", "https://blog.example/?cat=3"},
        {"Brevato Release Notes", "https://site.example/releases/?app=Brevato"},
        {"Halvorsk Site", "https://site.example/"},
        {"Halvorsk Blog", "https://blog.example/"},
        {"Something Else", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pageForTitle(QString::fromLatin1(c.title), info), QString::fromLatin1(c.page));
}

// Launches a controller whose effects on the outside are caught: exit codes go to exits_, opened
// pages to pages_, and exports pass through gate_, which holds them until a test calls allowAll().
// The launch happens in the constructor, so a test that needs other settings before launch cannot
// use this fixture.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() {
        prefs_ = Preferences::inMemory();
        AppController::Config config;
        config.prefs = prefs_;
        config.documentServices.pipelineFactory = gate_.factory();
        config.exit = [this](int code) { exits_.push_back(code); };
        config.openUrl = [this](const QString& page) { pages_ << page; };
        // Short, so that a test can see the wait for busy documents checked more than once without
        // taking long.
        config.waitIntervalMs = 50;
        controller_ = std::make_unique<AppController>(std::move(config));
        controller_->applicationWillFinishLaunching();
        controller_->applicationDidFinishLaunching();
    }
    ~ControllerTest() override {
        // Done in the destructor's body, while the controller and the gate both still exist.
        test::closeAllDocuments(*controller_, gate_);
    }
    QStringList paths(int count) {
        QStringList out;
        for (const auto& p : test::imageFiles(count)) out << QString::fromStdString(p);
        return out;
    }
    int images(MyDocument* d) { return d->imagesManager()->numberOfImages(); }

    std::shared_ptr<Preferences> prefs_;
    test::GatedExporter gate_;
    std::vector<int> exits_;
    QStringList pages_;
    // Declared last and so destroyed first: its callbacks write to exits_ and pages_, which must
    // outlive it.
    std::unique_ptr<AppController> controller_;
};

TEST_F(ControllerTest, TheFeedbackCommandShowsTheOneFeedbackWindow) {
    MyDocument* doc = controller_->newDocument();
    QAction* feedback = controller_->action(doc, Command::Feedback);
    ASSERT_TRUE(feedback);
    EXPECT_TRUE(feedback->isEnabled());
    feedback->trigger();
    // A guarded pointer, so that it would turn null if closing the window deleted it. The
    // comparison after the second trigger then proves that the same window came back, not a new
    // one at the same address.
    QPointer<HKFeedback> first = controller_->showFeedback();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Brevato - Feedback");
    first->close();
    feedback->trigger();
    EXPECT_EQ(controller_->showFeedback(), first.data());
    EXPECT_TRUE(first->isVisible());
}

// Launches twice over one folder holding a single log. With the ignore preference set no reporter
// may exist; without it the reporter must be visible and list that one file. The preference has to
// be stored before the launch, so the controller is built here.
TEST(ControllerLaunch, OffersTheCrashLogsOfEarlierRuns) {
    const auto folder = bv::test::tempDir("CrashReporter");
    bv::test::writeAll(folder / "Brevato_2026-01-01-000000_1.crash", "log");
    for (bool ignore : {true, false}) {
        AppController::Config config;
        config.prefs = Preferences::inMemory();
        if (ignore) config.prefs->saveBool(true, "HKCrashReporterIgnoreCrashes");
        config.crashReportFolder = folder.string();
        config.exit = [](int) {};
        AppController controller(std::move(config));
        controller.applicationWillFinishLaunching();
        controller.applicationDidFinishLaunching();
        if (ignore) {
            EXPECT_EQ(controller.crashReporter(), nullptr);
            continue;
        }
        ASSERT_NE(controller.crashReporter(), nullptr);
        EXPECT_TRUE(controller.crashReporter()->isVisible());
        EXPECT_EQ(controller.crashReporter()->paths().size(), 1u);
    }
}

TEST_F(ControllerTest, ALaunchWithoutFilesOpensOneUntitledDocument) {
    // An empty list must still give a document, and one without images.
    controller_->openLaunchFiles({});
    ASSERT_EQ(controller_->documents().size(), 1u);
    EXPECT_EQ(images(controller_->documents().front()), 0);
    EXPECT_TRUE(prefs_->contains("importImagesInNewWindow")) << "the defaults are stored at launch";
}

// The first call finds no document and makes one even with the preference off; the second adds to
// it, so 2 and 3 images make 5.
TEST_F(ControllerTest, FilesGoToTheOpenDocumentWithThePreferenceOff) {
    prefs_->saveBool(false, "importImagesInNewWindow");
    controller_->newDocumentWithFiles(paths(2));
    ASSERT_EQ(controller_->documents().size(), 1u) << "the first opening makes a document";
    controller_->newDocumentWithFiles(paths(3));
    ASSERT_EQ(controller_->documents().size(), 1u);
    EXPECT_EQ(images(controller_->documents().front()), 5);
}

// Different counts, 2 and 1, show that each opening kept its own images and that documents() lists
// them in the order opened.
TEST_F(ControllerTest, EveryOpeningMakesAWindowWithThePreferenceOn) {
    prefs_->saveBool(true, "importImagesInNewWindow");
    controller_->newDocumentWithFiles(paths(2));
    controller_->newDocumentWithFiles(paths(1));
    ASSERT_EQ(controller_->documents().size(), 2u);
    EXPECT_EQ(images(controller_->documents()[0]), 2);
    EXPECT_EQ(images(controller_->documents()[1]), 1);
}

TEST_F(ControllerTest, ASettingsFileOpensADocumentWithItsSettings) {
    // Off, so that the images join a document already open and do not add a third to the two
    // expected.
    prefs_->saveBool(false, "importImagesInNewWindow");
    MyDocument* first = controller_->newDocument();
    first->imagesSize()->options()->setWidth(321);
    const auto file = bv::test::tempDir("settings") / "Web.bvdata";
    ASSERT_TRUE(exportDataToFile(*first, file.string()).ok());
    // Changed after the export, so the 321 found in the new document can only have come from the
    // file.
    first->imagesSize()->options()->setWidth(1000);

    // The images stand before the settings file in the list, yet must end up in the document that
    // the file opens, and none in the first.
    QStringList handed = paths(2);
    handed << QString::fromStdString(file.string());
    controller_->newDocumentWithFiles(handed);
    ASSERT_EQ(controller_->documents().size(), 2u);
    MyDocument* loaded = controller_->documents()[1];
    EXPECT_EQ(loaded->imagesSize()->options()->width(), 321.0f);
    EXPECT_EQ(images(loaded), 2) << "the images handed with it go to the current document";
    EXPECT_EQ(images(first), 0);
}

TEST_F(ControllerTest, TheActionsFollowTheDocumentsState) {
    MyDocument* doc = controller_->newDocument();
    // Fetches the action anew for each check, so the answer is the state at that moment.
    auto enabled = [&](Command c) { return controller_->action(doc, c)->isEnabled(); };
    EXPECT_FALSE(enabled(Command::ExportImages));
    EXPECT_FALSE(enabled(Command::PreviewExport));
    EXPECT_FALSE(enabled(Command::CancelAction));
    EXPECT_TRUE(enabled(Command::ImportImages));
    EXPECT_TRUE(enabled(Command::ImportSettings));
    EXPECT_TRUE(enabled(Command::CreateDroplet));

    // The checks after the import do not wait for events: the actions must have changed by the
    // time the call returns.
    doc->imagesManager()->importImagesFromArray(test::imageFiles(2));
    EXPECT_TRUE(enabled(Command::ExportImages));
    EXPECT_TRUE(enabled(Command::PreviewExport));
    // Preview sits in the Export menu, beside Export.
    QAction* preview = controller_->action(doc, Command::PreviewExport);
    ASSERT_NE(preview, nullptr);
    ASSERT_FALSE(preview->associatedObjects().isEmpty());
    // The first object the action was added to has to be the menu; the cast gives null if it is
    // something else.
    auto* menu = qobject_cast<QMenu*>(preview->associatedObjects().front());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("E&xport"));
    // The shortcut belongs to the enabled action.
    EXPECT_EQ(controller_->action(doc, Command::ExportImages)->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_E));

    doc->exportImages();
    // The gate holds the run after this, so the document stays busy while the next checks are
    // made.
    ASSERT_TRUE(waitFor([&] { return doc->statusIsBusy() == 1; }));
    EXPECT_TRUE(enabled(Command::CancelAction));
    EXPECT_TRUE(enabled(Command::ImportImages)) << "images may be added during an export";
    gate_.allowAll();
    // Waits for the run itself to end; only then must Cancel be disabled again.
    ASSERT_TRUE(waitFor([&] { return !doc->hasRunGoing(); }));
    EXPECT_FALSE(enabled(Command::CancelAction));
}

TEST_F(ControllerTest, HelpItemsOpenTheirPages) {
    controller_->openURLFromTitle(QStringLiteral("Brevato Blog"));
    controller_->openURLFromTitle(QStringLiteral("Nothing"));
    // Two titles were tried and one page opened, so the unknown title opened nothing.
    ASSERT_EQ(pages_.size(), 1);
    EXPECT_TRUE(pages_.front().endsWith(QStringLiteral("/?cat=3")));
}

TEST_F(ControllerTest, ANotificationClickShowsTheWindowForImportAndExportOnly) {
    MyDocument* doc = controller_->newDocument();
    // Hidden first, so that "other" can be seen to leave the window alone and "export" to bring it
    // back.
    doc->hide();
    controller_->notificationClicked("other");
    EXPECT_FALSE(doc->isVisible());
    controller_->notificationClicked("export");
    EXPECT_TRUE(doc->isVisible());
}

TEST_F(ControllerTest, PreferencesShowsOneWindowOnTheProgramsOwnPreferences) {
    MyDocument* doc = controller_->newDocument();
    // Stored before the window opens, so a ticked box shows that the window reads these same
    // preferences.
    prefs_->saveBool(true, "importImagesInNewWindow");
    controller_->action(doc, Command::Preferences)->trigger();
    controller_->action(doc, Command::Preferences)->trigger();
    QList<PreferencesWindow*> shown;
    // Looks through the application's top-level windows, so a second preferences window from the
    // second trigger would be counted.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<PreferencesWindow*>(w); p && p->isVisible()) shown << p;
    ASSERT_EQ(shown.size(), 1);
    QCheckBox* box = nullptr;
    // The box is found by its accessible name, so changing that text makes the test fail at the
    // null check.
    for (QCheckBox* b : shown.front()->findChildren<QCheckBox*>())
        if (b->accessibleName() == QStringLiteral("Open images in a new window")) box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(prefs_->boolForKey("importImagesInNewWindow")) << "the window writes the program's domain";
}

TEST_F(ControllerTest, TheLastWindowClosingEndsTheProgram) {
    MyDocument* a = controller_->newDocument();
    MyDocument* b = controller_->newDocument();
    // The cast calls QWidget's close(), as when the user closes the window, whatever close() the
    // document class declares itself.
    static_cast<QWidget*>(a)->close();
    EXPECT_TRUE(exits_.empty());
    static_cast<QWidget*>(b)->close();
    // Compares the whole list, so a second exit or another code would fail as well.
    EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(ControllerTest, QuittingWithIdleDocumentsClosesThemAndEnds) {
    controller_->newDocument();
    controller_->newDocument();
    controller_->terminate();
    EXPECT_TRUE(controller_->documents().empty());
    // Exactly one exit is expected, although closing the last document also ends the program by
    // itself.
    EXPECT_EQ(exits_, std::vector<int>{0});
}

// The busy document is asked; the ones after it in the list are closed first.
TEST_F(ControllerTest, QuittingAndKeepingABusyDocumentGoesOnRunning) {
    MyDocument* busy = controller_->newDocument();
    // A guarded pointer, since quitting may delete this document. The check below accepts it
    // either deleted or closed.
    QPointer<MyDocument> later = controller_->newDocument();
    busy->startExport();
    controller_->terminate();
    ASSERT_TRUE(answerAlert(busy, QStringLiteral("Cancel")));
    // The answer is acted on through events, so the test waits until the controller has given up
    // quitting before it looks at the documents.
    ASSERT_TRUE(waitFor([&] { return !controller_->terminating(); }));
    EXPECT_TRUE(later.isNull() || later->isClosed());
    ASSERT_EQ(controller_->documents().size(), 1u);
    EXPECT_EQ(controller_->documents().front(), busy);
    EXPECT_TRUE(exits_.empty());
    // Ends the busy state, so the fixture does not have to close a document still marked as
    // exporting.
    busy->stopExport();
}

// "Close" lets the program wait on a timer: events keep flowing, and the
// program ends once the run has closed the window.
TEST_F(ControllerTest, QuittingAndClosingABusyDocumentWaitsWithoutBlocking) {
    QPointer<MyDocument> doc = controller_->newDocument();
    doc->imagesManager()->importImagesFromArray(test::imageFiles(3));
    doc->exportImages();
    // Quitting must find a run really under way; the gate keeps it from finishing until allowAll()
    // below.
    ASSERT_TRUE(waitFor([&] { return doc->statusIsBusy() == 1; }));
    std::vector<std::string> logged;
    // setLogSink() returns the sink it replaces, and the destructor puts that back even when a
    // failed ASSERT leaves the test early. Otherwise later log lines would go to a dead vector.
    // logged is declared first so that it outlives this guard.
    struct Restore {
        LogSink sink;
        ~Restore() { setLogSink(sink); }
    } restore{setLogSink([&](const std::string& line) { logged.push_back(line); })};
    controller_->terminate();
    ASSERT_TRUE(answerAlert(doc, QStringLiteral("Close")));
    ASSERT_TRUE(waitFor([&] { return controller_->waitingForDocuments(); }));
    // Checked again on the timer, with the line each time.
    ASSERT_TRUE(waitFor([&] { return std::count(logged.begin(), logged.end(), apptext::kWaitLine) >= 2; }));
    bool tick = false;
    // A zero timer fires only when the event loop runs, so tick turning true shows that events are
    // still handled during the wait.
    QTimer::singleShot(0, [&] { tick = true; });
    ASSERT_TRUE(waitFor([&] { return tick; })) << "the wait never blocks the GUI thread";
    // With the gate still shut the program may not have ended, nor the document gone.
    EXPECT_TRUE(exits_.empty());
    EXPECT_FALSE(doc.isNull());

    gate_.allowAll();
    ASSERT_TRUE(waitFor([&] { return !exits_.empty(); }));
    EXPECT_EQ(exits_, std::vector<int>{0});
    EXPECT_TRUE(controller_->documents().empty());
    // The document may be deleted by now, and the check then passes by itself. If it is still
    // there, its run must have ended as canceled and not as finished.
    EXPECT_EQ(doc ? doc->run()->state() : RunState::Canceled, RunState::Canceled);
}

}  // namespace
}  // namespace bv::app
