#pragma once

#include "common/http/HttpClient.h"
#include "files/backends/HttpWork.h"
#include "files/backends/s3/S3Error.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

// What the object operations share: the blocking worker each runs in, waiting for a reply while
// watching for cancellation, and the errors common to them.
namespace S3Tasks {

// Operations wait on their transfers, so they get threads of their own.
QThreadPool& operationPool();
// Part uploads and aborts: never wait on other tasks, so they cannot starve the operations.
QThreadPool& partPool();

// Runs work(promise) on the pool; the returned future holds its one result.
template <typename T>
QFuture<T> run(QThreadPool& pool, std::function<T(const QPromise<T>&)> work) {
    return HttpWork::runOn<T>(pool, std::move(work));
}

// The reply, or none when `stop` turned true first (the transfer is then cancelled) or the
// transfer was cancelled.
std::optional<HttpReply> await(QFuture<HttpReply> transfer, const std::function<bool()>& stop);
// Waits ms unless `stop` turns true first; false when stopped.
bool pause(int ms, const std::function<bool()>& stop);

// A transfer that brought no HTTP reply, as fetchText reports it; it carries the transport
// error, except for a local file that could not be read or written (not the network's fault).
S3Error transportFailure(HttpTransportError error, const QString& host);
S3Error cancelled(const QString& host);
// The body as UTF-8 text; empty when it is not valid UTF-8.
QString bodyText(const QByteArray& body);
// A refused reply: the body's <Code>, else `fallback`; the hint on 403, else the <Message>.
S3Error refusal(const HttpReply& reply, const QString& fallback, const QString& forbiddenHint);

}  // namespace S3Tasks
