// The token field: a one-line text editor in which a custom name is written
// as plain text and chips, one chip per token. A chip is one character of the
// document (a text object carrying its token), so the caret steps over it,
// Backspace deletes it, and selection and undo treat it as any character.
//
// Copying puts the selected elements on the clipboard as a keyed archive
// under kTokenMimeType, with their example text as plain text beside it;
// pasting that type inserts fresh tokens decoded from the archive (their
// settings come along, the objects are new). Other pastes insert plain text.
//
// Thread contract: the UI thread only.
#pragma once

#include <QTextEdit>

#include "core/naming/HKNaming.h"

class QMenu;

namespace bv::app {

inline constexpr const char* kTokenMimeType = "application/x-brevato-hktokenstring";

class TokenField : public QTextEdit {
    Q_OBJECT
public:
    explicit TokenField(QWidget* parent = nullptr);

    // The field's value: text pieces (adjacent text joined) and tokens in order.
    NamingElements elements() const;
    // Replaces the value; clears the undo history.
    void setElements(const NamingElements& elements);
    // After the last element, as one undoable step.
    void appendElements(const NamingElements& elements);
    // At the caret, replacing the selection.
    void insertElements(const NamingElements& elements);

    // The token whose chip is at this point of the viewport, if any.
    HKTokenPtr tokenAt(const QPoint& viewportPos) const;
    // The chip menu of a token: "Settings..." for a number token, else none.
    // Choosing it emits settingsRequested.
    QMenu* chipMenu(const HKTokenPtr& token, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The value changed (typing, a chip added or removed, undo, paste).
    void elementsChanged();
    void settingsRequested(std::shared_ptr<bv::HKNumber> token);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    NamingElements elementsBetween(int from, int to) const;
    void insertAt(QTextCursor& cursor, const NamingElements& elements);
};

}  // namespace bv::app

Q_DECLARE_METATYPE(bv::HKTokenPtr)
