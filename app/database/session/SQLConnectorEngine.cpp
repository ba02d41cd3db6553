/*
 * Tests a SQL connection from end to end and answers with one result through a future. `test`
 * builds the parameters, opens a tunnel first when the connection needs one, then connects and
 * reads the schema in chained callbacks. Those callbacks share copies of the answer and pass the
 * tunnel's handle along, so that the tunnel can be closed before the result is given. Failure text
 * is matched for a hint and a success is put into one line.
 */
#include "database/session/SQLConnectorEngine.h"

#include "connect/ssh/SSHTunnelPool.h"
#include "connect/SettledFuture.h"
#include "connect/ssh/TestTunnel.h"
#include "database/session/SqlConnectParams.h"
#include "database/session/SqlSession.h"

namespace {

// The match is case-sensitive, so the caller passes lowercased text and lowercase words.
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

// Adds an "s" for every count but one: "0 tables", "1 table", "2 tables". A noun with an irregular
// plural would come out wrong.
QString counted(qsizetype n, const char* noun) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(noun) + (n == 1 ? QString() : QStringLiteral("s"));
}

QString successSummary(ConnectionKind kind, const SQLSession::Schema& schema, const QString& database) {
    QStringList parts{QStringLiteral("Connected to ") + displayName(kind)};
    // The name the schema reports wins over the one asked for, which stands in when the report is
    // absent or empty.
    const QString name = schema.database && !schema.database->isEmpty() ? *schema.database : database;
    if (!name.isEmpty()) parts.append(name);
    // The table count is shown even at zero, while views appear only when there are some: "shop ·
    // 3 tables · 1 view", or "shop · 0 tables".
    parts.append(counted(schema.tables ? schema.tables->size() : 0, "table"));
    const qsizetype views = schema.views ? schema.views->size() : 0;
    if (views != 0) parts.append(counted(views, "view"));
    return parts.join(QStringLiteral(" \u00B7 "));
}
}  // namespace

// The first group that matches decides, so the order matters: "Login timeout expired" is about
// reaching the server, as "timeout" is looked for before "login".
std::optional<QString> diagnoseConnectFailure(const QString& message) {
    const QString m = message.toLower();
    if (containsAny(m, {"connection refused", "no such host", "timeout", "timed out"}))
        return QStringLiteral(
            "Check the host and port, and whether this machine can reach them (a VPN or an SSH tunnel may be needed).");
    if (containsAny(m, {"password", "authentication", "login", "access denied"}))
        return QStringLiteral("The server was reached but rejected the credentials.");
    // Both parts are needed: "Unknown database 'shop'" gets this hint, but "role does not exist"
    // names no database and gets none.
    if (m.contains(QLatin1String("database")) && containsAny(m, {"not exist", "unknown"}))
        return QStringLiteral(
            "The server was reached and the credentials worked; the database name is what it did not recognise.");
    if (containsAny(m, {"tls", "ssl", "certificate"}))
        return QStringLiteral(
            "A TLS problem. Check the connection's encryption setting against what the server requires.");
    return std::nullopt;
}

QFuture<ConnectionTestResult> SQLConnectorEngine::test(const ConnectorRequest& request) {
    ChainedAnswer<ConnectionTestResult> answer;
    // Copied into locals so that the callbacks capture these values and not `this`; the engine
    // object may be gone when they run. The table behind `api` is held by pointer only and has to
    // outlive them.
    const SQLEngine engine = m_engine;
    const SqlCoreApi* api = m_api;
    const ConnectionKind kind = request.kind;
    const SQLEngine::ConnectParams params(request.fields, request.identity, request.secret, std::nullopt, engine);

    // Connects with the parameters (host and port already those to dial), reads the schema,
    // starts the session's close, then closes the tunnel and answers.
    auto connectAndCount = [answer, engine, api, kind](SQLEngine::ConnectParams dialled, std::optional<qint64> tunnel) {
        const QString database = dialled.database;
        whenSettled(SQLSession::connect(dialled, engine, *api), [answer, tunnel, kind, database](
                                                                    std::optional<SQLSession::ConnectOutcome> outcome) {
            if (!outcome) {
                return answerAfterTunnelClose(
                    tunnel, answer, ConnectionTestResult::failed(QStringLiteral("Database core returned nothing")));
            }
            using Kind = SQLSession::ConnectOutcome::Kind;
            // A TLS failure is answered with its own message and no hint; the other failures have
            // their text matched for one.
            if (outcome->kind == Kind::tlsFailure)
                return answerAfterTunnelClose(tunnel, answer, ConnectionTestResult::failed(outcome->message));
            // A success without a session counts as a failure too, since the next step
            // dereferences it.
            if (outcome->kind != Kind::success || !outcome->session)
                return answerAfterTunnelClose(
                    tunnel, answer,
                    ConnectionTestResult::failed(outcome->message, diagnoseConnectFailure(outcome->message)));
            // The schema callback holds this pointer, which keeps the session alive until the read
            // has settled and the close has been started.
            const std::shared_ptr<const SQLSession> session = outcome->session;
            whenSettled(
                session->schema(), [answer, tunnel, kind, database, session](std::optional<SQLSession::Schema> schema) {
                    // Started, not awaited: the answer does not wait for the server's goodbye.
                    session->close();
                    // A schema read that settles with nothing still answers success, because the
                    // connect itself worked: the summary then shows the requested database name
                    // and "0 tables".
                    answerAfterTunnelClose(tunnel, answer,
                                           ConnectionTestResult::succeeded(
                                               successSummary(kind, schema.value_or(SQLSession::Schema()), database)));
                });
        });
    };

    // Turns an exception thrown while the work is being started into a failed answer, so the
    // caller gets a settled future and not a throw.
    try {
        // A database file, or Athena's regional endpoint, has no host a jump host could forward
        // to: a tunnel left on such a connection would only replace the file path by 127.0.0.1.
        const bool networked = !engine.usesDatabaseFile() && engine != SQLEngine::athena;
        if (!request.tunnel || !networked) {
            connectAndCount(params, std::nullopt);
            return answer.future();
        }
        openTestTunnel(
            *request.tunnel, params.host, params.port, request.timeoutSeconds, answer,
            [](const TrustChallenge& challenge) {
                // An unconfirmed host key ends the test. The challenge travels in the result, and
                // an earlier pin tells a changed key from one not seen before.
                ConnectionTestResult r;
                r.message = challenge.previousPin ? QStringLiteral("The bastion's host key has changed.")
                                                  : QStringLiteral("The bastion's host key isn\u2019t trusted yet.");
                r.hint = QStringLiteral("Open the connection to review the key, then test again.");
                r.trustChallenge = challenge;
                return r;
            },
            [params, connectAndCount](const SSHTunnelPool::Opened& tunnel) {
                // Only the address to dial is replaced. The TLS text in `params` was already built
                // with the real host name and stays as it is; building it again from the tunnel's
                // local end would put the local name there.
                SQLEngine::ConnectParams dialled = params;
                dialled.host = tunnel.localHost;
                dialled.port = tunnel.localPort;
                connectAndCount(dialled, tunnel.handle);
            });
    } catch (...) {
        answer(ConnectionTestResult::failed(QStringLiteral("Connection failed")));
    }
    return answer.future();
}

void SQLConnectorEngine::registerEngines() {
    for (const SQLEngine engine : SQLEngine::allCases()) {
        // Each factory captures its own engine by value, so it does not depend on the loop
        // variable, and it ignores the kind it is called with.
        ConnectorEngines::registerFactory(engine.kind(), [engine](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
            return std::make_shared<SQLConnectorEngine>(engine);
        });
    }
}
