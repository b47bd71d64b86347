// The watermark sheet on a copy of the document's options: Cancel leaves the
// document's watermark, OK draws the new text in the next export; the box
// preview, the non-modal choosers and pasted rich text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>

#include <vips/vips8>

#include <filesystem>

#include "app/editors/HKWatermarkWindow.h"
#include "app/editors/WatermarkText.h"
#include "app/tests/AppTestSupport.h"
#include "core/render/FontNames.h"
#include "core/render/VipsRuntime.h"

namespace bv {
// Read in failures.
inline void PrintTo(const AttributedString& s, std::ostream* os) {
    *os << '"' << s.text << '"';
    // Attributes are optional, and one that is not set prints nothing, so a run without a font
    // reads differently from a run whose font has default values.
    for (const auto& r : s.runs) {
        const auto& a = r.attributes;
        *os << " [" << r.length;
        if (a.font) *os << " " << a.font->name << " " << a.font->size << " flags " << a.font->flags;
        if (a.foreground)
            *os << " fg " << a.foreground->red << "," << a.foreground->green << "," << a.foreground->blue
                << "," << a.foreground->alpha << (a.foreground->grey ? " grey" : "");
        if (a.background)
            *os << " bg " << a.background->red << "," << a.background->alpha
                << (a.background->grey ? " grey" : "");
        if (a.underline) *os << " u" << a.underline;
        if (a.strikethrough) *os << " s" << a.strikethrough;
        *os << "]";
    }
}
}  // namespace bv

namespace bv::app {
namespace {

using test::waitFor;

// What the editor shows is what it stores: every attribute of the stored
// text survives the way into the text view and back.
TEST(WatermarkText, StoredAttributesSurviveTheEditor) {
    // Run lengths count UTF-16 units, not bytes or letters. "Ab" is 2, the accented letter 1 plus
    // the emoji's 2 make 3, and " plain" is 6: together 11, the length asserted below. Runs that
    // do not add up to the text's length would make the comparison meaningless.
    AttributedString s;
    s.text = "Ab\xc3\xa9\xf0\x9f\x98\x80 plain";  // a letter outside the BMP counts two units
    TextAttributes styled;
    styled.font = Font{"C059-BdIta", 31.5, 17};
    styled.foreground = Color::rgb(0.2, 0.4, 0.6, 0.5);
    styled.background = Color::white(0.5, 0.25);
    styled.underline = 0x09;  // double
    styled.strikethrough = 1;
    TextAttributes unknownFont;
    // The stored name has to come back unchanged, whatever face the text view uses to show it.
    unknownFont.font = Font{"Helvetica-Bold", 12.0};
    s.runs = {{2, styled}, {3, unknownFont}, {6, TextAttributes{}}};
    ASSERT_EQ(utf16Length(s.text), 11u);
    // At 0.75 the size 31.5 is shown as 23.625 points and must still read back as 31.5. The
    // reading call is given no scale, so the document itself has to carry what is needed to undo
    // it.
    for (double pointsPerPixel : {0.75, 1.0}) {
        QTextDocument document;
        setAttributedString(&document, s, pointsPerPixel);
        EXPECT_EQ(attributedStringOf(&document), s) << pointsPerPixel;
    }
    // Text stored plain must come back equal to plain, with no font or colour picked up from the
    // empty document it passed through.
    QTextDocument plain;
    setAttributedString(&plain, AttributedString::plain("MyWatermark"), 0.75);
    EXPECT_EQ(attributedStringOf(&plain), AttributedString::plain("MyWatermark"));
}

// Holds the preferences and at most one document window for a test. The constructor makes no
// window: a test calls document() first, because openSheet() goes straight through doc_. A test
// that skips before that leaves doc_ null, which the destructor allows for.
class WatermarkSheetTest : public ::testing::Test {
protected:
    WatermarkSheetTest() {
        prefs_ = Preferences::inMemory();
        checkDefaultValues(*prefs_);
    }
    ~WatermarkSheetTest() override {
        if (doc_) {
            // An export still going is cancelled and waited for before the window closes. run() is
            // null when the test never exported.
            if (doc_->run()) doc_->run()->cancel();
            waitFor([&] { return !doc_->hasRunGoing(); });
            doc_->closeNow();
        }
        // The pointer turns null by itself once the window is destroyed, so this waits for the
        // real end of the document. With no document made it is true from the start.
        waitFor([&] { return doc_.isNull(); });
    }
    MyDocument* document() {
        MyDocument::Services services;
        services.prefs = prefs_;
        // The fixture only watches the window and does not own it; closeNow() in the destructor
        // ends it. A second call in one test would lose track of the first window, which would
        // then stay open.
        doc_ = new MyDocument(services);
        doc_->show();
        return doc_;
    }
    // Opens the sheet through the panel's button, as a user does, and returns null if none
    // appeared, so callers assert on the result. The sheet is looked up among the document's
    // children, so an earlier one must be gone first or it could be returned instead.
    HKWatermarkWindow* openSheet() {
        QTest::mouseClick(doc_->settingsPanel()->editWatermarkButton(), Qt::LeftButton);
        auto* sheet = doc_->findChild<HKWatermarkWindow*>();
        if (sheet) {
            EXPECT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5000));
        }
        return sheet;
    }
    void typeText(HKWatermarkWindow* sheet, const QString& text) {
        // With everything selected, the first key replaces the old text and the others follow it.
        sheet->textView()->selectAll();
        QTest::keyClicks(sheet->textView(), text);
    }

    std::shared_ptr<Preferences> prefs_;
    QPointer<MyDocument> doc_;
};

TEST_F(WatermarkSheetTest, CancelLeavesTheDocumentsWatermarkWhileThePreferencesKeepTheEdits) {
    document();
    const auto before = doc_->groups().watermark->options();
    const AttributedString text = before->atrStr();
    for (bool escape : {false, true}) {
        HKWatermarkWindow* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        // In the second round this also shows that the sheet starts from the document's options
        // and not from the "Draft" typed into the copy that was cancelled.
        EXPECT_EQ(attributedStringOf(sheet->textView()->document()).text, text.text);
        // Compares the two pointers, not their contents.
        EXPECT_NE(sheet->copy(), before) << "the sheet works on a copy";
        typeText(sheet, QStringLiteral("Draft"));
        sheet->positions()->button(8)->click();
        sheet->margin()->setValue(12.5);
        sheet->boxCheck()->click();
        sheet->watermarkCheck()->click();
        EXPECT_EQ(sheet->copy()->atrStr().text, "Draft");
        EXPECT_EQ(sheet->copy()->location(), 8);
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        // The sheet does not have to vanish within the click, so the test waits. The next round's
        // openSheet() relies on the old sheet being gone.
        EXPECT_TRUE(waitFor([&] { return doc_->findChild<HKWatermarkWindow*>() == nullptr; }, 5000));
        // Still the very same object, and the lines below check that its contents were not edited
        // through the copy either.
        EXPECT_EQ(doc_->groups().watermark->options(), before);
        EXPECT_EQ(before->atrStr(), text);
        EXPECT_EQ(before->location(), 1);
        EXPECT_FALSE(before->drawWatermark());
        // Every change went through the copy's setters to the preferences.
        EXPECT_EQ(prefs_->intForKey("WatermarkLocation"), 8);
        // The field takes a percentage and the preference holds a fraction: 12.5 becomes 0.125.
        EXPECT_FLOAT_EQ(prefs_->floatForKey("WatermarkMarge"), 0.125f);
    }
}

// OK replaces the options object even when nothing was edited. Code that keeps the old pointer
// goes on seeing the old object and has to ask the group for options() again.
TEST_F(WatermarkSheetTest, OKWithoutChangesInstallsAnEqualCopy) {
    document();
    const auto before = doc_->groups().watermark->options();
    HKWatermarkWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    const auto after = doc_->groups().watermark->options();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->atrStr(), before->atrStr());
    EXPECT_EQ(after->location(), before->location());
    EXPECT_EQ(after->marge(), before->marge());
    EXPECT_EQ(after->backgroundColor(), before->backgroundColor());
}

TEST_F(WatermarkSheetTest, TheTextViewShowsTheBoxAtOnce) {
    document();
    HKWatermarkWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->textViewDrawsBackground());
    sheet->boxCheck()->click();
    EXPECT_TRUE(sheet->copy()->drawBackground());
    EXPECT_TRUE(sheet->textViewDrawsBackground());
    EXPECT_EQ(sheet->textViewBackground(), QColor(Qt::white));

    // The box colour chooser stays open beside the sheet and applies at once.
    sheet->showBoxColorChooser();
    QColorDialog* chooser = sheet->boxColorChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_FALSE(chooser->isModal());
    EXPECT_TRUE(chooser->testOption(QColorDialog::ShowAlphaChannel));
    const QColor translucentRed = QColor::fromRgbF(1, 0, 0, 0.5);
    // Setting the current colour is enough; the dialog is never accepted, so the sheet must follow
    // each change while the chooser is open.
    chooser->setCurrentColor(translucentRed);
    EXPECT_EQ(sheet->textViewBackground().rgba(), translucentRed.rgba());
    // Half is no whole step of an 8-bit alpha: 128/255 is about 0.502, hence the tolerance. Full
    // red has no such rounding and is compared exactly.
    EXPECT_NEAR(sheet->copy()->backgroundColor().alpha, 0.5, 0.01);
    EXPECT_EQ(sheet->copy()->backgroundColor().red, 1.0);

    sheet->boxCheck()->click();
    EXPECT_FALSE(sheet->copy()->drawBackground());
    EXPECT_FALSE(sheet->textViewDrawsBackground());
    EXPECT_NE(sheet->textViewBackground().rgba(), translucentRed.rgba());
}

// The face picked in the font chooser is stored under its own PostScript
// name at the size shown, and a colour keeps its alpha.
TEST_F(WatermarkSheetTest, FontAndColourChoosersStyleTheText) {
    if (!render::installedFaceForPostScriptName("DejaVuSans-Bold"))
        GTEST_SKIP() << "DejaVu Sans not installed";
    document();
    HKWatermarkWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    typeText(sheet, QStringLiteral("Mine"));
    sheet->showFontChooser();
    QFontDialog* fonts = sheet->fontChooser();
    ASSERT_NE(fonts, nullptr);
    EXPECT_FALSE(fonts->isModal());
    QFont bold(QStringLiteral("DejaVu Sans"));
    bold.setStyleName(QStringLiteral("Bold"));
    bold.setWeight(QFont::Bold);
    bold.setPointSizeF(30);
    fonts->setCurrentFont(bold);  // nothing selected: the whole text

    sheet->showTextColorChooser();
    ASSERT_NE(sheet->textColorChooser(), nullptr);
    EXPECT_TRUE(sheet->textColorChooser()->testOption(QColorDialog::ShowAlphaChannel));
    sheet->textColorChooser()->setCurrentColor(QColor::fromRgbF(0, 0, 1, 0.25));

    AttributedString s = sheet->copy()->atrStr();
    EXPECT_EQ(s.text, "Mine");
    // Font and colour were each applied to the whole text, so it must remain a single run.
    ASSERT_EQ(s.runs.size(), 1u);
    ASSERT_TRUE(s.runs[0].attributes.font);
    EXPECT_EQ(s.runs[0].attributes.font->name, "DejaVuSans-Bold");
    // The chooser's 30 points are stored as 30 without scaling; only the text view scales the size
    // for display.
    EXPECT_DOUBLE_EQ(s.runs[0].attributes.font->size, 30.0);
    ASSERT_TRUE(s.runs[0].attributes.foreground);
    EXPECT_NEAR(s.runs[0].attributes.foreground->alpha, 0.25, 0.01);
    EXPECT_EQ(s.runs[0].attributes.foreground->blue, 1.0);

    // A highlight behind the letters, and off again.
    sheet->showHighlightChooser();
    ASSERT_NE(sheet->highlightChooser(), nullptr);
    sheet->highlightChooser()->setCurrentColor(QColor::fromRgbF(1, 1, 0, 0.5));
    ASSERT_TRUE(sheet->copy()->atrStr().runs[0].attributes.background);
    EXPECT_NEAR(sheet->copy()->atrStr().runs[0].attributes.background->alpha, 0.5, 0.01);
    // A fully transparent highlight removes the attribute instead of storing a colour with zero
    // alpha.
    sheet->highlightChooser()->setCurrentColor(Qt::transparent);
    EXPECT_FALSE(sheet->copy()->atrStr().runs[0].attributes.background);

    // Underline on the first two letters only.
    QTextCursor two(sheet->textView()->document());
    two.setPosition(0);
    two.setPosition(2, QTextCursor::KeepAnchor);
    sheet->textView()->setTextCursor(two);
    // The box is found by its label. If the label changed, nothing would be clicked and the text
    // would stay one run, failing the count below.
    for (auto* box : sheet->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Underline")) box->click();
    s = sheet->copy()->atrStr();
    // Underlining two of the four letters of "Mine" splits the one run into two of two units each.
    ASSERT_EQ(s.runs.size(), 2u);
    EXPECT_EQ(s.runs[0].length, 2u);
    EXPECT_NE(s.runs[0].attributes.underline, 0);
    EXPECT_EQ(s.runs[1].attributes.underline, 0);
    EXPECT_EQ(s.runs[1].attributes.font, s.runs[0].attributes.font) << "the rest keeps its font";

    // The editor shows the size as drawn: 30 output pixels are 30 device pixels.
    const QFont shown = sheet->textView()->document()->begin().begin().fragment().charFormat().font();
    // At 0.75 points per pixel, for example, the view holds 22.5 points, and 22.5 / 0.75 gives 30
    // again.
    EXPECT_NEAR(shown.pointSizeF() / sheet->textView()->pointsPerPixel(), 30.0, 0.01);
    // And the chooser reopens on the stored size.
    sheet->showFontChooser();
    // Read through the pointer fetched at the first opening, so showing the chooser again has to
    // reuse the same dialog.
    EXPECT_NEAR(fonts->currentFont().pointSizeF(), 30.0, 0.01);
}

TEST_F(WatermarkSheetTest, PastedRichTextKeepsOnlyWhatTheWatermarkDraws) {
    document();
    HKWatermarkWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->textView()->selectAll();
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral(
        "<p style='margin:20px'><span style='font-family:DejaVu Sans; font-size:20pt; font-weight:700; "
        "color:#ff0000'>Hi</span><img src='missing.png'><a href='https://example.org/'>there</a></p>"
        "<table><tr><td>cell</td></tr></table>"));
    // The plain alternative has spaces where the expected result has none, so the text check below
    // also proves that the HTML was the part pasted.
    mime->setText(QStringLiteral("Hi there cell"));
    QApplication::clipboard()->setMimeData(mime);
    sheet->textView()->paste();

    const AttributedString s = sheet->copy()->atrStr();
    // The image leaves no placeholder character, so "Hi" and "there" meet, and the table cell
    // becomes a line of its own.
    EXPECT_EQ(s.text, "Hithere\ncell");
    ASSERT_FALSE(s.runs.empty());
    for (const auto& run : s.runs) {
        ASSERT_TRUE(run.attributes.font);
        // Every font is an installed face's own name: what is stored is drawn.
        EXPECT_TRUE(render::installedFaceForPostScriptName(run.attributes.font->name))
            << run.attributes.font->name;
    }
    if (render::installedFaceForPostScriptName("DejaVuSans-Bold")) {
        EXPECT_EQ(s.runs[0].attributes.font->name, "DejaVuSans-Bold");
    }
    EXPECT_DOUBLE_EQ(s.runs[0].attributes.font->size, 20.0);
    ASSERT_TRUE(s.runs[0].attributes.foreground);
    EXPECT_EQ(s.runs[0].attributes.foreground->red, 1.0);
    EXPECT_EQ(sheet->textView()->document()->toHtml().contains(QStringLiteral("<img")), false);
    EXPECT_EQ(sheet->textView()->document()->toHtml().contains(QStringLiteral("href")), false);

    // Copied and pasted inside the editor, the text keeps its stored fonts and sizes.
    sheet->textView()->selectAll();
    sheet->textView()->copy();
    sheet->textView()->moveCursor(QTextCursor::End);
    sheet->textView()->paste();
    const AttributedString twice = sheet->copy()->atrStr();
    EXPECT_EQ(twice.text, s.text + s.text);
    EXPECT_EQ(twice.runs.front(), s.runs.front());
}

// OK hands the copy to the document; the next export draws the new text.
TEST_F(WatermarkSheetTest, OKDrawsTheNewTextInTheNextExport) {
    startVips();
    const auto dir = bv::test::tempDir("wm");
    const auto source = dir / "dark.png";
    // A black source makes the white text easy to measure in the exported pixels.
    vips::VImage::black(240, 120, vips::VImage::option()->set("bands", 3)).write_to_file(source.c_str());
    document();
    doc_->imagesManager()->importImagesFromArray({source.string()});

    HKWatermarkWindow* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    typeText(sheet, QStringLiteral("WWWW"));
    QFont big = chooserFont(Font{"Helvetica-Bold", 40.0});
    sheet->applyFont(big);
    sheet->applyTextColor(Qt::white);
    sheet->positions()->button(4)->click();
    sheet->watermarkCheck()->click();
    // Taken before OK, since the sheet may be gone afterwards. The check after the click expects
    // this same object in the document, not another copy of it.
    const auto edited = sheet->copy();
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    ASSERT_EQ(doc_->groups().watermark->options(), edited);

    QTest::mouseClick(doc_->exportButton(), Qt::LeftButton);
    // Both halves are needed: before the export starts no run is going either, so the second alone
    // could pass too early.
    ASSERT_TRUE(waitFor([&] { return doc_->run() && !doc_->hasRunGoing(); }, 60000));
    const auto out = dir / "dark.jpg";
    ASSERT_TRUE(std::filesystem::exists(out));
    // The first area measured is 100 by 50 from (70, 35), so its middle is (120, 60), the centre
    // of the 240 by 120 picture.
    vips::VImage image = vips::VImage::new_from_file(out.c_str());
    // The centre carries the white text; a corner stays as dark as the source.
    EXPECT_GT(image.extract_area(70, 35, 100, 50).max(), 200.0);
    // JPEG is lossy, so the black corner is allowed a little noise instead of being required to be
    // exactly 0.
    EXPECT_LT(image.extract_area(0, 0, 20, 20).max(), 30.0);
}

}  // namespace
}  // namespace bv::app
