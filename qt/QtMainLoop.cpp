#include "qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <utility>

namespace bv::qt {

void QtMainLoop::post(std::chrono::milliseconds delay, std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto arm = [app, delay, task = std::move(task)] { QTimer::singleShot(delay, app, task); };
    if (QThread::currentThread() == app->thread())
        arm();
    else
        // A timer belongs to the thread that starts it: start it on the GUI thread.
        QMetaObject::invokeMethod(app, arm, Qt::QueuedConnection);
}

void QtMainLoop::postInOrder(std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Queued calls to one object run in the order they were posted, from
    // whichever threads; zero-delay timers give no such promise.
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

}  // namespace bv::qt
