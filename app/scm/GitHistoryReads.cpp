/*
 * Reads commit, file-history and blame details off the GUI thread and publishes them through the
 * object's setters. Every read goes through readThen, which runs a query on a copy of the engine
 * and passes the value to a handler on this object's thread. Handlers compare the commit or path
 * they captured with the present choice before storing anything. Loading a list also selects its
 * first item and then loads that item's diff, and the returned future finishes only after this
 * second read.
 */
#include "scm/GitHistoryReads.h"

#include "connect/CoreCallExecutor.h"
#include "scm/GitTabModel.h"

#include <QPromise>

#include <memory>

GitHistoryReads::GitHistoryReads(GitTabModel* tab) : QObject(tab), m_tab(tab) {}

void GitHistoryReads::setFileHistoryCommits(const QList<GitEngine::Commit>& value) {
    m_fileHistoryCommits = value;
    Q_EMIT fileHistoryCommitsChanged();
}

void GitHistoryReads::setBlameLines(const QList<GitEngine::BlameLine>& value) {
    m_blameLines = value;
    Q_EMIT blameLinesChanged();
}

// The caller must have checked that a repository path exists, since it is dereferenced here.
// `apply` has to call the function it is given on every path, stale results included, or the
// returned future stays unfinished. The promise is shared because QPromise can't be copied while
// std::function needs copyable captures.
template <typename T>
QFuture<void> GitHistoryReads::readThen(std::function<T(const GitEngine&)> read,
                                        std::function<void(const T&, std::function<void()>)> apply) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const GitEngine git = m_tab->engine(*m_tab->repositoryPath());
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([git, read] { return read(git); }, CoreCallPriority::userInitiated), this,
        [promise, apply](const T& value) { apply(value, [promise] { promise->finish(); }); });
    return promise->future();
}

namespace {

// An already finished future, so callers can wait in the same way when there is nothing to read.
QFuture<void> readsDone() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

}  // namespace

QFuture<void> GitHistoryReads::loadCommitFiles() {
    if (!m_tab->repositoryPath() || !m_selectedCommit) {
        setCommitFiles({});
        return readsDone();
    }
    // Copied by value: the lambdas run later, when the member may hold another commit.
    const QString hash = *m_selectedCommit;
    return readThen<QList<GitEngine::StatusEntry>>(
        [hash](const GitEngine& git) { return git.commitFiles(hash); },
        [this, hash](const QList<GitEngine::StatusEntry>& files, std::function<void()> done) {
            // Read for a commit no longer chosen: it would stand under the wrong one.
            if (m_selectedCommit != hash) return done();
            // The files and the first file's path must be set before loadCommitDiff, which takes
            // its file from m_selectedCommitFile. An empty list clears that choice, and
            // loadCommitDiff then empties the diff text.
            setCommitFiles(files);
            setSelectedCommitFile(files.isEmpty() ? std::nullopt : std::optional(files.first().path));
            loadCommitDiff().then([done] { done(); });
        });
}

QFuture<void> GitHistoryReads::loadCommitDiff() {
    if (!m_tab->repositoryPath() || !m_selectedCommit || !m_selectedCommitFile) {
        setCommitDiffText(QString());
        return readsDone();
    }
    const QString hash = *m_selectedCommit;
    const QString file = *m_selectedCommitFile;
    return readThen<QString>([hash, file](const GitEngine& git) { return git.commitDiff(hash, file); },
                             [this, hash, file](const QString& diff, std::function<void()> done) {
                                 // Both halves are compared, because another file of the same
                                 // commit may have been chosen meanwhile. A stale diff is dropped,
                                 // yet `done` still runs so that waiters go on.
                                 if (m_selectedCommit == hash && m_selectedCommitFile == file) setCommitDiffText(diff);
                                 done();
                             });
}

QFuture<void> GitHistoryReads::openFileHistory(const QString& path) {
    if (!m_tab->repositoryPath()) return readsDone();
    setFileHistoryPath(path);
    // The old list and diff are emptied before the read starts, so they don't stand under the new
    // path while git works.
    setFileHistoryCommits({});
    setFileHistoryDiff(QString());
    return readThen<QList<GitEngine::Commit>>(
        [path](const GitEngine& git) { return git.fileLog(path, 200); },
        [this, path](const QList<GitEngine::Commit>& commits, std::function<void()> done) {
            if (m_fileHistoryPath != path) return done();
            setFileHistoryCommits(commits);
            // Selects the first listed commit before its diff is requested. With no commits the
            // selection becomes none and loadFileHistoryDiff clears the diff.
            setFileHistorySelection(commits.isEmpty() ? std::nullopt : std::optional(commits.first().hash));
            loadFileHistoryDiff().then([done] { done(); });
        });
}

// Also usable alone after the selection changes: path and commit are taken from the members at the
// time of the call.
QFuture<void> GitHistoryReads::loadFileHistoryDiff() {
    if (!m_tab->repositoryPath() || !m_fileHistoryPath || !m_fileHistorySelection) {
        setFileHistoryDiff(QString());
        return readsDone();
    }
    const QString path = *m_fileHistoryPath;
    const QString hash = *m_fileHistorySelection;
    return readThen<QString>([hash, path](const GitEngine& git) { return git.commitDiff(hash, path); },
                             [this, hash, path](const QString& diff, std::function<void()> done) {
                                 if (m_fileHistoryPath == path && m_fileHistorySelection == hash)
                                     setFileHistoryDiff(diff);
                                 done();
                             });
}

QFuture<void> GitHistoryReads::openBlame(const QString& path) {
    if (!m_tab->repositoryPath()) return readsDone();
    setBlamePath(path);
    setBlameLines({});
    return readThen<GitEngine::Blame>([path](const GitEngine& git) { return git.blame(path); },
                                      [this, path](const GitEngine::Blame& blame, std::function<void()> done) {
                                          // The sheet may show another file by now.
                                          if (m_blamePath != path) return done();
                                          if (blame.error) {
                                              // A failed blame drops the path again, so no empty
                                              // blame stays open, and the reason goes to the tab's
                                              // own error.
                                              setBlamePath(std::nullopt);
                                              m_tab->setActionError(blame.error);
                                          } else {
                                              setBlameLines(blame.lines);
                                          }
                                          done();
                                      });
}

#include "moc_GitHistoryReads.cpp"
