/*
 * Builds a message box that frees itself and returns while it is still showing, so what should
 * follow the alert belongs in the callback.
 */
#include "app/feedback/ReportAlert.h"

namespace bv::app {

QMessageBox* showReportAlert(QWidget* parent, const QString& appName, const QString& text,
                             std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Information, appName, appName, QMessageBox::NoButton, parent);
    box->setInformativeText(text);
    box->addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished() comes for the button and for closing the box alike, so the callback runs either
    // way; it may be empty.
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
        if (dismissed) dismissed();
    });
    box->open();
    return box;
}

}  // namespace bv::app
