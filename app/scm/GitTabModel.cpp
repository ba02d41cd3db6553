/*
 * Drives a git tab: it reads repository state on the shared executor, publishes it through setters
 * on the model's thread, and runs the user's git actions. A reload goes in steps, first branches
 * and author, then the log if none is held, then the status, then the selected file's diff; a
 * generation number lets a newer reload overtake an older one. Most actions end in a reload, and
 * those that may change history empty the commit list first so that the log is read again. A file
 * watcher compares state marks to notice changes made outside the tab.
 */
#include "scm/GitTabModel.h"
#include "common/threads/FutureDelivery.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "common/SafeFile.h"
#include "common/text/UuidText.h"
#include "connect/CoreCallExecutor.h"
#include "library/records/Connection.h"
#include "scm/GitWholeFileDiff.h"
#include "security/KeychainStore.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QPromise>
#include <QStringDecoder>

#include <cerrno>
#include <unistd.h>

namespace {

// The limit readWorkingFile sets: 8 MiB, or 8,388,608 bytes. When the file can't be read within
// it, the tab shows the hunks without the whole-file view.
constexpr qint64 kMaxWorkingFileBytes = 8 * 1024 * 1024;

// Shortens a commit message to its subject for the activity row. A message without a line break is
// returned whole.
QString firstLine(const QString& message) {
    const qsizetype lf = message.indexOf(u'\n');
    return lf < 0 ? message : message.left(lf);
}

// The repository's git folder: ".git", or the folder a ".git" file names (a linked work tree).
QString gitFolderOf(const QString& repository) {
    const QString dotGit = repository + QStringLiteral("/.git");
    const QFileInfo info(dotGit);
    // The usual case. An empty result from this function means that no git folder was found, which
    // callers must test before adding names to it.
    if (info.isDir()) return dotGit;
    QFile file(dotGit);
    // A ".git" file holds one short line, so anything over 4096 bytes is taken for something else
    // and not read.
    if (!info.isFile() || info.size() > 4096 || !file.open(QIODevice::ReadOnly)) return QString();
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (!line.startsWith(QStringLiteral("gitdir: "))) return QString();
    // Skips the 8 characters of "gitdir: ". A relative folder is resolved against the repository,
    // not the process's working folder: "../main/.git/worktrees/x" in /w/x starts from /w/x.
    const QString named = line.mid(8);
    return QDir::isAbsolutePath(named) ? named : QDir(repository).absoluteFilePath(named);
}

// The files whose change means the status or history may have changed: the index, HEAD, and
// the current branch's reference (loose or packed).
QStringList watchedFiles(const QString& gitFolder) {
    // Without this test an empty folder would give paths such as "/index" at the root of the disk.
    if (gitFolder.isEmpty()) return {};
    QStringList files{gitFolder + QStringLiteral("/index"), gitFolder + QStringLiteral("/HEAD"),
                      gitFolder + QStringLiteral("/packed-refs")};
    QFile head(gitFolder + QStringLiteral("/HEAD"));
    if (head.open(QIODevice::ReadOnly)) {
        const QString line = QString::fromUtf8(head.read(1024)).trimmed();
        // "ref: refs/heads/main" adds <git folder>/refs/heads/main, the 5 skipped characters being
        // "ref: ". A detached HEAD holds a bare hash and adds nothing. A name with ".." could
        // point outside the git folder and is left out.
        if (line.startsWith(QStringLiteral("ref: refs/")) && !line.contains(QStringLiteral("..")))
            files.append(gitFolder + u'/' + line.mid(5));
    }
    return files;
}

// The message git prepared for a merge, cherry-pick or revert in progress, without its comment
// lines; "" when none is in progress. Read off the GUI thread.
QString preparedMessageOf(const QString& repository) {
    const QString folder = gitFolderOf(repository);
    if (folder.isEmpty()) return QString();
    // One of these marker files must exist: a MERGE_MSG alone doesn't show that an operation is
    // still waiting for its commit.
    const bool inProgress = QFileInfo::exists(folder + QStringLiteral("/MERGE_HEAD")) ||
                            QFileInfo::exists(folder + QStringLiteral("/CHERRY_PICK_HEAD")) ||
                            QFileInfo::exists(folder + QStringLiteral("/REVERT_HEAD"));
    if (!inProgress) return QString();
    QFile file(folder + QStringLiteral("/MERGE_MSG"));
    const QFileInfo info(file);
    // A message file over 1 MiB (1 << 20 bytes) is ignored rather than loaded into the commit
    // field.
    if (!info.isFile() || info.size() > (1 << 20) || !file.open(QIODevice::ReadOnly)) return QString();
    QStringList kept;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (!line.startsWith(u'#')) kept.append(line);
    return kept.join(u'\n').trimmed();
}

// Size, time and identity of each watched file: equal marks mean nothing was rewritten.
QByteArray stateMarkOf(const QString& repository) {
    // One record per file, fields parted by NUL and ended by a line feed. A missing file has size
    // -1, so it differs from an empty one. The metadata change time also reveals a rewrite that
    // kept size and modification time. As the path is included, switching to a branch with another
    // reference file changes the mark too.
    QByteArray mark;
    for (const QString& file : watchedFiles(gitFolderOf(repository))) {
        const QFileInfo info(file);
        mark += file.toUtf8() + '\0' + QByteArray::number(info.exists() ? info.size() : -1) + '\0' +
                QByteArray::number(info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0) + '\0' +
                QByteArray::number(info.exists()
                                       ? qint64(info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch())
                                       : 0) +
                '\n';
    }
    return mark;
}

// Guard used before acting on a path: entries held by the caller may be older than the present
// status list.
bool listed(const QList<GitEngine::StatusEntry>& entries, const QString& path) {
    return std::any_of(entries.begin(), entries.end(), [&](const GitEngine::StatusEntry& e) { return e.path == path; });
}

}  // namespace

// The history reader is made a child QObject of this tab, so Qt destroys it along with the tab.
GitTabModel::GitTabModel(Connection* connection, const GitCoreApi& api, QObject* parent)
    : TabModel(parent),
      m_connection(connection),
      m_api(&api),
      m_history(new GitHistoryReads(this)),
      m_tags(new GitTags(this)) {}

GitTabModel::~GitTabModel() = default;

void GitTabModel::setConfirmDiscard(const std::optional<ConfirmDiscard>& value) {
    m_confirmDiscard = value;
    Q_EMIT confirmDiscardChanged();
}

void GitTabModel::setCommits(const QList<GitEngine::Commit>& value) {
    m_commits = value;
    Q_EMIT commitsChanged();
}

// The side is set before the path, so that when the selection changes its side already fits.
void GitTabModel::chooseFile(const QString& path, bool staged) {
    setSelectionStaged(staged);
    setSelection(path);
}

void GitTabModel::askToDiscard(const GitEngine::StatusEntry& entry) {
    // A fresh id makes two questions about the same file distinct requests.
    setConfirmDiscard(ConfirmDiscard{QUuid::createUuid(), entry});
}

void GitTabModel::dismissDiscardQuestion() { setConfirmDiscard(std::nullopt); }

// Carries the All kind instead of an entry. discard tells the two apart by whether the variant
// holds a StatusEntry.
void GitTabModel::askToDiscardAll() { setConfirmDiscard(ConfirmDiscard{QUuid::createUuid(), ConfirmDiscard::All{}}); }

// None covers a missing connection, an unset path and one that expands to nothing. Actions test
// this before they build an engine, so past that point the path is not empty.
std::optional<QString> GitTabModel::repositoryPath() const {
    if (!m_connection) return std::nullopt;
    const QString path = expandingTilde(m_connection->fields().path.value_or(QString()));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

qint64 GitTabModel::untrackedCount() const {
    return std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e.index == u'?'; });
}

QList<GitEngine::StatusEntry> GitTabModel::stagedEntries() const {
    QList<GitEngine::StatusEntry> staged;
    for (const auto& e : m_entries)
        if (e.index != u'?' && e.index != u' ') staged.append(e);
    return staged;
}

QList<GitEngine::StatusEntry> GitTabModel::unstagedEntries() const {
    QList<GitEngine::StatusEntry> unstaged;
    for (const auto& e : m_entries) {
        // Untracked files depend on the show-untracked switch alone; for others the work column
        // decides.
        if (e.index == u'?' ? m_showUntracked : e.work != u' ') unstaged.append(e);
    }
    return unstaged;
}

// The app's own setting is used only when both fields are filled. With just a name set, the whole
// identity comes from git, never a mix of the two. The result may be none until a reload has read
// the git identity.
std::optional<GitIdentity> GitTabModel::commitAuthor() const {
    const QString name = appGroupDefaults().string(QStringLiteral("gitAuthorName")).value_or(QString());
    const QString email = appGroupDefaults().string(QStringLiteral("gitAuthorEmail")).value_or(QString());
    if (!name.isEmpty() && !email.isEmpty()) return GitIdentity{name, email, QStringLiteral("Orvel")};
    return m_gitIdentity;
}

// The key includes the connection's id, so two connections to one remote can keep different user
// names.
QString GitTabModel::rememberedRemoteUser() const {
    if (!m_connection) return QString();
    return appGroupDefaults()
        .string(QStringLiteral("gitRemoteUser.") + uuidText(m_connection->id()))
        .value_or(QString());
}

QFuture<QString> GitTabModel::storedRemoteToken() const {
    if (!m_connection) return QtFuture::makeReadyFuture(QString());
    // The id is copied here because the job runs on another thread and must not touch the
    // connection object.
    const QUuid id = m_connection->id();
    return CoreCallExecutor::shared().submit(
        [id] {
            const KeychainStore::ReadOutcome item = KeychainStore::readItem(id, SecretSlot::secret, true);
            // A missing item and a failed read both become an empty token, so callers can't tell
            // them apart.
            return item.kind == KeychainStore::ReadOutcomeKind::value ? item.value : QString();
        },
        CoreCallPriority::userInitiated);
}

// The sheet is shown only after the stored token has arrived, so it opens with both fields filled.
// The user name comes from the settings and needs no waiting.
QFuture<void> GitTabModel::openCredentials() {
    setCredUser(rememberedRemoteUser());
    auto promise = startedPromise();
    CoreCallExecutor::deliver(storedRemoteToken(), this, [this, promise](const QString& token) {
        setCredToken(token);
        setShowCredentials(true);
        promise->finish();
    });
    return promise->future();
}

// The future answers whether the token step succeeded.
QFuture<bool> GitTabModel::saveCredentials() {
    if (!m_connection) return QtFuture::makeReadyFuture(false);
    const QUuid id = m_connection->id();
    // The user name is kept even when the token cannot be.
    appGroupDefaults().setString(QStringLiteral("gitRemoteUser.") + uuidText(id), m_credUser);
    const QString token = m_credToken;
    return CoreCallExecutor::shared().submit(
        [id, token] {
            // An empty token removes the stored item, so clearing the field and saving forgets the
            // secret.
            return token.isEmpty() ? KeychainStore::deleteItem(id, SecretSlot::secret)
                                   : KeychainStore::save(token, id, SecretSlot::secret, SecretScope::synced);
        },
        CoreCallPriority::userInitiated);
}

// No failure means success. The pair holds a message and an optional error code.
void GitTabModel::reportOutcome(const std::optional<std::pair<QString, std::optional<QString>>>& failure) const {
    if (!m_connection) return;
    const ConnectionAnalyticsTarget target(*m_connection);
    if (failure)
        target.trackFailed({failure->first, std::nullopt, failure->second, ConnectionFailureStage::target},
                           std::nullopt, ConnectTrigger::open);
    else
        target.trackConnected(std::nullopt, ConnectTrigger::open);
}

bool GitTabModel::readOnly() const {
    return m_connection && m_connection->accessMode() == ConnectionAccessMode::readOnly;
}

// Returns true when the caller must stop, with the reason already set as the action error. Callers
// therefore clear the old error only after this test, or they would wipe the message. readOnly is
// false without a connection, so the name can be read here.
bool GitTabModel::refuseWrite() {
    if (!readOnly()) return false;
    setActionError(m_connection->name() +
                   QStringLiteral(" is read-only. Change Access in the connection editor to allow writes."));
    return true;
}

QFuture<void> GitTabModel::openIfNeeded() {
    // While a load is running this returns a finished future at once; it doesn't wait for that
    // load.
    if (m_loaded || m_loading) return finishedFuture();
    return reload();
}

QFuture<void> GitTabModel::reload() {
    auto promise = startedPromise();
    reloadThen([promise] { promise->finish(); });
    return promise->future();
}

QFuture<void> GitTabModel::loadSelectedDiff() {
    auto promise = startedPromise();
    loadDiffThen([promise] { promise->finish(); });
    return promise->future();
}

// Last step of a reload. An overtaken one leaves the flags alone, since the newer reload is still
// loading, but still settles so that its waiter isn't lost.
void GitTabModel::finishReload(quint64 generation, const std::function<void()>& done) {
    // Only the newest reload ends the loading state.
    if (m_reloads.isNewest(generation)) {
        setLoading(false);
        setLoaded(true);
        setHeaderReady(true);
    }
    m_reloads.settle(generation, done);
}

// Runs the reload as a chain of callbacks. Each step first checks that its generation is still the
// newest and otherwise settles without storing anything. A new step must keep that check and must
// reach finishReload or settle on every path, or `done` is lost and the tab may go on showing that
// it loads.
void GitTabModel::reloadThen(std::function<void()> done) {
    const std::optional<QString> path = repositoryPath();
    if (!path) {
        // Without a path there is nothing to start, so no generation is taken and `done` is called
        // directly.
        setNotRepo(true);
        setLoaded(true);
        reportOutcome(std::pair(QStringLiteral("no repository folder"), std::optional(QStringLiteral("notFound"))));
        done();
        return;
    }
    // Taking a new number makes reloads already under way stale: their later results are dropped
    // at the next check.
    const quint64 generation = m_reloads.start();
    setLoading(true);
    const GitEngine git = engine(*path);
    const QString repository = *path;
    auto& executor = CoreCallExecutor::shared();
    struct Header {
        GitEngine::Branches branches;
        GitEngine::AheadBehind aheadBehind;
        std::optional<GitIdentity> identity;
    };
    // Kept as a function because the header step reaches it in three ways: with no branches at
    // all, with the commits already held, and after the log was read. It captures by value, as it
    // runs after reloadThen has returned.
    auto status = [this, git, generation, done] {
        struct Read {
            QByteArray mark;
            GitEngine::Snapshot snapshot;
            QString prepared;
        };
        const QString repository = git.path();
        CoreCallExecutor::deliver(
            CoreCallExecutor::shared().submit(
                [git, repository] {
                    // The members of a braced list are evaluated left to right, so the mark is
                    // taken before the status. A change during the status read then gives a
                    // different mark at the next check and a new reload. Taken afterwards, the
                    // mark would cover a change the status had missed.
                    return Read{stateMarkOf(repository), git.status(), preparedMessageOf(repository)};
                },
                CoreCallPriority::userInitiated),
            this, [this, git, generation, done](const Read& read) {
                if (!m_reloads.isNewest(generation))
                    return m_reloads.settle(generation, done);  // a newer reload owns the state
                m_stateMark = read.mark;
                const GitEngine::Snapshot& snapshot = read.snapshot;
                // While merging (or picking), the message git prepared is the default.
                if (m_commitMessage.isEmpty() && !m_amend && !read.prepared.isEmpty()) setCommitMessage(read.prepared);
                if (!snapshot.isRepo) {
                    setNotRepo(true);
                    reportOutcome(std::pair(QStringLiteral("not a git repository"), std::optional<QString>()));
                    return finishReload(generation, done);
                }
                setNotRepo(false);
                setBranch(snapshot.branch);
                setEntries(snapshot.entries);
                // git refuses an amend while a merge (or pick) waits for its commit.
                setAmendRefused(snapshot.amendRefused);
                // Amend mode is switched off if it was on when the refusal appeared; otherwise the
                // next commit would ask git for an amend it rejects.
                if (!snapshot.amendRefused.isEmpty() && m_amend) assignAmend(false);
                setStatusReady(true);
                if (m_connection) m_connection->setStatusRaw(QStringLiteral("connected"));
                reportOutcome(std::nullopt);
                const auto unstaged = unstagedEntries();
                const auto staged = stagedEntries();
                // With no selection, or one whose file has left the status, the first unstaged
                // file is chosen, else the first staged one, else none. The side is set before the
                // path here as well.
                if (!m_selection || !listed(m_entries, *m_selection)) {
                    setSelectionStaged(unstaged.isEmpty() && !staged.isEmpty());
                    setSelection(!unstaged.isEmpty() ? std::optional(unstaged.first().path)
                                 : !staged.isEmpty() ? std::optional(staged.first().path)
                                                     : std::nullopt);
                } else if (!listed(m_selectionStaged ? staged : unstaged, *m_selection)) {
                    // The file has left the list it was chosen in (its last hunk moved): the other one.
                    setSelectionStaged(!m_selectionStaged);
                }
                // The branch may have changed and with it the reference file to watch, so the
                // watched paths are worked out again.
                rewatch();
                loadDiffThen([this, git, generation, done] {
                    // The header is still unset here only if the first step found no branches and
                    // went straight to the status. In that case branches, upstream and log are
                    // read now; otherwise the reload ends.
                    if (m_headerReady || !m_reloads.isNewest(generation)) return finishReload(generation, done);
                    // Decided on the model's thread, because the executor job must not read
                    // m_commits.
                    const bool needLog = m_commits.isEmpty();
                    struct Second {
                        QStringList names;
                        GitEngine::AheadBehind aheadBehind;
                        std::optional<QList<GitEngine::Commit>> commits;
                    };
                    CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                                  [git, needLog] {
                                                      return Second{git.branches().names, git.aheadBehind(),
                                                                    needLog ? std::optional(git.log(60))
                                                                            : std::nullopt};
                                                  },
                                                  CoreCallPriority::utility),
                                              this, [this, generation, done](const Second& second) {
                                                  // Checked again, since a newer reload may have
                                                  // started during this read. finishReload is called
                                                  // either way and does its own test.
                                                  if (m_reloads.isNewest(generation)) {
                                                      setBranchNames(second.names);
                                                      setUpstream(second.aheadBehind.upstream);
                                                      setAhead(second.aheadBehind.ahead);
                                                      setBehind(second.aheadBehind.behind);
                                                      if (second.commits) setCommits(*second.commits);
                                                  }
                                                  finishReload(generation, done);
                                              });
                });
            });
    };
    CoreCallExecutor::deliver(
        executor.submit(
            [git, repository] {
                return Header{git.branches(), git.aheadBehind(), GitIdentity::load(repository)};
            },
            CoreCallPriority::userInitiated),
        this, [this, git, generation, status, done](const Header& header) {
            if (!m_reloads.isNewest(generation)) return m_reloads.settle(generation, done);
            setGitIdentity(header.identity);
            // No current branch and no names may mean that this is not a repository. The status
            // step decides that, so nothing is stored here.
            if (header.branches.current.isEmpty() && header.branches.names.isEmpty()) return status();
            setBranch(header.branches.current);
            setBranchNames(header.branches.names);
            setUpstream(header.aheadBehind.upstream);
            setAhead(header.aheadBehind.ahead);
            setBehind(header.aheadBehind.behind);
            // A held log is reused, which keeps a reload after staging cheap. Code that may change
            // history has to empty the list first, or the old log stays.
            if (!m_commits.isEmpty()) {
                setHeaderReady(true);
                return status();
            }
            CoreCallExecutor::deliver(
                CoreCallExecutor::shared().submit([git] { return git.log(60); }, CoreCallPriority::userInitiated), this,
                [this, generation, status, done](const QList<GitEngine::Commit>& commits) {
                    if (!m_reloads.isNewest(generation)) return m_reloads.settle(generation, done);
                    setCommits(commits);
                    // Marked ready before the status is read, so the header needn't wait for a
                    // slow status. It also keeps the diff step from reading the same data a second
                    // time.
                    setHeaderReady(true);
                    status();
                });
        });
}

void GitTabModel::loadDiffThen(std::function<void()> done) {
    const std::optional<QString> path = repositoryPath();
    // Without a selection the predicate matches nothing, so a missing selection and an unlisted
    // file both end in the branch that clears the texts.
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const auto& e) { return m_selection && e.path == *m_selection; });
    if (!path || it == m_entries.end()) {
        setDiffText(QString());
        setFullDiffText(std::nullopt);
        return done();
    }
    const GitEngine git = engine(*path);
    // Copied out of the entry, because a reload may replace m_entries and invalidate the iterator
    // before the job ends.
    const QString file = it->path;
    const QString repository = *path;
    const bool staged = m_selectionStaged;
    using Texts = std::pair<QString, std::optional<QString>>;
    CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                  [git, file, repository, staged]() -> Texts {
                                      // Each list shows its own half: a partly staged file's hunks are under one of them.
                                      const QString diff = git.diffSide(file, !staged);
                                      // A note in place of hunks ("(binary file)", "(too large to diff: … bytes)").
                                      if (diff.isEmpty() || diff.startsWith(u'(')) return {diff, std::nullopt};
                                      if (staged) return {diff, std::nullopt};  // the whole file is the working file
                                      const std::optional<QString> text = readWorkingFile(repository, file);
                                      if (!text) return {diff, std::nullopt};
                                      return {diff, wholeFileDiff(diff, *text)};
                                  },
                                  CoreCallPriority::userInitiated),
                              this, [this, file, staged, done](const Texts& texts) {
                                  // A diff read for a file no longer selected would stand under the wrong name.
                                  if (m_selection == file && m_selectionStaged == staged) {
                                      setDiffText(texts.first);
                                      setFullDiffText(texts.second);
                                  }
                                  // Called even when the texts were dropped, since a reload may be
                                  // waiting on it.
                                  done();
                              });
}

// Gives the full path only if the file's parent folder, with links resolved, lies in the
// repository. The last component is not resolved here; readWorkingFile refuses a link there.
std::optional<QString> GitTabModel::workingFilePath(const QString& repository, const QString& relative) {
    const QString full = repository + u'/' + relative;
    const QString root = QFileInfo(repository).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(full).path()).canonicalFilePath();
    // canonicalFilePath is empty for a folder that doesn't exist. The added slash matters: for the
    // root /w/app, a parent /w/app-old starts with the root's text yet is outside it.
    if (root.isEmpty() || parent.isEmpty() || (parent != root && !parent.startsWith(root + u'/'))) return std::nullopt;
    return full;
}

std::optional<QString> GitTabModel::readWorkingFile(const QString& repository, const QString& relative) {
    const std::optional<QString> full = workingFilePath(repository, relative);
    if (!full) return std::nullopt;
    return SafeFile::readUtf8(*full, kMaxWorkingFileBytes, SafeFile::Links::refuse);
}

// Common path of the actions that write no activity row. `work` runs on an executor thread, so it
// must hold copies and not touch the model. The future finishes after the reload.
QFuture<void> GitTabModel::runAction(std::function<GitEngine::ActionResult(const GitEngine&)> work, bool clearError) {
    const std::optional<QString> path = repositoryPath();
    if (!path) return finishedFuture();
    if (refuseWrite()) return finishedFuture();
    // With clearError false, as stageFile and unstageFile pass, an earlier error stays until
    // something replaces it.
    if (clearError) setActionError(std::nullopt);
    auto promise = startedPromise();
    const GitEngine git = engine(*path);
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([git, work] { return work(git); }, CoreCallPriority::userInitiated), this,
        [this, promise](const GitEngine::ActionResult& result) {
            // The reload follows a failure too, because the action may have changed part of the
            // state.
            if (!result.ok) setActionError(result.error);
            reloadThen([promise] { promise->finish(); });
        });
    return promise->future();
}

QFuture<void> GitTabModel::stageFile(const GitEngine::StatusEntry& entry) {
    if (!listed(m_entries, entry.path)) return finishedFuture();
    const QString file = entry.path;
    return runAction([file](const GitEngine& git) { return git.stage(file); }, false);
}

QFuture<void> GitTabModel::unstageFile(const GitEngine::StatusEntry& entry) {
    if (!listed(m_entries, entry.path)) return finishedFuture();
    const QString file = entry.path;
    return runAction([file](const GitEngine& git) { return git.unstage(file); }, false);
}

QFuture<QList<GitTabModel::FileFailure>> GitTabModel::stageFiles(const QList<GitEngine::StatusEntry>& entries,
                                                                 bool stage) {
    const std::optional<QString> path = repositoryPath();
    if (!path || refuseWrite()) return QtFuture::makeReadyFuture(QList<FileFailure>());
    // Entries no longer in the status are skipped silently and aren't reported as failures.
    QStringList files;
    for (const auto& e : entries)
        if (listed(m_entries, e.path)) files.append(e.path);
    auto promise = std::make_shared<QPromise<QList<FileFailure>>>();
    promise->start();
    const GitEngine git = engine(*path);
    CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                  [git, files, stage] {
                                      // A failure doesn't stop the run: with three files and the
                                      // second refused, the first and third are still handled and
                                      // the list names one.
                                      QList<FileFailure> failed;
                                      for (const QString& f : files) {
                                          const GitEngine::ActionResult r = stage ? git.stage(f) : git.unstage(f);
                                          if (!r.ok)
                                              failed.append(
                                                  {f, r.error.value_or(stage ? QStringLiteral("Stage failed")
                                                                             : QStringLiteral("Unstage failed"))});
                                      }
                                      return failed;
                                  },
                                  CoreCallPriority::userInitiated),
                              this, [this, promise](const QList<FileFailure>& failed) {
                                  // The answer waits for the reload, so whoever gets it already
                                  // finds the new lists.
                                  reloadThen([promise, failed] {
                                      promise->addResult(failed);
                                      promise->finish();
                                  });
                              });
    return promise->future();
}

// Acts on the selected file and the side on display; `index` counts hunks in that side's diff.
QFuture<void> GitTabModel::applyHunk(qint64 index, bool stage) {
    if (!repositoryPath() || !m_selection || !listed(m_entries, *m_selection)) return finishedFuture();
    const QString file = *m_selection;
    const bool staged = m_selectionStaged;
    if (staged && !stage) return finishedFuture();  // a staged hunk is unstaged, never discarded
    // Both flags are inverted for the engine. Staging from the unstaged side passes true, false;
    // discarding there passes true, true; taking a hunk back out of the staged side passes false,
    // false.
    return runAction(
        [file, index, stage, staged](const GitEngine& git) { return git.sideHunk(file, !staged, !stage, index); },
        true);
}

void GitTabModel::watchRepository() {
    // A second call does nothing, so the signals aren't connected twice.
    if (m_watcher) return;
    m_watcher = new QFileSystemWatcher(this);
    m_watchDelay = new QTimer(this);
    m_watchDelay->setSingleShot(true);
    // Each event restarts the timer: with events at 0, 100 and 200 ms, the check runs once at
    // about 500 ms.
    m_watchDelay->setInterval(300);
    // A burst of writes (git commit rewrites several files) gives one check.
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_watchDelay, qOverload<>(&QTimer::start));
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_watchDelay, qOverload<>(&QTimer::start));
    connect(m_watchDelay, &QTimer::timeout, this, &GitTabModel::checkStateMark);

    rewatch();
}

void GitTabModel::rewatch() {
    const std::optional<QString> path = repositoryPath();
    // reloadThen calls this whether or not watching was switched on, so a missing watcher is a
    // normal case.
    if (!m_watcher || !path || m_closed) return;
    const QString repository = *path;
    QPointer<GitTabModel> self(this);
    // The folder and files are found off the GUI thread; the watcher is set on it.
    CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                  [repository] {
                                      const QString folder = gitFolderOf(repository);
                                      QStringList paths;
                                      if (!folder.isEmpty())
                                          paths.append(folder);  // index and HEAD are replaced by rename
                                      for (const QString& f : watchedFiles(folder)) {
                                          // Only existing files can be watched. For one not there
                                          // yet, such as packed-refs, the watch on its parent
                                          // folder reports its creation.
                                          if (QFileInfo::exists(f)) paths.append(f);
                                          const QString parent = QFileInfo(f).path();
                                          // Several files share a parent, so the list is searched
                                          // first to keep each folder in it once.
                                          if (!paths.contains(parent) && QFileInfo(parent).isDir())
                                              paths.append(parent);
                                      }
                                      return paths;
                                  },
                                  CoreCallPriority::utility),
                              this, [this](const QStringList& paths) {
                                  if (!m_watcher) return;
                                  // Only the differences: a path removed and added again at once can lose its watch.
                                  const QStringList old = m_watcher->files() + m_watcher->directories();
                                  QStringList gone, added;
                                  for (const QString& p : old)
                                      if (!paths.contains(p)) gone.append(p);
                                  for (const QString& p : paths)
                                      if (!old.contains(p)) added.append(p);
                                  // The lists are tested because Qt prints a warning when handed
                                  // an empty one.
                                  if (!gone.isEmpty()) m_watcher->removePaths(gone);
                                  if (!added.isEmpty()) m_watcher->addPaths(added);
                              });
}

// Runs when the watcher has been quiet for the delay. It compares marks before reloading, as many
// events in the git folder change nothing the tab shows.
void GitTabModel::checkStateMark() {
    const std::optional<QString> path = repositoryPath();
    if (!path || m_closed) return;
    const QString repository = *path;
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([repository] { return stateMarkOf(repository); }, CoreCallPriority::utility),
        this, [this](const QByteArray& mark) {
            // Comes before any early return: a file replaced by rename loses its watch, and
            // without this later changes to it could be missed.
            rewatch();
            // The app's own writes end in a reload that took this mark already.
            if (m_closed || mark == m_stateMark) return;
            if (m_loading) return m_watchDelay->start();  // looked at again once that reload is done
            // Stored before the reload, so a further check in the meantime doesn't start another
            // one for the same change.
            m_stateMark = mark;
            // The change may be a new commit or another branch, so the held log is dropped to make
            // the reload read it.
            setCommits({});
            reload();
        });
}

QFuture<void> GitTabModel::discard(const ConfirmDiscard& request) {
    const std::optional<QString> path = repositoryPath();
    if (!path) return finishedFuture();
    if (refuseWrite()) return finishedFuture();
    // Null when the request is for all changes; that case needs no path check.
    const auto* entry = std::get_if<GitEngine::StatusEntry>(&request.kind);
    // A path the list does not show is never deleted on someone's say-so.
    if (entry && !listed(m_entries, entry->path)) return finishedFuture();
    setActionError(std::nullopt);
    // From here a missing file means everything, both in the engine call and in the activity row.
    const std::optional<QString> file = entry ? std::optional(entry->path) : std::nullopt;
    const QString detail = file.value_or(QStringLiteral("all changes"));
    const QString name = m_connection ? m_connection->name() : QString();
    auto promise = startedPromise();
    const GitEngine git = engine(*path);
    // The result is delivered to the application object, so the handler also runs after the tab
    // has closed. This pointer turns null then and must be tested before the model is used.
    QPointer<GitTabModel> self(this);
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([git, file] { return file ? git.discardFile(*file) : git.discardAll(); },
                                          CoreCallPriority::userInitiated),
        QCoreApplication::instance(), [self, promise, detail, name](const GitEngine::ActionResult& result) {
            ActivityEvent::record(ActivityCategory::git, QStringLiteral("Discarded"), detail, name, 0, 0, result.ok,
                                  result.error.value_or(QString()));
            if (!self) return promise->finish();
            if (!result.ok) self->setActionError(result.error);
            self->reloadThen([promise] { promise->finish(); });
        });
    return promise->future();
}

QFuture<void> GitTabModel::commit(const QString& authorName, const QString& authorEmail) {
    const std::optional<QString> path = repositoryPath();
    if (!path) return finishedFuture();
    if (refuseWrite()) return finishedFuture();
    setActionError(std::nullopt);
    // Message and mode are copied now: the user may edit the field or switch amend while git is
    // working.
    const QString message = m_commitMessage;
    const bool amending = m_amend;
    const QString name = m_connection ? m_connection->name() : QString();
    auto promise = startedPromise();
    const GitEngine git = engine(*path);
    QPointer<GitTabModel> self(this);
    // The activity row is written even when the tab closed meanwhile: the handler holds copies.
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([git, message, authorName, authorEmail,
                                           amending] { return git.commit(message, authorName, authorEmail, amending); },
                                          CoreCallPriority::userInitiated),
        QCoreApplication::instance(), [self, promise, message, amending, name](const GitEngine::ActionResult& result) {
            ActivityEvent::record(ActivityCategory::git,
                                  amending ? QStringLiteral("Amended") : QStringLiteral("Committed"),
                                  firstLine(message), name, 0, 0, result.ok, result.error.value_or(QString()));
            if (!self) return promise->finish();
            if (!result.ok) {
                self->setActionError(
                    result.error.value_or(amending ? QStringLiteral("Amend failed") : QStringLiteral("Commit failed")));
                // After a failure the message and the amend mode stay as they were, so the user
                // can try again. No reload is started.
                return promise->finish();
            }
            // The field is emptied before the reload, which fills in a prepared message only when
            // it finds the field empty.
            self->setCommitMessage(QString());
            self->assignAmend(false);
            self->setCommits({});
            self->reloadThen([promise] { promise->finish(); });
        });
    return promise->future();
}

// Switching amend on with an empty message field loads the last commit's message for editing. Text
// already typed is kept, and switching amend off leaves the field alone.
QFuture<void> GitTabModel::setAmend(bool on) {
    if (on && !m_amendRefused.isEmpty()) return finishedFuture();
    assignAmend(on);
    const std::optional<QString> path = repositoryPath();
    if (!on || !m_commitMessage.isEmpty() || !path) return finishedFuture();
    auto promise = startedPromise();
    const GitEngine git = engine(*path);
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([git] { return git.headMessage(); }, CoreCallPriority::userInitiated), this,
        [this, promise](const QString& message) {
            setCommitMessage(message.trimmed());
            promise->finish();
        });
    return promise->future();
}

namespace {

// Blanks are spaces and tabs; a line break is part of the name, and the core refuses it.
QString trimmedBlanks(const QString& text) {
    // Narrows a range from both ends. Text of blanks only ends with b equal to e and gives an
    // empty string.
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t')) --e;
    return text.mid(b, e - b);
}

// The values 0, 1 and 2 index the `actions` and `failures` tables in remoteSync, so the order must
// be the same in all three places.
enum RemoteKind { remoteFetch, remotePull, remotePush };

}  // namespace

// Runs a write, records it as an activity row and then hands the result to `then`. The caller must
// have checked the repository path, which is dereferenced here. `then` has to see that `promise`
// gets finished; this method finishes it only when the tab is gone.
void GitTabModel::recordedWrite(std::function<GitEngine::ActionResult(const GitEngine&)> work, const QString& action,
                                std::function<QString(const QString& branchNow)> detail,
                                std::function<void(const GitEngine::ActionResult&)> then,
                                std::shared_ptr<QPromise<void>> promise) {
    const GitEngine git = engine(*repositoryPath());
    const QString name = m_connection ? m_connection->name() : QString();
    // Stands in for the tab's branch in the row if the model no longer exists when the result
    // arrives.
    const QString branchAtStart = m_branch;
    QPointer<GitTabModel> self(this);
    // The row is written even when the tab closed meanwhile: the handler holds copies.
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([git, work] { return work(git); }, CoreCallPriority::userInitiated),
        QCoreApplication::instance(),
        [self, promise, action, detail, then, name, branchAtStart](const GitEngine::ActionResult& result) {
            ActivityEvent::record(ActivityCategory::git, action, detail(self ? self->m_branch : branchAtStart), name, 0,
                                  0, result.ok, result.error.value_or(QString()));
            if (!self) return promise->finish();
            // `then` may capture the bare model pointer, because it is reached only after the test
            // above.
            then(result);
        });
}

QFuture<void> GitTabModel::createBranch(const QString& name) {
    if (!repositoryPath()) return finishedFuture();
    const QString trimmed = trimmedBlanks(name);
    // Emptiness is tested first, so a blank name is ignored without raising the read-only error.
    if (trimmed.isEmpty() || refuseWrite()) return finishedFuture();
    setActionError(std::nullopt);
    auto promise = startedPromise();
    recordedWrite([trimmed](const GitEngine& git) { return git.createBranch(trimmed); },
                  QStringLiteral("Created branch"), [trimmed](const QString&) { return trimmed; },
                  [this, promise](const GitEngine::ActionResult& result) {
                      if (!result.ok) setActionError(result.error);
                      setCommits({});
                      reloadThen([promise] { promise->finish(); });
                  },
                  promise);
    return promise->future();
}

QFuture<void> GitTabModel::checkout(const QString& branch) {
    // Choosing the present branch is a no-op and doesn't clear an error on display.
    if (!repositoryPath() || branch == m_branch || refuseWrite()) return finishedFuture();
    setActionError(std::nullopt);
    auto promise = startedPromise();
    recordedWrite([branch](const GitEngine& git) { return git.checkout(branch); }, QStringLiteral("Switched branch"),
                  [branch](const QString&) { return branch; },
                  [this, promise](const GitEngine::ActionResult& result) {
                      if (!result.ok) setActionError(result.error);
                      setCommits({});
                      // Lets the reload pick a first file from the new branch's status instead of
                      // keeping a path from the old one.
                      setSelection(std::nullopt);
                      reloadThen([promise] { promise->finish(); });
                  },
                  promise);
    return promise->future();
}

QFuture<void> GitTabModel::mergeFastForward(const QString& branch) {
    if (!repositoryPath() || refuseWrite()) return finishedFuture();
    setActionError(std::nullopt);
    auto promise = startedPromise();
    // Merging "feature" while on "main" is recorded as "feature into main".
    recordedWrite([branch](const GitEngine& git) { return git.mergeFastForward(branch); }, QStringLiteral("Merged"),
                  [branch](const QString& into) -> QString { return branch + QStringLiteral(" into ") + into; },
                  [this, promise](const GitEngine::ActionResult& result) {
                      if (!result.ok) setActionError(result.error);
                      setCommits({});
                      reloadThen([promise] { promise->finish(); });
                  },
                  promise);
    return promise->future();
}

// Hands the git result back instead of showing it, so that the caller can choose between an error
// and a follow-up question.
QFuture<GitEngine::ActionResult> GitTabModel::deleteBranch(const QString& name, bool force) {
    if (!repositoryPath())
        return QtFuture::makeReadyFuture(
            GitEngine::ActionResult{false, std::nullopt, QStringLiteral("not a repository")});
    // refuseWrite has just set the action error, which serves as the answer's reason.
    if (refuseWrite()) return QtFuture::makeReadyFuture(GitEngine::ActionResult{false, std::nullopt, m_actionError});
    setActionError(std::nullopt);
    // Two promises are needed: `done` carries no value and fits recordedWrite, while `answer`
    // carries the result. The outcome must be stored before `done` finishes, because the
    // continuation reads it at that moment.
    auto answer = std::make_shared<QPromise<GitEngine::ActionResult>>();
    answer->start();
    auto done = startedPromise();
    // Without the model the answer still comes: `done` is finished by the recorder, then read here.
    auto outcome = std::make_shared<GitEngine::ActionResult>();
    done->future().then([answer, outcome] {
        answer->addResult(*outcome);
        answer->finish();
    });
    recordedWrite([name, force](const GitEngine& git) { return git.deleteBranch(name, force); },
                  QStringLiteral("Deleted branch"), [name](const QString&) { return name; },
                  [this, done, outcome](const GitEngine::ActionResult& result) {
                      *outcome = result;
                      // The commit list is kept, as deleting a branch leaves the history of the
                      // current one as it is.
                      reloadThen([done] { done->finish(); });
                  },
                  done);
    return answer->future();
}

// The step after the user confirmed: any failure is now shown as an error.
QFuture<void> GitTabModel::forceDeleteBranch(const QString& name) {
    auto promise = startedPromise();
    CoreCallExecutor::deliver(deleteBranch(name, true), this, [this, promise](const GitEngine::ActionResult& result) {
        if (!result.ok) setActionError(result.error);
        promise->finish();
    });
    return promise->future();
}

QFuture<void> GitTabModel::requestDeleteBranch(const QString& name, bool force) {
    auto promise = startedPromise();
    CoreCallExecutor::deliver(
        deleteBranch(name, force), this, [this, promise, name, force](const GitEngine::ActionResult& result) {
            if (!result.ok) {
                // An unforced delete that git refuses because the branch is "not fully merged"
                // becomes a question about forcing it. Other failures, and all failures of a
                // forced delete, are shown as errors.
                if (!force && result.error.value_or(QString()).contains(QLatin1String("not fully merged")))
                    setConfirmForceDeleteBranch(name);
                else
                    setActionError(result.error);
            }
            promise->finish();
        });
    return promise->future();
}

QFuture<void> GitTabModel::fetch(bool offerCredentials) { return remoteSync(remoteFetch, offerCredentials); }

QFuture<void> GitTabModel::pullOrPush(bool push, bool offerCredentials) {
    return remoteSync(push ? remotePush : remotePull, offerCredentials);
}

// Fetch, pull and push share this path. It reads the stored token first, then runs the recorded
// write with it. `kind` must be a RemoteKind value, as it also indexes the tables below.
QFuture<void> GitTabModel::remoteSync(int kind, bool offerCredentials) {
    if (!repositoryPath()) return finishedFuture();
    // A fetch moves only remote-tracking refs, so a read-only connection may still fetch.
    if (kind != remoteFetch && refuseWrite()) return finishedFuture();
    setSyncing(true);
    setActionError(std::nullopt);
    // Read now on the model's thread and copied, while the token has to come from the executor.
    const QString user = rememberedRemoteUser();
    auto promise = startedPromise();
    static const QString actions[] = {QStringLiteral("Fetched"), QStringLiteral("Pulled"), QStringLiteral("Pushed")};
    static const QString failures[] = {QStringLiteral("Fetch failed"), QStringLiteral("Pull failed"),
                                       QStringLiteral("Push failed")};
    CoreCallExecutor::deliver(
        storedRemoteToken(), this, [this, promise, kind, user, offerCredentials](const QString& token) {
            // The token goes into the one core call and nowhere else.
            recordedWrite(
                [kind, user, token](const GitEngine& git) {
                    const QString origin = QStringLiteral("origin");
                    return kind == remoteFetch  ? git.fetch(origin, user, token)
                           : kind == remotePull ? git.pull(origin, user, token)
                                                : git.push(origin, user, token);
                },
                actions[kind], [](const QString& branchNow) { return branchNow; },
                [this, promise, kind, offerCredentials](const GitEngine::ActionResult& result) {
                    if (result.ok) {
                        // A fetch leaves the local branch where it is, so the held log still fits.
                        // Pull and push drop it to have it read again.
                        if (kind != remoteFetch) setCommits({});
                        // The syncing state lasts until the reload is done, so new ahead and
                        // behind counts are in place when it ends.
                        reloadThen([this, promise] {
                            setSyncing(false);
                            promise->finish();
                        });
                        return;
                    }
                    setActionError(result.error.value_or(failures[kind]));
                    // The error text is searched for "auth" in any case, so "Authentication
                    // failed" opens the credentials sheet. Callers that pass false get the error
                    // alone.
                    if (offerCredentials &&
                        result.error.value_or(QString()).contains(QLatin1String("auth"), Qt::CaseInsensitive))
                        setShowCredentials(true);
                    // A failed sync starts no reload, so the state is ended here.
                    setSyncing(false);
                    promise->finish();
                },
                promise);
        });
    return promise->future();
}

#include "moc_GitTabModel.cpp"
