// The watermark sheet: edits a copy of a document's watermark options (the
// styled text, the position, the margin, the box and its colour, the on and
// off switch). Every change goes to the copy's setter at once; OK hands the
// copy to the document's watermark group, Cancel drops it. The text view
// shows the box colour behind the text while the box is on.
//
// The font and colour choosers are non-modal, as a desktop's font and colour
// panels are: they stay open beside the sheet and apply what is chosen to
// the selected text (all the text when nothing is selected).
//
// Thread contract: the UI thread only.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

#include <functional>
#include <memory>

#include "app/DQModalDocumentSheet/DQModalDocumentSheet.h"
#include "core/settings/HKWatermark.h"

namespace bv::app {

// What the document hands the sheet: its watermark group and the copy of the
// group's options that the sheet edits.
struct WatermarkSheetObject {
    std::shared_ptr<HKWatermark> watermark;
    std::shared_ptr<HKWatermarkOptions> copy;
};

// The text view: pasted rich text keeps only what the watermark draws, and
// text copied here pastes back with its stored fonts and sizes.
class WatermarkTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit WatermarkTextView(QWidget* parent = nullptr);
    double pointsPerPixel() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

class HKWatermarkWindow : public DQModalDocumentSheet {
    Q_OBJECT
public:
    explicit HKWatermarkWindow(DQSheetDocument* document);

    std::shared_ptr<HKWatermarkOptions> copy() const;

    Color backgroundColor() const;
    void setBackgroundColor(const Color& color);
    bool drawBackground() const;
    void setDrawBackground(bool draw);

    // Applies a font or colour chosen in the choosers to the selection, or
    // to all the text when nothing is selected.
    void applyFont(const QFont& chosen);
    void applyTextColor(const QColor& color);
    // The colour behind the selected letters (none when fully transparent).
    void applyHighlight(const QColor& color);

    WatermarkTextView* textView() const { return textView_; }
    // Whether the text view paints the box colour behind the text.
    bool textViewDrawsBackground() const;
    QColor textViewBackground() const;
    QButtonGroup* positions() const { return positions_; }
    QDoubleSpinBox* margin() const { return margin_; }
    QCheckBox* boxCheck() const { return box_; }
    QCheckBox* watermarkCheck() const { return on_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // The choosers, opened from their buttons (null until then).
    QFontDialog* fontChooser() const { return fontDialog_; }
    QColorDialog* textColorChooser() const { return textColorDialog_; }
    QColorDialog* boxColorChooser() const { return boxColorDialog_; }
    QColorDialog* highlightChooser() const { return highlightDialog_; }
    void showFontChooser();
    void showTextColorChooser();
    void showHighlightChooser();
    void showBoxColorChooser();

    void close(QObject* sender) override;
    void cancel(QObject* sender) override;
    using DQModalDocumentSheet::close;

protected:
    bool loadWindow() override;
    void windowOpened() override;

private:
    void textEdited();
    void showBackground();
    void mergeIntoSelection(const std::function<void(QTextCharFormat&)>& change);
    void closeChoosers();

    WatermarkTextView* textView_ = nullptr;
    QButtonGroup* positions_ = nullptr;
    QDoubleSpinBox* margin_ = nullptr;
    QCheckBox* box_ = nullptr;
    QPushButton* boxColorButton_ = nullptr;
    QCheckBox* on_ = nullptr;
    QCheckBox* underline_ = nullptr;
    QCheckBox* strike_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPointer<QFontDialog> fontDialog_;
    QPointer<QColorDialog> textColorDialog_;
    QPointer<QColorDialog> boxColorDialog_;
    QPointer<QColorDialog> highlightDialog_;
    bool loading_ = false;
};

}  // namespace bv::app
