// The base of every small editor that works on one document (token, number
// token, watermark, settings export, preset sheets).
//
// A sheet is a window-modal dialog on the document's window, shown with
// open(): the run... operations return at once and no nested event loop runs.
// windowOpened() is called once the window is visible, so a subclass fills
// its controls from object() there. The two buttons a subclass wires to
// cancel() and close() end the sheet the same way (result 0); a subclass that
// keeps edits applies them in its close() before calling the base.
//
// Lifetime: an editor is kept alive while it is shown and deleted (later, by
// the event loop) once it has ended; a sheet is also deleted with its
// document's window, and a plain window closes when that window goes.
//
// Thread contract: UI thread only.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QPointer>
#include <QPushButton>

#include <any>
#include <concepts>

#include "app/DQModalDocumentSheet/DQSheetDocument.h"

namespace bv::app {

class DQModalDocumentSheet : public QDialog {
    Q_OBJECT
public:
    // A new Sheet shown as a sheet on the document's window; with an object,
    // setObject() comes before the sheet is shown. Null, and nothing shown,
    // when the editor's window cannot be built (loadWindow() fails). Without
    // a document, or a document without a window, it is shown as a
    // free-standing window.
    template <class Sheet>
    requires std::derived_from<Sheet, DQModalDocumentSheet> &&
        std::constructible_from<Sheet, DQSheetDocument*>
    static Sheet* runModalSheetForDocument(DQSheetDocument* document, std::any object = {}) {
        return static_cast<Sheet*>(begin(document, new Sheet(document), std::move(object), true));
    }
    // The same as a free-standing window: not modal to the document's window
    // (an editor opened from a sheet stays reachable), closed by its close button.
    template <class Sheet>
    requires std::derived_from<Sheet, DQModalDocumentSheet> &&
        std::constructible_from<Sheet, DQSheetDocument*>
    static Sheet* runModalForDocument(DQSheetDocument* document, std::any object = {}) {
        return static_cast<Sheet*>(begin(document, new Sheet(document), std::move(object), false));
    }

    DQSheetDocument* document() const { return document_; }
    const std::any& object() const { return object_; }
    // The object as a T, or null when it holds none or another type.
    template <class T>
    T* objectAs() {
        return std::any_cast<T>(&object_);
    }
    void setObject(std::any object) { object_ = std::move(object); }

    // End the sheet, both with result 0.
    virtual void cancel(QObject* sender);
    virtual void close(QObject* sender);
    using QWidget::close;

    // Escape ends the editor as its Cancel button does.
    void reject() override;

protected:
    explicit DQModalDocumentSheet(DQSheetDocument* document);

    // Builds the editor's window (its controls, title and buttons); false
    // when it cannot, and then there is no editor.
    virtual bool loadWindow() = 0;
    // Hooks: once the window is visible; when it is about to close through
    // its close button.
    virtual void windowOpened() {}
    virtual void windowWillClose() {}
    // Asked by the close button: windowWillClose(), then yes.
    virtual bool windowShouldClose(QObject* sender);

    void closeEvent(QCloseEvent* event) override;

    // The foot of an editor: Cancel, and OK as the default button, wired to
    // cancel() and close() with themselves as sender; added to `layout`.
    struct Buttons {
        QPushButton* cancel = nullptr;
        QPushButton* ok = nullptr;
    };
    Buttons addCancelAndOk(QBoxLayout* layout);

private:
    static DQModalDocumentSheet* begin(DQSheetDocument* document, DQModalDocumentSheet* sheet,
                                       std::any object, bool asSheet);
    void endSheet();

    DQSheetDocument* document_;
    std::any object_;
    bool ending_ = false;
};

}  // namespace bv::app
