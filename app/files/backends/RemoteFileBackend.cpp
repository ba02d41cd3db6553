/*
 * Implements recursive removal on top of the backend's single-item operations, plus the default
 * answers for stores without links. A removal runs as one job on a private pool: it walks the tree
 * with an explicit stack, waits for each backend future in turn and stops at the first failure.
 * The caller holds a future that the job completes through a shared promise.
 */
#include "files/backends/RemoteFileBackend.h"

#include "files/transfers/TransferWorkers.h"

#include <QPromise>
#include <QThreadPool>

namespace {

// Its own pool: a removal waits on the backend's futures, which may need the core-call
// executor's threads, so it must not hold one of those while it waits.
QThreadPool& removalPool() {
    // Built on first use and never deleted, so no static destructor waits for running removals at
    // exit. At most four removals run at once; further ones queue.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("orvel.remote-removal"));
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

RemoteOpResult failedToAnswer() { return RemoteOpResult::failure(operationFailedMessage(), false); }

RemoteOpResult opResult(QFuture<RemoteOpResult> future) {
    // An await that yields no value becomes an ordinary failure, so the tree walk has one kind of
    // error to handle.
    return TransferWorkers::await(std::move(future)).value_or(failedToAnswer());
}

constexpr int removalDepthLimit = 64;

// Depth first, with the recursion kept on the heap: a deep tree cannot exhaust the stack.
RemoteOpResult removeTree(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                          const QString& root, bool rootIsDirectory) {
    // One open folder on the path from the root to the current position; `next` remembers where to
    // resume once a subfolder is done.
    struct Frame {
        QString path;
        QList<RemoteEntry> entries;  // gathered once, on the first visit
        qsizetype next = 0;
        bool gathered = false;
    };
    if (!rootIsDirectory) return opResult(backend.remove(session, root));
    std::vector<Frame> stack(1);
    stack.back().path = root;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (!top.gathered) {
            top.gathered = true;
            std::optional<QString> token;
            // The first round runs without a token, later ones while the store hands one out.
            // Nothing in this folder is removed until the loop ends, so no token is used on a
            // folder that is already changing.
            for (bool first = true; first || token; first = false) {
                const std::optional<RemoteListing> page =
                    TransferWorkers::await(backend.list(session, top.path, token));
                if (!page) return failedToAnswer();
                if (page->errorMessage) return RemoteOpResult::failure(*page->errorMessage, page->sessionLost);
                top.entries += page->entries;
                // A token counts when the page says it is truncated; otherwise the listing ends
                // here.
                token = page->isTruncated ? page->continuationToken : std::nullopt;
            }
        }
        if (top.next < top.entries.size()) {
            // Copied, and `next` moved on first: the entry stays valid when the stack grows, and
            // the folder resumes after it.
            const RemoteEntry entry = top.entries.at(top.next++);
            if (entry.isDirectory) {
                // A server that reports a link to a parent folder as a folder would lead here
                // without end.
                if (stack.size() > std::size_t(removalDepthLimit))
                    return RemoteOpResult::failure(
                        entry.name + QStringLiteral(": folder nesting deeper than 64 levels; not deleted"), false);
                stack.emplace_back();  // `top` is not used past this point
                stack.back().path = entry.path;
                continue;
            }
            const RemoteOpResult removed = opResult(backend.remove(session, entry.path));
            if (!removed.succeeded) return removed;
            continue;
        }
        // All entries are gone by now, which meets removeDirectory's expectation of an empty
        // folder.
        const RemoteOpResult removed = opResult(backend.removeDirectory(session, top.path));
        if (!removed.succeeded) return removed;
        stack.pop_back();
    }
    return RemoteOpResult::success();
}

}  // namespace

QFuture<RemoteOpResult> removeRecursively(std::shared_ptr<RemoteFileBackend> backend,
                                          std::shared_ptr<RemoteSession> session, const QString& path,
                                          bool isDirectory) {
    auto promise = std::make_shared<QPromise<RemoteOpResult>>();
    promise->start();
    QFuture<RemoteOpResult> future = promise->future();
    // The job owns its references to backend and session, so both outlive a caller that drops the
    // future. A null backend is answered as a failure.
    removalPool().start([promise, backend = std::move(backend), session = std::move(session), path, isDirectory] {
        promise->addResult(backend ? removeTree(*backend, session, path, isDirectory) : failedToAnswer());
        promise->finish();
    });
    return future;
}

QFuture<RemoteWriteTarget> RemoteFileBackend::writeTarget(std::shared_ptr<RemoteSession>, const QString& path) {
    return QtFuture::makeReadyFuture(RemoteWriteTarget::replaceAt(path));
}

QFuture<RemoteOpResult> RemoteFileBackend::uploadInPlace(std::shared_ptr<RemoteSession> session,
                                                         const QString& localFile, const QString& remotePath) {
    return upload(std::move(session), localFile, remotePath);
}
