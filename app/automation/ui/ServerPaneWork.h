#pragma once

#include "common/threads/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <utility>

// The pane's blocking work (keychain, install, file system) on a pool thread; its result comes
// back by a queued call and is applied only while the owner still lives.
namespace ServerPaneWork {

template <typename T>
void run(QObject* owner, std::function<T()> work, std::function<void(const T&)> apply) {
    QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), apply = std::move(apply)]() mutable {
        T result = work();
        MainThread::post([guard, apply = std::move(apply), result = std::move(result)] {
            if (guard) apply(result);
        });
    });
}

}  // namespace ServerPaneWork
