#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <memory>
#include <optional>
#include <utility>

// How a worker's result comes back to the GUI thread (core calls use CoreCallExecutor::deliver):
// handler(std::optional<T>) runs on the context's thread once the future has ended, with its
// value, or none when it was cancelled, threw or ended without one, so that the operation always
// ends; nothing runs once the context is gone. A continuation with a context, made with a watcher
// that lives with the context because Qt 6.4's QFuture::then(context, ...) skips its continuation
// for a cancelled future, and a future without a value must not be asked for one (6.4 reads past
// its empty store).
template <typename T, typename Handler>
void deliverFuture(QFuture<T> future, QObject* context, Handler handler) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, handler = std::move(handler)]() mutable {
                         const QFuture<T> done = watcher->future();
                         watcher->deleteLater();
                         std::optional<T> value;
                         try {
                             if (!done.isCanceled() && done.resultCount() > 0) value.emplace(done.result());
                         } catch (...) {
                             value.reset();
                         }
                         handler(std::move(value));
                     });
    watcher->setFuture(std::move(future));
}

// A future that has already finished, for an operation that has nothing to do.
inline QFuture<void> finishedFuture() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

// A promise the chain of one operation finishes; dropping it unfinished (its owner went away)
// cancels its future, so no caller waits for ever.
template <typename T = void>
std::shared_ptr<QPromise<T>> startedPromise() {
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    return p;
}
