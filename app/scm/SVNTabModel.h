#pragma once

#include "connect/TabModel.h"
#include "library/records/Connection.h"
#include "scm/SVNEngine.h"

#include "common/threads/NewestRun.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The tab's values, in their order: views and the ui.svn verbs read and assign them and are told
// of each change; an assignment of an equal value is silent.
#define ORVEL_SVN_VALUES(X)                                                                                            \
    X(Mode, mode, setMode)                                                                                             \
    X(bool, loading, setLoading)                                                                                       \
    X(bool, loaded, setLoaded)                                                                                         \
    X(bool, toolMissing, setToolMissing)                                                                               \
    X(std::optional<QString>, notWorkingCopy, setNotWorkingCopy)                                                       \
    X(std::optional<SVNInfo>, info, setInfo)                                                                           \
    X(QList<SVNStatusEntry>, entries, setEntries)                                                                      \
    X(bool, showUnversioned, setShowUnversioned)                                                                       \
    X(std::optional<QString>, selection, setSelection)                                                                 \
    X(QString, diffText, setDiffText)                                                                                  \
    X(QSet<QString>, excludedFromCommit, setExcludedFromCommit)                                                        \
    X(QString, commitMessage, setCommitMessage)                                                                        \
    X(std::optional<SVNStatusEntry>, confirmRevert, setConfirmRevert)                                                  \
    X(std::optional<QString>, busy, setBusy)                                                                           \
    X(std::optional<QString>, actionError, setActionError)                                                             \
    X(std::optional<QString>, missingPassword, setMissingPassword)                                                     \
    X(std::optional<Report>, report, setReport)                                                                        \
    X(QList<SVNLogEntry>, history, setHistory)                                                                         \
    X(bool, historyLoaded, setHistoryLoaded)                                                                           \
    X(bool, historyLoading, setHistoryLoading)                                                                         \
    X(std::optional<QString>, historyError, setHistoryError)                                                           \
    X(std::optional<qint64>, selectedRevision, setSelectedRevision)                                                    \
    X(std::optional<QString>, selectedChangedPath, setSelectedChangedPath)                                             \
    X(QString, revisionDiffText, setRevisionDiffText)                                                                  \
    X(std::optional<QString>, revisionDiffKey, setRevisionDiffKey)

// The state of one Subversion working-copy tab and the operations on it. Lives on the GUI thread;
// every svn run happens on SVNRuns with a copy of the engine, and its result is assigned
// back here. Each operation's future ends after its last assignment, its refresh included. A
// model that goes away gets no more results; a change that ends afterwards still records its
// activity row.
class SVNTabModel : public TabModel {
    Q_OBJECT
public:
    enum class Mode { changes, history };
    static QString modeRaw(Mode mode);
    static std::optional<Mode> modeFromRaw(const QString& raw);
    static QList<Mode> allModes() { return {Mode::changes, Mode::history}; }

    // The notice the last commit or update left.
    struct Report {
        QString title;
        QString detail;
        bool isWarning = false;
        bool operator==(const Report&) const = default;
    };

    // A change's work, run off the GUI thread.
    using Work = std::function<SVNDone(const SVNEngine&)>;
    using CommitResult = SVNResult<std::optional<qint64>>;
    using UpdateResult = SVNResult<SVNUpdateResult>;

    explicit SVNTabModel(Connection* connection, QObject* parent = nullptr);
    ~SVNTabModel() override;

    Connection* connection() const { return connection_; }
    // Ends every svn read of the tab (SIGKILL after a short grace); changes run to their end
    // within the time limit. Later results reach no model. Going away does the same.
    void shutdown() override;

#define ORVEL_SVN_GETTER(Type, name, setter)                                                                           \
    const Type& name() const { return name##_; }
    ORVEL_SVN_VALUES(ORVEL_SVN_GETTER)
#undef ORVEL_SVN_GETTER
#define ORVEL_SVN_SETTER(Type, name, setter)                                                                           \
    void setter(const Type& value) { assign(name##_, value, &SVNTabModel::name##Changed); }
    ORVEL_SVN_VALUES(ORVEL_SVN_SETTER)
#undef ORVEL_SVN_SETTER

    // Derived, read anew each time.
    QList<SVNStatusEntry> changedEntries() const;
    QList<SVNStatusEntry> unversionedEntries() const;
    qsizetype unversionedCount() const;
    QStringList commitPaths() const;
    qsizetype committableCount() const;
    bool canCommit() const;
    bool readOnly() const;

    // An engine without user name or password: none without a folder or an svn tool.
    std::optional<SVNEngine> makeEngine() const;
    // The same with the credential's user name and password, which go only to https://, svn://
    // and this computer's servers (a plain http:// address elsewhere would see the password).
    QFuture<std::optional<SVNEngine>> makeAuthenticatedEngine();

    QFuture<void> loadIfNeeded();
    QFuture<void> refresh();
    void setIncluded(const QString& path, bool included);
    void setAllIncluded(bool included);
    QFuture<void> loadDiff();
    QFuture<void> loadHistory();
    QFuture<void> loadHistoryIfNeeded();
    QFuture<void> revisionSelectionChanged();
    QFuture<void> loadRevisionDiff();

    // A change of the working copy: its failure message, or none when it succeeded.
    QFuture<std::optional<QString>> runAction(const QString& title, const QString& detail, Work work);
    QFuture<std::optional<QString>> add(const QList<SVNStatusEntry>& entries);
    QFuture<std::optional<QString>> resolve(const QList<SVNStatusEntry>& entries);
    // The commit button: the trimmed message and the included committable paths.
    QFuture<void> commit();
    // None when refused.
    QFuture<std::optional<CommitResult>> commit(const QString& message, const QStringList& paths);
    QFuture<std::optional<UpdateResult>> update();

    // After a run could not sign in because the credential's password is missing from the keyring
    // (missingPassword names the credential): stores the typed password for that credential and
    // starts the refused operation again. False when nothing was stored; ends once it is stored.
    QFuture<bool> enterPassword(const QString& password);
    // The advice in front of such a refusal, naming the credential.
    static QString missingPasswordAdvice(const QString& credential);

    // The first sentence of a sign-in failure whose password was held back from an http:// address.
    static QString plainHttpNotice();

Q_SIGNALS:
    void modeChanged();
    void loadingChanged();
    void loadedChanged();
    void toolMissingChanged();
    void notWorkingCopyChanged();
    void infoChanged();
    void entriesChanged();
    void showUnversionedChanged();
    void selectionChanged();
    void diffTextChanged();
    void excludedFromCommitChanged();
    void commitMessageChanged();
    void confirmRevertChanged();
    void busyChanged();
    void actionErrorChanged();
    void missingPasswordChanged();
    void reportChanged();
    void historyChanged();
    void historyLoadedChanged();
    void historyLoadingChanged();
    void historyErrorChanged();
    void selectedRevisionChanged();
    void selectedChangedPathChanged();
    void revisionDiffTextChanged();
    void revisionDiffKeyChanged();

private:
    // An engine for the runs that reach the repository, and whether a password was held back
    // because the repository's address is plain http:// to another computer.
    // And the name of the credential whose password the keyring does not hold, when one is missing.
    struct Authenticated {
        std::optional<SVNEngine> engine;
        bool heldBack = false;
        std::optional<QString> missingPassword;
    };
    QFuture<Authenticated> authenticated();
    // What a run that reaches the repository is run again as once a missing password is entered.
    enum class Retry { commit, update, history };
    // After such a run: offers to enter a missing password when svn refused the sign-in without
    // it, and withdraws the offer once the keyring holds the password.
    void noteLogin(bool refused, const std::optional<QString>& missing, Retry retry);
    template <typename T>
    void assign(T& member, const T& value, void (SVNTabModel::*signal)()) {
        if (member == value) return;
        member = value;
        Q_EMIT(this->*signal)();
    }
    QString readOnlyText() const;
    QString connectionName() const;
    void reportFailure(const QString& message, const std::optional<QString>& kind) const;

    QPointer<Connection> connection_;
    NewestRun refreshes_;
    // Shared by every engine the tab makes, so closing the tab ends their runs.
    std::shared_ptr<SVNStop> stop_;
    // The repository root of the last info read; none before one was read.
    std::optional<QString> repositoryRoot_;

    Mode mode_ = Mode::changes;
    bool loading_ = false;
    bool loaded_ = false;
    bool toolMissing_ = false;
    std::optional<QString> notWorkingCopy_;
    std::optional<SVNInfo> info_;
    QList<SVNStatusEntry> entries_;
    bool showUnversioned_ = true;
    std::optional<QString> selection_;
    QString diffText_;
    QSet<QString> excludedFromCommit_;
    QString commitMessage_;
    std::optional<SVNStatusEntry> confirmRevert_;
    std::optional<QString> busy_;
    std::optional<QString> actionError_;
    std::optional<QString> missingPassword_;
    std::optional<Retry> retry_;
    std::optional<Report> report_;
    QList<SVNLogEntry> history_;
    bool historyLoaded_ = false;
    bool historyLoading_ = false;
    std::optional<QString> historyError_;
    std::optional<qint64> selectedRevision_;
    std::optional<QString> selectedChangedPath_;
    QString revisionDiffText_;
    std::optional<QString> revisionDiffKey_;
};
