// What an editor sheet sees of the document it works on: the window it is
// shown on. The document window implements it.
#pragma once

class QWidget;

namespace bv::app {

class DQSheetDocument {
public:
    virtual ~DQSheetDocument() = default;
    // The window that sheets hang on; alive as long as the document is.
    virtual QWidget* windowForSheet() const = 0;
};

}  // namespace bv::app
