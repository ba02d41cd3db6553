/*
 * Stands between a document backend and a real store, noting operations as text lines and then
 * handing them on. A line is written before the operation is answered, so the log shows the order
 * of asking, and failed or replaced calls appear in it too. Three operations first consult an
 * optional function, whose answer, if it gives one, is returned as a finished future and the
 * server is never asked. The log and the stat counter share one mutex; the override functions are
 * not guarded, so a test must set them before calls can run on another thread.
 */
#pragma once

// A real file store wrapped so a test sees every call a document backend makes, and can put a
// failure in place of one answer (a stat, a permission change) while the rest reach the server.

#include "files/backends/RemoteFileBackend.h"

#include <QPromise>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace remotedocs {

// Wraps a value in a future that is already finished, so waiting on it returns at once. The order
// matters: a result added after finish would be dropped. The future keeps the shared state alive
// once the promise is gone.
template <typename T>
QFuture<T> readyFuture(T value) {
    QPromise<T> p;
    p.start();
    p.addResult(std::move(value));
    p.finish();
    return p.future();
}

class RecordingFileStore : public RemoteFileBackend {
public:
    explicit RecordingFileStore(std::shared_ptr<RemoteFileBackend> inner) : inner_(std::move(inner)) {}

    // Given the number of the stat call (from 0) and its path: an answer in place of the server's.
    std::function<std::optional<RemoteStatOutcome>(int, const QString&)> statOverride;
    // Given the path: an answer in place of the server's.
    std::function<std::optional<RemoteOpResult>(const QString&)> setPermissionsOverride;
    // Given the path: where a save writes, in place of the server's answer.
    std::function<std::optional<RemoteWriteTarget>(const QString&)> writeTargetOverride;

    // Returns a copy made under the lock, so a test can walk through it while further calls are
    // being logged.
    QStringList calls() const {
        std::lock_guard hold(mutex_);
        return log_;
    }
    // Restarts the stat numbering as well: after a clear, statOverride sees the next stat as
    // number 0.
    void clear() {
        std::lock_guard hold(mutex_);
        log_.clear();
        stats_ = 0;
    }

    // This and the other descriptive queries below come from the inner store and leave no line, so
    // the log holds operations alone.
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
    RemoteFeatures features() const override { return inner_->features(); }

    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        // Logged before the attempt, so a refused connect is in the log as well.
        note(QStringLiteral("connect"));
        return inner_->connect(request);
    }
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> s, const QString& path,
                                const std::optional<QString>& token) override {
        // The page token is not logged, so a second page of the same folder repeats the same line.
        note("list " + path);
        return inner_->list(std::move(s), path, token);
    }
    QFuture<RemoteOpResult> download(std::shared_ptr<RemoteSession> s, const QString& remotePath,
                                     const QString& localFile) override {
        // Names the remote path and leaves out the local one, so an expected log does not depend
        // on where the file is staged.
        note("download " + remotePath);
        return inner_->download(std::move(s), remotePath, localFile);
    }
    QFuture<RemoteOpResult> upload(std::shared_ptr<RemoteSession> s, const QString& localFile,
                                   const QString& remotePath) override {
        note("upload " + remotePath);
        return inner_->upload(std::move(s), localFile, remotePath);
    }
    QFuture<RemoteOpResult> uploadIfMatch(std::shared_ptr<RemoteSession> s, const QString& localFile,
                                          const QString& remotePath, const std::optional<QString>& ifMatch) override {
        note("uploadIfMatch " + remotePath + " " + ifMatch.value_or(QStringLiteral("<none>")));
        return inner_->uploadIfMatch(std::move(s), localFile, remotePath, ifMatch);
    }
    QFuture<RemoteOpResult> makeDirectory(std::shared_ptr<RemoteSession> s, const QString& path) override {
        note("mkdir " + path);
        return inner_->makeDirectory(std::move(s), path);
    }
    QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> s, const QString& path) override {
        note("stat " + path);
        int index = 0;
        {
            // The counter moves under the lock, but the override runs after the lock is released.
            // It may therefore call calls() itself without deadlocking on the mutex.
            std::lock_guard hold(mutex_);
            index = stats_++;
        }
        // Replaced stats are numbered too. An override that answers for index 1 alone changes the
        // second stat, while the first and the third still go to the server.
        if (statOverride)
            if (auto answer = statOverride(index, path)) return readyFuture(*answer);
        return inner_->stat(std::move(s), path);
    }
    QFuture<RemoteOpResult> rename(std::shared_ptr<RemoteSession> s, const QString& from, const QString& to) override {
        note("rename " + from + " " + to);
        return inner_->rename(std::move(s), from, to);
    }
    QFuture<RemoteOpResult> remove(std::shared_ptr<RemoteSession> s, const QString& path) override {
        note("remove " + path);
        return inner_->remove(std::move(s), path);
    }
    QFuture<RemoteOpResult> removeDirectory(std::shared_ptr<RemoteSession> s, const QString& path) override {
        note("rmdir " + path);
        return inner_->removeDirectory(std::move(s), path);
    }
    QFuture<RemoteOpResult> setPermissions(std::shared_ptr<RemoteSession> s, const QString& path,
                                           qint32 mode) override {
        // The mode is written in octal without a leading zero, so 0640 is logged as "640".
        note("setPermissions " + path + " " + QString::number(mode, 8));
        if (setPermissionsOverride)
            if (auto answer = setPermissionsOverride(path)) return readyFuture(*answer);
        return inner_->setPermissions(std::move(s), path, mode);
    }
    QFuture<RemoteWriteTarget> writeTarget(std::shared_ptr<RemoteSession> s, const QString& path) override {
        // Logged under the word "resolve", which Document::writes() filters out because nothing is
        // changed by it.
        note("resolve " + path);
        if (writeTargetOverride)
            if (auto answer = writeTargetOverride(path)) return readyFuture(*answer);
        return inner_->writeTarget(std::move(s), path);
    }
    QFuture<RemoteOpResult> uploadInPlace(std::shared_ptr<RemoteSession> s, const QString& localFile,
                                          const QString& remotePath) override {
        // Has its own word, so a test can tell a file overwritten where it stands from an upload
        // to a temporary followed by a rename.
        note("uploadInPlace " + remotePath);
        return inner_->uploadInPlace(std::move(s), localFile, remotePath);
    }
    // Neither this nor abort leaves a line, so a test cannot learn from the log whether they were
    // called.
    QFuture<qint64> transferredBytes(std::shared_ptr<RemoteSession> s) override {
        return inner_->transferredBytes(std::move(s));
    }
    void abort(std::shared_ptr<RemoteSession> s) override { inner_->abort(std::move(s)); }
    QFuture<void> close(std::shared_ptr<RemoteSession> s) override {
        // Marks the request to close, not its completion; the returned future tells when the close
        // is done.
        note(QStringLiteral("close"));
        return inner_->close(std::move(s));
    }

private:
    // Holds the lock just for the append. The call to the inner store follows after release, so a
    // slow server does not block a test reading the log.
    void note(const QString& call) {
        std::lock_guard hold(mutex_);
        log_.append(call);
    }
    std::shared_ptr<RemoteFileBackend> inner_;
    // Mutable because calls() is const and still has to lock.
    mutable std::mutex mutex_;
    QStringList log_;
    int stats_ = 0;
};

}  // namespace remotedocs
