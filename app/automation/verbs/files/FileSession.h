#pragma once

#include "automation/pool/AutomationSessionPool.h"
#include "automation/verbs/files/FileTarget.h"
#include "automation/verbs/files/LocalWalk.h"
#include "connect/SettledFuture.h"
#include "files/backends/RemoteFileBackend.h"

#include <QByteArray>
#include <QFuture>

#include <functional>
#include <memory>
#include <semaphore>

// How the file verbs get an open session for a connection: leased from the automation session
// pool for SFTP (unless the pool is switched off), opened and closed per call for every other
// kind. Runs on a worker that may block; never on the GUI thread.
namespace FileSession {

inline constexpr auto poolDisabledKey = "orvel.automationSessionPool.disabled";

// The verb's work with the open session; answers the whole reply and cannot fail.
using Body = std::function<QByteArray(const std::shared_ptr<RemoteSession>& session)>;

// Reply bytes: the body's, or the refusal when no session could be had (the body never ran).
QByteArray withFileSession(const std::shared_ptr<RemoteFileBackend>& backend, const FileTarget& target,
                           const Body& body);
// The same with another pool (tests).
QByteArray withFileSession(const std::shared_ptr<AutomationSessionPool::Pool>& pool,
                           const std::shared_ptr<RemoteFileBackend>& backend, const FileTarget& target,
                           const Body& body);

// A pool pause in whole seconds, rounded up.
qint64 retryAfterSeconds(double seconds);

// Blocks the calling worker until the future has settled; `fallback` when it ended without a value.
template <typename T>
T await(QFuture<T> future, T fallback) {
    auto done = std::make_shared<std::binary_semaphore>(0);
    auto value = std::make_shared<std::optional<T>>();
    whenSettled(std::move(future), [done, value](std::optional<T> settled) {
        *value = std::move(settled);
        done->release();
    });
    done->acquire();
    return value->has_value() ? std::move(**value) : std::move(fallback);
}

void awaitVoid(QFuture<void> future);

}  // namespace FileSession

namespace FileVerbs {

// What a finished verb writes into the audit log.
struct Record {
    QString path;
    qint64 bytes = 0;
    qint64 files = 0;
};

// The upload of fs.put's plan through an open session: `root`, the destination folder, made first
// when it is missing, then the plan's folders (their result unread), then the files; the first
// failed file ends it with the counts so far.
QByteArray uploadSteps(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                       const QList<PutStep>& steps, const std::optional<QString>& root = std::nullopt);

}  // namespace FileVerbs
