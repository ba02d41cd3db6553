/*
 * Runs one SQL statement for an automation caller over a library connection and encodes the result
 * as a reply. The installed handler first classifies the text and resolves the connection on the
 * main thread, which yields either a refusal or a target of settings that the later steps use
 * without going back to the library objects. Execution then fills in secrets, leases a tunnel if
 * one is needed, connects, runs the statement and closes the session, with a bounded wait for the
 * connect and for the statement. Statements not classified as plain reads are audited afterwards,
 * refused ones too. The state shared between calls here is the atomic statement limit and the
 * shared tunnel leases.
 */
#include "automation/verbs/QueryVerb.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "common/DebugLog.h"
#include "connect/ssh/SSHTunnelLeases.h"
#include "connect/SettledFuture.h"
#include "database/session/SqlConnectParams.h"
#include "database/statements/SqlReadOnlyGuard.h"
#include "database/session/SqlSession.h"
#include "database/statements/SqlStatementSplitter.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/records/Connection.h"
#include "library/records/ExecGrants.h"
#include "library/LibraryRules.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSemaphore>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>

// The helpers live inside the verb's namespace so their names meet no other file's in a unity batch.
namespace QueryVerb {
namespace {

// The default limit is 300,000 ms, or 300 s. The atomic copy below is the one read for each
// statement, so it can be replaced while other threads run queries.
constexpr std::chrono::milliseconds kStatementLimit{300'000};
std::atomic<qint64> g_statementLimitMs{kStatementLimit.count()};

// The 5000 is fixed text, not derived from the result, so it has to be kept in step with the row
// cap that sets the truncated flag.
const char* const kTruncatedHint = "only the first 5000 rows are returned; add a LIMIT or OFFSET for others";

// A future being waited for on a worker, with a bounded wait. Whoever gives up leaves `late` to
// receive the value, so what it holds (a session) is closed when it finally comes.
template <typename T>
struct Pending {
    // Guards the four fields below. The settled value goes either into `value` or to `late`, never
    // to both, and `abandoned` decides which.
    std::mutex lock;
    // Stays empty when the future settles without a result, so a true return from awaitFor does
    // not promise a value. After that return it can be read without the lock, because the callback
    // has finished writing it.
    std::optional<T> value;
    bool settled = false;
    bool abandoned = false;
    std::function<void(std::optional<T>)> late;
    // Released once, and only when the value was stored for the waiter.
    QSemaphore done;
};

// Couples a future to a Pending record. The callback holds its own shared pointer, so the record
// outlives a waiter that gives up and returns.
template <typename T>
std::shared_ptr<Pending<T>> watch(QFuture<T> future) {
    auto p = std::make_shared<Pending<T>>();
    whenSettled(std::move(future), [p](std::optional<T> value) {
        // Moved out under the lock but called after it is dropped, so whatever the late handler
        // does, such as closing a session, does not run with the mutex held.
        std::function<void(std::optional<T>)> late;
        {
            std::lock_guard guard(p->lock);
            p->settled = true;
            if (p->abandoned)
                late = std::move(p->late);
            else
                p->value = std::move(value);
        }
        if (late)
            late(std::move(value));
        else
            p->done.release();
    });
    return p;
}

// True when the future settled within the limit; otherwise `late` takes its value later.
template <typename T>
bool awaitFor(Pending<T>& p, std::chrono::milliseconds limit, std::function<void(std::optional<T>)> late) {
    // The semaphore takes its time-out as an int, and a negative one would wait forever, hence the
    // clamp: -5 becomes 0, which only polls, and larger values stop at INT_MAX.
    if (p.done.tryAcquire(1, int(std::clamp<qint64>(limit.count(), 0, INT_MAX)))) return true;
    std::lock_guard guard(p.lock);
    // The future may settle between the time-out and taking the lock. The value is then already
    // stored and nobody would call `late`, so this must count as in time; otherwise a session
    // could be left open.
    if (p.settled) return true;
    p.abandoned = true;
    p.late = std::move(late);
    return false;
}

QString outcomeOf(const QByteArray& reply) { return ControlReply::outcome(reply); }

// Built by hand rather than through ControlReply::failure because it also carries a scope. An
// earlier pin means the host key changed; without one the host has not been trusted before.
QByteArray bastionRefusal(const TrustChallenge& challenge) {
    nlohmann::ordered_json reply;
    reply["ok"] = false;
    reply["error"] =
        challenge.previousPin
            ? "the tunnel's bastion presented a different host key than the one trusted; review it in Orvel"
            : "the tunnel's bastion host key is not trusted yet; open the connection in Orvel once to review it";
    reply["scope"] = "session";
    return ControlReply::encode(reply);
}

// Columns and rows are left out when the result has none, which differs from an empty array: a
// query matching nothing can still send its rows as []. A missing affected count is reported as 0.
QByteArray successReply(const SQLQueryResult& result) {
    nlohmann::ordered_json reply;
    reply["ok"] = true;
    reply["rowsAffected"] = result.rowsAffected.value_or(0);
    if (result.columns) {
        nlohmann::ordered_json columns = nlohmann::ordered_json::array();
        for (const QString& c : *result.columns) columns.push_back(c.toStdString());
        reply["columns"] = std::move(columns);
    }
    if (result.rows) {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const SQLQueryResult::Row& row : *result.rows) {
            nlohmann::ordered_json cells = nlohmann::ordered_json::array();
            for (const std::optional<QString>& cell : row) {
                // Cells are sent as text and a database null as JSON null, so a row of 7 and null
                // becomes ["7", null] and an empty string stays distinct from null.
                if (cell)
                    cells.push_back(cell->toStdString());
                else
                    cells.push_back(nullptr);
            }
            rows.push_back(std::move(cells));
        }
        reply["rows"] = std::move(rows);
    }
    if (result.truncated) {
        reply["truncated"] = true;
        reply["hint"] = kTruncatedHint;
    }
    return ControlReply::encode(reply);
}

const char* const kAgentsReadOnlyTail =
    " is set to agents read-only: automation can read it but not change it. Ask the person with request.create kind "
    "grant.write (orvel_request) and a reason, then poll request.list for their answer; they can also change Access in "
    "the connection editor.";
const char* const kReadOnlyTail =
    " is read-only: nothing may change data through it. Change Access in the connection editor to allow writes.";

// One attempt: the tunnel (when there is one), the connect, the statement. `retry` is set when
// the connect failed through a reused tunnel, which may have gone stale.
QByteArray attempt(const QueryTarget& target, const ConnectorRequest& filled, const QString& sql,
                   const QDateTime& startedAt, bool mayRetry, bool* retry) {
    *retry = false;
    // The session parameters are built with the inverse of writesAllowed, so the access decision
    // made during resolving also reaches the connection itself.
    const SQLEngine engine = target.engine;
    SQLEngine::ConnectParams params(filled.fields, filled.identity, filled.secret, std::nullopt, engine,
                                    !target.writesAllowed);

    SSHTunnelLeases& leases = SSHTunnelLeases::shared();
    std::optional<SSHTunnelLeases::Lease> lease;
    // File databases and Athena skip the tunnel even when the connection has one configured.
    const bool networked = !engine.usesDatabaseFile() && engine != SQLEngine::athena;
    if (filled.tunnel && networked) {
        const SSHTunnelLeases::Acquired acquired =
            leases.acquire(*filled.tunnel, params.host, params.port, target.tunnelTimeout, ConnectionLog::taskCaller());
        // An untrusted host key returns before any lease is held, so there is nothing to hand
        // back, and it is not tracked as a failed connect.
        if (const auto* challenge = std::get_if<TrustChallenge>(&acquired)) return bastionRefusal(*challenge);
        if (const auto* failure = std::get_if<SSHTunnelPool::Failure>(&acquired)) {
            ConnectionFailureDetail detail{failure->message, failure->hint, std::nullopt,
                                           ConnectionFailureStage::tunnel};
            target.analytics.trackFailed(detail, startedAt, ConnectTrigger::automation);
            QString error = QStringLiteral("tunnel: ") + failure->message;
            if (failure->hint) error += QStringLiteral(" (") + *failure->hint + QLatin1Char(')');
            return ControlReply::failure(error);
        }
        lease = std::get<SSHTunnelLeases::Lease>(acquired);
        // The tunnel was opened towards the original host and port, so these may be replaced by
        // its local end only after acquire has used them.
        params.host = lease->opened.localHost;
        params.port = lease->opened.localPort;
    }
    // Every way out hands the lease back once.
    struct LeaseGuard {
        // Holds references, so it must be declared after the lease: locals are destroyed in
        // reverse order, and the guard has to run while the lease still exists. Without a tunnel
        // the lease is empty and the destructor does nothing.
        SSHTunnelLeases& leases;
        std::optional<SSHTunnelLeases::Lease>& lease;
        bool retire = false;
        ~LeaseGuard() {
            if (!lease) return;
            if (retire)
                leases.retire(*lease);
            else
                leases.release(*lease);
        }
    } guard{leases, lease};

    // The connect is bounded by the connection's time-out; a session that comes later is closed.
    const auto connecting = watch(SQLSession::connect(params, engine));
    // Widened to 64 bits before multiplying; a time-out of 30 gives 30,000 ms, and anything below
    // 1 counts as 1 s.
    const std::chrono::milliseconds connectLimit{qint64(qMax(1, target.tunnelTimeout)) * 1000};
    const bool connectedInTime = awaitFor<SQLSession::ConnectOutcome>(
        *connecting, connectLimit, [](std::optional<SQLSession::ConnectOutcome> late) {
            // The late outcome may be empty or a failed connect, so both levels are checked before
            // closing.
            if (late && late->session) late->session->close();
        });
    if (!connectedInTime) {
        const QString error =
            QStringLiteral("the database did not answer within %1 s").arg(qMax(1, target.tunnelTimeout));
        // Tracked as a failure of the target, not the tunnel, since the tunnel, if there was one,
        // had already opened by now.
        target.analytics.trackFailed({error, std::nullopt, QStringLiteral("timeout"), ConnectionFailureStage::target},
                                     startedAt, ConnectTrigger::automation);
        return ControlReply::failure(error);
    }
    const std::optional<SQLSession::ConnectOutcome> outcome = std::move(connecting->value);
    // Settled in time but without a value, which is a different case from the time-out above.
    if (!outcome) return ControlReply::failure(QStringLiteral("Database core returned nothing"));
    using Kind = SQLSession::ConnectOutcome::Kind;
    if (outcome->kind != Kind::success || !outcome->session) {
        // Only a reused tunnel earns a second try, as a freshly opened one cannot have gone stale.
        // Retiring it instead of releasing it keeps the next attempt from getting the same dead
        // tunnel, and returning before the tracking below means a retried call does not count this
        // failure.
        if (lease && lease->reused && mayRetry) {
            guard.retire = true;
            *retry = true;
            return {};
        }
        ConnectionFailureDetail detail{outcome->message, std::nullopt, std::nullopt, ConnectionFailureStage::target};
        // TLS failures get their own error kind so analytics can tell a rejected certificate from
        // TLS being unavailable; the caller sees only the message.
        if (outcome->kind == Kind::tlsFailure)
            detail.errorKind = outcome->tls == SQLSession::TLSFailure::verifyFailed ? QStringLiteral("tlsVerifyFailed")
                                                                                    : QStringLiteral("tlsUnavailable");
        target.analytics.trackFailed(detail, startedAt, ConnectTrigger::automation);
        return ControlReply::failure(outcome->message.isEmpty() ? QStringLiteral("Connection failed")
                                                                : outcome->message);
    }
    target.analytics.trackConnected(startedAt, ConnectTrigger::automation);

    // The late handler below captures this pointer, which keeps the session alive until the
    // cancelled statement ends, even though this function has returned.
    const std::shared_ptr<const SQLSession> session = outcome->session;
    const auto running = watch(session->query(sql));
    // Loaded once per statement, so a limit changed meanwhile applies from the next one.
    const std::chrono::milliseconds limit{g_statementLimitMs.load()};
    const bool finished = awaitFor<SQLQueryResult>(*running, limit, [session](std::optional<SQLQueryResult>) {
        // The cancelled statement has ended: now the close cannot overtake it.
        session->close();
    });
    if (!finished) {
        // Called only after awaitFor has registered the late handler, so the end of the cancelled
        // statement leads to the close.
        session->cancel();
        // Whole seconds are shown when there are any, otherwise a fraction: 300,000 ms reads as
        // 300 and 250 ms as 0.25.
        const qint64 seconds = limit.count() / 1000;
        return ControlReply::failure(
            QStringLiteral("the statement ran longer than %1 s and was cancelled")
                .arg(seconds > 0 ? QString::number(seconds) : QString::number(double(limit.count()) / 1000.0)));
    }
    // Started, not awaited.
    session->close();
    const std::optional<SQLQueryResult> result = std::move(running->value);
    if (!result) return ControlReply::failure(QStringLiteral("Database core returned nothing"));
    // The database's own error text goes first; the generic message covers a failed result that
    // brought none.
    if (result->error) return ControlReply::failure(*result->error);
    if (!result->ok) return ControlReply::failure(QStringLiteral("the statement failed"));
    return successReply(*result);
}

}  // namespace

// The order of the checks matters. More than one real statement wins over everything, then a guard
// refusal makes it a write, and only text that passed the guard can be a session statement or a
// read. Without an engine the default splitting options apply.
Statement classify(const QString& sql, const std::optional<SQLEngine>& engine) {
    const SQLStatementSplitter::Options options =
        engine ? SQLStatementSplitter::Options::forEngine(*engine) : SQLStatementSplitter::Options{};
    const QList<SQLStatementSplitter::Statement> statements = SQLStatementSplitter::split(sql, options);
    QStringList left;
    // Comment-only pieces do not count, so "SELECT 1; -- done" is one statement while "SELECT 1;
    // SELECT 2" is multiple.
    for (const auto& s : statements)
        if (!SQLReadOnlyGuard::isCommentOnly(s.sql)) left << s.sql;
    if (left.size() > 1) return Statement::multiple;
    // The guard reads the whole text, so a statement only another reading splits off counts too.
    if (!SQLReadOnlyGuard::checkRun(statements) || !SQLReadOnlyGuard::verdict(sql)) return Statement::write;
    if (left.isEmpty()) return Statement::session;
    const QStringList words = SQLStatementSplitter::keywords(left.first());
    if (words.isEmpty() || SQLStatementSplitter::sessionKeywords().contains(words.first())) return Statement::session;
    return Statement::read;
}

// Refusals carry a classification as well, because query() needs it to decide on the audit entry.
// Until the connection is known to be a SQL one, the text is classified without an engine.
Resolved resolveQueryTarget(ModelContext* context, const std::optional<QString>& connection,
                            const std::optional<QString>& workspace, const QString& sql) {
    return runOnMain([&]() -> Resolved {
        if (!connection || connection->isEmpty())
            return {QStringLiteral("missing connection"), classify(sql, std::nullopt)};
        const QString& name = *connection;
        const QList<Connection*> found = LibraryWriteFrame::connectionsNamed(context, name, workspace);
        if (found.isEmpty()) return {QStringLiteral("no connection named ") + name, classify(sql, std::nullopt)};
        if (found.size() > 1)
            return {name + QStringLiteral(" is ambiguous; pass a workspace"), classify(sql, std::nullopt)};
        const Connection& c = *found.first();
        const std::optional<SQLEngine> engine = SQLEngine::forKind(c.kind());
        if (!engine) return {name + QStringLiteral(" is not a SQL database connection"), classify(sql, std::nullopt)};

        const Statement statement = classify(sql, engine);
        if (statement == Statement::multiple)
            return {QStringLiteral("query runs one statement at a time; send each statement in its own request"),
                    statement};
        // A damaged access text reads as read-only, so it never widens what automation may do.
        const ConnectionAccessMode mode = c.accessMode();
        // Evaluated once and stored in the target, so a temporary grant that runs out later does
        // not change a query already resolved. Session statements pass the check below whatever
        // the access mode.
        const bool writesAllowed = TemporaryGrants::allowsWrite(c.id(), mode, QDateTime::currentDateTimeUtc());
        if (statement == Statement::write && !writesAllowed) {
            // Only the agents-read-only mode points to a grant request; the other text sends the
            // reader to the connection editor.
            const char* tail = mode == ConnectionAccessMode::agentsReadOnly ? kAgentsReadOnlyTail : kReadOnlyTail;
            return {c.name() + QLatin1String(tail), statement};
        }
        const ConnectionFields fields = c.fields();
        // Both credential checks come before any tunnel or connect, so a connection that cannot
        // log in unattended fails at once with advice instead of an error from the server.
        if (c.credential() == nullptr && fields.asksForLogin.value_or(false))
            return {QStringLiteral("\u201C") + c.name() +
                        QStringLiteral("\u201D asks for a username and password each time it connects, and automation "
                                       "cannot answer that. Ask the person to open it in Orvel, or to attach a saved "
                                       "credential to it."),
                    statement};
        if (c.credential() == nullptr && requiresCredential(c.kindRaw(), fields))
            return {missingCredentialMessage(c.name(), c.kind()), statement};

        QueryTarget target;
        target.engine = *engine;
        target.request = ConnectorRequest::fromConnection(c);
        const Workspace* w = c.workspace();
        // A connection "db" in workspace "Ops" is labelled "Ops:db", and one without a workspace
        // "?:db".
        target.label = (w ? w->name() : QStringLiteral("?")) + QLatin1Char(':') + c.name();
        // Clamped as a 64-bit value before narrowing to int: 0 becomes 1 and 90,000 becomes 3600.
        // The same number bounds both the tunnel and the connect.
        target.tunnelTimeout = int(std::clamp<qint64>(target.request.timeoutSeconds, 1, 3600));
        target.writesAllowed = writesAllowed;
        target.analytics = ConnectionAnalyticsTarget::fromConnection(c);
        return {target, statement};
    });
}

// Secrets are resolved once and the start time is taken once, so both attempts use the same
// credentials and the tracked duration includes the first try. The second call forbids a retry,
// which limits a query to two attempts.
QByteArray executeQuery(const QueryTarget& target, const QString& sql) {
    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    const ConnectorRequest filled = target.request.resolveSecrets();
    bool retry = false;
    QByteArray reply = attempt(target, filled, sql, startedAt, true, &retry);
    // A shared tunnel that died while idle costs one more open and connect, not a failure.
    if (retry) reply = attempt(target, filled, sql, startedAt, false, &retry);
    return reply;
}

// Looks the connection up by name again, since a refusal carries no target to take it from.
// Anything but exactly one match gives none, so an ambiguous name never picks an arbitrary
// connection.
std::optional<QUuid> connectionID(ModelContext* context, const std::optional<QString>& name,
                                  const std::optional<QString>& workspace) {
    if (!name || name->isEmpty()) return std::nullopt;
    return runOnMain([&]() -> std::optional<QUuid> {
        const QList<Connection*> found = LibraryWriteFrame::connectionsNamed(context, *name, workspace);
        if (found.size() != 1) return std::nullopt;
        return found.first()->id();
    });
}

QByteArray query(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    // Started before resolving, so the audited duration includes the wait for the main thread as
    // well as the run.
    QElapsedTimer timer;
    timer.start();
    const QString sql = request.sql.value_or(QString());
    const Resolved resolved = resolveQueryTarget(context, request.connection, request.workspace, sql);
    QByteArray reply;
    if (const auto* failure = std::get_if<QString>(&resolved.result)) {
        reply = ControlReply::failure(*failure);
    } else {
        const QueryTarget& target = std::get<QueryTarget>(resolved.result);
        debugLog(LogCategory::app, [&]() -> QString { return QStringLiteral("control query ") + target.label; });
        reply = waitForReply([&] { return executeQuery(target, sql); });
    }

    // Reads leave no audit entry here, even failed ones. Session statements, writes and multiple
    // statements do, with the outcome taken from the encoded reply.
    if (resolved.statement != Statement::read) {
        const qint64 ms = timer.elapsed();
        const QString outcome = outcomeOf(reply);
        // The summary masks secrets first: a password in the text never reaches the log.
        const QString summary = SQLStatementSplitter::summary(sql, 200);
        const QString connectionName = request.connection.value_or(QString());
        // The recorder works on the library context, so the entry is written on the main thread;
        // the strings it needs are computed beforehand to keep that step short.
        runOnMain([&] {
            AuditRecorder::recordAudit(context, caller.source, caller.name, QStringLiteral("query"), connectionName,
                                       request.workspace.value_or(QString()), summary, 0, 0, ms,
                                       outcome == QLatin1String("ok"), outcome);
        });
        debugLog(LogCategory::app, [&]() -> QString {
            return QStringLiteral("control query ") + connectionName + QLatin1Char(':') + summary +
                   QStringLiteral(" -> ") + outcome + QStringLiteral(" (") + QString::number(ms) +
                   QStringLiteral("ms)");
        });
    }
    // The outcome is not consulted: a write cut off at the time limit may still have changed data.
    // Session statements are left out.
    if (resolved.statement == Statement::write || resolved.statement == Statement::multiple) {
        if (const std::optional<QUuid> id = connectionID(context, request.connection, request.workspace))
            RemoteChangeCenter::noteChange(*id, QString());
    }
    return reply;
}

void install(ControlService& service) {
    // The handler keeps this bare pointer, so the context must outlive the service's use of the
    // handler.
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::query,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return query(context, request, caller);
                       });
}

// Passing none restores the default of 300,000 ms. The value is shared by the whole process, so it
// stays in force until it is set again.
void setStatementLimitForTesting(std::optional<std::chrono::milliseconds> limit) {
    g_statementLimitMs.store(limit ? limit->count() : kStatementLimit.count());
}

}  // namespace QueryVerb
