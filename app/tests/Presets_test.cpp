// The settings export sheet (only the ticked groups written, the extension
// rule, a cancelled panel, a failed write said) and the presets as a user
// meets them: the save sheet, the Presets menu of every window, applying one,
// the items disabled during an export, and the manager's renames and removal.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <filesystem>

#include "app/AppController.h"
#include "app/presets/HKPresetManagerWindow.h"
#include "app/presets/HKPresetWindow.h"
#include "app/settings/ExportSettingsWindow.h"
#include "app/tests/AppTestSupport.h"
#include "core/settings/SettingsFile.h"

namespace bv::app {
namespace {

namespace fs = std::filesystem;
using test::alertOn;
using test::answerAlert;
using test::waitFor;

// The visible sheet (or panel) of this class on the window, if any.
template <class Sheet>
Sheet* shownOn(QWidget* window) {
    // Searches all descendants and skips hidden ones, since a closed sheet may still exist as a
    // child of the window. Returns the first visible match, or null.
    for (auto* s : window->findChildren<Sheet*>())
        if (s->isVisible()) return s;
    return nullptr;
}

// The same, waited for.
template <class Sheet>
Sheet* sheetOn(QWidget* window) {
    // The result of the wait is not used; the second lookup gives null after a timeout. Callers
    // therefore check the pointer before touching it.
    waitFor([&] { return shownOn<Sheet>(window) != nullptr; }, 5000);
    return shownOn<Sheet>(window);
}

// A sheet counts as gone once it is hidden, even if the object has not been deleted yet.
template <class Sheet>
bool goneFrom(QWidget* window) {
    return waitFor([&] { return shownOn<Sheet>(window) == nullptr; }, 5000);
}

QFileDialog* panelOn(QWidget* window) { return sheetOn<QFileDialog>(window); }

// Types the path into the panel and confirms it.
void answerPanel(QFileDialog* panel, const fs::path& path) {
    panel->setDirectory(QString::fromStdString(path.parent_path().string()));
    // This is the object name of the name field in Qt's own file dialog. A native panel has no
    // such child, so these tests need the Qt one.
    auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(path.string()));
    // QFileDialog declares accept() protected, so it is called by name through the meta object.
    QMetaObject::invokeMethod(panel, "accept");
    // Accepting can leave the panel open, for example when the path names a folder. It is then
    // cancelled, so that no leftover panel is found by a later lookup.
    if (panel->isVisible()) panel->reject();
}

// Runs a whole controller on preferences held in memory, a presets folder of its own and an
// exporter that the test can hold back, so nothing touches the user's settings and an export stays
// in progress for as long as a test needs.
class PresetsTest : public ::testing::Test {
protected:
    PresetsTest() {
        prefs_ = Preferences::inMemory();
        AppController::Config config;
        config.prefs = prefs_;
        config.documentServices.pipelineFactory = gate_.factory();
        // Quitting must not end the test process, so the exit hook does nothing.
        config.exit = [](int) {};
        config.presetsFolder = folder_.string();
        controller_ = std::make_unique<AppController>(std::move(config));
        // The two launch steps are called by hand, in the order an application start would run
        // them, before any test opens a document.
        controller_->applicationWillFinishLaunching();
        controller_->applicationDidFinishLaunching();
    }
    ~PresetsTest() override {
        // Runs before the members are destroyed, while the controller and the gate are both still
        // alive to let documents finish and close.
        test::closeAllDocuments(*controller_, gate_);
    }

    static QMenu* presetsMenu(MyDocument* doc) {
        return doc->menuBar()->findChild<QMenu*>(QStringLiteral("presetsMenu"));
    }
    // The menu as read: titles, "-" for a separator.
    static QStringList menuTitles(MyDocument* doc) {
        QStringList titles;
        for (QAction* a : presetsMenu(doc)->actions())
            titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return titles;
    }
    // Matches the full title and returns the first hit, or null when the menu lacks it. Tests use
    // the null to wait for a title to turn up.
    static QAction* item(MyDocument* doc, const QString& title) {
        for (QAction* a : presetsMenu(doc)->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
    // Save Preset from the document's menu, with this name typed.
    HKPresetWindow* typeIntoSaveSheet(MyDocument* doc, const QString& name) {
        // Triggering the action works without opening the menu. The Save Preset item must be there
        // and enabled, or no sheet appears.
        item(doc, QStringLiteral("Save Preset"))->trigger();
        auto* sheet = sheetOn<HKPresetWindow>(doc);
        if (!sheet) return nullptr;
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << "a sheet on its window";
        sheet->nameField()->setText(name);
        // An accepted name closes the sheet, so the returned pointer is good for a null check
        // only. It may be used further just where the name was refused and the sheet stays open.
        sheet->saveButton()->click();
        return sheet;
    }
    std::vector<std::string> filesInFolder() {
        std::vector<std::string> names;
        std::error_code ec;
        // The search goes into subfolders, so a name that wrongly created a folder would show up.
        // With the error code, a folder that does not exist yet gives an empty list instead of an
        // exception.
        for (auto& e : fs::recursive_directory_iterator(folder_, ec))
            names.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted for comparison. A space sorts
        // before a dot, which puts "Web 2.bvdata" ahead of "Web.bvdata".
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declaration order matters: the constructor uses the folder, the preferences and the gate to
    // build the controller. Being last, the controller is also destroyed first, before the gate
    // whose factory it was given.
    const fs::path folder_ = bv::test::tempDir("app-presets") / "Presets";
    std::shared_ptr<Preferences> prefs_;
    test::GatedExporter gate_;
    std::unique_ptr<AppController> controller_;
};

TEST_F(PresetsTest, TheExportSheetWritesOnlyTheTickedGroups) {
    MyDocument* doc = controller_->newDocument();
    doc->imagesSize()->options()->setWidth(432);
    const fs::path dir = bv::test::tempDir("export-sheet");
    const QStringList sections{QStringLiteral("watermark"), QStringLiteral("size"),
                               QStringLiteral("location"), QStringLiteral("filetype"),
                               QStringLiteral("naming")};
    // Each case pairs the typed name with the file expected on disk. The extension is added unless
    // it is already there in lower case, so "naming.BVDATA" gets a second one. No ticked group
    // still writes a file, with no keys in it.
    const struct {
        const char* name;
        std::set<SettingsGroup> ticked;
        const char* written;
    } cases[] = {
        {"all", allSettingsGroups(), "all.bvdata"},
        {"size.bvdata", {SettingsGroup::Size}, "size.bvdata"},
        {"naming.BVDATA", {SettingsGroup::Naming}, "naming.BVDATA.bvdata"},
        {"none", {}, "none.bvdata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller_->action(doc, Command::ExportSettings)->trigger();
        auto* sheet = sheetOn<ExportSettingsWindow>(doc);
        ASSERT_NE(sheet, nullptr);
        for (SettingsGroup g : settingsGroupsInOrder()) {
            EXPECT_TRUE(sheet->box(g)->isChecked()) << "every box is ticked at open";
            // Only the unwanted boxes are clicked, which works because every sheet opens with all
            // of them ticked; the choice of the previous case must not carry over.
            if (!c.ticked.contains(g)) sheet->box(g)->click();
        }
        sheet->exportButton()->click();
        QFileDialog* panel = panelOn(doc);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowTitle(), QStringLiteral("Export settings"));
        EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Export"));
        answerPanel(panel, dir / c.name);
        // The sheet closes only after a successful write, so waiting for this makes sure the file
        // is complete before it is read.
        ASSERT_TRUE(goneFrom<ExportSettingsWindow>(doc));

        auto dict = readSettingsFile((dir / c.written).string());
        ASSERT_TRUE(dict.ok()) << dict.error();
        // Comparing whole sets catches a group that was written without being ticked as well as
        // one that is missing.
        std::set<std::string> keys;
        for (const auto& [key, value] : *dict) keys.insert(key);
        std::set<std::string> expected;
        for (SettingsGroup g : c.ticked) expected.insert(settingsFileKey(g));
        EXPECT_EQ(keys, expected);
    }
    // The file of one box carries that group's settings into another document.
    MyDocument* other = controller_->newDocument();
    // A width different from both the stored 432 and the first document's state shows that the
    // value really comes from the file.
    other->imagesSize()->options()->setWidth(99);
    other->loadSettingsFromPath((dir / "size.bvdata").string());
    EXPECT_EQ(other->imagesSize()->options()->width(), 432.0f);
}

TEST_F(PresetsTest, TheExportSheetStaysWhenThePanelIsCancelledOrTheWriteFails) {
    MyDocument* doc = controller_->newDocument();
    doc->exportSettings();
    auto* sheet = sheetOn<ExportSettingsWindow>(doc);
    ASSERT_NE(sheet, nullptr);
    // One box is changed so that the checks after the cancelled panel can tell a kept choice from
    // a sheet reset to all ticked.
    sheet->box(SettingsGroup::Watermark)->click();

    sheet->exportButton()->click();
    QFileDialog* panel = panelOn(doc);
    ASSERT_NE(panel, nullptr);
    panel->reject();
    // Lets anything queued by the cancelled panel run first; otherwise a sheet about to close
    // would still look visible.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->exportWatermark()) << "the boxes as they were";
    EXPECT_TRUE(sheet->exportSize());

    // A folder that is not there: said, with the path, and the sheet stays.
    const fs::path missing = bv::test::tempDir("export-fails") / "no such folder" / "web";
    sheet->exportButton()->click();
    panel = panelOn(doc);
    ASSERT_NE(panel, nullptr);
    answerPanel(panel, missing);
    QString text;
    ASSERT_TRUE(answerAlert(doc, QStringLiteral("OK"), &text));
    EXPECT_EQ(text, QStringLiteral("The settings could not be exported."));
    EXPECT_TRUE(sheet->isVisible());
    sheet->cancelButton()->click();
    EXPECT_TRUE(goneFrom<ExportSettingsWindow>(doc));
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(PresetsTest, AFileTheExtensionNamesIsReplacedOnlyWhenTheUserSaysSo) {
    // The panel confirms "web"; the file written is web.bvdata, which exists.
    const fs::path dir = bv::test::tempDir("export-replace");
    bv::test::writeAll(dir / "web.bvdata", "old");
    MyDocument* doc = controller_->newDocument();
    // Both rounds use the same file. Cancel has to come first, while the old content is still
    // there to be kept.
    for (const char* answer : {"Cancel", "Replace"}) {
        SCOPED_TRACE(answer);
        doc->exportSettings();
        auto* sheet = sheetOn<ExportSettingsWindow>(doc);
        ASSERT_NE(sheet, nullptr);
        sheet->exportButton()->click();
        QFileDialog* panel = panelOn(doc);
        ASSERT_NE(panel, nullptr);
        // The panel looks for "web", finds no such file and has nothing to ask. The question about
        // "web.bvdata" must therefore come from the program after it has added the extension.
        answerPanel(panel, dir / "web");
        QString text;
        ASSERT_TRUE(answerAlert(doc, QString::fromLatin1(answer), &text));
        EXPECT_EQ(text, QStringLiteral("\"web.bvdata\" already exists. Do you want to replace it?"));
        if (std::string(answer) == "Cancel") {
            // The old content was three bytes long, so the size alone shows that nothing was
            // written.
            EXPECT_EQ(fs::file_size(dir / "web.bvdata"), 3u) << "the old file kept";
            EXPECT_TRUE(sheet->isVisible());
            // Closes this round's sheet; otherwise the next round would pick it up in place of its
            // own.
            sheet->cancelButton()->click();
        } else {
            EXPECT_TRUE(readSettingsFile((dir / "web.bvdata").string()).ok());
            EXPECT_TRUE(goneFrom<ExportSettingsWindow>(doc));
        }
    }
}

TEST_F(PresetsTest, SavingThreeTimesNumbersThePresetsInEveryWindowsMenu) {
    MyDocument* first = controller_->newDocument();
    MyDocument* second = controller_->newDocument();
    // With no presets there is neither a separator nor a Manage Presets item, as nothing could be
    // managed.
    EXPECT_EQ(menuTitles(first), QStringList{QStringLiteral("Save Preset")});

    // No name: the alert, and the sheet stays for one.
    HKPresetWindow* sheet = typeIntoSaveSheet(first, QString());
    ASSERT_NE(sheet, nullptr);
    QString text;
    ASSERT_TRUE(answerAlert(first, QStringLiteral("Ok"), &text));
    // One answer must be enough: a second alert waiting behind the first would show here.
    EXPECT_EQ(alertOn(first), nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(filesInFolder().empty());
    sheet->cancelButton()->click();

    for (int i = 0; i < 3; ++i) {
        // The same name three times: the first is stored as "Web", the next as "Web 2", then "Web
        // 3". Each sheet must be gone before the next is opened, or the lookup would return the
        // old one.
        ASSERT_NE(typeIntoSaveSheet(first, QStringLiteral("Web")), nullptr);
        ASSERT_TRUE(goneFrom<HKPresetWindow>(first)) << i;
    }
    // The slash and the colon are dropped, leaving "abc", so a name cannot lead into another
    // folder. Saving from the second window also checks that the first one's menu follows.
    ASSERT_NE(typeIntoSaveSheet(second, QStringLiteral("a/b:c")), nullptr);
    ASSERT_TRUE(goneFrom<HKPresetWindow>(second));

    EXPECT_EQ(filesInFolder(),
              (std::vector<std::string>{"Web 2.bvdata", "Web 3.bvdata", "Web.bvdata", "abc.bvdata"}));
    // The menu sorts by title without the extension, so "Web" comes before "Web 2", unlike in the
    // file list above.
    const QStringList menu{
        QStringLiteral("Web"),           QStringLiteral("Web 2"), QStringLiteral("Web 3"),
        QStringLiteral("abc"),           QStringLiteral("-"),     QStringLiteral("Save Preset"),
        QStringLiteral("Manage Presets")};
    EXPECT_EQ(menuTitles(first), menu);
    EXPECT_EQ(menuTitles(second), menu) << "the other window's menu follows";
}

TEST_F(PresetsTest, APresetReplacesTheGroupsButNotDuringAnExport) {
    MyDocument* first = controller_->newDocument();
    MyDocument* second = controller_->newDocument();
    first->imagesSize()->options()->setWidth(777);
    first->filetype()->options()->setFileType(1);
    ASSERT_NE(typeIntoSaveSheet(first, QStringLiteral("Web")), nullptr);
    // Waiting for the item in the other window covers both the save and the menu update.
    ASSERT_TRUE(waitFor([&] { return item(second, QStringLiteral("Web")) != nullptr; }, 5000));

    // Other values than the preset's, so the checks after applying it cannot pass by chance. They
    // follow at once, without waiting, so applying must finish within the trigger.
    second->imagesSize()->options()->setWidth(123);
    second->filetype()->options()->setFileType(2);
    item(second, QStringLiteral("Web"))->trigger();
    EXPECT_EQ(second->imagesSize()->options()->width(), 777.0f);
    EXPECT_EQ(second->filetype()->options()->fileType(), 1);
    EXPECT_EQ(prefs_->floatForKey("Width"), 777.0f) << "the preset's values are remembered";

    second->imagesManager()->importImagesFromArray(test::imageFiles(2));
    second->exportImages();
    // The gate holds the export back, so the run stays busy while the menus are checked and cannot
    // finish too early.
    ASSERT_TRUE(waitFor([&] { return second->statusIsBusy() == 1; }));
    EXPECT_FALSE(item(second, QStringLiteral("Web"))->isEnabled());
    EXPECT_FALSE(item(second, QStringLiteral("Save Preset"))->isEnabled());
    EXPECT_TRUE(item(first, QStringLiteral("Web"))->isEnabled()) << "the idle window's presets stay";
    gate_.allowAll();
    // Waits for both the run and the status to end, since the items are expected back only when
    // the window is idle again.
    ASSERT_TRUE(waitFor([&] { return !second->hasRunGoing() && second->statusIsBusy() == 0; }));
    EXPECT_TRUE(item(second, QStringLiteral("Web"))->isEnabled());
}

TEST_F(PresetsTest, TheManagerRenamesInPlaceAndRemovesAfterAsking) {
    MyDocument* first = controller_->newDocument();
    MyDocument* second = controller_->newDocument();
    for (const char* name : {"Print", "Web"}) {
        ASSERT_NE(typeIntoSaveSheet(first, QString::fromLatin1(name)), nullptr);
        ASSERT_TRUE(goneFrom<HKPresetWindow>(first));
    }
    item(first, QStringLiteral("Manage Presets"))->trigger();
    auto* sheet = sheetOn<HKPresetManagerWindow>(first);
    ASSERT_NE(sheet, nullptr);
    // Names are edited through the model, the way the table's own editor would hand them over.
    // Rows are sorted, so "Print" is row 0 and "Web" row 1.
    QAbstractItemModel* model = sheet->table()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Web"));

    // Refusals: each alert with its words; no file moves.
    const struct {
        const char* typed;
        const char* informative;
        const char* button;
    } refused[] = {
        {"Print", "You have already a preset with this name", "OK"},
        {"", "Please enter a valid name for the preset", "Ok"},
        {"../Web", "Please enter a valid name for the preset", "Ok"},
        {"..", "Please enter a valid name for the preset", "Ok"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.typed);
        // The model accepts the edit even when the name is refused; the refusal arrives as an
        // alert. Each alert is answered before the next name, so that every round sees its own.
        EXPECT_TRUE(model->setData(model->index(1, 0), QString::fromLatin1(c.typed), Qt::EditRole));
        ASSERT_TRUE(waitFor([&] { return alertOn(first) != nullptr; }, 5000));
        EXPECT_EQ(alertOn(first)->informativeText(), QString::fromLatin1(c.informative));
        ASSERT_TRUE(answerAlert(first, QString::fromLatin1(c.button)));
    }
    model->setData(model->index(1, 0), QStringLiteral("Web"), Qt::EditRole);
    QCoreApplication::processEvents();
    EXPECT_EQ(alertOn(first), nullptr) << "its own name: nothing happens";
    EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"Print.bvdata", "Web.bvdata"}));
    // This is where "../Web" would have landed if the typed name had been used as a path.
    EXPECT_FALSE(fs::exists(folder_.parent_path() / "Web.bvdata"));

    // The renamed preset moves up: "Large" sorts before "Print", so it is found at row 0
    // afterwards.
    model->setData(model->index(1, 0), QStringLiteral("Large"), Qt::EditRole);
    ASSERT_TRUE(waitFor([&] { return item(second, QStringLiteral("Large")) != nullptr; }, 5000))
        << "the other window's menu follows the rename";
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Large"));

    // Remove: nothing without the answer "Remove", nothing with no row chosen.
    sheet->table()->clearSelection();
    sheet->removeButton()->click();
    QString question;
    ASSERT_TRUE(answerAlert(first, QStringLiteral("Remove"), &question));
    EXPECT_EQ(question, QStringLiteral("Are you sure that wou want to remove those presets?"));
    EXPECT_EQ(filesInFolder().size(), 2u);
    sheet->table()->selectRow(0);
    sheet->removeButton()->click();
    ASSERT_TRUE(answerAlert(first, QStringLiteral("Cancel")));
    EXPECT_EQ(filesInFolder().size(), 2u);
    // The row is not selected again: cancelling the question must leave the selection as it was.
    sheet->removeButton()->click();
    ASSERT_TRUE(answerAlert(first, QStringLiteral("Remove")));
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"Print.bvdata"});
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(menuTitles(second),
              (QStringList{QStringLiteral("Print"), QStringLiteral("-"), QStringLiteral("Save Preset"),
                           QStringLiteral("Manage Presets")}));

    sheet->table()->selectRow(0);
    sheet->removeButton()->click();
    ASSERT_TRUE(answerAlert(first, QStringLiteral("Remove")));
    // Removing the last preset brings the menus back to the single item they started with, in the
    // other window too.
    EXPECT_EQ(menuTitles(second), QStringList{QStringLiteral("Save Preset")});
    sheet->removeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(alertOn(first), nullptr) << "an empty list asks nothing";
}

}  // namespace
}  // namespace bv::app
