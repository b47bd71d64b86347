#include "app/DQModalDocumentSheet/DQModalDocumentSheet.h"

#include <QCloseEvent>
#include <QDialogButtonBox>

namespace bv::app {

DQModalDocumentSheet::DQModalDocumentSheet(DQSheetDocument* document)
    : QDialog(nullptr), document_(document) {}

DQModalDocumentSheet* DQModalDocumentSheet::begin(DQSheetDocument* document, DQModalDocumentSheet* sheet,
                                                  std::any object, bool asSheet) {
    // Named after the concrete class, as its window description would be.
    const QString className = QString::fromLatin1(sheet->metaObject()->className());
    sheet->setObjectName(className.mid(className.lastIndexOf(QLatin1Char(':')) + 1));
    if (!sheet->loadWindow()) {
        delete sheet;
        return nullptr;
    }
    if (object.has_value()) sheet->setObject(std::move(object));
    // Kept alive while shown: nothing else holds it. Freed once it has ended.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);

    QWidget* window = document ? document->windowForSheet() : nullptr;
    if (asSheet && window) {
        sheet->setParent(window, sheet->windowFlags() | Qt::Dialog);
        sheet->open();  // window-modal, and no nested event loop
    } else {
        if (window) {
            // Not the window's child, or a sheet on it would block this window
            // too; it still goes when the window goes.
            connect(window, &QObject::destroyed, sheet, [sheet] {
                sheet->document_ = nullptr;
                sheet->endSheet();
            });
        }
        sheet->setWindowModality(Qt::NonModal);
        sheet->show();
    }
    sheet->raise();
    sheet->activateWindow();
    sheet->windowOpened();
    return sheet;
}

void DQModalDocumentSheet::cancel(QObject*) { endSheet(); }

void DQModalDocumentSheet::close(QObject*) { endSheet(); }

void DQModalDocumentSheet::reject() { cancel(this); }

bool DQModalDocumentSheet::windowShouldClose(QObject*) {
    windowWillClose();
    return true;
}

void DQModalDocumentSheet::closeEvent(QCloseEvent* event) {
    if (!ending_) {
        if (!windowShouldClose(this)) {
            event->ignore();
            return;
        }
        endSheet();
    }
    event->accept();
}

void DQModalDocumentSheet::endSheet() {
    if (ending_) return;
    ending_ = true;
    done(0);
}

DQModalDocumentSheet::Buttons DQModalDocumentSheet::addCancelAndOk(QBoxLayout* layout) {
    auto* box = new QDialogButtonBox;
    Buttons b;
    b.cancel = box->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    b.ok = box->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    b.ok->setDefault(true);
    QPushButton* cancelButton = b.cancel;
    QPushButton* okButton = b.ok;
    connect(cancelButton, &QPushButton::clicked, this, [this, cancelButton] { cancel(cancelButton); });
    connect(okButton, &QPushButton::clicked, this, [this, okButton] { close(okButton); });
    layout->addWidget(box);
    return b;
}

}  // namespace bv::app
