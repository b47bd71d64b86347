// The number window: the starting number and digit count of one number
// token, with the example the token would write. Closing the window always
// applies both fields to the token (there is no cancel) and tells the token
// sheet that opened it, whose example then shows the new numbers.
//
// Thread contract: the UI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>

#include <memory>

#include "app/DQModalDocumentSheet/DQModalDocumentSheet.h"
#include "core/naming/HKToken.h"

namespace bv::app {

class HKNumberWindow : public DQModalDocumentSheet {
    Q_OBJECT
public:
    explicit HKNumberWindow(DQSheetDocument* document);

    std::shared_ptr<HKNumber> token() const;
    // Writes the example of the two fields into the example field.
    void generateExample();

    QLineEdit* startingNumberField() const { return start_; }
    QLineEdit* numberOfDigitsField() const { return digits_; }
    QLabel* exampleField() const { return example_; }

protected:
    bool loadWindow() override;
    void windowOpened() override;
    void windowWillClose() override;

private:
    QLineEdit* start_ = nullptr;
    QLineEdit* digits_ = nullptr;
    QLabel* example_ = nullptr;
};

}  // namespace bv::app
