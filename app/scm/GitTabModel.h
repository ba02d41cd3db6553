#pragma once

#include "scm/GitEngine.h"
#include "scm/GitHistoryReads.h"
#include "scm/GitTags.h"
#include "scm/GitIdentity.h"

#include "common/threads/NewestRun.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QPointer>
#include <QUuid>

class QFileSystemWatcher;
class QTimer;

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "connect/TabModel.h"
#include "library/records/Connection.h"

// The tab's values: views read them and are told of each change; only the model and its parts
// (GitHistoryReads, GitTags) write them. `selectionStaged`: whether the selection is the row
// under Staged (its diff HEAD to index) rather than the one under Changes (index to working tree).
#define ORVEL_GIT_VALUES(X)                                                                                            \
    X(Mode, mode, setMode)                                                                                             \
    X(QString, branch, setBranch)                                                                                      \
    X(bool, loading, setLoading)                                                                                       \
    X(bool, loaded, setLoaded)                                                                                         \
    X(bool, headerReady, setHeaderReady)                                                                               \
    X(std::optional<GitIdentity>, gitIdentity, setGitIdentity)                                                         \
    X(bool, statusReady, setStatusReady)                                                                               \
    X(bool, notRepo, setNotRepo)                                                                                       \
    X(bool, showUntracked, setShowUntracked)                                                                           \
    X(std::optional<QString>, actionError, setActionError)                                                             \
    X(QList<GitEngine::StatusEntry>, entries, setEntries)                                                              \
    X(std::optional<QString>, selection, setSelection)                                                                 \
    X(bool, selectionStaged, setSelectionStaged)                                                                       \
    X(QString, diffText, setDiffText)                                                                                  \
    X(std::optional<QString>, fullDiffText, setFullDiffText)                                                           \
    X(QString, commitMessage, setCommitMessage)                                                                        \
    X(bool, amend, assignAmend)                                                                                        \
    X(QString, amendRefused, setAmendRefused)                                                                          \
    X(QStringList, branchNames, setBranchNames)                                                                        \
    X(QString, upstream, setUpstream)                                                                                  \
    X(qint64, ahead, setAhead)                                                                                         \
    X(qint64, behind, setBehind)                                                                                       \
    X(bool, syncing, setSyncing)                                                                                       \
    X(bool, showCredentials, setShowCredentials)                                                                       \
    X(QString, credUser, setCredUser)                                                                                  \
    X(QString, credToken, setCredToken)                                                                                \
    X(bool, showNewBranch, setShowNewBranch)                                                                           \
    X(QString, newBranchName, setNewBranchName)                                                                        \
    X(std::optional<QString>, confirmDeleteBranch, setConfirmDeleteBranch)                                             \
    X(std::optional<QString>, confirmForceDeleteBranch, setConfirmForceDeleteBranch)

// The state of one git tab and the operations on it. Lives on the GUI thread; every engine call
// runs on CoreCallExecutor and its result is assigned back here. Each operation's future ends
// after its last assignment, its reload included. A model that goes away gets no more results.
class GitTabModel : public TabModel {
    Q_OBJECT
public:
    enum class Mode { changes, history };

    struct ConfirmDiscard {
        struct All {
            bool operator==(const All&) const = default;
        };
        QUuid id = QUuid::createUuid();
        std::variant<GitEngine::StatusEntry, All> kind;
    };

    explicit GitTabModel(Connection* connection, const GitCoreApi& api = GitCoreApi::real(), QObject* parent = nullptr);
    ~GitTabModel() override;

    Connection* connection() const { return m_connection; }
    // A commit's files, a file's history and its blame, read on request.
    GitHistoryReads& history() { return *m_history; }
    // The tags and the tags sheet's form.
    GitTags& tags() { return *m_tags; }

    // Nothing is held open between operations; the tab is only marked closed.
    void shutdown() override { m_closed = true; }
    bool isClosed() const { return m_closed; }

#define ORVEL_GIT_GETTER(Type, name, setter)                                                                           \
    const Type& name() const { return m_##name; }
    ORVEL_GIT_VALUES(ORVEL_GIT_GETTER)
#undef ORVEL_GIT_GETTER

    // What the views ask for.
    void chooseMode(Mode mode) { setMode(mode); }
    // A row of the changes list: its side first (a partly staged file has a row under each
    // list, each with its own diff), then its path.
    void chooseFile(const QString& path, bool staged);
    void editCommitMessage(const QString& text) { setCommitMessage(text); }
    void dismissActionError() { setActionError(std::nullopt); }
    // Asks the discard question for one file; the view answers it through discard().
    void askToDiscard(const GitEngine::StatusEntry& entry);
    void dismissDiscardQuestion();
    void dismissCredentials() { setShowCredentials(false); }
    void dismissNewBranch() { setShowNewBranch(false); }
    void chooseShowUntracked(bool on) { setShowUntracked(on); }
    void editCredentials(const QString& user, const QString& token) {
        setCredUser(user);
        setCredToken(token);
    }
    void editNewBranchName(const QString& name) { setNewBranchName(name); }
    // "New Branch…": the sheet opens with an empty name.
    void askForNewBranch() {
        setNewBranchName(QString());
        setShowNewBranch(true);
    }
    void askToDeleteBranch(const QString& name) { setConfirmDeleteBranch(name); }
    void dismissDeleteBranchQuestion() { setConfirmDeleteBranch(std::nullopt); }
    void dismissForceDeleteBranchQuestion() { setConfirmForceDeleteBranch(std::nullopt); }
    void askToDiscardAll();

    // Told on every assignment: these values have no equality of their own.
    const std::optional<ConfirmDiscard>& confirmDiscard() const { return m_confirmDiscard; }
    const QList<GitEngine::Commit>& commits() const { return m_commits; }
    // A history read for the tab elsewhere (an automation verb) becomes its list.
    void showCommits(const QList<GitEngine::Commit>& commits) { setCommits(commits); }

    // Derived, read anew each time.
    std::optional<QString> repositoryPath() const;
    qint64 untrackedCount() const;
    QList<GitEngine::StatusEntry> stagedEntries() const;
    QList<GitEngine::StatusEntry> unstagedEntries() const;
    std::optional<GitIdentity> commitAuthor() const;
    // The user name remembered for the remote; "" when none is.
    QString rememberedRemoteUser() const;
    bool readOnly() const;

    QFuture<void> openIfNeeded();
    QFuture<void> reload();
    QFuture<void> loadSelectedDiff();
    // The token remembered for the remote, read from the secret store off the GUI thread; ""
    // when there is none or the store is locked.
    QFuture<QString> storedRemoteToken() const;
    // "Remote Credentials…": the remembered user and the stored token, then the sheet once the
    // token was read.
    QFuture<void> openCredentials();
    // Remembers `credUser` as typed, then stores `credToken` (an empty one removes the item) off
    // the GUI thread; false when the secret store did not take it. Opens and closes nothing.
    QFuture<bool> saveCredentials();

    QFuture<void> stageFile(const GitEngine::StatusEntry& entry);
    QFuture<void> unstageFile(const GitEngine::StatusEntry& entry);
    // A file of a batch that the core refused, with the core's text.
    struct FileFailure {
        QString path;
        QString error;
        bool operator==(const FileFailure&) const = default;
    };
    // A refused file stops nothing and leaves actionError as it is; the future holds the refused
    // files in order once the tab has reloaded.
    QFuture<QList<FileFailure>> stageFiles(const QList<GitEngine::StatusEntry>& entries, bool stage);
    // A hunk of the diff shown: under Changes, `stage` stages it and otherwise discards it;
    // under Staged, `stage` unstages it (there is no discard there).
    QFuture<void> applyHunk(qint64 index, bool stage);
    // Reloads when the repository's index, HEAD or current branch change outside the app
    // (another program, the command line), a short while after the last change.
    void watchRepository();
    QFuture<void> discard(const ConfirmDiscard& request);
    QFuture<void> commit(const QString& authorName, const QString& authorEmail);
    QFuture<void> setAmend(bool on);

    // Branches and the remote "origin". Each write records one activity
    // row whatever its outcome, also when the tab closed meanwhile.
    QFuture<void> createBranch(const QString& name);
    QFuture<void> checkout(const QString& branch);
    QFuture<void> mergeFastForward(const QString& branch);
    QFuture<GitEngine::ActionResult> deleteBranch(const QString& name, bool force);
    // A delete that git refuses as not fully merged asks for a forced one instead of failing.
    QFuture<void> requestDeleteBranch(const QString& name, bool force);
    // "Delete Anyway": a forced delete whose failure goes to actionError.
    QFuture<void> forceDeleteBranch(const QString& name);
    QFuture<void> fetch(bool offerCredentials);
    QFuture<void> pullOrPush(bool push, bool offerCredentials);

    // The working-tree file's text for the whole-file diff: only a regular file of at most
    // 8 MiB, not a link, inside the repository, in valid UTF-8.
    static std::optional<QString> readWorkingFile(const QString& repository, const QString& relative);
    // The file's full path when the folder holding it is the repository's own or one inside it,
    // not one reached through a link out of the tree; none otherwise. May wait on the disk.
    static std::optional<QString> workingFilePath(const QString& repository, const QString& relative);

Q_SIGNALS:
    void modeChanged();
    void branchChanged();
    void loadingChanged();
    void loadedChanged();
    void headerReadyChanged();
    void gitIdentityChanged();
    void statusReadyChanged();
    void notRepoChanged();
    void showUntrackedChanged();
    void actionErrorChanged();
    void confirmDiscardChanged();
    void entriesChanged();
    void selectionChanged();
    void selectionStagedChanged();
    void diffTextChanged();
    void fullDiffTextChanged();
    void commitMessageChanged();
    void amendChanged();
    void amendRefusedChanged();
    void commitsChanged();
    void branchNamesChanged();
    void upstreamChanged();
    void aheadChanged();
    void behindChanged();
    void syncingChanged();
    void showCredentialsChanged();
    void credUserChanged();
    void credTokenChanged();
    void showNewBranchChanged();
    void newBranchNameChanged();
    void confirmDeleteBranchChanged();
    void confirmForceDeleteBranchChanged();

private:
    friend class GitHistoryReads;
    friend class GitTags;
    // Tests set a state directly to drive a view from it.
    friend class GitTabModelTesting;
#define ORVEL_GIT_SETTER(Type, name, setter)                                                                           \
    void setter(const Type& value) { assign(m_##name, value, &GitTabModel::name##Changed); }
    ORVEL_GIT_VALUES(ORVEL_GIT_SETTER)
#undef ORVEL_GIT_SETTER
    void setConfirmDiscard(const std::optional<ConfirmDiscard>& value);
    void setCommits(const QList<GitEngine::Commit>& value);
    template <typename T>
    void assign(T& member, const T& value, void (GitTabModel::*signal)()) {
        if (member == value) return;
        member = value;
        Q_EMIT(this->*signal)();
    }
    GitEngine engine(const QString& path) const { return GitEngine(path, *m_api); }
    // A write refused on a read-only connection: the message, no call.
    bool refuseWrite();
    QFuture<void> runAction(std::function<GitEngine::ActionResult(const GitEngine&)> work, bool clearError);
    void reloadThen(std::function<void()> done);
    void loadDiffThen(std::function<void()> done);
    void checkStateMark();
    void rewatch();
    void finishReload(quint64 generation, const std::function<void()>& done);
    // One engine write whose activity row is recorded whatever comes of it, with the detail made
    // from the current branch as the result arrives; `then` runs only while the model lives,
    // and `promise` is finished when it does not.
    void recordedWrite(std::function<GitEngine::ActionResult(const GitEngine&)> work, const QString& action,
                       std::function<QString(const QString& branchNow)> detail,
                       std::function<void(const GitEngine::ActionResult&)> then,
                       std::shared_ptr<QPromise<void>> promise);
    QFuture<void> remoteSync(int kind, bool offerCredentials);
    // The opening's outcome for usage analytics: a failure's message and kind, or none.
    void reportOutcome(const std::optional<std::pair<QString, std::optional<QString>>>& failure) const;

    QPointer<Connection> m_connection;
    const GitCoreApi* m_api;
    NewestRun m_reloads;
    bool m_closed = false;
    GitHistoryReads* m_history;
    GitTags* m_tags;

    Mode m_mode = Mode::changes;
    QString m_branch;
    bool m_loading = false;
    bool m_loaded = false;
    bool m_headerReady = false;
    std::optional<GitIdentity> m_gitIdentity;
    bool m_statusReady = false;
    bool m_notRepo = false;
    bool m_showUntracked = true;
    std::optional<QString> m_actionError;
    std::optional<ConfirmDiscard> m_confirmDiscard;
    QList<GitEngine::StatusEntry> m_entries;
    std::optional<QString> m_selection;
    bool m_selectionStaged = false;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_watchDelay = nullptr;
    // What the watched files looked like when the last reload read the status.
    QByteArray m_stateMark;
    QString m_diffText;
    std::optional<QString> m_fullDiffText;
    QString m_commitMessage;
    bool m_amend = false;
    QString m_amendRefused;
    QList<GitEngine::Commit> m_commits;
    QStringList m_branchNames;
    QString m_upstream;
    qint64 m_ahead = 0;
    qint64 m_behind = 0;
    bool m_syncing = false;
    bool m_showCredentials = false;
    QString m_credUser;
    QString m_credToken;
    bool m_showNewBranch = false;
    QString m_newBranchName;
    std::optional<QString> m_confirmDeleteBranch;
    std::optional<QString> m_confirmForceDeleteBranch;
};
