#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <utility>

// The threads of the files area that do transfer work: plain sequential code that waits for
// each backend future in turn. Never the core-call executor's threads (a walk blocked there
// would starve the calls it waits for) and never the GUI thread.
namespace TransferWorkers {

// Job work: copies, walks, document loads and saves.
QThreadPool& pool();
// Counting a folder's bytes opens a session of its own: two at a time at most, so many
// queued folder jobs do not open many sessions at once.
QThreadPool& counting();

// Runs job() on the pool; its value lands in the future.
template <typename T, typename Job>
QFuture<T> run(QThreadPool& on, Job job) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    on.start([promise, job = std::move(job)]() mutable {
        promise->addResult(job());
        promise->finish();
    });
    return future;
}

// Waits on a worker for the future's value; none when it was cancelled, threw or held none.
template <typename T>
std::optional<T> await(QFuture<T> future) {
    try {
        future.waitForFinished();
        if (future.isCanceled() || future.resultCount() == 0) return std::nullopt;
        return future.result();
    } catch (...) {
        return std::nullopt;
    }
}

inline void awaitDone(QFuture<void> future) {
    try {
        future.waitForFinished();
    } catch (...) {
    }
}

}  // namespace TransferWorkers
