// The token sheet: edits the custom name of a document's naming group in a
// token field, with the token menu, a live example line, and for number
// tokens a chip menu whose "Settings..." opens the number window. OK stores
// the field's value as the naming options' tokens; Cancel stores nothing
// (numbers changed in a number window are lost with the rest).
//
// Thread contract: the UI thread only.
#pragma once

#include <QLabel>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <memory>

#include "app/DQModalDocumentSheet/DQModalDocumentSheet.h"
#include "app/editors/TokenField.h"
#include "core/naming/HKNaming.h"

namespace bv::app {

class HKNumberWindow;

// What the document hands the sheet: its naming group and the tokens archive
// of the group's options.
struct TokenSheetObject {
    std::shared_ptr<HKNaming> naming;
    plist::Data tokens;
};

class HKTokenWindow : public DQModalDocumentSheet, public DQSheetDocument {
    Q_OBJECT
public:
    explicit HKTokenWindow(DQSheetDocument* document);

    // "Example: " and the field's value with each token's preview.
    QString example() const;
    // Appends the token that a menu item (its text and its data as the tag)
    // stands for; an unknown item is logged and adds nothing.
    void addToken(QAction* item);
    // The sheet's example follows a token changed elsewhere (the number window).
    void tokensChanged();

    TokenField* tokenField() const { return field_; }
    QLabel* exampleLabel() const { return example_; }
    QMenu* tokenMenu() const { return menu_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    // The number windows opened from this sheet and still open.
    QList<HKNumberWindow*> numberWindows() const;
    // The chip menu's "Settings...": a free-standing number window for the token.
    HKNumberWindow* openNumberSettings(const std::shared_ptr<HKNumber>& token);

    void close(QObject* sender) override;
    void cancel(QObject* sender) override;
    using DQModalDocumentSheet::close;

    // DQSheetDocument: the number windows hang on this sheet.
    QWidget* windowForSheet() const override { return const_cast<HKTokenWindow*>(this); }

protected:
    bool loadWindow() override;
    void windowOpened() override;

private:
    void buildMenu();
    void closeNumberWindows();

    TokenField* field_ = nullptr;
    QLabel* example_ = nullptr;
    QMenu* menu_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QList<QPointer<HKNumberWindow>> numbers_;
};

}  // namespace bv::app
