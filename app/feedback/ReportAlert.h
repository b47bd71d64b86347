// The alert of the feedback form and the crash reporter: information style,
// the program's name as the message, the text below it, one "OK" button.
// Modal for the application, shown without a nested event loop.
//
// Thread contract: the GUI thread only.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

namespace bv::app {

// `dismissed` runs once the user has pressed OK (or closed the alert).
QMessageBox* showReportAlert(QWidget* parent, const QString& appName, const QString& text,
                             std::function<void()> dismissed = {});

}  // namespace bv::app
