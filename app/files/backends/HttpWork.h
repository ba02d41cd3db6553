#pragma once

#include "common/http/HttpClient.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <utility>
#include <optional>

// What the web file clients (WebDAV, Azure Blob) share: their operations run step by step on a
// pool of their own, waiting for each reply there, never on the GUI thread or the core calls'.
namespace HttpWork {

QThreadPool& pool();

// Runs work(promise) on the given pool (the work may watch the promise for a cancellation); its
// value lands in the future.
template <typename T, typename Work>
QFuture<T> runOn(QThreadPool& on, Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    on.start([promise, work = std::move(work)]() mutable {
        T value = work(std::as_const(*promise));
        promise->addResult(std::move(value));
        promise->finish();
    });
    return future;
}

// Runs the job on the shared pool.
template <typename T, typename Job>
QFuture<T> run(Job job) {
    return runOn<T>(pool(), [job = std::move(job)](const QPromise<T>&) mutable { return job(); });
}

// Sends and waits (on the pool only). A cancelled transfer reads as the cancelled error.
HttpReply sendAndWait(const HttpRequest& request);

// Puts a finished download in place: the modes any new file of the person's gets, then one
// rename(2) over the destination, so the old file stays until the new one replaces it whole. The
// temporary file is removed when that fails; the reason is returned.
std::optional<QString> placeDownload(const QString& temporary, const QString& destination);

}  // namespace HttpWork
