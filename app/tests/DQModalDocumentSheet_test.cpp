// The editor sheet base: shown window-modal with open() and no nested loop,
// windowOpened once visible, both buttons end it, kept alive while shown and
// freed after; the free-standing form; and a document window that goes first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "app/DQModalDocumentSheet/DQModalDocumentSheet.h"

using bv::app::DQModalDocumentSheet;
using bv::app::DQSheetDocument;

namespace {

// The document object outlives its window: a test can reset `window` while the FakeDocument still
// exists, after which windowForSheet() answers null. `button` is a child of the window and is
// freed with it, so use it only while `window` is set.
class FakeDocument : public DQSheetDocument {
public:
    FakeDocument() : window(std::make_unique<QWidget>()) {
        window->resize(400, 300);
        button = new QPushButton(QStringLiteral("Export"), window.get());
        button->setGeometry(10, 10, 100, 30);
        window->show();
        // clicksReaching() sends its clicks to the native window handle, so the window has to be
        // on screen before a test starts clicking.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QWidget* windowForSheet() const override { return window.get(); }

    std::unique_ptr<QWidget> window;
    QPushButton* button;
    std::string watermark = "original";
};

// An editor of the document's watermark text that works on a copy (its object).
class TextSheet : public DQModalDocumentSheet {
    Q_OBJECT
public:
    // Constructor and destructor keep `alive` balanced, which lets a test detect a leaked sheet
    // even when the run call handed back no pointer to it.
    explicit TextSheet(DQSheetDocument* document) : DQModalDocumentSheet(document) { ++alive; }
    ~TextSheet() override { --alive; }

    static inline int alive = 0;
    // Static because the sheet is constructed inside the run call, so a test has no instance to
    // configure beforehand.
    static inline bool windowMissing = false;

    QLineEdit* edit = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancelButton = nullptr;
    int opened = 0, willClose = 0;
    bool visibleWhenOpened = false;
    std::string objectWhenOpened;

    // Writes the edit into the document before the base class ends the sheet. Cancel, Escape and
    // the close button don't pass through this overload, which is why they leave the watermark
    // alone.
    void close(QObject* sender) override {
        static_cast<FakeDocument*>(document())->watermark = edit->text().toStdString();
        DQModalDocumentSheet::close(sender);
    }
    using DQModalDocumentSheet::close;

protected:
    // Returning false reports that there is no window. It does so before any child is created, so
    // `edit`, `ok` and `cancelButton` stay null in that case.
    bool loadWindow() override {
        if (windowMissing) return false;
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        ok = new QPushButton(QStringLiteral("OK"), this);
        cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
        layout->addWidget(edit);
        layout->addWidget(ok);
        layout->addWidget(cancelButton);
        connect(ok, &QPushButton::clicked, this, [this] { close(ok); });
        connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(cancelButton); });
        return true;
    }
    void windowOpened() override {
        ++opened;
        // Recorded at the moment of the call; a check made after the run call returns could not
        // tell whether the window was shown before or after this hook.
        visibleWhenOpened = isVisible();
        // Runs started without an object take the null branch and leave the field empty.
        if (auto* text = objectAs<std::string>()) {
            objectWhenOpened = *text;
            edit->setText(QString::fromStdString(*text));
        }
    }
    void windowWillClose() override { ++willClose; }
};

// Objects released with deleteLater() wait for a DeferredDelete event, which a plain
// processEvents() call outside an event loop may leave queued. Asking for that event type by name
// delivers it now, for every receiver.
void deleteLaterNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A real click through the window system's path, which honours modality.
int clicksReaching(QPushButton* button) {
    QSignalSpy clicked(button, &QPushButton::clicked);
    QWindow* handle = button->window()->windowHandle();
    // The click goes to the window, so the button's centre is mapped to window coordinates. For
    // the Export button at (10, 10), sized 100 x 30, the centre (49, 14) becomes (59, 24).
    const QPoint at = button->mapTo(button->window(), button->rect().center());
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
    return static_cast<int>(clicked.count());
}

}  // namespace

TEST(DQModalDocumentSheet, ASheetIsWindowModalOpenedWithoutANestedLoop) {
    FakeDocument doc;
    // Control measurement: the button does receive clicks before the sheet opens, so the zero
    // further down can only come from the sheet.
    ASSERT_EQ(clicksReaching(doc.button), 1);

    // Returning here at all, with the sheet still up, shows that no loop ran inside.
    QPointer<TextSheet> sheet =
        DQModalDocumentSheet::runModalSheetForDocument<TextSheet>(&doc, std::string(doc.watermark));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), doc.window.get());
    EXPECT_EQ(sheet->objectName(), QStringLiteral("TextSheet"));
    EXPECT_EQ(sheet->opened, 1);
    EXPECT_TRUE(sheet->visibleWhenOpened);
    EXPECT_EQ(sheet->objectWhenOpened, "original");
    EXPECT_EQ(sheet->edit->text(), QStringLiteral("original"));

    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(clicksReaching(doc.button), 0) << "the document's window takes no input under its sheet";
    EXPECT_EQ(clicksReaching(sheet->cancelButton), 1);
    // The click has already run the event loop, so the sheet may be hidden or already gone; the
    // pointer is tested first to allow both.
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    deleteLaterNow();
    EXPECT_FALSE(sheet) << "freed once it has ended";
    EXPECT_EQ(clicksReaching(doc.button), 1);
}

TEST(DQModalDocumentSheet, EveryWayOutEndsWithZeroAndOnlyOkKeepsTheEdit) {
    // `willClose` is 1 only for the close button, since that route alone asks the window whether
    // it should close; the buttons and Escape end the sheet directly.
    struct Case {
        const char* what;
        void (*end)(TextSheet*);
        const char* watermarkAfter;
        int willClose;
    };
    const Case cases[] = {
        {"OK", [](TextSheet* s) { s->ok->click(); }, "edited", 0},
        {"Cancel", [](TextSheet* s) { s->cancelButton->click(); }, "original", 0},
        {"Escape", [](TextSheet* s) { QTest::keyClick(s, Qt::Key_Escape); }, "original", 0},
        {"close button", [](TextSheet* s) { s->QWidget::close(); }, "original", 1},
    };
    for (const Case& c : cases) {
        // A fresh document for each case, so the "edited" text left by OK cannot carry over into
        // the next one.
        FakeDocument doc;
        QPointer<TextSheet> sheet =
            DQModalDocumentSheet::runModalSheetForDocument<TextSheet>(&doc, std::string(doc.watermark));
        ASSERT_TRUE(sheet) << c.what;
        sheet->edit->setText(QStringLiteral("edited"));
        QSignalSpy finished(sheet.data(), &QDialog::finished);
        int willClose = -1;
        // The count is copied out while the sheet still exists, because the sheet is freed before
        // the iteration ends. The starting value of -1 matches no case, so a handler that never
        // ran fails the check.
        QObject::connect(sheet.data(), &QDialog::finished, [&] { willClose = sheet->willClose; });
        c.end(sheet);
        ASSERT_EQ(finished.count(), 1) << c.what;
        // OK gives 0 as well, so the result code doesn't tell a kept edit from a dropped one; only
        // the watermark does.
        EXPECT_EQ(finished.at(0).at(0).toInt(), 0) << c.what;
        EXPECT_EQ(willClose, c.willClose) << c.what;
        EXPECT_EQ(doc.watermark, c.watermarkAfter) << c.what;
        EXPECT_FALSE(sheet->isVisible()) << c.what;
        deleteLaterNow();
        EXPECT_FALSE(sheet) << c.what;
    }
    EXPECT_EQ(TextSheet::alive, 0);
}

TEST(DQModalDocumentSheet, AnEditorWhoseWindowCannotBeBuiltIsNoEditor) {
    FakeDocument doc;
    TextSheet::windowMissing = true;
    TextSheet* sheet = DQModalDocumentSheet::runModalSheetForDocument<TextSheet>(&doc);
    TextSheet* window = DQModalDocumentSheet::runModalForDocument<TextSheet>(&doc);
    // The flag is static and would affect later tests, so it is put back before anything is
    // checked.
    TextSheet::windowMissing = false;
    EXPECT_EQ(sheet, nullptr);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(TextSheet::alive, 0);
    // Neither call returned a pointer, so a half-built window left on screen can only be found by
    // walking the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w != doc.window.get() && w->isVisible()) << w->metaObject()->className();
    EXPECT_EQ(clicksReaching(doc.button), 1);
}

TEST(DQModalDocumentSheet, AFreeStandingWindowStaysReachableOverASheet) {
    FakeDocument doc;
    QPointer<TextSheet> sheet = DQModalDocumentSheet::runModalSheetForDocument<TextSheet>(&doc);
    QPointer<TextSheet> window = DQModalDocumentSheet::runModalForDocument<TextSheet>(&doc, std::string("5"));
    ASSERT_TRUE(sheet && window);
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_EQ(window->opened, 1);
    EXPECT_TRUE(window->visibleWhenOpened);
    EXPECT_EQ(window->objectWhenOpened, "5");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Opening the free-standing window doesn't lift the sheet's block on the document's window.
    EXPECT_EQ(clicksReaching(doc.button), 0);

    // Its close button asks windowShouldClose, which tells windowWillClose.
    window->QWidget::close();
    // Still readable after the close, because the window is only freed when deleteLaterNow() runs.
    EXPECT_EQ(window->willClose, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(sheet->isVisible()) << "the sheet under it is untouched";
    deleteLaterNow();
    EXPECT_FALSE(window);
    sheet->cancelButton->click();
    deleteLaterNow();
    EXPECT_FALSE(sheet);
}

TEST(DQModalDocumentSheet, EditorsGoWithTheirDocumentsWindow) {
    auto doc = std::make_unique<FakeDocument>();
    QPointer<TextSheet> sheet = DQModalDocumentSheet::runModalSheetForDocument<TextSheet>(doc.get());
    QPointer<TextSheet> window = DQModalDocumentSheet::runModalForDocument<TextSheet>(doc.get());
    ASSERT_TRUE(sheet && window);
    // Only the window goes; the document object stays. The sheet is a child of that window, so Qt
    // deletes it on the spot, while the free-standing editor is merely hidden here and freed on
    // the deferred delete.
    doc->window.reset();
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(window->isVisible());
    // Cleared although the FakeDocument itself still exists: the editor lets go of its document as
    // soon as the window is gone.
    EXPECT_EQ(window->document(), nullptr);
    // Losing the document's window is not a request to close, so the hook stays silent.
    EXPECT_EQ(window->willClose, 0);
    deleteLaterNow();
    EXPECT_FALSE(window);
    EXPECT_EQ(TextSheet::alive, 0);
}

TEST(DQModalDocumentSheet, WithoutADocumentWindowASheetStandsFree) {
    // A null document gives no window to attach to, so the sheet opens without a parent yet still
    // gets its windowOpened() call.
    QPointer<TextSheet> sheet = DQModalDocumentSheet::runModalSheetForDocument<TextSheet>(nullptr);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), nullptr);
    EXPECT_EQ(sheet->opened, 1);
    sheet->cancelButton->click();
    deleteLaterNow();
    EXPECT_FALSE(sheet);
}

#include "DQModalDocumentSheet_test.moc"
