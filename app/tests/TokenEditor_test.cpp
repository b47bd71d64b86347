// The token sheet and the number window as a user works them: a name built
// from the token menu and by typing, a number chip's Settings, chips copied
// and pasted between fields, and Cancel leaving the naming as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTextBlock>

#include "app/editors/HKNumberWindow.h"
#include "app/editors/HKTokenWindow.h"
#include "app/tests/AppTestSupport.h"

namespace bv::app {
namespace {

using test::waitFor;

// The elements written out, tokens by chip label and settings.
std::string describe(const NamingElements& elements) {
    std::string out;
    for (const auto& e : elements) {
        if (!out.empty()) out += " ";
        if (const auto* text = std::get_if<std::string>(&e)) {
            out += "'" + *text + "'";
            continue;
        }
        const HKTokenPtr& token = std::get<HKTokenPtr>(e);
        out += "[" + token->displayName();
        if (auto n = std::dynamic_pointer_cast<HKNumber>(token))
            out += " " + std::to_string(n->startingNumber()) + "/" + std::to_string(n->numberOfDigits());
        out += "]";
    }
    return out;
}

// The menu item with this text and tag, anywhere in the menu's submenus.
QAction* itemOf(QMenu* menu, const QString& title, int tag = 0) {
    for (QAction* a : menu->actions()) {
        if (a->menu())
            if (QAction* found = itemOf(a->menu(), title, tag)) return found;
        if (a->text() == title && a->data().toInt() == tag) return a;
    }
    return nullptr;
}

// The viewport point at the middle of the chip at this document position.
QPoint chipPoint(TokenField* field, int position) {
    QTextCursor before(field->document());
    before.setPosition(position);
    QTextCursor after(field->document());
    after.setPosition(position + 1);
    const QRect a = field->cursorRect(before), b = field->cursorRect(after);
    return {(a.left() + b.left()) / 2, a.center().y()};
}

class TokenSheetTest : public ::testing::Test {
protected:
    TokenSheetTest() {
        prefs_ = Preferences::inMemory();
        checkDefaultValues(*prefs_);
        MyDocument::Services services;
        services.prefs = prefs_;
        doc_ = new MyDocument(services);
        doc_->show();
    }
    ~TokenSheetTest() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* n = qobject_cast<HKNumberWindow*>(w)) n->QWidget::close();
        if (doc_) doc_->closeNow();
        waitFor([&] { return doc_.isNull(); });
    }
    HKTokenWindow* openSheet() {
        QTest::mouseClick(doc_->settingsPanel()->editNameButton(), Qt::LeftButton);
        auto* sheet = doc_->findChild<HKTokenWindow*>();
        if (sheet) {
            EXPECT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000));
        }
        return sheet;
    }
    std::shared_ptr<HKNamingOptions> naming() { return doc_->groups().naming->options(); }
    NamingElements stored() { return unarchiveNamingElements(naming()->tokens(), Flavour::Application); }

    std::shared_ptr<Preferences> prefs_;
    QPointer<MyDocument> doc_;
};

TEST_F(TokenSheetTest, ANameBuiltFromTheMenuAndByTypingIsStoredOnOK) {
    HKTokenWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    TokenField* field = sheet->tokenField();
    EXPECT_EQ(describe(field->elements()), "'Export_' [index 1/3]");
    EXPECT_EQ(sheet->exampleLabel()->text(), QStringLiteral("Example: Export_001"));

    QTest::keyClicks(field, "-");
    itemOf(sheet->tokenMenu(), QStringLiteral("Original Name"))->trigger();
    itemOf(sheet->tokenMenu(), QStringLiteral("Width"), 1)->trigger();
    itemOf(sheet->tokenMenu(), QStringLiteral("Full Name"), 1)->trigger();
    EXPECT_EQ(describe(field->elements()), "'Export_' [index 1/3] '-' [name] [New Width] [Month]");
    // A new index token has one digit.
    itemOf(sheet->tokenMenu(), QStringLiteral("Index number"))->trigger();
    EXPECT_EQ(describe(field->elements()).substr(describe(field->elements()).rfind('[')), "[index 1/1]");

    // Backspace takes a chip as one character; undo brings it back.
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(describe(field->elements()), "'Export_' [index 1/3] '-' [name] [New Width] [Month]");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(describe(field->elements()),
              "'Export_' [index 1/3] '-' [name] [New Width] [Month] [index 1/1]");
    field->moveCursor(QTextCursor::End);
    QTest::keyClick(field, Qt::Key_Backspace);
    // Typing after a chip writes text, and the example follows every edit.
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, "_v2");
    const QString month = QString::fromStdString(HKDate(7).preview());
    EXPECT_EQ(sheet->exampleLabel()->text(), QStringLiteral("Example: Export_001-aName1024") + month + "_v2");
    EXPECT_EQ(naming()->previewFormat(), "Example: Export_001") << "nothing stored before OK";

    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_EQ(describe(stored()), "'Export_' [index 1/3] '-' [name] [New Width] [Month] '_v2'");
    EXPECT_EQ(prefs_->objectForKey("Naming")->data(), naming()->tokens());
    EXPECT_EQ(doc_->settingsPanel()->namingExample()->text(),
              QStringLiteral("Example: Export_001-aName1024") + month + "_v2");

    // The stored list names the images.
    naming()->setNameOption(1);
    ImageData record;
    record.index = 4;
    record.name = "Beach.jpg";
    record.newSize = {640, 480};
    EXPECT_EQ(doc_->groups().naming->nameForImageWithImageData(record),
              "Export_005-Beach640" + HKDate(7).getNameWithImageData(record) + "_v2");
    EXPECT_TRUE(waitFor([&] { return doc_->findChild<HKTokenWindow*>() == nullptr; }, 5000));
}

// The chip menu is for number tokens only; its Settings open the number
// window, whose example follows the fields and whose closing applies them.
TEST_F(TokenSheetTest, ANumberChipsSettingsOpenTheNumberWindow) {
    HKTokenWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    TokenField* field = sheet->tokenField();
    itemOf(sheet->tokenMenu(), QStringLiteral("Original Name"))->trigger();
    const int numberAt = 7, nameAt = 8;  // after "Export_"
    ASSERT_TRUE(std::dynamic_pointer_cast<HKNumber>(field->tokenAt(chipPoint(field, numberAt))));
    HKTokenPtr name = field->tokenAt(chipPoint(field, nameAt));
    ASSERT_TRUE(std::dynamic_pointer_cast<HKName>(name));
    EXPECT_EQ(field->chipMenu(name, field), nullptr);
    EXPECT_EQ(field->tokenAt(chipPoint(field, 2)), nullptr) << "a plain letter is no chip";

    // A right click on the number chip pops up its menu.
    const QPoint at = chipPoint(field, numberAt);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, field->viewport()->mapToGlobal(at));
    QApplication::sendEvent(field->viewport(), &click);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
            return menu != nullptr;
        },
        5000));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Settings..."));
    menu->actions().front()->trigger();
    menu->close();

    ASSERT_EQ(sheet->numberWindows().size(), 1);
    HKNumberWindow* number = sheet->numberWindows().front();
    EXPECT_FALSE(number->isModal()) << "the number window stands free beside the sheet";
    EXPECT_EQ(number->startingNumberField()->text(), QStringLiteral("1"));
    EXPECT_EQ(number->numberOfDigitsField()->text(), QStringLiteral("3"));
    EXPECT_EQ(number->exampleField()->text(), QStringLiteral("001"));
    struct Case {
        const char *start, *digits, *shown;
    };
    for (const Case& c : {Case{"7", "4", "0007"}, Case{"7", "-3", "7"}, Case{"x", "2", "00"},
                          Case{"7", "40", "0000000000000007"}}) {
        number->startingNumberField()->setText(QString::fromLatin1(c.start));
        number->numberOfDigitsField()->setText(QString::fromLatin1(c.digits));
        EXPECT_EQ(number->exampleField()->text(), QString::fromLatin1(c.shown)) << c.start << " " << c.digits;
    }
    number->QWidget::close();
    // The token holds at most 15 digits; the sheet's example shows it at once.
    EXPECT_EQ(describe(field->elements()), "'Export_' [index 7/15] [name]");
    EXPECT_EQ(sheet->exampleLabel()->text(), QStringLiteral("Example: Export_000000000000007aName"));

    // Cancel drops the changed numbers with everything else.
    const plist::Data before = naming()->tokens();
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(naming()->tokens(), before);
    EXPECT_EQ(describe(stored()), "'Export_' [index 1/3]");
}

TEST_F(TokenSheetTest, CancelAndEscapeLeaveTheNamingAndItsPreference) {
    const plist::Data before = naming()->tokens();
    const plist::Data storedBefore = prefs_->objectForKey("Naming")->data();
    for (bool escape : {false, true}) {
        HKTokenWindow* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        itemOf(sheet->tokenMenu(), QStringLiteral("Seconds"))->trigger();
        QTest::keyClicks(sheet->tokenField(), "abc");
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return doc_->findChild<HKTokenWindow*>() == nullptr; }, 5000));
        EXPECT_EQ(naming()->tokens(), before);
        EXPECT_EQ(prefs_->objectForKey("Naming")->data(), storedBefore);
    }
}

// A number window still open when the sheet is confirmed applies its fields first.
TEST_F(TokenSheetTest, OKWithTheNumberWindowOpenKeepsItsFields) {
    HKTokenWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    auto number =
        std::dynamic_pointer_cast<HKNumber>(sheet->tokenField()->tokenAt(chipPoint(sheet->tokenField(), 7)));
    ASSERT_TRUE(number);
    HKNumberWindow* window = sheet->openNumberSettings(number);
    ASSERT_NE(window, nullptr);
    window->startingNumberField()->setText(QStringLiteral("40"));
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_EQ(describe(stored()), "'Export_' [index 40/3]");
    EXPECT_TRUE(waitFor([&] { return sheet->numberWindows().isEmpty(); }, 5000));
}

// Two fields, as two sheets of two windows would have.
TEST(TokenFieldClipboard, ChipsCopiedAndPastedAreFreshTokensWithTheirSettings) {
    TokenField from, to;
    auto number = std::make_shared<HKNumber>();
    number->setStartingNumber(7);
    number->setNumberOfDigits(4);
    from.setElements({std::string("A"), HKTokenPtr(number), HKTokenPtr(std::make_shared<HKName>())});
    from.selectAll();
    from.copy();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime->hasFormat(QString::fromLatin1(kTokenMimeType)));
    // Pasted elsewhere, the chips read as the example.
    EXPECT_EQ(mime->text(), QStringLiteral("A0007aName"));

    to.setElements({std::string("x")});
    to.moveCursor(QTextCursor::End);
    to.paste();
    EXPECT_EQ(describe(to.elements()), "'xA' [index 7/4] [name]");
    auto pasted = std::dynamic_pointer_cast<HKNumber>(std::get<HKTokenPtr>(to.elements()[1]));
    ASSERT_TRUE(pasted);
    EXPECT_NE(pasted, number) << "a paste decodes new tokens";
    number->setStartingNumber(99);
    EXPECT_EQ(pasted->startingNumber(), 7);

    // Into the same field: the tokens are duplicated with their settings.
    from.moveCursor(QTextCursor::End);
    from.paste();
    EXPECT_EQ(describe(from.elements()), "'A' [index 99/4] [name] 'A' [index 7/4] [name]");

    // Only part of the selection: the chip alone.
    QTextCursor one(from.document());
    one.setPosition(1);
    one.setPosition(2, QTextCursor::KeepAnchor);
    from.setTextCursor(one);
    from.copy();
    to.clear();
    to.paste();
    EXPECT_EQ(describe(to.elements()), "[index 99/4]");

    // Plain text from elsewhere stays on one line.
    QApplication::clipboard()->setText(QStringLiteral("two\nlines"));
    to.clear();
    to.paste();
    EXPECT_EQ(describe(to.elements()), "'two lines'");
    // Data of our type that is no archive pastes nothing.
    auto* bad = new QMimeData;
    bad->setData(QString::fromLatin1(kTokenMimeType), QByteArray("not an archive"));
    QApplication::clipboard()->setMimeData(bad);
    to.paste();
    EXPECT_EQ(describe(to.elements()), "'two lines'");
}

}  // namespace
}  // namespace bv::app
