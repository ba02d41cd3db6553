/*
 * Supplies two remote backends for the transfer tests: one answers from tables the test fills in,
 * the other passes each call on to a real backend. Both keep a log of calls as short strings such
 * as "download /a/b", which a test reads back as a copy to check what was done and in which order.
 * The log is written and read under a mutex, so calls may arrive from other threads. The scripted
 * backend hands out futures that are already finished, so a caller never has to wait for it.
 * Scripted failures travel inside the result value, not as exceptions or cancelled futures.
 */
#pragma once

// A remote store in memory for the walks: listings scripted per folder and page, downloads
// that write the bytes they are given, and a record of the calls made.

#include "files/backends/RemoteFileBackend.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QPromise>
#include <QStringList>

#include <memory>
#include <mutex>

namespace transfertest {

// Returns a future that is already finished and holds one result. finish() has to come before the
// promise is destroyed, because a QPromise destroyed unfinished cancels its future.
template <typename T>
QFuture<T> ready(T value) {
    QPromise<T> p;
    p.start();
    p.addResult(std::move(value));
    p.finish();
    return p.future();
}

inline RemoteListing listingOf(QList<RemoteEntry> entries) {
    RemoteListing l;
    l.entries = std::move(entries);
    return l;
}

// The listing carries the message and no entries, and the future around it still completes
// normally, so callers must look at errorMessage.
inline RemoteListing failedListing(const QString& message) {
    RemoteListing l;
    l.errorMessage = message;
    return l;
}

// Anything not scripted has a fixed answer: an unknown folder or page fails, an unknown file
// downloads as empty, and the other operations succeed. Only upload changes the tables; mkdir,
// remove and rename leave them as they are.
class StandInBackend : public RemoteFileBackend {
public:
    // Pages of a folder, by continuation token ("" for the first page).
    QHash<QString, QHash<QString, RemoteListing>> pages;
    // File contents by path; a path in `failing` fails with its text, and one in `losing`
    // loses the session.
    QHash<QString, QByteArray> files;
    QHash<QString, QString> failing;
    QSet<QString> losing;
    // Answers of connect; a session of handle 0 when none is set.
    std::optional<RemoteConnectOutcome> connectOutcome;
    // When set, this answers stat for every path; otherwise stat looks the path up in `files`.
    std::optional<RemoteStatOutcome> statOutcome;

    // Sets the first page only, replacing an earlier one; pages stored under other tokens stay.
    // The null key equals "", since Qt compares and hashes null and empty strings alike.
    void folder(const QString& path, QList<RemoteEntry> entries) {
        pages[path][QString()] = listingOf(std::move(entries));
    }
    // The parent is given without a trailing slash: "/a" and "b" make "/a/b".
    static RemoteEntry file(const QString& parent, const QString& name, qint64 size = 1) {
        return RemoteEntry{name, parent + "/" + name, false, size, std::nullopt};
    }
    static RemoteEntry dir(const QString& parent, const QString& name) {
        return RemoteEntry{name, parent + "/" + name, true, 0, std::nullopt};
    }

    QStringList calls() {
        std::lock_guard hold(mutex);
        return log;
    }

    QString displayName() const override { return QStringLiteral("Stand-in"); }
    bool supportsUpload() const override { return true; }
    bool supportsPaging() const override { return true; }
    bool supportsFileManagement() const override { return true; }
    QString initialPath(const ConnectionFields&) const override { return QStringLiteral("/"); }
    QString authorityLabel(const ConnectionFields&) const override { return QStringLiteral("stand-in"); }
    // Adds a slash only where the parent lacks one, so "/" and "a" give "/a", and "/a" and "b"
    // give "/a/b".
    QString childPath(const QString& parent, const QString& name, bool) const override {
        return parent.endsWith('/') ? QString(parent + name) : QString(parent + "/" + name);
    }
    QList<RemotePathForm> pathForms(const QString&, const ConnectionFields&) const override { return {}; }

    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        note("connect");
        if (connectOutcome) return ready(*connectOutcome);
        return ready(RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, 0)));
    }
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession>, const QString& path,
                                const std::optional<QString>& token) override {
        // A first page is logged as "list /a" and a later one as "list /a @t2", so a test can tell
        // paging from listing again.
        note("list " + path + (token ? " @" + *token : QString()));
        const auto folder = pages.constFind(path);
        if (folder == pages.constEnd()) return ready(failedListing(QStringLiteral("No such folder")));
        // No token is looked up as the empty key, which is the page that folder() fills.
        return ready(folder->value(token.value_or(QString()), failedListing(QStringLiteral("No such page"))));
    }
    QFuture<RemoteOpResult> download(std::shared_ptr<RemoteSession> session, const QString& remotePath,
                                     const QString& localFile) override {
        note("download " + remotePath);
        // Losing is checked before failing, so a path in both loses the session. The session is
        // marked lost before the result is handed out, and no local file is created.
        if (losing.contains(remotePath)) {
            session->markLost();
            return ready(RemoteOpResult::failure(QStringLiteral("Session lost"), true));
        }
        // An ordinary failure leaves the session usable, and it too returns before the local file
        // is opened.
        if (failing.contains(remotePath)) return ready(RemoteOpResult::failure(failing.value(remotePath), false));
        QFile f(localFile);
        if (!f.open(QIODevice::WriteOnly)) return ready(RemoteOpResult::failure(f.errorString(), false));
        // A path missing from `files` gives empty bytes, so the download succeeds with 0 and
        // leaves an empty file.
        const QByteArray bytes = files.value(remotePath);
        f.write(bytes);
        // The QFile is destroyed on return, which flushes and closes it before the caller sees the
        // finished future.
        return ready(RemoteOpResult::success(bytes.size()));
    }
    QFuture<RemoteOpResult> upload(std::shared_ptr<RemoteSession>, const QString& localFile,
                                   const QString& remotePath) override {
        note("upload " + remotePath);
        QFile f(localFile);
        if (!f.open(QIODevice::ReadOnly)) return ready(RemoteOpResult::failure(f.errorString(), false));
        const QByteArray bytes = f.readAll();
        // The lock is taken only after note() has returned: note() locks the same mutex, which is
        // not recursive, so holding it earlier would deadlock.
        std::lock_guard hold(mutex);
        files.insert(remotePath, bytes);
        return ready(RemoteOpResult::success(bytes.size()));
    }
    QFuture<RemoteOpResult> uploadIfMatch(std::shared_ptr<RemoteSession> s, const QString& localFile,
                                          const QString& remotePath, const std::optional<QString>&) override {
        // The tag is ignored, so this never reports a conflict, and the call appears in the log as
        // a plain "upload".
        return upload(std::move(s), localFile, remotePath);
    }
    QFuture<RemoteOpResult> makeDirectory(std::shared_ptr<RemoteSession>, const QString& path) override {
        note("mkdir " + path);
        return ready(RemoteOpResult::success());
    }
    RemoteFeatures features() const override { return {}; }
    QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession>, const QString& path) override {
        note("stat " + path);
        if (statOutcome) return ready(*statOutcome);
        std::lock_guard hold(mutex);
        return ready(files.contains(path) ? RemoteStatOutcome::found({}) : RemoteStatOutcome::notFound());
    }
    // Leaves no entry in the log, and neither does setPermissions.
    QFuture<RemoteOpResult> rename(std::shared_ptr<RemoteSession>, const QString&, const QString&) override {
        return ready(RemoteOpResult::success());
    }
    // Only logs the call; the bytes stay in `files`, so a later stat still finds the path.
    QFuture<RemoteOpResult> remove(std::shared_ptr<RemoteSession>, const QString& path) override {
        note("remove " + path);
        return ready(RemoteOpResult::success());
    }
    QFuture<RemoteOpResult> removeDirectory(std::shared_ptr<RemoteSession>, const QString& path) override {
        note("rmdir " + path);
        return ready(RemoteOpResult::success());
    }
    QFuture<RemoteOpResult> setPermissions(std::shared_ptr<RemoteSession>, const QString&, qint32) override {
        return ready(RemoteOpResult::success());
    }
    QFuture<qint64> transferredBytes(std::shared_ptr<RemoteSession>) override { return ready<qint64>(0); }
    void abort(std::shared_ptr<RemoteSession>) override { note("abort"); }
    // Builds its promise by hand because ready() adds a result, and a void future has none.
    QFuture<void> close(std::shared_ptr<RemoteSession>) override {
        note("close");
        QPromise<void> p;
        p.start();
        p.finish();
        return p.future();
    }

private:
    void note(const QString& call) {
        std::lock_guard hold(mutex);
        log.append(call);
    }
    std::mutex mutex;
    QStringList log;
};

// Wraps a real backend and records connect, abort and close (with each session's handle).
class RecordingBackend : public RemoteFileBackend {
public:
    // Shares ownership of the real backend. It must not be null, as the forwarding methods use it
    // without a check.
    explicit RecordingBackend(std::shared_ptr<RemoteFileBackend> inner) : inner_(std::move(inner)) {}

    QStringList calls() {
        std::lock_guard hold(mutex_);
        return log_;
    }

    QString displayName() const override { return inner_->displayName(); }
    bool supportsUpload() const override { return inner_->supportsUpload(); }
    bool supportsPaging() const override { return inner_->supportsPaging(); }
    bool supportsFileManagement() const override { return inner_->supportsFileManagement(); }
    QString initialPath(const ConnectionFields& f) const override { return inner_->initialPath(f); }
    QString authorityLabel(const ConnectionFields& f) const override { return inner_->authorityLabel(f); }
    QString childPath(const QString& parent, const QString& name, bool folder) const override {
        return inner_->childPath(parent, name, folder);
    }
    QList<RemotePathForm> pathForms(const QString& path, const ConnectionFields& f) const override {
        return inner_->pathForms(path, f);
    }
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        // Calls are noted before they are forwarded, so the log shows the order in which they were
        // started, even while one is still running.
        note("connect");
        return inner_->connect(request);
    }
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> s, const QString& path,
                                const std::optional<QString>& token) override {
        // Listings are forwarded without a log entry, as are stat, rename, remove, removeDirectory
        // and setPermissions.
        return inner_->list(std::move(s), path, token);
    }
    QFuture<RemoteOpResult> download(std::shared_ptr<RemoteSession> s, const QString& remotePath,
                                     const QString& localFile) override {
        note("download " + remotePath);
        return inner_->download(std::move(s), remotePath, localFile);
    }
    QFuture<RemoteOpResult> upload(std::shared_ptr<RemoteSession> s, const QString& localFile,
                                   const QString& remotePath) override {
        note("upload " + remotePath);
        return inner_->upload(std::move(s), localFile, remotePath);
    }
    QFuture<RemoteOpResult> uploadIfMatch(std::shared_ptr<RemoteSession> s, const QString& localFile,
                                          const QString& remotePath, const std::optional<QString>& tag) override {
        // Not logged here. If the inner backend carries this out through its own upload, that call
        // doesn't pass through the wrapper and adds no "upload" entry either.
        return inner_->uploadIfMatch(std::move(s), localFile, remotePath, tag);
    }
    QFuture<RemoteOpResult> makeDirectory(std::shared_ptr<RemoteSession> s, const QString& path) override {
        note("mkdir " + path);
        return inner_->makeDirectory(std::move(s), path);
    }
    RemoteFeatures features() const override { return inner_->features(); }
    QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> s, const QString& path) override {
        return inner_->stat(std::move(s), path);
    }
    QFuture<RemoteOpResult> rename(std::shared_ptr<RemoteSession> s, const QString& from, const QString& to) override {
        return inner_->rename(std::move(s), from, to);
    }
    QFuture<RemoteOpResult> remove(std::shared_ptr<RemoteSession> s, const QString& path) override {
        return inner_->remove(std::move(s), path);
    }
    QFuture<RemoteOpResult> removeDirectory(std::shared_ptr<RemoteSession> s, const QString& path) override {
        return inner_->removeDirectory(std::move(s), path);
    }
    QFuture<RemoteOpResult> setPermissions(std::shared_ptr<RemoteSession> s, const QString& path,
                                           qint32 mode) override {
        return inner_->setPermissions(std::move(s), path, mode);
    }
    QFuture<qint64> transferredBytes(std::shared_ptr<RemoteSession> s) override {
        {
            // The inner scope releases the lock before the real backend is called, so a slow read
            // can't hold up calls() or note().
            std::lock_guard hold(mutex_);
            ++progressReads_;
            // Looks for an entry that is exactly "close", from any session. With two reads, a
            // close and one more read, progressReads() gives 3 and progressReadsAfterClose() gives
            // 1.
            if (log_.contains("close")) ++readsAfterClose_;
        }
        return inner_->transferredBytes(std::move(s));
    }
    void abort(std::shared_ptr<RemoteSession> s) override {
        note("abort");
        inner_->abort(std::move(s));
    }
    QFuture<void> close(std::shared_ptr<RemoteSession> s) override {
        // Noted before the real close begins, so progress reads made while it is still closing
        // already count as after the close.
        note("close");
        return inner_->close(std::move(s));
    }
    int progressReads() {
        std::lock_guard hold(mutex_);
        return progressReads_;
    }
    int progressReadsAfterClose() {
        std::lock_guard hold(mutex_);
        return readsAfterClose_;
    }

private:
    void note(const QString& call) {
        std::lock_guard hold(mutex_);
        log_.append(call);
    }
    std::shared_ptr<RemoteFileBackend> inner_;
    std::mutex mutex_;
    QStringList log_;
    // Both counters are changed and read under mutex_, together with the log they are derived
    // from.
    int progressReads_ = 0;
    int readsAfterClose_ = 0;
};

}  // namespace transfertest
