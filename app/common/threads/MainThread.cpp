#include "common/threads/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace MainThread {

bool post(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work) return false;
    return QMetaObject::invokeMethod(
        app, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

bool isCurrent() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace MainThread
