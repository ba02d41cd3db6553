/*
 * Connects a tab to its database and takes it down again. An attempt resolves the login, opens an
 * SSH tunnel if the connection has one, races the database connect against a deadline, and then
 * either installs the session, tree and metadata or records why it failed. A shared ConnectAttempt
 * travels through these steps and keeps attemptsInFlight raised until it ends, while
 * connectionState_ holds the phase, session, tunnel handle and pending race. Slow calls run as
 * futures whose results are handed back to the tab, so a continuation checks first whether the tab
 * was closed meanwhile.
 */
#include "common/prefs/OrvelPreferences.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "connect/ssh/SSHLogin.h"
#include "telemetry/sessions/CallerContext.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "database/tab/ConnectRace.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DatabaseTree.h"
#include "library/records/Connection.h"
#include "library/records/SSHTunnel.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

namespace {

// A login whose password is not in the keychain (an imported library carries none): the
// server's refusal alone does not say what to do.
bool lacksStoredPassword(const ConnectorRequest& request) {
    // A request that asks for its login is left out, because nothing is expected to be stored for
    // it. An absent secret and an empty one count the same.
    return !request.asksForLogin && request.credentialID &&
           request.credentialType == CredentialType::usernamePassword && (!request.secret || request.secret->isEmpty());
}

// The server wanted a password and got none, or refused the empty one.
bool asksForPassword(const QString& message) {
    // The message is lowered first, so the needles must be in lower case: "28p01" finds "28P01" in
    // a server's text.
    const QString m = message.toLower();
    for (const char* needle : {"no password supplied", "password authentication failed", "using password: no",
                               "password is required", "28p01"})
        if (m.contains(QLatin1String(needle))) return true;
    return false;
}

QString missingPasswordText() {
    return QStringLiteral(
        "The password of this connection\u2019s login is missing. Enter it with Edit Connection\u2026, "
        "then try again.");
}

// The login refused for want of its password leaves its line in the connection log, written as
// an SSH login's is, so the log says what the failure page says.
void logMissingPassword(const ConnectorRequest& request, const QString& host, int port, const QDateTime& startedAt,
                        const QString& text) {
    SSHLogin::Record record;
    record.host = host;
    record.port = port;
    record.user = request.identity.value_or(QString());
    // Just the jump host's name is known here; its user and port are left empty and 0.
    if (request.tunnel) record.jump = SSHLogin::JumpHop{request.tunnel->host, QString(), 0};
    SSHLogin::LogLine line;
    line.kind = QStringLiteral("database");
    if (!request.connectionName.isEmpty()) line.connection = request.connectionName;
    line.caller = ConnectionLog::taskCaller();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Without a valid start the line is dated now, which makes its duration 0 ms.
    const QDateTime at = startedAt.isValid() ? startedAt : now;
    SSHLogin::writeLogLine(record, line, at, at.msecsTo(now),
                           SSHLogin::Answer{false, text, std::nullopt, std::nullopt});
}

const SqlCoreApi& tabSqlCore() {
    // A table set through DatabaseTabTesting wins over the real one, so a test can replace the
    // core calls without touching the connect path.
    const SqlCoreApi* api = DatabaseTabTesting::sqlCoreApi();
    return api ? *api : SqlCoreApi::real();
}

// Read for both the tunnel and the database connect, so each of the two steps gets the full limit
// for itself.
const QString kTimeoutSetting = QStringLiteral("testConnectionTimeout");

void setTabStatus(Connection* connection, const QString& raw, const QString& detail) {
    // A tab may have no connection; callers pass theirs unchecked and rely on this test.
    if (!connection) return;
    connection->setStatusRaw(raw);
    connection->setStatusDetail(detail);
}

QString tlsFailureKindText(SQLSession::TLSFailure kind) {
    return kind == SQLSession::TLSFailure::verifyFailed ? QStringLiteral("tlsVerifyFailed")
                                                        : QStringLiteral("tlsUnavailable");
}

}  // namespace

// One attempt, shared by its continuations on the GUI thread. Whichever path ends the attempt
// lets go of it last, so attemptsInFlight goes down exactly once, when the attempt ends.
struct DatabaseTabModel::ConnectAttempt {
    // A guarded pointer, since a continuation can hold the attempt longer than the tab lives; it
    // turns null when the tab is destroyed.
    QPointer<DatabaseTabModel> tab;
    QDateTime startedAt;
    ConnectTrigger trigger = ConnectTrigger::open;
    // Holds the resolved request, kept because connectFailed and connectSucceeded still need its
    // login kind and TLS setting.
    ConnectorRequest request;
    SQLEngine::ConnectParams params;
    // The time limit as read when the database step began, so the timeout message can quote it
    // even if the setting changes meanwhile.
    qint64 seconds = 0;

    ~ConnectAttempt() { end(); }

    // Lowers attemptsInFlight, once; the paths that end an attempt call it, and the last holder
    // letting go of an attempt that no path ended (the tab went away meanwhile) calls it too.
    void end() {
        if (ended) return;
        // Set before the counter is touched, so a second call, the destructor's included, finds
        // the attempt ended and returns. A count raised from 0 to 1 therefore goes back to 0 and
        // not to -1.
        ended = true;
        // Let go of elsewhere only when the tab is gone already.
        if (tab && CoreCallExecutor::onGuiThread())
            tab->connectionState().setAttemptsInFlight(tab->connectionState().attemptsInFlight() - 1);
    }
    bool ended = false;

    void reportFailed(const QString& message, const std::optional<QString>& hint,
                      const std::optional<QString>& errorKind, ConnectionFailureStage stage) const {
        // The tab can be gone, or its connection removed, by the time a result arrives; nothing is
        // reported then.
        if (!tab || !tab->connection()) return;
        ConnectionAnalyticsTarget(*tab->connection())
            .trackFailed({message, hint, errorKind, stage}, startedAt, trigger);
    }
    void reportConnected(const std::optional<SQLSession::EncryptionStatus>& encryption) const {
        if (!tab || !tab->connection()) return;
        // Stays without a value if the session gave no encryption status, which differs from the
        // reported "unknown" state.
        std::optional<QString> tls;
        if (encryption) {
            switch (encryption->state) {
            case SQLSession::EncryptionStatus::State::verified:
                tls = QStringLiteral("verified");
                break;
            case SQLSession::EncryptionStatus::State::encrypted:
                tls = QStringLiteral("encrypted");
                break;
            case SQLSession::EncryptionStatus::State::plain:
                tls = QStringLiteral("none");
                break;
            case SQLSession::EncryptionStatus::State::unknown:
                tls = QStringLiteral("unknown");
                break;
            }
        }
        ConnectionAnalyticsTarget(*tab->connection()).trackConnected(startedAt, trigger, tls);
    }
};

void DatabaseTabModel::runConnect(ConnectTrigger trigger) {
    if (!engine_) {
        connectionState_.setPhase(Phase::failed(QStringLiteral("Unsupported database type")));
        return;
    }
    // A tab holds one session at a time. Whoever wants a fresh one must drop the old one first, or
    // this call does nothing.
    if (connectionState_.session()) return;
    // Raised here and lowered by the attempt's end(), so every way out below this line has to let
    // the attempt go or end it.
    connectionState_.setAttemptsInFlight(connectionState_.attemptsInFlight() + 1);
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->tab = this;
    attempt->startedAt = QDateTime::currentDateTimeUtc();
    attempt->trigger = trigger;
    connectionState_.setPhase(Phase::connecting());
    if (!connection_) return;
    // The secrets arrive later, so the work goes on in connectWithRequest. The lambda holds the
    // attempt and thereby keeps it open while the secrets are fetched.
    const ConnectorRequest snapshot = ConnectorRequest::fromConnection(*connection_);
    CoreCallExecutor::deliver(snapshot.withSecrets(), this,
                              [this, attempt](ConnectorRequest resolved) { connectWithRequest(attempt, resolved); });
}

void DatabaseTabModel::connectWithRequest(const std::shared_ptr<ConnectAttempt>& attempt,
                                          const ConnectorRequest& request) {
    attempt->request = request;
    // A login that was asked for but not obtained ends the attempt before a tunnel or server is
    // contacted. It shows as a warning, not as an error.
    if (request.askedLoginProblem) {
        const QString text = *request.askedLoginProblem;
        connectionState_.setPhase(Phase::failed(text));
        setTabStatus(connection_, QStringLiteral("warning"), text);
        attempt->reportFailed(text, std::nullopt, QStringLiteral("loginNotEntered"), ConnectionFailureStage::target);
        attempt->end();
        return;
    }
    // A read-only connection is opened read-only at the server; agentsReadOnly binds automation
    // only.
    const bool readOnly = request.accessMode == ConnectionAccessMode::readOnly;
    // The TLS override is read anew for each attempt, so a choice made after a failure takes
    // effect on the next try.
    attempt->params = SQLEngine::ConnectParams(request.fields, request.identity, request.secret,
                                               connectionState_.tlsModeOverride(), *engine_, readOnly);
    if (!request.tunnel) {
        databaseStep(attempt, attempt->params.host, attempt->params.port);
        return;
    }
    // Both ends of the clamp matter: a setting of 0 or less becomes 1, and the upper end keeps the
    // later conversion to int from overflowing.
    const qint64 timeout = std::clamp<qint64>(OrvelPreferences::shared().readInteger(kTimeoutSetting), 1, INT_MAX);
    // Everything the call needs is copied into the lambda, the pin override included, so it does
    // not read the tab's state while it runs apart from the GUI thread.
    auto opening = CoreCallExecutor::shared().submit(
        [config = *request.tunnel, host = attempt->params.host, port = attempt->params.port, timeout,
         pin = connectionState_.tunnelPinOverride()] {
            return SSHTunnelPool::open(config, host, port, int(timeout), pin);
        },
        CoreCallPriority::userInitiated);
    // A tab that goes away before the tunnel is handed over leaves it to be closed here.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    // This handler and the delivery below compete for the same flag. exchange(true) returns the
    // earlier value, so the first to arrive sees false and owns the tunnel, and the other sees
    // true and leaves it alone. Without the flag a handle could be closed twice or by nobody.
    const auto handOver = QObject::connect(this, &QObject::destroyed, [opening, claimed]() mutable {
        opening.then([claimed](const SSHTunnelPool::Result& result) {
            if (claimed->exchange(true)) return;
            if (const auto* opened = std::get_if<SSHTunnelPool::Opened>(&result))
                SSHTunnelPool::coreFunctions().close(opened->handle);
        });
    });
    CoreCallExecutor::deliver(opening, this, [this, attempt, claimed, handOver](SSHTunnelPool::Result result) {
        // From here on the tunnel is this continuation's to keep or close, so the destroyed
        // handler is no longer wanted.
        QObject::disconnect(handOver);
        if (claimed->exchange(true)) return;
        // The tab was closed while the tunnel was opening. Its new handle is not in
        // connectionState_, so closeTunnel would not find it and it is closed directly.
        if (closed_) {
            if (const auto* opened = std::get_if<SSHTunnelPool::Opened>(&result))
                CoreCallExecutor::shared().submit(
                    [close = SSHTunnelPool::coreFunctions().close, handle = opened->handle] { close(handle); },
                    CoreCallPriority::utility);
            attempt->end();
            return;
        }
        if (const auto* opened = std::get_if<SSHTunnelPool::Opened>(&result)) {
            // connectionState_ has room for one handle; an older tunnel must be closed before its
            // handle is overwritten, or nothing could close it afterwards.
            closeTunnel();
            connectionState_.setTunnelHandle(opened->handle);
            // The connect goes to the tunnel's local end, while attempt->params keeps the
            // database's own host and port for messages and the log.
            databaseStep(attempt, opened->localHost, opened->localPort);
        } else if (const auto* challenge = std::get_if<TrustChallenge>(&result)) {
            // The challenge stays in the state until trustTunnelHostKey or trustTunnelHostKeyOnce
            // takes its fingerprint. An earlier pin means the key changed; none means it was not
            // known before.
            connectionState_.setTunnelTrustChallenge(*challenge);
            connectionState_.setPhase(Phase::failed(challenge->previousPin
                                                        ? QStringLiteral("Bastion host key has changed")
                                                        : QStringLiteral("Bastion host key not trusted")));
            setTabStatus(connection_, QStringLiteral("warning"), QStringLiteral("Tunnel: host key needs review"));
            attempt->end();
        } else {
            const auto& failure = std::get<SSHTunnelPool::Failure>(result);
            // The hint is joined to the phase text only; the connection's status gets the bare
            // message behind "Tunnel: ".
            connectionState_.setPhase(Phase::failed(
                failure.hint ? failure.message + QStringLiteral(" \u2014 ") + *failure.hint : failure.message));
            setTabStatus(connection_, QStringLiteral("error"), QStringLiteral("Tunnel: ") + failure.message);
            attempt->reportFailed(failure.message, failure.hint, std::nullopt, ConnectionFailureStage::tunnel);
            // Ended before a redial is planned, because the redial timer gives up while
            // attemptsInFlight is not 0.
            attempt->end();
            redialLostTunnel(failure);
        }
    });
}

void DatabaseTabModel::databaseStep(const std::shared_ptr<ConnectAttempt>& attempt, const QString& host, int port) {
    attempt->seconds = OrvelPreferences::shared().readInteger(kTimeoutSetting);
    const SQLEngine engine = *engine_;
    // The connect is passed as a function, not as a running future, so connectWithDeadline can set
    // up the race and start the timer before the call begins.
    connectWithDeadline(
        attempt->seconds,
        [this, engine, host, port, params = attempt->params] {
            return openSession(engine, host, port, params, params.database);
        },
        [this, attempt](const RaceOutcome& outcome) {
            // A closed tab must not take a session in. A finished connect may carry one, so it is
            // handed to closeLoser; a timeout or a cancel has nothing to close.
            if (closed_) {
                if (outcome.kind == RaceOutcome::Kind::finished) ConnectRace::closeLoser(outcome.outcome);
                attempt->end();
                return;
            }
            // A success without a session is treated as a failure, so connectSucceeded can use the
            // pointer unchecked.
            if (outcome.kind == RaceOutcome::Kind::finished &&
                outcome.outcome.kind == SQLSession::ConnectOutcome::Kind::success && outcome.outcome.session)
                connectSucceeded(attempt, outcome.outcome.session);
            else
                connectFailed(attempt, outcome);
        });
}

// Settles one connect by whichever comes first: its own result, the deadline, or the cancel that
// runDisconnect sends through pendingConnect. All three call resume on the same race, and done
// receives the outcome that won.
void DatabaseTabModel::connectWithDeadline(qint64 seconds,
                                           const std::function<QFuture<SQLSession::ConnectOutcome>()>& connectCall,
                                           std::function<void(const RaceOutcome&)> done) {
    connectionState_.setConnectStartedAt(QDateTime::currentDateTimeUtc());
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    // The callback has to recognise its own race but is built before that race exists, so it gets
    // a holder that is filled in afterwards. The pointer inside is weak because a strong one would
    // make the race own itself and never be freed.
    auto self = std::make_shared<std::weak_ptr<ConnectRace>>();
    auto race = std::make_shared<ConnectRace>(
        this, [this, deadline = QPointer<QTimer>(deadline), self, done = std::move(done)](const RaceOutcome& outcome) {
            // The timer is a child of the tab and may already be gone, hence the guarded pointer.
            if (deadline) deadline->deleteLater();
            // A later attempt may have started its own race meanwhile; that one stays.
            if (connectionState_.pendingConnect() && connectionState_.pendingConnect() == self->lock()) {
                connectionState_.setConnectStartedAt(std::nullopt);
                connectionState_.setPendingConnect(nullptr);
            }
            // Runs after the pending race is cleared, so a done that starts another connect does
            // not have its new race wiped out.
            done(outcome);
        });
    *self = race;
    // Published before the timer and the connect start, so a disconnect can cancel from the first
    // moment on.
    connectionState_.setPendingConnect(race);
    QObject::connect(deadline, &QTimer::timeout, deadline, [race] {
        RaceOutcome timedOut;
        timedOut.kind = RaceOutcome::Kind::timedOut;
        race->resume(timedOut);
    });
    // Clamped in seconds before the conversion to milliseconds: 0 gives 1000 ms, and the largest
    // value, 2147483 s, gives 2147483000 ms, which still fits an int.
    deadline->start(int(std::clamp<qint64>(seconds, 1, INT_MAX / 1000) * 1000));
    // Runs where the connect ends (a core-call worker); the loser of a race is closed there.
    connectCall().then([race](const SQLSession::ConnectOutcome& outcome) {
        RaceOutcome finished;
        finished.kind = RaceOutcome::Kind::finished;
        finished.outcome = outcome;
        // resume returns false if the deadline or a cancel was there first. Nobody else will see
        // this outcome then, so its session must be closed here.
        if (!race->resume(finished)) ConnectRace::closeLoser(outcome);
    });
}

QFuture<SQLSession::ConnectOutcome> DatabaseTabModel::openSession(SQLEngine engine, const QString& host, int port,
                                                                  const SQLEngine::ConnectParams& params,
                                                                  const QString& database) const {
    // Only the address and the database name are replaced in the copy; login, TLS mode and
    // read-only flag stay as the attempt resolved them. Through a tunnel the address is its local
    // end.
    SQLEngine::ConnectParams reach = params;
    reach.host = host;
    reach.port = port;
    reach.database = database;
    return SQLSession::connect(reach, engine, tabSqlCore());
}

void DatabaseTabModel::connectFailed(const std::shared_ptr<ConnectAttempt>& attempt, const RaceOutcome& outcome) {
    // Always the database's own address, also through a tunnel.
    const QString place = attempt->params.host + u':' + QString::number(attempt->params.port);
    // A TLS failure is handled apart because the user can answer it: it leaves a fallback offer in
    // the state and a warning, not an error.
    if (outcome.kind == RaceOutcome::Kind::finished &&
        outcome.outcome.kind == SQLSession::ConnectOutcome::Kind::tlsFailure) {
        const QString text = outcome.outcome.message;
        const SQLSession::TLSFailure kind = outcome.outcome.tls;
        connectionState_.setPhase(Phase::failed(text));
        setTabStatus(connection_, QStringLiteral("warning"),
                     kind == SQLSession::TLSFailure::verifyFailed
                         ? QStringLiteral("The server's certificate could not be verified")
                         : QStringLiteral("The server does not offer encryption"));
        // Each failure gets a fresh id, so two offers of the same kind and text can still be told
        // apart.
        connectionState_.setTlsFallbackOffer(TLSFallbackOffer{QUuid::createUuid(), kind, text});
        attempt->reportFailed(text, std::nullopt, tlsFailureKindText(kind), ConnectionFailureStage::target);
        // The tunnel served this attempt alone; the next one opens its own.
        closeTunnel();
        attempt->end();
        return;
    }
    QString text;
    switch (outcome.kind) {
    case RaceOutcome::Kind::timedOut:
        text = QStringLiteral("No answer from ") + place + QStringLiteral(" after ") +
               QString::number(attempt->seconds) +
               QStringLiteral(" seconds. Check the host and port, and that this computer can reach it (VPN, firewall, "
                              "SSH tunnel). The limit is Connection timeout in Settings > Connections.");
        break;
    case RaceOutcome::Kind::cancelled:
        text = QStringLiteral("Cancelled while connecting to ") + place + u'.';
        break;
    case RaceOutcome::Kind::finished:
        text = outcome.outcome.message;
        // Both tests are needed: the first says that no password was stored, the second that the
        // server refused for that reason. For "Access denied (using password: NO)" the user reads
        // the advice, a blank line, and then the server's own words.
        if (lacksStoredPassword(attempt->request) && asksForPassword(text)) {
            text = missingPasswordText() + QStringLiteral("\n\n") + text;
            logMissingPassword(attempt->request, attempt->params.host, attempt->params.port, attempt->startedAt, text);
        }
        break;
    }
    // For such a request lacksStoredPassword is false, so a finished connect's text is still the
    // server's own message, without the advice above.
    if (attempt->request.asksForLogin) AskedLogin::forgetIfRejected(attempt->request.connectionID, text, std::nullopt);
    connectionState_.setPhase(Phase::failed(text));
    setTabStatus(connection_, QStringLiteral("error"), text);
    attempt->reportFailed(text, std::nullopt, std::nullopt, ConnectionFailureStage::target);
    closeTunnel();
    attempt->end();
}

void DatabaseTabModel::connectSucceeded(const std::shared_ptr<ConnectAttempt>& attempt,
                                        std::shared_ptr<const SQLSession> session) {
    // The tunnel held, so redials left from an earlier loss are dropped; recoverLostTunnel grants
    // new ones.
    tunnelRedials_ = 0;
    // Set before the phase turns ready, so a runConnect arriving in between sees the session and
    // returns.
    connectionState_.setSession(session);
    const DatabaseTLSMode tlsMode =
        connectionState_.tlsModeOverride().value_or(readDatabaseTLS(attempt->request.fields.databaseTLS));
    // Encryption status, then schema, then the tree: each step starts in the delivery of the one
    // before. The lambdas hold the session, which keeps the object alive until the chain is
    // through.
    CoreCallExecutor::deliver(
        session->encryptionStatus(tlsMode), this,
        [this, attempt, session](std::optional<SQLSession::EncryptionStatus> encryption) {
            connectionState_.setEncryption(encryption);
            CoreCallExecutor::deliver(session->schema(), this, [this, attempt, session](SQLSession::Schema outline) {
                // The name the server reports wins over the requested one, which is used if the
                // schema carries none.
                DatabaseTree* tree = buildTree(session, outline.database.value_or(attempt->params.database));
                setCompactPath({});
                connectionState_.setPhase(Phase::ready());
                // A host key that could not be saved still needs the user's attention, so its note
                // takes the place of "Connected".
                if (unsavedChoiceNote_)
                    setTabStatus(connection_, QStringLiteral("warning"), *unsavedChoiceNote_);
                else
                    setTabStatus(connection_, QStringLiteral("connected"), QStringLiteral("Connected"));
                attempt->reportConnected(connectionState_.encryption());
                // The cache fills on its own; the attempt does not wait for it.
                SchemaMetadata* previous = connectionState_.metadata();
                auto* metadata = new SchemaMetadata(this);
                connectionState_.setMetadata(metadata);
                // The old cache goes only after the state points to the new one, and through
                // deleteLater, so code still running on it can finish.
                if (previous) previous->deleteLater();
                metadata->load(session, session->spec());
                // The attempt ends when the first table has been selected, so attemptsInFlight
                // stays raised for a while after the phase is ready.
                selectFirstTable(tree, [attempt] { attempt->end(); });
            });
        });
}

void DatabaseTabModel::closeTunnel() {
    if (!connectionState_.tunnelHandle()) return;
    // Copied out because the state is cleared at once while the close runs later as a background
    // call. A second closeTunnel then finds no handle and does nothing.
    const qint64 handle = *connectionState_.tunnelHandle();
    CoreCallExecutor::shared().submit([close = SSHTunnelPool::coreFunctions().close, handle] { close(handle); },
                                      CoreCallPriority::utility);
    connectionState_.setTunnelHandle(std::nullopt);
}

void DatabaseTabModel::recoverLostTunnel() {
    // The caller must have checked that a tunnel handle is set; it is read here without a test.
    const qint64 handle = *connectionState_.tunnelHandle();
    auto checking = CoreCallExecutor::shared().submit([handle] { return SSHTunnelPool::lostReason(handle); },
                                                      CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(checking, this, [this, handle](std::optional<QString> lost) {
        // No reason means the tunnel still stands. The handle is compared because the tunnel may
        // have been replaced during the check, and the answer would then concern the old one.
        if (!lost || closed_ || connectionState_.tunnelHandle() != handle) return;
        // Granted before the reconnect, since a tunnel failure in that very attempt already draws
        // on it.
        tunnelRedials_ = kLostTunnelRedials;
        disconnect();
        reconnect();
    });
}

void DatabaseTabModel::redialLostTunnel(const SSHTunnelPool::Failure& failure) {
    // A refused sign-in is asked again by nobody but the person: more tries only add refusals.
    if (tunnelRedials_ <= 0 || failure.message == QLatin1String(SSHLogin::signInFailedMessage)) {
        tunnelRedials_ = 0;
        return;
    }
    const int left = tunnelRedials_--;
    // The wait grows by a second with each try. If kLostTunnelRedials were 3, left would run 3, 2,
    // 1 and the delays would be 1000, 2000 and 3000 ms.
    const int delayMs = 1000 * (kLostTunnelRedials - left + 1);
    QTimer::singleShot(delayMs, this, [this] {
        // The user may have closed the tab or connected by hand during the wait. The redial goes
        // ahead only if the tab is still failed, with no session and no attempt under way.
        if (closed_ || connectionState_.session() || connectionState_.attemptsInFlight() != 0 ||
            connectionState_.phase().kind != Phase::Kind::failed)
            return;
        reconnect();
    });
}

void DatabaseTabModel::runDisconnect() {
    search_.stopRowSearch();
    // A connect still under way loses its race; the session it opens later is closed.
    if (const std::shared_ptr<ConnectRace> race = connectionState_.pendingConnect()) {
        RaceOutcome cancelled;
        cancelled.kind = RaceOutcome::Kind::cancelled;
        race->resume(cancelled);
    }
    // The session is closed before its tunnel, which still carries its traffic.
    if (connectionState_.session()) connectionState_.session()->close();
    connectionState_.setSession(nullptr);
    closeTunnel();
}

void DatabaseTabModel::trustTunnelHostKey() {
    if (!connectionState_.tunnelTrustChallenge()) return;
    // Copied first, because the challenge is removed from the state further down.
    const QString fingerprint = connectionState_.tunnelTrustChallenge()->fingerprintSHA256;
    std::optional<QString> failure;
    if (SSHTunnel* tunnel = connection_ ? connection_->tunnel() : nullptr) {
        tunnel->setPinnedHostKeySHA256(fingerprint);
        // Saved at once; a pin that did not reach the library must not look trusted for good.
        failure = saveOrRollBack(tunnel->modelContext());
    }
    // The pin could not be kept in the library, so it is carried as an override: this tab can
    // still connect with it, and the note tells the user that it was not saved. A failure arises
    // only with a connection present, so connection_ is not null here.
    if (failure) {
        unsavedChoiceNote_ = QStringLiteral("The host key could not be saved: ") + *failure;
        connection_->setStatusDetail(*unsavedChoiceNote_);
        connectionState_.setTunnelPinOverride(fingerprint);
    } else {
        unsavedChoiceNote_.reset();
        // The saved pin now does the work; an older override would otherwise go on being passed to
        // the tunnel.
        connectionState_.setTunnelPinOverride(std::nullopt);
    }
    connectionState_.setTunnelTrustChallenge(std::nullopt);
    disconnect();
    reconnect();
}

void DatabaseTabModel::trustTunnelHostKeyOnce() {
    if (!connectionState_.tunnelTrustChallenge()) return;
    // The pin lives in the tab's state alone. The tunnel record is not changed, so nothing is
    // saved to the library.
    connectionState_.setTunnelPinOverride(connectionState_.tunnelTrustChallenge()->fingerprintSHA256);
    connectionState_.setTunnelTrustChallenge(std::nullopt);
    disconnect();
    reconnect();
}
