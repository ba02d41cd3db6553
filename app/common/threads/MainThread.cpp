#include "common/threads/MainThread.h"

#include "common/threads/QueuedCall.h"

#include <QCoreApplication>
#include <QThread>

namespace MainThread {

bool post(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work) return false;
    return queueCall(app, [work = std::move(work)] { work(); });
}

bool isCurrent() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace MainThread
