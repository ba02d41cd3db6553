#pragma once

#include "common/threads/FutureDelivery.h"
#include "common/threads/MainThread.h"

#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <optional>
#include <utility>

// The pane's blocking work (keychain, install, file system) on a pool thread; its result comes
// back through the shared worker-result helper and is applied only while the owner still lives.
namespace ServerPaneWork {

template <typename T>
void run(QObject* owner, std::function<T()> work, std::function<void(const T&)> apply) {
    deliverFuture(QtConcurrent::run(std::move(work)), owner, [apply = std::move(apply)](std::optional<T> result) {
        if (result) apply(*result);
    });
}

}  // namespace ServerPaneWork
