/*
 * Drives a tab over one svn working copy: it reads info, status, log and diffs, and runs add,
 * resolve, commit and update. svn runs go to the SVNRuns pool and keyring calls to the core-call
 * executor; those jobs hold copies, and only the delivered handlers touch the model's members.
 * refresh() has to learn the repository root before authenticated() will attach a password, so
 * earlier runs go without one. A change ends with a refresh() while the tab still exists. A run
 * refused because its password is missing from the keyring is remembered in retry_ until
 * enterPassword() stores one and repeats it.
 */
#include "scm/SVNTabModel.h"
#include "common/threads/FutureDelivery.h"

#include "common/HomePaths.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/records/Credential.h"
#include "scm/SVNRuns.h"
#include "security/KeychainStore.h"
#include "library/records/ConnectionKind.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPromise>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Ends an operation with its one answer. Every path through a handler has to reach this or
// finish(): a promise dropped unfinished leaves its future cancelled, and the continuations
// waiting on it do not get their answer.
template <typename T>
void finishWith(const std::shared_ptr<QPromise<T>>& promise, T value) {
    promise->addResult(std::move(value));
    promise->finish();
}

// Spaces and tabs, not line breaks.
QString trimmedBlanks(const QString& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t')) --e;
    // For text of blanks alone b has reached e, so this is empty, which authenticated() takes as
    // no user name.
    return text.mid(b, e - b);
}

// The subject of a commit message for the activity row: "Fix lock\n\nDetails" gives "Fix lock",
// and a message without a line break comes back whole.
QString firstLine(const QString& message) {
    const qsizetype lf = message.indexOf(u'\n');
    return lf < 0 ? message : message.left(lf);
}

// The detail text of an activity row. svn itself gets the paths as a separate list, so a comma
// inside a file name does no harm here.
QString joinedPaths(const QList<SVNStatusEntry>& entries) {
    QStringList paths;
    for (const SVNStatusEntry& e : entries) paths.append(e.path);
    return paths.join(QStringLiteral(", "));
}

// Compares the whole path, case included, as svn's status reported it.
bool hasPath(const QList<SVNStatusEntry>& entries, const QString& path) {
    return std::any_of(entries.begin(), entries.end(), [&](const SVNStatusEntry& e) { return e.path == path; });
}

// A password may go to this address: anything but plain http://, or plain http:// to this computer.
bool passwordMayGoTo(const QString& repositoryRoot) {
    const QUrl url(repositoryRoot);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 &&
        !repositoryRoot.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return true;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A change runs to its end, within the time limit, even when the tab closes meanwhile: svn
// stopped halfway leaves the working copy locked, and the activity row would not say what
// happened.
SVNEngine runsToItsEnd(SVNEngine engine) {
    // The engine came by value, so only this copy loses the flag. shutdown() no longer reaches the
    // run that uses it, while reads made from other engines still stop.
    engine.stop.reset();
    return engine;
}

// What one refresh() reads. Both calls are made in the same job, info first, so a single delivery
// brings them together. status is filled even when info failed, and the handler then ignores it.
struct ReadState {
    SVNResult<SVNInfo> info;
    SVNResult<QList<SVNStatusEntry>> status;
};

// The request with its secrets, and whether the keyring answered that it holds no password at all
// (a locked or unreachable keyring is no reason to type it again).
struct FilledLogin {
    ConnectorRequest request;
    bool passwordMissing = false;
};

}  // namespace

// The counterpart of modeFromRaw(): the spellings in both have to stay in step, or a mode written
// by one is not read back by the other.
QString SVNTabModel::modeRaw(Mode mode) {
    return mode == Mode::history ? QStringLiteral("History") : QStringLiteral("Changes");
}

// The match is exact, case included. Any other text gives none, which leaves the choice of a
// default to the caller.
std::optional<SVNTabModel::Mode> SVNTabModel::modeFromRaw(const QString& raw) {
    if (raw == QLatin1String("Changes")) return Mode::changes;
    if (raw == QLatin1String("History")) return Mode::history;
    return std::nullopt;
}

// explained() puts this before svn's own message when a sign-in was refused and authenticated()
// had held the password back.
QString SVNTabModel::plainHttpNotice() {
    return QStringLiteral(
        "Orvel sends this connection's password only over https:// or to this computer; this repository's address "
        "starts with http://.");
}

// The one stop flag is shared with every engine makeEngine() hands out. It is a shared pointer
// because a run on the pool can outlive the model.
SVNTabModel::SVNTabModel(Connection* connection, QObject* parent)
    : TabModel(parent), connection_(connection), stop_(std::make_shared<SVNStop>()) {}

SVNTabModel::~SVNTabModel() { shutdown(); }

// Raises the flag and returns without waiting for any run to end. Calling it again changes
// nothing, so the destructor may follow an earlier call. Commits, updates and the other changes
// are not reached, because runsToItsEnd() took their flag away.
void SVNTabModel::shutdown() { stop_->requested = true; }

QString SVNTabModel::connectionName() const { return connection_ ? connection_->name() : QString(); }

// Together with unversionedEntries() this splits entries_ in two, except that the other half is
// empty while unversioned files are hidden. Both keep the order of entries_, so first() in
// refresh() is the first one svn listed.
QList<SVNStatusEntry> SVNTabModel::changedEntries() const {
    QList<SVNStatusEntry> out;
    for (const SVNStatusEntry& e : entries_)
        if (e.item != QLatin1String("unversioned")) out.append(e);
    return out;
}

QList<SVNStatusEntry> SVNTabModel::unversionedEntries() const {
    QList<SVNStatusEntry> out;
    if (!showUnversioned_) return out;
    for (const SVNStatusEntry& e : entries_)
        if (e.item == QLatin1String("unversioned")) out.append(e);
    return out;
}

// Counts them even while showUnversioned_ is off, unlike unversionedEntries(), so the number of
// hidden files can still be told.
qsizetype SVNTabModel::unversionedCount() const {
    return std::count_if(entries_.begin(), entries_.end(),
                         [](const SVNStatusEntry& e) { return e.item == QLatin1String("unversioned"); });
}

// The choice is stored as exclusions, so a committable file that turns up in a later status is
// included without being ticked. With a.txt and b.txt changed and b.txt excluded this gives a.txt;
// if c.txt is changed next, it gives a.txt and c.txt.
QStringList SVNTabModel::commitPaths() const {
    QStringList out;
    for (const SVNStatusEntry& e : entries_)
        if (e.isCommittable() && !excludedFromCommit_.contains(e.path)) out.append(e.path);
    return out;
}

qsizetype SVNTabModel::committableCount() const {
    return std::count_if(entries_.begin(), entries_.end(), [](const SVNStatusEntry& e) { return e.isCommittable(); });
}

// A message of white space alone counts as empty. Read-only access is not part of this test: the
// commit that follows answers it with readOnlyText() as the action error.
bool SVNTabModel::canCommit() const {
    return !busy_ && !loading_ && !commitPaths().isEmpty() && !commitMessage_.trimmed().isEmpty();
}

// False without a connection. The actions then stop because makeEngine() gives no engine.
bool SVNTabModel::readOnly() const {
    return connection_ && connection_->accessMode() == ConnectionAccessMode::readOnly;
}

QString SVNTabModel::readOnlyText() const {
    return connectionName() + QStringLiteral(" is read-only. Change Access in the connection editor to allow writes.");
}

// Edits a copy and hands it to the setter, so the member changes in one step. Including a path
// that was not excluded, or excluding one twice, leaves the set as it was.
void SVNTabModel::setIncluded(const QString& path, bool included) {
    QSet<QString> set = excludedFromCommit_;
    if (included)
        set.remove(path);
    else
        set.insert(path);
    setExcludedFromCommit(set);
}

// Replaces the whole set, so earlier single choices are lost either way. Only committable paths
// are listed when excluding, since commitPaths() leaves out the others anyway.
void SVNTabModel::setAllIncluded(bool included) {
    QSet<QString> set;
    if (!included)
        for (const SVNStatusEntry& e : entries_)
            if (e.isCommittable()) set.insert(e.path);
    setExcludedFromCommit(set);
}

// None when the connection, its folder or the svn tool is missing, without saying which; refresh()
// looks again to tell them apart. The engine carries no user name or password. Runs that may need
// them get their engine from authenticated().
std::optional<SVNEngine> SVNTabModel::makeEngine() const {
    if (!connection_) return std::nullopt;
    const QString path = connection_->fields().path.value_or(QString());
    if (path.isEmpty()) return std::nullopt;
    const std::optional<QString> tool = SVNEngine::findTool();
    if (!tool) return std::nullopt;
    SVNEngine engine;
    engine.root = expandingTilde(path);
    engine.tool = *tool;
    engine.stop = stop_;
    return engine;
}

// Gives the engine for a run that may talk to the server, with the user name and password attached
// where that is allowed. heldBack and missingPassword travel with it, so that the handler of that
// very run can explain a refusal. The early exits answer at once with the plain engine and leave
// svn to try without a password.
QFuture<SVNTabModel::Authenticated> SVNTabModel::authenticated() {
    const std::optional<SVNEngine> plain = makeEngine();
    // plain may be none here and is passed on as it is, so callers have to test engine before they
    // use it.
    if (!plain || !connection_) return QtFuture::makeReadyFuture(Authenticated{plain, false, std::nullopt});
    const ConnectorRequest request = ConnectorRequest::fromConnection(*connection_);
    if (!request.credentialID || (request.credentialType != CredentialType::usernamePassword &&
                                  request.credentialType != CredentialType::apiToken))
        return QtFuture::makeReadyFuture(Authenticated{plain, false, std::nullopt});
    // Nothing leaves before svn said where the repository is, and no password goes in the clear to
    // another computer: whatever server the working copy names would read it.
    if (!repositoryRoot_) return QtFuture::makeReadyFuture(Authenticated{plain, false, std::nullopt});
    // The run still goes ahead, only without the password. heldBack is true so that a refusal can
    // be explained with plainHttpNotice().
    if (!passwordMayGoTo(*repositoryRoot_)) return QtFuture::makeReadyFuture(Authenticated{plain, true, std::nullopt});
    // The id and label are read now and copied, because the job and its handler run later and
    // should not depend on what the connection holds by then.
    const QUuid id = *request.credentialID;
    const Credential* credential = connection_->credential();
    const QString credentialName = credential ? credential->label() : QString();
    auto promise = startedPromise<Authenticated>();
    CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                  [request, id] {
                                      FilledLogin filled{request.resolveSecrets(), false};
                                      // Asked only when no secret came back, so a login that has
                                      // its password skips it. A secret that is absent for another
                                      // reason leaves passwordMissing false, and the user is not
                                      // asked to type it.
                                      filled.passwordMissing =
                                          !filled.request.secret && KeychainStore::isMissing(id, SecretSlot::secret);
                                      return filled;
                                  },
                                  CoreCallPriority::userInitiated),
                              this, [promise, plain, credentialName](const FilledLogin& filled) {
                                  SVNEngine engine = *plain;
                                  std::optional<QString> missing;
                                  const QString user = trimmedBlanks(filled.request.identity.value_or(QString()));
                                  // Without a user name the password is not passed either, and
                                  // nothing is noted as missing: the engine stays the plain one.
                                  if (!user.isEmpty()) {
                                      engine.username = user;
                                      engine.password = filled.request.secret;
                                      if (filled.passwordMissing) missing = credentialName;
                                  }
                                  finishWith(promise, Authenticated{engine, false, missing});
                              });
    return promise->future();
}

// For callers that need only the engine. Whether the password was held back or missing is dropped,
// so they cannot explain a refusal the way loadHistory() and commit() do.
QFuture<std::optional<SVNEngine>> SVNTabModel::makeAuthenticatedEngine() {
    auto promise = startedPromise<std::optional<SVNEngine>>();
    CoreCallExecutor::deliver(authenticated(), this,
                              [promise](const Authenticated& a) { finishWith(promise, a.engine); });
    return promise->future();
}

// Goes to analytics alone. What the tab shows is set separately by refresh(), which is the caller.
void SVNTabModel::reportFailure(const QString& message, const std::optional<QString>& kind) const {
    if (!connection_) return;
    ConnectionAnalyticsTarget(*connection_)
        .trackFailed({message, std::nullopt, kind, ConnectionFailureStage::target}, std::nullopt, ConnectTrigger::open);
}

// loaded_ is also set after a failed refresh, so this does not try a broken working copy again. An
// explicit refresh() does.
QFuture<void> SVNTabModel::loadIfNeeded() {
    if (loaded_ || loading_) return finishedFuture();
    return refresh();
}

// Reads info and status together, then settles the selection, then loads its diff and, in history
// mode, the log. The returned future finishes after that whole chain, so an action that waits for
// it answers when the entries are up to date.
QFuture<void> SVNTabModel::refresh() {
    if (connection_) {
        const std::optional<ConnectionKind> kind = fromStored<ConnectionKind>(connection_->kindRaw());
        // A kind that is not available counts as loaded without any run, so loadIfNeeded() does
        // not come back for it. A stored kind that cannot be read skips this test and goes on.
        if (kind && !availability(*kind).isAvailable) {
            setLoaded(true);
            return finishedFuture();
        }
    }
    const std::optional<SVNEngine> engine = makeEngine();
    if (!engine) {
        // makeEngine() does not say what it lacked, so the tool is looked up again. If it is
        // found, the folder is taken to be what is missing.
        const bool missing = !SVNEngine::findTool();
        setToolMissing(missing);
        if (!missing) setNotWorkingCopy(QStringLiteral("No working copy folder is set for this connection."));
        setLoaded(true);
        if (missing)
            reportFailure(QStringLiteral("svn not installed"), QStringLiteral("toolMissing"));
        else
            reportFailure(QStringLiteral("no working copy folder"), QStringLiteral("notFound"));
        return finishedFuture();
    }
    setToolMissing(false);
    setLoading(true);
    // Taken on before the job is submitted, so a refresh that starts while this one runs makes it
    // the older one from that moment.
    const quint64 generation = refreshes_.start();
    auto promise = startedPromise<void>();
    const SVNEngine svn = *engine;
    // Only the newest refresh lowers the loading flag; an older one that ends late changes nothing
    // and is done when the newest is.
    const auto finish = [this, promise, generation] {
        if (refreshes_.isNewest(generation)) setLoading(false);
        setLoaded(true);
        refreshes_.settle(generation, [promise] { promise->finish(); });
    };
    CoreCallExecutor::deliver(
        SVNRuns::submit([svn] {
            return ReadState{svn.info(), svn.status()};
        }),
        this, [this, finish, generation](const ReadState& read) {
            // Overtaken while svn ran: leaves before any member is written, or an older status
            // could replace a newer one.
            if (!refreshes_.isNewest(generation)) return finish();
            // Without info the folder is not treated as a working copy, so the old info and
            // entries go as well. Left in place, they would still offer files to commit.
            if (!read.info.ok()) {
                const QString message = read.info.error().message;
                setNotWorkingCopy(message);
                setInfo(std::nullopt);
                setEntries({});
                reportFailure(message, std::nullopt);
                return finish();
            }
            setNotWorkingCopy(std::nullopt);
            setInfo(read.info.value());
            // From here on authenticated() may attach a password. This has to stand before
            // loadHistory() below, or the first log read would go without one.
            repositoryRoot_ = read.info.value().repositoryRoot;
            // info has shown that the working copy is there, so a failed status keeps the entries
            // of the last good read and only shows its error.
            if (read.status.ok())
                setEntries(read.status.value());
            else
                setActionError(read.status.error().message);
            if (connection_) {
                connection_->setStatusRaw(QStringLiteral("connected"));
                ConnectionAnalyticsTarget(*connection_).trackConnected(std::nullopt, ConnectTrigger::open);
            }
            // Has to follow setEntries(), as it checks against the new list. Without it a file
            // that was excluded, reverted and changed again later would come back excluded.
            QSet<QString> kept;
            for (const QString& path : excludedFromCommit_)
                if (hasPath(entries_, path)) kept.insert(path);
            setExcludedFromCommit(kept);
            // A selection that is still listed stays. Otherwise the first changed file is taken,
            // then the first unversioned one if those are shown, then none. This comes before
            // loadDiff(), which reads selection_.
            if (!selection_ || !hasPath(entries_, *selection_)) {
                const QList<SVNStatusEntry> changed = changedEntries();
                const QList<SVNStatusEntry> unversioned = unversionedEntries();
                setSelection(!changed.isEmpty()       ? std::optional(changed.first().path)
                             : !unversioned.isEmpty() ? std::optional(unversioned.first().path)
                                                      : std::nullopt);
            }
            CoreCallExecutor::deliver(loadDiff(), this, [this, finish, generation] {
                // Both are tested again because the mode may have changed, or a newer refresh
                // started, while the diff was read.
                if (mode_ != Mode::history || !refreshes_.isNewest(generation)) return finish();
                CoreCallExecutor::deliver(loadHistory(), this, finish);
            });
        });
    return promise->future();
}

// Diffs the selected entry with the plain engine, so no keyring is read. With no engine, or a
// selection that is not in entries_, the text is emptied and no run starts.
QFuture<void> SVNTabModel::loadDiff() {
    const std::optional<SVNEngine> engine = makeEngine();
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const SVNStatusEntry& e) { return selection_ && e.path == *selection_; });
    if (!engine || it == entries_.end()) {
        setDiffText(QString());
        return finishedFuture();
    }
    const SVNEngine svn = *engine;
    // Copied, because entries_ may be replaced while the job runs and the iterator would then be
    // invalid.
    const SVNStatusEntry entry = *it;
    auto promise = startedPromise<void>();
    CoreCallExecutor::deliver(SVNRuns::submit([svn, entry] { return svn.diff(entry); }), this,
                              [this, promise, entry](const SVNResult<QString>& diff) {
                                  // A diff read for a file no longer selected would stand under the wrong name.
                                  if (selection_ == entry.path) {
                                      if (diff.ok()) {
                                          setDiffText(diff.value());
                                      } else {
                                          setDiffText(QString());
                                          setActionError(diff.error().message);
                                      }
                                  }
                                  promise->finish();
                              });
    return promise->future();
}

namespace {

// Knows a refusal by how its message starts, so it works on svn's own error only. explained()
// rewrites that start, which is why noteLogin() is given the answer of this test before the error
// is reworded.
bool refusedSignIn(const SVNError& error) { return error.message.startsWith(SVNError::signInAdvice()); }

// A sign-in failure of a run whose password was held back says why first; one whose password is
// missing from the keyring says so in place of the advice to attach a credential.
QString explained(const SVNError& error, bool heldBack, const std::optional<QString>& missing) {
    // Errors that are not refused sign-ins pass unchanged. heldBack and missing are not set
    // together by authenticated(), so the order of the next two tests decides nothing today.
    if (!refusedSignIn(error)) return error.message;
    if (heldBack) return SVNTabModel::plainHttpNotice() + u' ' + error.message;
    // mid() cuts the advice off the front and keeps the rest: a message made of the advice and
    // some detail becomes missingPasswordAdvice() and the same detail.
    if (missing)
        return SVNTabModel::missingPasswordAdvice(*missing) + error.message.mid(SVNError::signInAdvice().size());
    return error.message;
}

// Success passes through untouched. A failure keeps its code and gets new text, so the tab and the
// activity row show the same explanation.
template <typename T>
SVNResult<T> explainedResult(const SVNResult<T>& result, bool heldBack, const std::optional<QString>& missing) {
    if (result.ok()) return result;
    return SVNError{explained(result.error(), heldBack, missing), result.error().code};
}

}  // namespace

QString SVNTabModel::missingPasswordAdvice(const QString& credential) {
    return QStringLiteral("The password of the credential “") + credential +
           QStringLiteral("” is missing from the keyring. Enter it to sign in to this repository.");
}

// Keeps what enterPassword() should repeat. A refusal with the password missing asks for it; a run
// with nothing missing clears the question, even if it failed for another reason. With the
// password missing but no refusal both stay as they are, as that run says nothing about the
// sign-in. For example, after a refused commit retry_ is commit; the log read in its refresh is
// refused too and leaves it so, while a refused update would replace it.
void SVNTabModel::noteLogin(bool refused, const std::optional<QString>& missing, Retry retry) {
    if (refused && missing) {
        // A refused change outranks a refused read: the change's own re-read reads again.
        if (retry != Retry::history || !retry_) retry_ = retry;
        setMissingPassword(missing);
    } else if (!missing) {
        retry_.reset();
        setMissingPassword(std::nullopt);
    }
}

// Reads the log, settles which revision and path are selected, and loads that revision's diff. The
// future finishes after the diff, so refresh() in history mode waits for all of it.
QFuture<void> SVNTabModel::loadHistory() {
    auto promise = startedPromise<void>();
    CoreCallExecutor::deliver(authenticated(), this, [this, promise](const Authenticated& a) {
        // historyLoaded_ stays as it was, so loadHistoryIfNeeded() can try again once there is an
        // engine.
        if (!a.engine) return promise->finish();
        setHistoryLoading(true);
        const SVNEngine svn = *a.engine;
        const bool heldBack = a.heldBack;
        const std::optional<QString> missing = a.missingPassword;
        CoreCallExecutor::deliver(
            SVNRuns::submit([svn] { return svn.log(100); }), this,
            [this, promise, heldBack, missing](const SVNResult<QList<SVNLogEntry>>& log) {
                // Loaded is set after a failure as well, so loadHistoryIfNeeded() does not repeat
                // a failing read each time it is asked.
                const auto done = [this, promise] {
                    setHistoryLoading(false);
                    setHistoryLoaded(true);
                    promise->finish();
                };
                noteLogin(!log.ok() && refusedSignIn(log.error()), missing, Retry::history);
                if (!log.ok()) {
                    setHistoryError(explained(log.error(), heldBack, missing));
                    return done();
                }
                setHistoryError(std::nullopt);
                setHistory(log.value());
                // Makes loadRevisionDiff() read again even when the same revision and path stay
                // selected. With the old key it would return early.
                setRevisionDiffKey(std::nullopt);
                const bool listed =
                    selectedRevision_ && std::any_of(history_.begin(), history_.end(),
                                                     [&](const auto& e) { return e.revision == *selectedRevision_; });
                // A revision that dropped out of the list gives way to the first one. The path
                // goes with it, since it was chosen for the old revision.
                if (!listed) {
                    setSelectedRevision(history_.isEmpty() ? std::nullopt : std::optional(history_.first().revision));
                    setSelectedChangedPath(std::nullopt);
                }
                CoreCallExecutor::deliver(revisionSelectionChanged(), this, done);
            });
    });
    return promise->future();
}

// A successful commit or update lowers historyLoaded_, so the next call here reads the log again.
QFuture<void> SVNTabModel::loadHistoryIfNeeded() {
    if (historyLoaded_ || historyLoading_) return finishedFuture();
    return loadHistory();
}

// To be called after selectedRevision_ changes. It makes the selected path fit the revision first,
// then loads the diff for the pair.
QFuture<void> SVNTabModel::revisionSelectionChanged() {
    const auto entry = std::find_if(history_.begin(), history_.end(), [&](const SVNLogEntry& e) {
        return selectedRevision_ && e.revision == *selectedRevision_;
    });
    if (entry == history_.end()) {
        setRevisionDiffText(QString());
        return finishedFuture();
    }
    // A reference into history_, valid here because nothing before the last use replaces the list.
    const QList<SVNChangedPath>& paths = entry->paths;
    const bool kept = selectedChangedPath_ && std::any_of(paths.begin(), paths.end(), [&](const SVNChangedPath& p) {
                          return p.id() == *selectedChangedPath_;
                      });
    // Prefers the first path that is not a folder: with the folder trunk and the file trunk/a.c it
    // takes trunk/a.c. A revision of folders alone gets the first of them. One without paths gets
    // none, and loadRevisionDiff() then empties the text.
    if (!kept) {
        const auto file = std::find_if(paths.begin(), paths.end(),
                                       [](const SVNChangedPath& p) { return p.kind != QLatin1String("dir"); });
        setSelectedChangedPath(file != paths.end() ? std::optional(file->id())
                               : !paths.isEmpty()  ? std::optional(paths.first().id())
                                                   : std::nullopt);
    }
    return loadRevisionDiff();
}

// Loads the diff of the selected path in the selected revision. revisionDiffKey_ names the pair
// that is shown or on its way, which keeps repeated calls from starting the same run twice.
QFuture<void> SVNTabModel::loadRevisionDiff() {
    const auto entry = std::find_if(history_.begin(), history_.end(), [&](const SVNLogEntry& e) {
        return selectedRevision_ && e.revision == *selectedRevision_;
    });
    std::optional<SVNChangedPath> changed;
    if (entry != history_.end() && selectedChangedPath_)
        for (const SVNChangedPath& p : entry->paths)
            if (p.id() == *selectedChangedPath_) {
                changed = p;
                break;
            }
    if (!changed) {
        setRevisionDiffKey(std::nullopt);
        setRevisionDiffText(QString());
        return finishedFuture();
    }
    // entry is valid here: changed is only set when the revision was found.
    const qint64 revision = entry->revision;
    // The null character keeps number and id apart. Joined directly, revision 1 with an id
    // starting 23 would read the same as revision 12 with an id starting 3.
    const QString key = QString::number(revision) + QChar(u'\0') + changed->id();
    // Finishes at once even if the read for this key is still running, so the text may arrive
    // after this future is done.
    if (revisionDiffKey_ == key) return finishedFuture();
    setRevisionDiffKey(key);
    // Emptied before the run, so the previous diff does not stand under the new selection while
    // svn works.
    setRevisionDiffText(QString());
    auto promise = startedPromise<void>();
    const SVNChangedPath path = *changed;
    CoreCallExecutor::deliver(authenticated(), this, [this, promise, revision, path](const Authenticated& a) {
        // Without an engine the key stays, so the same diff is not asked for again.
        if (!a.engine) return promise->finish();
        const SVNEngine svn = *a.engine;
        const bool heldBack = a.heldBack;
        const std::optional<QString> missing = a.missingPassword;
        CoreCallExecutor::deliver(SVNRuns::submit([svn, revision, path] { return svn.diff(revision, path); }), this,
                                  [this, promise, revision, path, heldBack, missing](const SVNResult<QString>& diff) {
                                      // Done whatever is selected by now, because a refused
                                      // sign-in concerns the repository and not this one path.
                                      noteLogin(!diff.ok() && refusedSignIn(diff.error()), missing, Retry::history);
                                      if (selectedRevision_ == revision && selectedChangedPath_ == path.id()) {
                                          if (diff.ok()) {
                                              setRevisionDiffText(diff.value());
                                          } else {
                                              setRevisionDiffText(QString());
                                              // Without the key, choosing the same path again
                                              // starts a new read after a failure.
                                              setRevisionDiffKey(std::nullopt);
                                              setHistoryError(explained(diff.error(), heldBack, missing));
                                          }
                                      }
                                      promise->finish();
                                  });
    });
    return promise->future();
}

// The common path of add() and resolve(). The answer is the failure text, and none means success.
// It uses the plain engine, so no password is read or passed for these changes.
QFuture<std::optional<QString>> SVNTabModel::runAction(const QString& title, const QString& detail, Work work) {
    const std::optional<SVNEngine> engine = makeEngine();
    if (!engine)
        return QtFuture::makeReadyFuture(std::optional(QStringLiteral("svn is not available for this working copy")));
    if (readOnly()) {
        setActionError(readOnlyText());
        return QtFuture::makeReadyFuture(std::optional(readOnlyText()));
    }
    setActionError(std::nullopt);
    auto promise = startedPromise<std::optional<QString>>();
    const SVNEngine svn = runsToItsEnd(*engine);
    const QString name = connectionName();
    QPointer<SVNTabModel> self(this);
    // The row is recorded even when the tab closed meanwhile: the handler holds copies.
    CoreCallExecutor::deliver(SVNRuns::submit([svn, work] { return work(svn); }), QCoreApplication::instance(),
                              [self, promise, title, detail, name](const SVNDone& done) {
                                  const std::optional<QString> failure =
                                      done.ok() ? std::nullopt : std::optional(done.error().message);
                                  if (self && failure) self->setActionError(failure);
                                  ActivityEvent::record(ActivityCategory::svn, title, detail, name, 0, 0, !failure,
                                                        failure.value_or(QString()));
                                  // With the tab gone there is nothing to re-read, so the answer
                                  // goes out at once.
                                  if (!self) return finishWith(promise, failure);
                                  // The answer waits for the re-read. resolve() relies on this: it
                                  // looks for remaining conflicts in entries() as soon as it has
                                  // the answer.
                                  CoreCallExecutor::deliver(self->refresh(), self.data(),
                                                            [promise, failure] { finishWith(promise, failure); });
                              });
    return promise->future();
}

QFuture<std::optional<QString>> SVNTabModel::add(const QList<SVNStatusEntry>& entries) {
    QStringList paths;
    for (const SVNStatusEntry& e : entries) paths.append(e.path);
    return runAction(QStringLiteral("Added"), joinedPaths(entries),
                     [paths](const SVNEngine& svn) { return svn.perform({QStringLiteral("add")}, paths); });
}

QFuture<std::optional<QString>> SVNTabModel::resolve(const QList<SVNStatusEntry>& entries) {
    QStringList paths;
    for (const SVNStatusEntry& e : entries) paths.append(e.path);
    QPointer<SVNTabModel> self(this);
    return runAction(QStringLiteral("Marked resolved"), joinedPaths(entries),
                     [paths](const SVNEngine& svn) {
                         // With working, svn keeps each file as it now stands in the working copy
                         // and clears its conflict mark, so the user has to have settled the
                         // content before.
                         return svn.perform(
                             {QStringLiteral("resolve"), QStringLiteral("--accept"), QStringLiteral("working")}, paths);
                     })
        .then(this, [self](const std::optional<QString>& failure) {
            // The update's conflict warning goes once no conflict is left to resolve.
            if (self && !failure && self->report() && self->report()->isWarning &&
                std::none_of(self->entries().begin(), self->entries().end(),
                             [](const SVNStatusEntry& e) { return e.letter() == u'C'; }))
                self->setReport(std::nullopt);
            return failure;
        });
}

// Commits what the tab holds: the typed message and the paths that are not excluded. The other
// overload does the work and takes both as arguments.
QFuture<void> SVNTabModel::commit() {
    if (!canCommit()) return finishedFuture();
    auto promise = startedPromise<void>();
    // A message typed while the commit and its re-read ran is a new one: it stays.
    const QString committed = commitMessage_;
    // svn gets the trimmed message while the untrimmed one is kept for the comparison below. Typed
    // as "Fix lock " it is sent as "Fix lock", and the field is emptied only if it still reads
    // "Fix lock ".
    CoreCallExecutor::deliver(commit(committed.trimmed(), commitPaths()), this,
                              [this, promise, committed](const std::optional<CommitResult>& result) {
                                  if (result && result->ok() && commitMessage_ == committed)
                                      setCommitMessage(QString());
                                  promise->finish();
                              });
    return promise->future();
}

// Answers none when svn was not run: busy, no paths, read-only or no engine. Otherwise it answers
// svn's result, in which success without a revision means that svn found nothing to commit.
QFuture<std::optional<SVNTabModel::CommitResult>> SVNTabModel::commit(const QString& message,
                                                                      const QStringList& paths) {
    using Answer = std::optional<CommitResult>;
    if (busy_ || paths.isEmpty()) return QtFuture::makeReadyFuture(Answer());
    if (readOnly()) {
        setActionError(readOnlyText());
        return QtFuture::makeReadyFuture(Answer());
    }
    auto promise = startedPromise<Answer>();
    CoreCallExecutor::deliver(authenticated(), this, [this, promise, message, paths](const Authenticated& a) {
        // A commit or update may have started while the secrets were read.
        if (!a.engine || busy_) return finishWith(promise, Answer());
        // Raised in the same handler that tested it, with nothing waiting in between. Of two
        // requests that wait for the keyring, the first to arrive takes the turn and the other
        // answers none.
        setBusy(QStringLiteral("Committing…"));
        setActionError(std::nullopt);
        const SVNEngine svn = runsToItsEnd(*a.engine);
        const bool heldBack = a.heldBack;
        const std::optional<QString> missing = a.missingPassword;
        // Copied for the activity row, which is also written when the model no longer exists.
        const QString name = connectionName();
        QPointer<SVNTabModel> self(this);
        CoreCallExecutor::deliver(
            SVNRuns::submit([svn, message, paths] { return svn.commit(message, paths); }), QCoreApplication::instance(),
            [self, promise, message, paths, heldBack, missing, name](const CommitResult& raw) {
                if (self) {
                    // Lowered before the re-read starts. canCommit() still stays false through it,
                    // because refresh() raises the loading flag.
                    self->setBusy(std::nullopt);
                    self->noteLogin(!raw.ok() && refusedSignIn(raw.error()), missing, Retry::commit);
                }
                // Reworded after noteLogin() has seen the raw error, since refusedSignIn() would
                // not know the new text.
                const CommitResult result = explainedResult(raw, heldBack, missing);
                const QString subject = firstLine(message);
                const qint64 count = paths.size();
                // Three outcomes: a failure, success without a revision, and success with one.
                // Each writes a row, and the middle one counts as a success there although the tab
                // shows it as a warning.
                if (!result.ok()) {
                    if (self) self->setActionError(result.error().message);
                    ActivityEvent::record(ActivityCategory::svn, QStringLiteral("Committed"), subject, name, count, 0,
                                          false, result.error().message);
                } else if (!result.value()) {
                    if (self)
                        self->setReport(Report{QStringLiteral("Nothing was committed"),
                                               QStringLiteral("svn found no changes to commit in the selected files."),
                                               true});
                    ActivityEvent::record(ActivityCategory::svn, QStringLiteral("Committed"), subject, name, count, 0,
                                          true, QString());
                } else {
                    const qint64 revision = *result.value();
                    if (self)
                        self->setReport(Report{QStringLiteral("Committed revision ") + QString::number(revision),
                                               QString(), false});
                    // Revision 42 with the message "Fix lock" gives the detail "r42: Fix lock".
                    ActivityEvent::record(ActivityCategory::svn, QStringLiteral("Committed"),
                                          QStringLiteral("r") + QString::number(revision) + QStringLiteral(": ") +
                                              subject,
                                          name, count, 0, true, QString());
                }
                if (!self) return finishWith(promise, Answer(result));
                // Only marks the log as out of date. refresh() reads it in history mode; otherwise
                // loadHistoryIfNeeded() does when it is next called.
                if (result.ok()) self->setHistoryLoaded(false);
                CoreCallExecutor::deliver(self->refresh(), self.data(),
                                          [promise, result] { finishWith(promise, Answer(result)); });
            });
    });
    return promise->future();
}

// Takes the same steps as commit(): secrets first, then the busy flag, a run that closing the tab
// does not stop, the activity row and a refresh(). It answers none when svn was not run.
QFuture<std::optional<SVNTabModel::UpdateResult>> SVNTabModel::update() {
    using Answer = std::optional<UpdateResult>;
    if (busy_) return QtFuture::makeReadyFuture(Answer());
    if (readOnly()) {
        setActionError(readOnlyText());
        return QtFuture::makeReadyFuture(Answer());
    }
    auto promise = startedPromise<Answer>();
    CoreCallExecutor::deliver(authenticated(), this, [this, promise](const Authenticated& a) {
        // Tested again because a commit or another update may have begun while the secrets were
        // read.
        if (!a.engine || busy_) return finishWith(promise, Answer());
        setBusy(QStringLiteral("Updating…"));
        setActionError(std::nullopt);
        const SVNEngine svn = runsToItsEnd(*a.engine);
        const bool heldBack = a.heldBack;
        const std::optional<QString> missing = a.missingPassword;
        const QString name = connectionName();
        QPointer<SVNTabModel> self(this);
        CoreCallExecutor::deliver(
            SVNRuns::submit([svn] { return svn.update(); }), QCoreApplication::instance(),
            [self, promise, heldBack, missing, name](const UpdateResult& raw) {
                if (self) {
                    self->setBusy(std::nullopt);
                    self->noteLogin(!raw.ok() && refusedSignIn(raw.error()), missing, Retry::update);
                }
                const UpdateResult result = explainedResult(raw, heldBack, missing);
                if (!result.ok()) {
                    if (self) self->setActionError(result.error().message);
                    ActivityEvent::record(ActivityCategory::svn, QStringLiteral("Updated"), QString(), name, 0, 0,
                                          false, result.error().message);
                } else {
                    const SVNUpdateResult& u = result.value();
                    // Revision 42 with conflicts gives "Updated to revision 42, with conflicts".
                    // If svn's output gave no revision the title stays "Updated", and conflicts
                    // show only through the report's warning flag.
                    QString title = QStringLiteral("Updated");
                    if (u.revision) {
                        title = QStringLiteral("Updated to revision ") + QString::number(*u.revision);
                        if (u.hasConflicts) title += QStringLiteral(", with conflicts");
                    }
                    // The last value marks the report as a warning, which is what resolve() looks
                    // for when it takes the report away.
                    if (self) self->setReport(Report{title, u.output, u.hasConflicts});
                    ActivityEvent::record(ActivityCategory::svn, QStringLiteral("Updated"),
                                          u.revision ? QStringLiteral("to r") + QString::number(*u.revision)
                                                     : QString(),
                                          name, 0, 0, true, QString());
                }
                if (!self) return finishWith(promise, Answer(result));
                if (result.ok()) self->setHistoryLoaded(false);
                CoreCallExecutor::deliver(self->refresh(), self.data(),
                                          [promise, result] { finishWith(promise, Answer(result)); });
            });
    });
    return promise->future();
}

// Stores the typed password under the connection's credential and repeats the run that was refused
// for want of it. It acts only while a password is being asked for. False means that nothing was
// stored, and the question then stays open.
QFuture<bool> SVNTabModel::enterPassword(const QString& password) {
    if (!connection_ || !missingPassword_ || password.isEmpty()) return QtFuture::makeReadyFuture(false);
    const ConnectorRequest request = ConnectorRequest::fromConnection(*connection_);
    if (!request.credentialID) return QtFuture::makeReadyFuture(false);
    const QUuid id = *request.credentialID;
    auto promise = startedPromise<bool>();
    // A login's password is a synced item, as the credential editor writes it.
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit(
            [id, password] { return KeychainStore::save(password, id, SecretSlot::secret, SecretScope::synced); },
            CoreCallPriority::userInitiated),
        this, [this, promise, id](bool stored) {
            if (!stored) return finishWith(promise, false);
            SecretPresenceCache::itemChanged(id);
            // Emptied before the repeat starts, so that a new refusal can set it again without
            // being wiped afterwards.
            const std::optional<Retry> retry = std::exchange(retry_, std::nullopt);
            setMissingPassword(std::nullopt);
            // commit() takes the message and files as they are now, not those of the refused run,
            // and does nothing if canCommit() has become false.
            if (retry == Retry::commit)
                commit();
            else if (retry == Retry::update)
                update();
            else if (retry == Retry::history)
                loadHistory();
            // The repeated run is not waited for: true says that the password was stored, not that
            // the sign-in worked.
            finishWith(promise, true);
        });
    return promise->future();
}

#include "moc_SVNTabModel.cpp"
