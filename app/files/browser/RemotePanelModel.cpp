/*
 * Runs the remote side of a file browser: it opens a session on the connection's backend, lists
 * the folder at the end of the crumb stack and turns the entries into filtered, sorted rows. A
 * load passes from loadCurrentDirectory through runLoad, connectFor and listFor, and ends in
 * applyListing, showLoadFailure or a trust prompt. m_listingGeneration rises with every load, and
 * answers with an older number change neither rows nor error. Automation requests come in through
 * BrowserAutomation, use the same load, and find their result and a snapshot of the rows there.
 */
#include "files/browser/RemotePanelModel.h"

#include "common/DebugLog.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "files/browser/BrowserAutomation.h"
#include "files/browser/FileSort.h"
#include "files/backends/RemoteListingOrder.h"
#include "files/browser/RemoteModalHooks.h"
#include "library/records/Connection.h"
#include "library/store/ModelContext.h"
#include "security/KnownHosts.h"
#include "security/OnceTrustedKeys.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString panelText(const char* text) { return QCoreApplication::translate("RemotePanelModel", text); }

QString subjectKindName(TrustSubject kind) {
    return kind == TrustSubject::certificate ? QStringLiteral("certificate") : QStringLiteral("sshHostKey");
}

}  // namespace

// What one load carries through its callbacks. The path and generation are fixed at the start, so
// navigating meanwhile does not change what this load asks for. captured is the session held at
// that moment, or null.
struct RemotePanelModel::LoadTask {
    std::shared_ptr<RemoteFileBackend> backend;
    ConnectorRequest request;
    ConnectionAnalyticsTarget target;
    ConnectTrigger trigger = ConnectTrigger::open;
    quint64 generation = 0;
    QString path;
    bool newSession = false;
    bool retryIfSessionLost = true;
    std::shared_ptr<RemoteSession> captured;
    QDateTime started;
};

RemotePanelModel::RemotePanelModel(Connection* connection, FileBrowserModel* model, QObject* parent)
    : QObject(parent),
      m_connection(connection),
      m_model(model),
      m_connectionID(connection->id()),
      m_backend(remoteFileBackend(connection->kind())),
      m_modalHooks(new RemoteModalHooks(connection->id(), this)) {
    connect(this, &RemotePanelModel::trustPromptChanged, this, [this] {
        m_modalHooks->setTrust(m_trustPrompt ? std::optional<TrustChallenge>(m_trustPrompt->challenge) : std::nullopt);
    });
    connect(this, &RemotePanelModel::operationErrorChanged, this,
            [this] { m_modalHooks->setOperationError(m_operationError); });
    connect(model, &FileBrowserModel::remoteStackChanged, this, [this] {
        if (m_model) m_model->setRemoteDirectory(currentPath());
    });
    // A new order needs no new listing: the rows are rebuilt from those already fetched. Before a
    // folder has loaded there is no path to publish a snapshot under.
    connect(model, &FileBrowserModel::remoteSortChanged, this, [this] {
        rebuildRows();
        if (m_model && m_model->remoteLoadedPath()) publishAutomationSnapshot(*m_model->remoteLoadedPath());
    });
    connect(model, &FileBrowserModel::remoteSelectionChanged, this, [this] {
        if (m_model && m_model->remoteLoadedPath()) publishAutomationSnapshot(*m_model->remoteLoadedPath());
    });
    BrowserAutomation& bridge = BrowserAutomation::shared();
    // The bridge is shared by the panels of all connections, so a request for another connection's
    // id is passed over.
    connect(&bridge, &BrowserAutomation::navigationRequested, this, [this](const QUuid& id) {
        if (id == m_connectionID) consumeAutomationNavigation();
    });
    connect(&bridge, &BrowserAutomation::selectionRequested, this, [this](const QUuid& id) {
        if (id == m_connectionID) applyAutomationSelection();
    });
}

// The modal hooks are a child object and are destroyed after this body, taking their automation
// entry with them if the panel is still shown.
RemotePanelModel::~RemotePanelModel() { closeSession(); }

QString RemotePanelModel::currentPath() const {
    return m_model && !m_model->remoteStack().isEmpty() ? m_model->remoteStack().last().path : QString();
}

QString RemotePanelModel::currentFolderLabel() const {
    if (!m_model || m_model->remoteStack().isEmpty()) return panelText("this folder");
    return QStringLiteral("“") + m_model->remoteStack().last().label + QStringLiteral("”");
}

RemotePanelModel::Shown RemotePanelModel::shown() const {
    if (!m_backend) return Shown::noBrowser;
    if (m_errorMessage) return Shown::error;
    // Loading shows only while nothing is listed, so a refresh keeps the old rows on screen. The
    // unfiltered rows are tested: a folder with only hidden items still counts as listed.
    if (m_isLoading && m_listedRows.isEmpty()) return Shown::loading;
    return Shown::list;
}

QString RemotePanelModel::loadingText() const {
    if (!m_model || m_model->remoteStack().size() < 2) return panelText("Loading…");
    return panelText("Loading ") + currentFolderLabel() + QStringLiteral("…");
}

namespace {

// Without path and prefix, initialPath answers with the backend's own starting folder instead of
// the one saved in the connection.
ConnectionFields withoutStartFolder(ConnectionFields fields) {
    fields.path.reset();
    fields.prefix.reset();
    return fields;
}

}  // namespace

std::optional<QString> RemotePanelModel::fallbackFolderPath() const {
    if (!m_backend || !m_connection) return std::nullopt;
    const QString path = m_backend->initialPath(withoutStartFolder(m_connection->fields()));
    // None when the panel is already there, since going to the fallback would only repeat the same
    // listing.
    if (path == currentPath()) return std::nullopt;
    return path;
}

// Judged from the message text, as the listing carries no error code here. Lower case lets "No
// such file or directory" match "no such".
bool RemotePanelModel::isMissingFolderError() const {
    if (!m_errorMessage || !fallbackFolderPath()) return false;
    const QString message = m_errorMessage->toLower();
    return message.contains(QLatin1String("not found")) || message.contains(QLatin1String("no such")) ||
           message.contains(QLatin1String("does not exist"));
}

void RemotePanelModel::goToFallbackFolder() {
    const std::optional<QString> fallback = fallbackFolderPath();
    if (!m_backend || !fallback || !m_model) return;
    const ConnectionFields fields = withoutStartFolder(m_connection->fields());
    // The stack must be set before the load, which takes its path from the last crumb. It is
    // replaced by a single crumb, so the missing folder does not stay in the trail.
    m_model->setRemoteStack({Crumb{m_backend->authorityLabel(fields), *fallback}});
    setError(std::nullopt, std::nullopt);
    loadCurrentDirectory();
}

void RemotePanelModel::startBrowsing() {
    m_modalHooks->shown();
    // A waiting automation request goes first and starts its own load; opening the stored folder
    // as well would list twice.
    if (consumeAutomationNavigation()) return;
    if (m_model && !m_model->remoteStack().isEmpty())
        loadCurrentDirectory();
    else
        openInitialFolder();
}

void RemotePanelModel::disappeared() {
    // The stack in the browser model is left alone, so startBrowsing can return to the same folder
    // with a new session.
    closeSession();
    m_modalHooks->hidden();
    BrowserAutomation::shared().removeRemoteSnapshot(m_connectionID);
    BrowserAutomation::shared().removeLocalSnapshot(m_connectionID);
}

void RemotePanelModel::setRefreshToken(int token) {
    // Any different value means a refresh, whether higher or lower than the last.
    if (token == m_refreshToken) return;
    m_refreshToken = token;
    // While an error is shown only "Try Again" reloads.
    if (m_backend && !m_errorMessage) loadCurrentDirectory();
}

void RemotePanelModel::setShowHidden(bool shows) {
    if (shows == m_showHidden) return;
    m_showHidden = shows;
    Q_EMIT showHiddenChanged();
    rebuildRows();
    if (m_model && m_model->remoteLoadedPath()) publishAutomationSnapshot(*m_model->remoteLoadedPath());
}

void RemotePanelModel::openInitialFolder() {
    if (!m_backend || !m_connection || !m_model) return;
    const ConnectionFields fields = m_connection->fields();
    m_model->setRemoteStack({Crumb{m_backend->authorityLabel(fields), m_backend->initialPath(fields)}});
    // Without a session the load has nothing to reuse, so it connects anew.
    closeSession();
    loadCurrentDirectory();
}

void RemotePanelModel::closeQuietly(std::shared_ptr<RemoteSession> session) {
    if (session && m_backend) m_backend->close(std::move(session));
}

void RemotePanelModel::closeSession() {
    if (!m_session) return;
    std::shared_ptr<RemoteSession> old = m_session;
    // Cleared before the close, so slots on sessionChanged do not find a session that is on its
    // way out.
    setSession(nullptr);
    closeQuietly(std::move(old));
}

// Starts a load of the current folder and replaces any still running. A pinned certificate applies
// to this request only and is not written to the connection; it also forces a new session, as
// reconnect does, because an open one was made without that pin.
void RemotePanelModel::loadCurrentDirectory(const std::optional<QString>& pinnedCertificate, bool reconnect,
                                            bool retryIfSessionLost) {
    if (!m_backend || !m_connection || !m_model) return;
    setIsLoading(true);
    setError(std::nullopt, std::nullopt);
    auto task = std::make_shared<LoadTask>();
    task->backend = m_backend;
    task->request = ConnectorRequest::fromConnection(*m_connection);
    if (pinnedCertificate) task->request.fields.pinnedCertSHA256 = *pinnedCertificate;
    task->path = currentPath();
    // From here on the answers of earlier loads are out of date: with 4 running and 5 started,
    // applyListing and showLoadFailure drop what arrives for 4.
    task->generation = ++m_listingGeneration;
    setIsLoadingMore(false);  // a page still on its way belongs to the listing this one replaces
    // A reload of the loaded folder skips this and keeps rows and selection until the answer
    // comes. With no loaded path yet the comparison is unequal, so the clearing runs.
    if (m_model->remoteLoadedPath() != task->path) {
        // Another folder: nothing of the old one stays on screen.
        setListedRows({});
        m_model->setRemoteSelection(std::nullopt);
        setIsTruncated(false);
        setContinuationToken(std::nullopt);
        m_model->setRemoteLoadedPath(std::nullopt);
    }
    task->newSession = pinnedCertificate.has_value() || reconnect;
    task->trigger = task->newSession ? ConnectTrigger::retry : ConnectTrigger::open;
    task->target = ConnectionAnalyticsTarget::fromConnection(*m_connection);
    task->retryIfSessionLost = retryIfSessionLost;
    task->captured = m_session;
    runLoad(std::move(task));
}

void RemotePanelModel::runLoad(std::shared_ptr<LoadTask> task) {
    task->started = QDateTime::currentDateTimeUtc();
    // The connect waits until the old session's close has been answered. m_session is cleared
    // first, so a load started in between does not capture the closing session.
    if (task->newSession && task->captured) {
        setSession(nullptr);
        CoreCallExecutor::deliver(task->backend->close(task->captured), this, [this, task] { connectFor(task); });
        return;
    }
    if (task->captured) {
        listFor(task, task->captured, false);
        return;
    }
    connectFor(task);
}

void RemotePanelModel::connectFor(std::shared_ptr<LoadTask> task) {
    // The secrets go into the resolved copy made for this connect; the task keeps the request
    // without them.
    CoreCallExecutor::deliver(task->request.withSecrets(), this, [this, task](const ConnectorRequest& resolved) {
        // The load ends here, before the backend is asked to connect.
        if (resolved.askedLoginProblem) {
            task->target.trackFailed({*resolved.askedLoginProblem, std::nullopt, QStringLiteral("loginNotEntered"),
                                      ConnectionFailureStage::target},
                                     task->started, task->trigger);
            showLoadFailure(*resolved.askedLoginProblem, std::nullopt, task->generation);
            return;
        }
        CoreCallExecutor::deliver(
            task->backend->connect(resolved), this, [this, task, resolved](const RemoteConnectOutcome& outcome) {
                switch (outcome.kind) {
                case RemoteConnectOutcome::Kind::connected: {
                    // Two loads can connect at the same time. If A and B both start without a
                    // session and A finishes first, A's session is stored; B then closes its own
                    // and lists through A's.
                    if (!m_session) setSession(outcome.session);
                    if (m_session != outcome.session) {
                        // Another load stored its session meanwhile: keep that one.
                        closeQuietly(outcome.session);
                    }
                    listFor(task, m_session, true);
                    return;
                }
                // This load is over without an error. trustOnce or trustAlways starts a new one,
                // and the fresh id makes setTrustPrompt announce the prompt even when the same
                // challenge was asked before.
                case RemoteConnectOutcome::Kind::needsTrust:
                    setIsLoading(false);
                    if (outcome.challenge) setTrustPrompt(RemoteTrustPrompt{QUuid::createUuid(), *outcome.challenge});
                    return;
                case RemoteConnectOutcome::Kind::failure:
                    if (resolved.asksForLogin)
                        AskedLogin::forgetIfRejected(resolved.connectionID, outcome.message, outcome.hint);
                    // Tracked for a replaced load too, since the connect did fail; only
                    // showLoadFailure looks at the generation.
                    task->target.trackFailed(
                        {outcome.message, outcome.hint, std::nullopt, ConnectionFailureStage::target}, task->started,
                        task->trigger);
                    showLoadFailure(outcome.message, outcome.hint, task->generation);
                    return;
                }
            });
    });
}

void RemotePanelModel::listFor(std::shared_ptr<LoadTask> task, std::shared_ptr<RemoteSession> session,
                               bool freshlyConnected) {
    CoreCallExecutor::deliver(task->backend->list(session, task->path, std::nullopt), this,
                              [this, task, session, freshlyConnected](const RemoteListing& listing) {
                                  // The order of the checks matters: a lost session can carry an
                                  // error message as well, and the silent retry has to come before
                                  // that message is shown. m_session is cleared only if it is
                                  // still this session, as another load may have stored its own.
                                  if (listing.sessionLost && task->retryIfSessionLost) {
                                      // One silent attempt with a new session; it does not retry again.
                                      if (m_session == session) setSession(nullptr);
                                      // The retry lists the folder current at that moment, which
                                      // is no longer task->path if the stack changed while the
                                      // session closed.
                                      CoreCallExecutor::deliver(task->backend->close(session), this, [this] {
                                          loadCurrentDirectory(std::nullopt, false, false);
                                      });
                                      return;
                                  }
                                  // The session stays stored here. Accepting the challenge starts
                                  // a load that asks for a new session, and runLoad then closes
                                  // this one.
                                  if (listing.trustChallenge) {
                                      setIsLoading(false);
                                      setTrustPrompt(RemoteTrustPrompt{QUuid::createUuid(), *listing.trustChallenge});
                                      return;
                                  }
                                  if (listing.errorMessage) {
                                      const bool rejected =
                                          task->request.asksForLogin &&
                                          AskedLogin::looksLikeRejectedLogin(*listing.errorMessage, listing.errorHint);
                                      // Other errors, such as a missing folder, keep the session,
                                      // so the next folder opens without connecting again. A
                                      // rejected login or a lost session makes it useless, and it
                                      // is dropped.
                                      if (rejected || listing.sessionLost) {
                                          if (rejected)
                                              AskedLogin::forgetIfRejected(task->request.connectionID,
                                                                           *listing.errorMessage, listing.errorHint);
                                          if (m_session == session) setSession(nullptr);
                                          closeQuietly(session);
                                      }
                                      // A failed listing counts as a connection failure only right
                                      // after connecting; on a reused session the connection had
                                      // already worked.
                                      if (freshlyConnected)
                                          task->target.trackFailed({*listing.errorMessage, listing.errorHint,
                                                                    std::nullopt, ConnectionFailureStage::target},
                                                                   task->started, task->trigger);
                                      showLoadFailure(*listing.errorMessage, listing.errorHint, task->generation);
                                      return;
                                  }
                                  if (freshlyConnected) task->target.trackConnected(task->started, task->trigger);
                                  applyListing(listing, task->path, task->generation);
                              });
}

void RemotePanelModel::applyListing(const RemoteListing& listing, const QString& path, quint64 generation) {
    if (generation != m_listingGeneration || !m_model) return;
    QList<RemoteRow> rows;
    rows.reserve(listing.entries.size());
    for (const RemoteEntry& e : listing.entries) rows.append(RemoteRow::from(e));
    // Goes first because it rebuilds m_rows, which the snapshot and the automation selection below
    // read.
    setListedRows(rows);
    m_model->setRemoteLoadedPath(path);
    setIsTruncated(listing.isTruncated);
    setContinuationToken(listing.continuationToken);
    setIsLoading(false);
    if (m_connection) {
        ConnectionAnalyticsTarget::fromConnection(*m_connection).trackConnected(std::nullopt, ConnectTrigger::open);
        setStatus(QStringLiteral("connected"), panelText("Browsing"));
    }
    publishAutomationSnapshot(path);
    BrowserAutomation& bridge = BrowserAutomation::shared();
    bridge.storeNavigation(m_connectionID, RemoteNavigation::done(path));
    // A selection asked for before the folder had loaded was left waiting; now there are rows to
    // look it up in.
    applyAutomationSelection();
}

void RemotePanelModel::showLoadFailure(const QString& message, const std::optional<QString>& hint, quint64 generation) {
    // A replaced load must not put its error over the newer one, nor switch off that one's loading
    // state.
    if (generation != m_listingGeneration) return;
    setIsLoading(false);
    setError(message, hint);
    setStatus(QStringLiteral("error"), message);
    BrowserAutomation::shared().storeNavigation(m_connectionID, RemoteNavigation::failed(message));
}

void RemotePanelModel::loadMore() {
    // A page needs the session that is already open, as nothing here connects. The m_isLoadingMore
    // test keeps a second call from fetching the same token again and adding its rows twice.
    if (!m_backend || !m_backend->supportsPaging() || !m_continuationToken || !m_session || m_isLoadingMore || !m_model)
        return;
    // A page belongs to the listing it continues: dropped when another load came meanwhile.
    const quint64 generation = m_listingGeneration;
    const QString path = currentPath();
    setIsLoadingMore(true);
    CoreCallExecutor::deliver(m_backend->list(m_session, path, m_continuationToken), this,
                              [this, generation, path](const RemoteListing& page) {
                                  // The flag is left alone for an outdated page: the load that
                                  // replaced the listing has already cleared it, and by now it may
                                  // stand for a newer page.
                                  if (generation != m_listingGeneration || path != currentPath()) return;
                                  setIsLoadingMore(false);
                                  // The rows fetched so far and the token stay, so the listing is
                                  // not lost with the failed page.
                                  if (page.errorMessage) {
                                      setError(page.errorMessage, page.errorHint);
                                      return;
                                  }
                                  QList<RemoteRow> rows = m_listedRows;
                                  for (const RemoteEntry& e : page.entries) rows.append(RemoteRow::from(e));
                                  // The joined list is filtered and sorted as a whole, so rows of
                                  // the new page can land between those already shown.
                                  setListedRows(rows);
                                  setIsTruncated(page.isTruncated);
                                  setContinuationToken(page.continuationToken);
                                  publishAutomationSnapshot(path);
                              });
}

// Derives the shown rows from m_listedRows, which stays complete and in the backend's order; that
// is why the filter and the sort can change without a new listing.
void RemotePanelModel::rebuildRows() {
    QList<RemoteRow> shown;
    for (const RemoteRow& r : m_listedRows)
        if (m_showHidden || !r.name.startsWith(QLatin1Char('.'))) shown.append(r);
    const FileSort sort = m_model ? m_model->remoteSort() : FileSort{};
    const QCollator collator = listingCollator();
    // Stable, so rows that compare equal keep the order in which the backend listed them.
    std::stable_sort(shown.begin(), shown.end(),
                     [&](const RemoteRow& a, const RemoteRow& b) { return sort.inIncreasingOrder(a, b, collator); });
    if (shown != m_rows) {
        m_rows = std::move(shown);
        Q_EMIT rowsChanged();
    }
    if (!m_model) return;
    // A selection must point at a shown row: with ".env" selected, hiding hidden items clears it.
    // The parent row is not among m_rows and is exempt.
    const auto selection = m_model->remoteSelection();
    if (selection && *selection != parentRowSelection() &&
        std::none_of(m_rows.cbegin(), m_rows.cend(), [&](const RemoteRow& r) { return r.path == *selection; }))
        m_model->setRemoteSelection(std::nullopt);
}

// Automation gets the rows as shown, in the same order and without filtered items. The parent row
// is no remote entry, so selecting it is reported as no selection.
void RemotePanelModel::publishAutomationSnapshot(const QString& path) {
    RemoteBrowserSnapshot snapshot;
    snapshot.directory = path;
    for (const RemoteRow& r : m_rows)
        snapshot.entries.append(RemoteEntry{r.name, r.path, r.isDirectory, r.size, r.modified});
    snapshot.isTruncated = m_isTruncated;
    if (m_model && m_model->remoteSelection() && *m_model->remoteSelection() != parentRowSelection())
        snapshot.selectedPath = m_model->remoteSelection();
    BrowserAutomation::shared().setRemoteSnapshot(m_connectionID, snapshot);
}

void RemotePanelModel::trustOnce() {
    if (!m_trustPrompt) return;
    // Copied, since clearing the prompt below destroys the original.
    const TrustChallenge challenge = m_trustPrompt->challenge;
    debugLog(LogCategory::trust, [&]() -> QString {
        return QStringLiteral("trust once ") + challenge.subject + QLatin1Char(' ') + subjectKindName(challenge.kind) +
               QStringLiteral(" sha256=") + challenge.fingerprintSHA256;
    });
    setTrustPrompt(std::nullopt);
    // Only the pin for this connection id is set; the connection's saved fields stay as they are.
    // Passing the fingerprint on to the load is what forces the new session, although reconnect is
    // false.
    OnceTrustedKeys::shared().setPin(challenge.fingerprintSHA256, m_connectionID);
    loadCurrentDirectory(challenge.fingerprintSHA256, false, true);
}

void RemotePanelModel::trustAlways() {
    if (!m_trustPrompt || !m_connection) return;
    const TrustChallenge challenge = m_trustPrompt->challenge;
    debugLog(LogCategory::trust, [&]() -> QString {
        return QStringLiteral("pin ") + challenge.subject + QLatin1Char(' ') + subjectKindName(challenge.kind) +
               QStringLiteral(" sha256=") + challenge.fingerprintSHA256;
    });
    setTrustPrompt(std::nullopt);
    // A fingerprint that cannot be normalized is saved as it came.
    const QString pin =
        KnownHosts::normalizedFingerprintHex(challenge.fingerprintSHA256).value_or(challenge.fingerprintSHA256);
    const QString failed = panelText("Couldn't save the trusted key: ");
    // A connection without a context cannot be saved, so this ends with an operation error. The
    // prompt is already gone by then, and the error is not hidden behind it.
    ModelContext* context = m_connection->modelContext();
    if (!context) {
        setOperationError(failed + panelText("the connection is not in the library"));
        return;
    }
    // The save rolls the fields back when it fails; nothing reconnects then.
    const std::optional<StoreError> error = context->saveChange([&] {
        ConnectionFields fields = m_connection->fields();
        fields.pinnedCertSHA256 = pin;
        m_connection->setFields(fields);
    });
    if (error) {
        setOperationError(failed + error->description());
        return;
    }
    Q_EMIT trustedPermanently(m_connectionID);
    // No fingerprint is passed because the request is built from the connection, which now holds
    // the pin. reconnect has to be true instead, or an open session would be reused.
    loadCurrentDirectory(std::nullopt, true, true);
}

void RemotePanelModel::declineTrust() {
    if (!m_trustPrompt) return;
    const TrustChallenge challenge = m_trustPrompt->challenge;
    debugLog(LogCategory::trust, [&]() -> QString {
        return QStringLiteral("trust declined ") + challenge.subject + QLatin1Char(' ') +
               subjectKindName(challenge.kind);
    });
    // Only takes the prompt away: nothing is pinned and no load starts, as the one that asked has
    // already ended.
    setTrustPrompt(std::nullopt);
}

// Builds the whole crumb trail for a target from automation, so going up works as if each folder
// had been opened in turn. A target can be "..", the root, an absolute path or a path relative to
// the root.
void RemotePanelModel::navigate(const QString& target) {
    BrowserAutomation& bridge = BrowserAutomation::shared();
    if (!m_backend || !m_connection || !m_model) {
        // Answered as failed, so the request does not stay open without a panel able to serve it.
        if (m_connection)
            bridge.storeNavigation(m_connectionID, RemoteNavigation::failed(panelText("No file browser for ") +
                                                                            displayName(m_connection->kind())));
        return;
    }
    const ConnectionFields fields = m_connection->fields();
    const QString root = m_backend->initialPath(fields);
    const Crumb rootCrumb{m_backend->authorityLabel(fields), root};
    const auto appendRelative = [&](QList<Crumb>& crumbs, const QString& rest) {
        QString parent = crumbs.last().path;
        for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            // The backend joins the parts, since how a child path is written is its own matter.
            // Each result is the parent of the next part.
            parent = m_backend->childPath(parent, part, true);
            crumbs.append(Crumb{part, parent});
        }
    };
    QList<Crumb> crumbs;
    // Such a root has no folder name to strip from a target, so absolute paths are split from the
    // top instead: with root "/", "/var/log" takes the absolute branch.
    const bool rootIsTop = root.isEmpty() || root == QLatin1String(".") || root == QLatin1String("/");
    // Under the root only when equal to it or below it by whole components.
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    // With root "/srv/data", "/srv/data/logs" lies under it but "/srv/database" does not, because
    // the prefix compared is "/srv/data/".
    const bool underRoot = !rootIsTop && target.startsWith(rootPrefix);
    if (target == QLatin1String("..")) {
        crumbs = m_model->remoteStack();
        // With a single crumb there is nothing above to go to, and the target becomes the root.
        if (crumbs.size() >= 2)
            crumbs.removeLast();
        else
            crumbs = {rootCrumb};
    } else if (target == root || target == QLatin1String(".") || target.isEmpty()) {
        crumbs = {rootCrumb};
    } else if (!underRoot && target.startsWith(QLatin1Char('/'))) {
        crumbs = {rootCrumb};
        QString sofar;
        // "/var/log" gives the crumbs "var" at "/var" and "log" at "/var/log", after the root
        // crumb.
        for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            sofar += QLatin1Char('/') + part;
            crumbs.append(Crumb{part, sofar});
        }
    } else if (!underRoot) {
        // Relative to the root, not to the folder on screen: "logs" means the same wherever the
        // panel stands.
        crumbs = {rootCrumb};
        appendRelative(crumbs, target);
    } else {
        crumbs = {rootCrumb};
        // For root "/srv/data" and target "/srv/data/logs/app" this leaves "/logs/app"; the empty
        // part before the first slash is skipped, so two crumbs follow the root.
        appendRelative(crumbs, target.mid(root.size()));
    }
    // Stored before the load starts, so the done or failed result that the load stores later
    // replaces it and not the other way round.
    bridge.storeNavigation(m_connectionID, RemoteNavigation::navigating(crumbs.last().path));
    m_model->setRemoteStack(crumbs);
    loadCurrentDirectory();
}

bool RemotePanelModel::consumeAutomationNavigation() {
    const std::optional<QString> target = BrowserAutomation::shared().pendingNavigation(m_connectionID);
    if (!target) return false;
    navigate(*target);
    // True even if navigate could only store a failure: the request was answered, and
    // startBrowsing then opens nothing else.
    return true;
}

void RemotePanelModel::applyAutomationSelection() {
    BrowserAutomation& bridge = BrowserAutomation::shared();
    const std::optional<QString> wanted = bridge.pendingSelection(m_connectionID);
    if (!wanted || !m_model || !m_model->remoteLoadedPath()) return;
    // A name match wins over a path match. Only shown rows are searched, so a hidden item is not
    // found while hidden items are filtered out.
    auto match = std::find_if(m_rows.cbegin(), m_rows.cend(), [&](const RemoteRow& r) { return r.name == *wanted; });
    if (match == m_rows.cend())
        match = std::find_if(m_rows.cbegin(), m_rows.cend(), [&](const RemoteRow& r) { return r.path == *wanted; });
    if (match == m_rows.cend()) {
        bridge.storeSelection(m_connectionID, RemoteSelection::failed(panelText("no entry named ") + *wanted +
                                                                      panelText(" in ") + currentFolderLabel()));
        return;
    }
    m_model->setRemoteSelection(match->path);
    bridge.storeSelection(m_connectionID, RemoteSelection::done(match->path));
}

void RemotePanelModel::setSession(std::shared_ptr<RemoteSession> session) {
    if (session == m_session) return;
    m_session = std::move(session);
    Q_EMIT sessionChanged();
}

void RemotePanelModel::setListedRows(const QList<RemoteRow>& rows) {
    if (rows != m_listedRows) {
        m_listedRows = rows;
        Q_EMIT listedRowsChanged();
    }
    // Runs for an equal listing too, so the selection is checked against the rows after every
    // load.
    rebuildRows();
}

void RemotePanelModel::setIsLoading(bool loading) {
    if (loading == m_isLoading) return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void RemotePanelModel::setIsLoadingMore(bool loading) {
    if (loading == m_isLoadingMore) return;
    m_isLoadingMore = loading;
    Q_EMIT isLoadingMoreChanged();
}

void RemotePanelModel::setIsTruncated(bool truncated) {
    if (truncated == m_isTruncated) return;
    m_isTruncated = truncated;
    Q_EMIT isTruncatedChanged();
}

void RemotePanelModel::setContinuationToken(const std::optional<QString>& token) {
    if (token == m_continuationToken) return;
    m_continuationToken = token;
    Q_EMIT continuationTokenChanged();
}

void RemotePanelModel::setError(const std::optional<QString>& message, const std::optional<QString>& hint) {
    // Message and hint are compared and announced separately; a slot on errorMessageChanged still
    // reads the previous hint.
    if (message != m_errorMessage) {
        m_errorMessage = message;
        Q_EMIT errorMessageChanged();
    }
    if (hint != m_errorHint) {
        m_errorHint = hint;
        Q_EMIT errorHintChanged();
    }
}

void RemotePanelModel::setTrustPrompt(const std::optional<RemoteTrustPrompt>& prompt) {
    // Prompts are told apart by id, not by challenge, so a repeated challenge under a new id is
    // announced again.
    const bool same = prompt.has_value() == m_trustPrompt.has_value() && (!prompt || prompt->id == m_trustPrompt->id);
    if (same) return;
    m_trustPrompt = prompt;
    Q_EMIT trustPromptChanged();
}

void RemotePanelModel::setOperationError(const std::optional<QString>& error) {
    if (error == m_operationError) return;
    m_operationError = error;
    Q_EMIT operationErrorChanged();
}

void RemotePanelModel::setStatus(const QString& raw, const QString& detail) {
    if (!m_connection) return;
    // Transient: the list shows them, nothing stores them.
    m_connection->setStatusRaw(raw);
    m_connection->setStatusDetail(detail);
}

#include "moc_RemotePanelModel.cpp"
