#include "connect/CoreCallExecutor.h"

#include <QCoreApplication>

CoreCallExecutor& CoreCallExecutor::shared() {
    // Never released: a core call that never returns must not hold up the end of the process.
    static CoreCallExecutor* const instance = new CoreCallExecutor(maxConcurrent);
    return *instance;
}

CoreCallExecutor::CoreCallExecutor(int maxConcurrent) {
    m_pool.setObjectName(QString::fromLatin1(name));
    m_pool.setMaxThreadCount(maxConcurrent);
}

void CoreCallExecutor::enqueue(QRunnable* runnable) {
    // One queue priority for every job: QThreadPool orders its queue by it, and jobs must start
    // in the order they were submitted.
    m_pool.start(runnable, 0);
}

bool CoreCallExecutor::onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
