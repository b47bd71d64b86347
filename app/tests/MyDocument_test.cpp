// The document window: the status view during a run, its percentage and
// texts, cancelling, closing a busy window, one run per document, the image
// list's editing and the settings controls bound both ways.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QSpinBox>
#include <QTest>

#include "app/tests/AppTestSupport.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/SettingsFile.h"

#include <vips/vips8>

#include <filesystem>

namespace bv::app {
namespace {

using test::answerAlert;
using test::waitFor;

// Builds documents whose exports stop at a gate, so a test can let a chosen number of images
// through and look at the window at a known point. Preferences live in memory, so no test sees the
// settings of another.
class DocumentTest : public ::testing::Test {
protected:
    DocumentTest() {
        prefs_ = Preferences::inMemory();
        checkDefaultValues(*prefs_);
    }
    // A shown document with `images` images whose export passes the gate.
    MyDocument* document(int images = 0, bool realPipeline = false) {
        MyDocument::Services services;
        services.prefs = prefs_;
        // Without a factory the document uses its own pipeline and really writes files. That is
        // what realPipeline asks for.
        if (!realPipeline) services.pipelineFactory = gate_.factory();
        auto* doc = new MyDocument(services);
        docs_.push_back(doc);
        doc->show();
        if (images > 0) doc->imagesManager()->importImagesFromArray(test::imageFiles(images));
        return doc;
    }
    // The order matters. The gate opens first, since a run held at it could not notice the
    // cancellation; then the run is cancelled and waited for, and only then is its window closed.
    // The gate and the preferences are members and so outlive the documents waited for at the end.
    ~DocumentTest() override {
        gate_.allowAll();
        for (auto& d : docs_)
            if (d) {
                // run() is null for a document that has not exported.
                if (d->run()) d->run()->cancel();
                waitFor([&] { return !d->hasRunGoing(); });
                d->closeNow();
            }
        waitFor([&] {
            for (auto& d : docs_)
                if (d) return false;
            return true;
        });
    }
    // Read from the label itself, so the tests check what the user sees and not the value behind
    // it.
    QString percent(MyDocument* d) { return d->statusPercentField()->text(); }

    std::shared_ptr<Preferences> prefs_;
    test::GatedExporter gate_;
    std::vector<QPointer<MyDocument>> docs_;
};

// 7 / 10 in single precision is 0.69999999, which times 100 and cut off gives 69; 0.29 likewise
// falls just short and gives 28. The product must keep more than single precision, where it would
// round back up to 70. 10 / 10 is exact and gives 100.
TEST(PercentText, TruncatesTheSinglePrecisionQuotient) {
    struct Case {
        double value, maximum;
        const char* shown;
    } cases[] = {{7, 10, "69 %"}, {29, 100, "28 %"}, {1, 3, "33 %"}, {10, 10, "100 %"}, {0, 10, "0 %"}};
    for (const auto& c : cases) EXPECT_EQ(percentText(c.value, c.maximum), QString::fromLatin1(c.shown));
}

TEST_F(DocumentTest, AFreshDocumentIsIdleWithExportDisabled) {
    MyDocument* doc = document();
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Brevato"));
    EXPECT_FALSE(doc->exportIsEnabled());
    EXPECT_FALSE(doc->exportButton()->isEnabled());
    // The busy state is compared as a number, 0 or 1, while the cancelled state is a plain yes or
    // no.
    EXPECT_EQ(doc->statusIsBusy(), 0);
    EXPECT_FALSE(doc->statusIsCanceled());
    EXPECT_TRUE(doc->content()->isVisible());
    EXPECT_FALSE(doc->statusView()->isVisible());
    doc->imagesManager()->importImagesFromArray(test::imageFiles(1));
    // The button follows the import at once: no event loop runs between the two lines.
    EXPECT_TRUE(doc->exportButton()->isEnabled());
}

TEST_F(DocumentTest, StartExportShowsAnIndeterminateBarAndStopExportTheContent) {
    MyDocument* doc = document(2);
    doc->setStatusText("old");
    // startExport() and stopExport() are called by hand, without exportImages(), so the switch
    // between the two views is checked with no image on its way. The old text has to give way to a
    // single space.
    doc->startExport();
    EXPECT_EQ(percent(doc), QStringLiteral(" ... %"));
    EXPECT_EQ(doc->statusTextField()->text(), QStringLiteral(" "));
    // QProgressBar shows its busy animation when minimum and maximum are both 0.
    EXPECT_EQ(doc->statusProgressbar()->maximum(), 0) << "indeterminate";
    EXPECT_TRUE(doc->statusView()->isVisible());
    EXPECT_EQ(doc->statusIsBusy(), 1);
    doc->stopExport();
    EXPECT_TRUE(doc->content()->isVisible());
    EXPECT_FALSE(doc->statusView()->isVisible());
    EXPECT_EQ(doc->statusIsBusy(), 0);
}

// The run's calls reach the window through the main loop: the status view
// takes the content's place, counts, and gives the content back at the end.
TEST_F(DocumentTest, ARunShowsItsProgressInPlaceOfTheContent) {
    MyDocument* doc = document(10);
    // Taken before the export, while the content is still laid out, to check later that the status
    // view fills exactly the same space.
    const QSize before = doc->content()->size();
    QTest::mouseClick(doc->exportButton(), Qt::LeftButton);
    // The gate has let nothing through yet, so the run stands still and the percentage remains the
    // placeholder for an uncounted run.
    ASSERT_TRUE(waitFor([&] { return doc->statusView()->isVisible(); }));
    EXPECT_FALSE(doc->content()->isVisible());
    EXPECT_EQ(doc->statusIsBusy(), 1);
    EXPECT_EQ(percent(doc), QStringLiteral(" ... %"));
    EXPECT_EQ(doc->statusView()->size(), before);

    // Seven of ten images pass and the run then waits again, so the value cannot move on while it
    // is checked. The text is 69 and not 70 for the reason traced in the PercentText test.
    gate_.allow(7);
    ASSERT_TRUE(waitFor([&] { return doc->statusValue() == 7.0; }));
    EXPECT_EQ(percent(doc), QStringLiteral("69 %"));
    EXPECT_EQ(doc->statusMaximum(), 10.0);
    EXPECT_FALSE(doc->statusProgressbar()->minimum() == 0 && doc->statusProgressbar()->maximum() == 0)
        << "the bar is determinate once the images are counted";

    gate_.allowAll();
    ASSERT_TRUE(waitFor([&] { return !doc->hasRunGoing(); }));
    EXPECT_TRUE(doc->content()->isVisible());
    EXPECT_FALSE(doc->statusView()->isVisible());
    EXPECT_EQ(doc->statusIsBusy(), 0);
    EXPECT_EQ(percent(doc), QStringLiteral("100 %")) << "the status keeps its last values";
}

TEST_F(DocumentTest, CancelStopsAfterTheImageAtHandAndRestoresTheContent) {
    MyDocument* doc = document(5);
    doc->exportImages();
    // One image passes and the run is held at the second, so the click below surely comes in the
    // middle of the run.
    gate_.allow(1);
    ASSERT_TRUE(waitFor([&] { return doc->statusValue() == 1.0; }));
    QTest::mouseClick(doc->cancelButton(), Qt::LeftButton);
    // Text and flag change with the click itself, while the run is still held at the gate.
    EXPECT_EQ(doc->statusTextField()->text(), QStringLiteral("Canceling... Please wait"));
    EXPECT_TRUE(doc->statusIsCanceled());
    // The cancellation is noticed between images, so the image at hand must be let through before
    // the run can end.
    gate_.allowAll();
    ASSERT_TRUE(waitFor([&] { return !doc->hasRunGoing(); }));
    EXPECT_TRUE(doc->content()->isVisible());
    // Not compared with an exact number, as the image at hand when Cancel was pressed may still be
    // counted.
    EXPECT_LT(doc->statusValue(), 5.0);
    EXPECT_EQ(doc->run()->state(), RunState::Canceled);
    // The next run starts without the old cancellation and goes to the end.
    const auto first = doc->run();
    // The gate is still open from allowAll(), so this run needs no further permission. The changed
    // run() shows that a new run was made and the cancelled one not taken up again.
    doc->exportImages();
    ASSERT_NE(doc->run(), first);
    ASSERT_TRUE(waitFor([&] { return !doc->hasRunGoing(); }));
    EXPECT_EQ(doc->run()->state(), RunState::Completed);
    EXPECT_FALSE(doc->statusIsCanceled());
}

// What a user does: set the width in the size group, press Export, get the
// files beside the originals.
TEST_F(DocumentTest, ExportWritesTheImagesWithTheWindowsSettings) {
    // libvips has to be started before the pictures below are made with it.
    startVips();
    const auto dir = bv::test::tempDir("real");
    std::vector<std::string> sources;
    for (const char* name : {"a.png", "b.png"}) {
        const auto p = dir / name;
        vips::VImage::black(400, 300, vips::VImage::option()->set("bands", 3)).write_to_file(p.c_str());
        sources.push_back(p.string());
    }
    // Created empty, with the real pipeline: the files of test::imageFiles() would be in the way
    // here, where the sources must be pictures that can be decoded.
    MyDocument* doc = document(0, true);
    doc->imagesManager()->importImagesFromArray(sources);
    // Controls are found by the label of their binding, so a renamed label makes this lookup fail.
    auto* width =
        qobject_cast<QDoubleSpinBox*>(doc->settingsPanel()->binding(QStringLiteral("Width"))->control());
    width->setValue(100);
    QTest::mouseClick(doc->exportButton(), Qt::LeftButton);
    // run() is tested first because hasRunGoing() is also false before the export has begun. The
    // long limit allows for real decoding and encoding.
    ASSERT_TRUE(waitFor([&] { return doc->run() && !doc->hasRunGoing(); }, 60000));
    EXPECT_EQ(doc->run()->state(), RunState::Completed);
    EXPECT_TRUE(doc->content()->isVisible());
    // The sources were PNG, 400 wide. Files named .jpg with a width of 100 show that both the type
    // and the size came from the window's settings.
    for (const char* name : {"a.jpg", "b.jpg"}) {
        const auto out = dir / name;
        ASSERT_TRUE(std::filesystem::exists(out)) << out;
        EXPECT_EQ(vips::VImage::new_from_file(out.c_str()).width(), 100);
    }
}

// The list clears the busy flag at the end of an import: one made during an
// export must not make the exporting window closable without a question.
TEST_F(DocumentTest, AnImportDuringAnExportLeavesTheDocumentBusy) {
    MyDocument* doc = document(2);
    doc->exportImages();
    ASSERT_TRUE(waitFor([&] { return doc->statusIsBusy() == 1; }));
    doc->imagesManager()->importImagesFromArray(test::imageFiles(1, "more"));
    EXPECT_EQ(doc->statusIsBusy(), 1);
    // Called through QWidget so that it is Qt's own close(), with its close event, as when the
    // user closes the window.
    static_cast<QWidget*>(doc)->close();
    // Finding an alert to answer is the real check: without the busy flag the window would have
    // closed unasked. Cancel lets the export go on.
    ASSERT_TRUE(answerAlert(doc, QStringLiteral("Cancel")));
    gate_.allowAll();
    ASSERT_TRUE(waitFor([&] { return !doc->hasRunGoing(); }));
    EXPECT_EQ(doc->statusIsBusy(), 0);
}

TEST_F(DocumentTest, ASecondExportOfABusyDocumentIsRefused) {
    MyDocument* doc = document(3);
    doc->exportImages();
    // Taken while the gate is shut, so this run cannot have ended by the time of the second call.
    // The same run() afterwards means that no second one was begun.
    const auto first = doc->run();
    ASSERT_TRUE(waitFor([&] { return doc->statusIsBusy() == 1; }));
    doc->exportImages();
    EXPECT_EQ(doc->run(), first);
}

TEST_F(DocumentTest, ClosingABusyWindowAsksAndCancelKeepsItExporting) {
    MyDocument* doc = document(4);
    doc->exportImages();
    ASSERT_TRUE(waitFor([&] { return doc->statusIsBusy() == 1; }));
    static_cast<QWidget*>(doc)->close();
    QString text;
    ASSERT_TRUE(answerAlert(doc, QStringLiteral("Cancel"), &text));
    EXPECT_EQ(text.toStdString(), doctext::kBusyCloseMessage);
    // Neither flag may be set after Cancel, since either would end the run or the window later on.
    // The Completed state below confirms that the run went all the way.
    EXPECT_FALSE(doc->closeAfterCancel());
    EXPECT_FALSE(doc->statusIsCanceled());
    gate_.allowAll();
    ASSERT_TRUE(waitFor([&] { return !doc->hasRunGoing(); }));
    EXPECT_EQ(doc->run()->state(), RunState::Completed);
    EXPECT_TRUE(doc->isVisible());
}

TEST_F(DocumentTest, ClosingABusyWindowWithCloseEndsTheRunThenTheWindow) {
    // A QPointer, because the window deletes itself at the end of this test. Its turning null is
    // the only sign of that which can be read without touching a deleted object.
    QPointer<MyDocument> doc = document(4);
    doc->exportImages();
    gate_.allow(1);
    ASSERT_TRUE(waitFor([&] { return doc->statusValue() == 1.0; }));
    static_cast<QWidget*>(doc.data())->close();
    ASSERT_TRUE(answerAlert(doc, QStringLiteral("Close")));
    EXPECT_TRUE(doc->closeAfterCancel());
    EXPECT_EQ(doc->statusTextField()->text(), QStringLiteral("Canceling... Please wait"));
    EXPECT_TRUE(doc->isVisible()) << "the window waits for the image at hand";
    // Opening the gate starts the chain: the image at hand finishes, the run ends as cancelled,
    // and the window then closes and is deleted.
    gate_.allowAll();
    ASSERT_TRUE(waitFor([&] { return doc.isNull(); }));
}

TEST_F(DocumentTest, ClosingAnIdleWindowNeverAsks) {
    QPointer<MyDocument> doc = document(2);
    static_cast<QWidget*>(doc.data())->close();
    // A question would hold the window open and this wait would run out, so no separate look for
    // an alert is needed. The two images show that a filled list alone is no reason to ask.
    ASSERT_TRUE(waitFor([&] { return doc.isNull(); }));
}

TEST_F(DocumentTest, TheListRemovesTheSelectionAndReordersByDrag) {
    MyDocument* doc = document(4);
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& i : doc->imagesManager()->images()) out.push_back(i->name());
        return out;
    };
    // Nothing selected: nothing goes.
    doc->removeSelectedImages();
    EXPECT_EQ(doc->imagesManager()->numberOfImages(), 4);

    QAbstractItemModel* model = doc->imageList()->model();
    QMimeData* drag = model->mimeData({model->index(0, 0)});
    // photo0 is taken from row 0 to gap 3, counted before it leaves. Its removal moves the gap up
    // by one, so it lands at row 2.
    model->dropMimeData(drag, Qt::MoveAction, 3, 0, {});
    // The caller owns what mimeData() returns, and the drop is over once dropMimeData() has
    // returned.
    delete drag;
    EXPECT_EQ(names(), (std::vector<std::string>{"photo1.jpg", "photo2.jpg", "photo0.jpg", "photo3.jpg"}));
    EXPECT_EQ(model->data(model->index(2, 0)).toString(), QStringLiteral("photo0.jpg"));

    // Row 1 holds photo2 after the move above. Its disappearance shows that the selection is read
    // against the new order and not the order of import.
    doc->imageList()->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select);
    doc->imageList()->setFocus();
    QTest::keyClick(doc->imageList(), Qt::Key_Delete);
    EXPECT_EQ(names(), (std::vector<std::string>{"photo1.jpg", "photo0.jpg", "photo3.jpg"}));
    EXPECT_EQ(model->rowCount(), 3);
}

TEST_F(DocumentTest, SettingsControlsFollowTheOptionsBothWays) {
    MyDocument* doc = document();
    auto* width =
        qobject_cast<QDoubleSpinBox*>(doc->settingsPanel()->binding(QStringLiteral("Width"))->control());
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->accessibleName(), QStringLiteral("Width"));
    width->setValue(640);
    // The option is single precision and the spin box double. Whole numbers of this size are exact
    // in both, so plain equality holds in either direction.
    EXPECT_EQ(doc->imagesSize()->options()->width(), 640.0f);
    doc->imagesSize()->options()->setWidth(800);
    EXPECT_EQ(width->value(), 800.0);

    // A settings file replaces the options object: the controls move to it.
    MyDocument* other = document();
    other->imagesSize()->options()->setWidth(333);
    const auto file = bv::test::tempDir("settings") / "s.bvdata";
    ASSERT_TRUE(exportDataToFile(*other, file.string()).ok());
    // A value different from the file's, so that 333 afterwards can only have come from loading
    // it.
    doc->imagesSize()->options()->setWidth(900);
    doc->loadSettingsFromPath(file.string());
    EXPECT_EQ(doc->imagesSize()->options()->width(), 333.0f);
    EXPECT_EQ(width->value(), 333.0);
    // The test that counts after a load: a control still bound to the replaced object would show
    // 444 but leave 333 in the options now in use. For the same reason options() is fetched anew
    // each time and not kept across the load.
    width->setValue(444);
    EXPECT_EQ(doc->imagesSize()->options()->width(), 444.0f);

    // The watermark's text keeps its style.
    auto* text =
        qobject_cast<QLineEdit*>(doc->settingsPanel()->binding(QStringLiteral("Watermark text"))->control());
    ASSERT_NE(text, nullptr);
    // A copy taken before typing, to compare the edited text and its style against.
    const AttributedString styled = doc->watermark()->options()->atrStr();
    QTest::keyClicks(text, QStringLiteral("!"));
    const AttributedString edited = doc->watermark()->options()->atrStr();
    EXPECT_EQ(edited.text, styled.text + "!");
    // Where there is a style, one run must cover the whole new text. Its length is counted in
    // UTF-16 units, not bytes: "é" is two bytes in UTF-8 but one unit.
    if (!styled.runs.empty()) {
        ASSERT_EQ(edited.runs.size(), 1u);
        EXPECT_EQ(edited.runs.front().attributes, styled.runs.front().attributes);
        EXPECT_EQ(edited.runs.front().length, utf16Length(edited.text));
    }

    // Fractions are shown as percentages.
    auto* quality = qobject_cast<QDoubleSpinBox*>(
        doc->settingsPanel()->binding(QStringLiteral("JPEG quality"))->control());
    ASSERT_NE(quality, nullptr);
    quality->setValue(85);
    // 85 in the box is 0.85 in the options. The comparison allows for the last bits, as 0.85 has
    // no exact binary form.
    EXPECT_FLOAT_EQ(doc->filetype()->options()->fileTypeJPGOptions(), 0.85f);
    // This option holds percentages already: 40 goes in and 40 is shown, without the factor of 100
    // used for the quality.
    doc->imagesSize()->options()->setPercent(40);
    EXPECT_EQ(
        qobject_cast<QDoubleSpinBox*>(doc->settingsPanel()->binding(QStringLiteral("Percentage"))->control())
            ->value(),
        40.0);
}

// Every output type is in the menu with its own options; a size limit past
// a spin box's usual range shows whole and is not cut down on showing.
TEST_F(DocumentTest, FileTypeGroupShowsEachTypesOptions) {
    // Saved before the document is made, since a new document takes its settings from the
    // preferences.
    prefs_->saveObject(plist::Value(std::int64_t{2000000}), "MaxFileSize");
    MyDocument* doc = document();
    SettingsPanel* panel = doc->settingsPanel();
    auto* type = qobject_cast<QComboBox*>(panel->binding(QStringLiteral("File type"))->control());
    ASSERT_NE(type, nullptr);
    ASSERT_EQ(type->count(), 8);
    auto* limit = qobject_cast<QSpinBox*>(panel->binding(QStringLiteral("Largest file (bytes)"))->control());
    ASSERT_NE(limit, nullptr);
    // A QSpinBox ends at 99 unless told otherwise and cuts larger values down to its maximum, so
    // the whole figure shows that the range was widened first. The next line checks that showing
    // it wrote nothing smaller back.
    EXPECT_EQ(limit->value(), 2000000);
    EXPECT_EQ(doc->filetype()->options()->maxFileSize(), 2000000);

    // type is both the row in the menu and the number stored in the options. From the second case
    // on, hidden names a control of the type just left, so each step also checks that the former
    // controls are put away.
    struct Case {
        int type;
        const char* shown;
        const char* hidden;
    } cases[] = {{4, "WebP effort", "JPEG quality"},
                 {5, "AVIF speed", "WebP quality"},
                 {6, "HEIC quality", "Lossless AVIF"},
                 {7, "JPEG XL distance", "HEIC quality"},
                 {0, "JPEG quality", "JPEG XL effort"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        type->setCurrentIndex(c.type);
        // setCurrentIndex() alone does not emit activated(), which Qt keeps for a choice made by
        // the user. The test emits it to stand for that choice.
        Q_EMIT type->activated(c.type);
        EXPECT_EQ(doc->filetype()->options()->fileType(), c.type);
        // isHidden() tells whether the control itself was hidden. isVisible() would also be false
        // when merely a parent is out of view.
        EXPECT_FALSE(panel->binding(QString::fromUtf8(c.shown))->control()->isHidden());
        EXPECT_TRUE(panel->binding(QString::fromUtf8(c.hidden))->control()->isHidden());
        // The size limit belongs to no single type and stays in view for all those tried here.
        EXPECT_FALSE(limit->isHidden());
    }
    auto* webp = qobject_cast<QDoubleSpinBox*>(panel->binding(QStringLiteral("WebP quality"))->control());
    ASSERT_NE(webp, nullptr);
    webp->setValue(60);
    EXPECT_FLOAT_EQ(doc->filetype()->options()->fileTypeWEBPOptions(), 0.6f);
}

TEST_F(DocumentTest, EveryControlHasAnAccessibleName) {
    MyDocument* doc = document(1);
    int seen = 0;
    for (QWidget* w : doc->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QListView*>(w) ||
                             qobject_cast<QProgressBar*>(w);
        // Popups (a menu's list) are windows of their own.
        if (!control || w->window() != doc) continue;
        ++seen;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    }
    // Makes sure that the loop really met the controls; with none found, the checks above would
    // pass without having tested anything.
    EXPECT_GT(seen, 20);
}

// The document's panels as a user answers them: the open panel of a
// settings file, and droplet creation, whose failure is said with its reason.
class DocumentPanelTest : public DocumentTest {
protected:
    // Waits up to five seconds for a file dialog that is visible. Dialogs already answered may
    // still be children of the window, so existence alone would not do. Returns null when none
    // appears, which the callers assert on.
    QFileDialog* panelOn(QWidget* window) {
        QFileDialog* found = nullptr;
        waitFor(
            [&] {
                for (auto* d : window->findChildren<QFileDialog*>())
                    if (d->isVisible()) found = d;
                return found != nullptr;
            },
            5000);
        return found;
    }
    // Types the name into the panel and confirms it.
    void answer(QFileDialog* panel, const std::filesystem::path& path) {
        // The folder is set first, so that the bare name typed afterwards is taken as lying in it.
        // "fileNameEdit" is the object name of the line edit in Qt's own dialog.
        panel->setDirectory(QString::fromStdString(path.parent_path().string()));
        auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // A failed ASSERT leaves this helper, not the test that called it; the test then fails at
        // its own next wait.
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromStdString(path.filename().string()));
        // QFileDialog::accept() is protected, so it is called by name through the meta-object. The
        // dialog stays open if it does not take the name, and is then dismissed so that it cannot
        // remain over the window.
        QMetaObject::invokeMethod(panel, "accept");
        if (panel->isVisible()) panel->reject();
    }
};

TEST_F(DocumentPanelTest, ImportSettingsLoadsTheChosenFile) {
    MyDocument* doc = document();
    MyDocument* other = document();
    other->imagesSize()->options()->setHeight(222);
    const auto file = bv::test::tempDir("import") / "Web.bvdata";
    ASSERT_TRUE(exportDataToFile(*other, file.string()).ok());
    // Different from the 222 in the file, so the value awaited at the end can only come from the
    // import.
    doc->imagesSize()->options()->setHeight(999);

    // Returns with the panel still open, which lets the test go on and answer it.
    doc->importSettings();
    QFileDialog* panel = panelOn(doc);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Import a settings-file"));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Import"));
    EXPECT_EQ(panel->nameFilters(), QStringList{QStringLiteral("*.bvdata")});
    answer(panel, file);
    ASSERT_TRUE(waitFor([&] { return doc->imagesSize()->options()->height() == 222.0f; }));
}

TEST_F(DocumentPanelTest, CreateDropletMakesTheBundleOrSaysWhyNot) {
    MyDocument::Services services;
    services.prefs = prefs_;
    // The fixture's document() gives no program path, so this document is built by hand. The path
    // of the running test leads to the build's droplet bundle. The document is added to docs_ so
    // that the fixture still closes it.
    services.programPath = QCoreApplication::applicationFilePath().toStdString();
    auto* doc = new MyDocument(services);
    docs_.push_back(doc);
    doc->show();
    const auto dest = bv::test::tempDir("droplets");

    doc->createDroplet();
    QFileDialog* panel = panelOn(doc);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Create a droplet"));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Create"));
    EXPECT_EQ(panel->labelText(QFileDialog::FileName), QStringLiteral("Name:"));
    // The name is typed without an extension; the bundle appears as Resize.app.
    answer(panel, dest / "Resize");
    ASSERT_TRUE(waitFor([&] {
        return std::filesystem::exists(dest / "Resize.app/Contents/Resources/data.bvdata");
    })) << "the template is the build's droplet bundle";
    EXPECT_EQ(test::alertOn(doc), nullptr);

    // A destination that cannot be written: no droplet, and the user is told.
    const auto missing = dest / "no such folder" / "Web";
    doc->createDroplet();
    panel = panelOn(doc);
    ASSERT_NE(panel, nullptr);
    // answer() would make the missing folder the dialog's directory. Here the directory is one
    // that exists, and the whole path is typed in the name field instead.
    panel->setDirectory(QString::fromStdString(dest.string()));
    auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    edit->setText(QString::fromStdString(missing.string()));
    QMetaObject::invokeMethod(panel, "accept");
    if (panel->isVisible()) panel->reject();
    QString text;
    ASSERT_TRUE(answerAlert(doc, QStringLiteral("OK"), &text));
    EXPECT_EQ(text, QStringLiteral("The droplet could not be created."));
    // The failure must leave no part of a bundle behind.
    EXPECT_FALSE(std::filesystem::exists(missing.string() + ".app"));
}

}  // namespace
}  // namespace bv::app
