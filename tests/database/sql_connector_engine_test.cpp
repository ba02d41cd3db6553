/*
 * Checks the connection test without a server, by scripting the replies of the database core. A
 * responder maps the text of each core call to a JSON reply, and the fake keeps a log of the
 * calls. Tests then compare both the result shown to the user and the calls that led to it. The
 * fake is one shared instance, so it has to be reset with a new responder before each run, and its
 * log stays readable until the next reset. The wording rules for hints are also tested on their
 * own, on plain strings.
 */
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "database/session/SQLConnectorEngine.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "database/session/SqlEngineSpec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace sql_connector_engine_test {

using orveltest::FakeSqlCore;
using Reply = std::optional<std::string>;

const QString kHostHint = QStringLiteral(
    "Check the host and port, and whether this machine can reach them (a VPN or an SSH tunnel may be needed).");
const QString kCredentialsHint = QStringLiteral("The server was reached but rejected the credentials.");
const QString kDatabaseHint = QStringLiteral(
    "The server was reached and the credentials worked; the database name is what it did not recognise.");
const QString kTlsHint =
    QStringLiteral("A TLS problem. Check the connection's encryption setting against what the server requires.");

// The rules are tried in order: reachability, credentials, database name, TLS. Order matters
// because messages can fit several: "connection refused while checking password of database that
// does not exist" fits three and has to give the host hint. Matching ignores case, as "Connection
// Timed Out" shows.
TEST(DiagnoseConnectFailure, FirstMatchingRuleWins) {
    const struct {
        const char* message;
        std::optional<QString> hint;
    } cases[] = {
        {"dial tcp 127.0.0.1:1: connect: connection refused", kHostHint},
        {"lookup nowhere.invalid: no such host", kHostHint},
        {"i/o timeout", kHostHint},
        {"Connection Timed Out", kHostHint},
        {"pq: password authentication failed for user \"bob\"", kCredentialsHint},
        // Rule 2 wins over a certificate word.
        {"password authentication failed; certificate ignored", kCredentialsHint},
        {"Access denied for user 'x'@'localhost'", kCredentialsHint},
        {"Login failed for user 'sa'", kCredentialsHint},
        {"SASL authentication failed", kCredentialsHint},
        {"database \"shop\" does not exist", kDatabaseHint},
        {"Unknown database 'shop'", kDatabaseHint},
        // No "database": a certificate from an unknown authority is a TLS problem.
        {"x509: certificate signed by unknown authority", kTlsHint},
        // "database" without "not exist" or "unknown" falls through to rule 4.
        {"database server certificate is not valid", kTlsHint},
        {"the database is starting up", std::nullopt},
        {"SSL is not enabled on the server", kTlsHint},
        {"server does not support TLS", kTlsHint},
        {"something else went wrong", std::nullopt},
        {"", std::nullopt},
        // A refusal word beats everything after it.
        {"connection refused while checking password of database that does not exist", kHostHint},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnoseConnectFailure(QString::fromUtf8(c.message)), c.hint) << c.message;
}

FakeSqlCore& fake() { return FakeSqlCore::instance(); }

// These values come back in the logged connect call, so changing one here also changes the line
// expected at the end of the summary test.
ConnectorRequest pgRequest(const QString& database = QStringLiteral("shop")) {
    ConnectorRequest r;
    r.kind = ConnectionKind::postgres;
    r.fields.host = QStringLiteral("db.example");
    r.fields.port = 5432;
    r.fields.database = database;
    r.identity = QStringLiteral("bob");
    r.secret = QStringLiteral("s3cret");
    return r;
}

ConnectionTestResult runTest(const ConnectorRequest& request, FakeSqlCore::Responder responder) {
    // The reset comes before the engine is used, so the log holds only the calls of this run and
    // can be inspected after the return.
    fake().reset(std::move(responder));
    SQLConnectorEngine engine(SQLEngine::postgres, FakeSqlCore::api());
    const auto r = orveltest::await(engine.test(request));
    EXPECT_TRUE(r) << "no answer";
    return r.value_or(ConnectionTestResult{});
}

// A connect that gives handle 7 and catalog replies from `rows` by statement.
FakeSqlCore::Responder connectedWith(std::map<std::string, std::string> rows) {
    // The map is captured by value because the responder is called after this function has
    // returned.
    return [rows](const std::string& call) -> Reply {
        // rfind with position 0 is a starts-with test: it looks at the beginning of the call and
        // nowhere else.
        if (call.rfind("connect|", 0) == 0) return R"({"ok":true,"handle":7})";
        if (call.rfind("catalog|", 0) == 0) {
            // Drops the 8 characters of "catalog|", which leaves the SQL statement as the key.
            const auto it = rows.find(call.substr(8));
            // A statement without an entry still succeeds, but with no "rows" at all. The cases
            // below use this for a missing name, an absent table list and no views.
            if (it == rows.end()) return R"({"ok":true,"columns":["name"]})";
            // The stored text is raw JSON and is pasted in as it is: [["a"],["b"]] becomes the
            // value of "rows" and counts as two.
            return R"({"ok":true,"columns":["name"],"rows":)" + it->second + "}";
        }
        // Other calls, such as "close|7", get no reply.
        return std::nullopt;
    };
}

TEST(SQLConnectorEngine, SummaryCountsTablesAndViewsAndClosesTheSession) {
    const SQLEngineSpec& spec = SQLEngine(SQLEngine::postgres).spec();
    // The statements are taken from the engine's spec, so the keys of the map keep matching if the
    // SQL changes. Each dereference relies on postgres having that query.
    const std::string tables = spec.tablesQuery()->toStdString();
    const std::string views = spec.viewsQuery()->toStdString();
    const std::string current = spec.currentDatabaseQuery()->toStdString();

    const struct {
        std::map<std::string, std::string> rows;
        QString database;
        QString summary;
    } cases[] = {
        {{{current, R"([["shop"]])"}, {tables, R"([["a"],["b"]])"}, {views, R"([["v1"],["v2"],["v3"]])"}},
         QStringLiteral("shop"),
         QStringLiteral("Connected to PostgreSQL \u00B7 shop \u00B7 2 tables \u00B7 3 views")},
        {{{current, R"([["shop"]])"}, {tables, R"([["a"]])"}, {views, R"([["v"]])"}},
         QStringLiteral("shop"),
         QStringLiteral("Connected to PostgreSQL \u00B7 shop \u00B7 1 table \u00B7 1 view")},
        // The server's own name wins over the stored one; no views, no view part.
        {{{current, R"([["live"]])"}, {tables, R"([["a"]])"}},
         QStringLiteral("stored"),
         QStringLiteral("Connected to PostgreSQL \u00B7 live \u00B7 1 table")},
        // No name from the server: the stored one; no table list: still 0 tables.
        {{}, QStringLiteral("stored"), QStringLiteral("Connected to PostgreSQL \u00B7 stored \u00B7 0 tables")},
        // No name at all leaves the part out.
        {{}, QString(), QStringLiteral("Connected to PostgreSQL \u00B7 0 tables")},
    };
    for (const auto& c : cases) {
        const ConnectionTestResult r = runTest(pgRequest(c.database), connectedWith(c.rows));
        // The whole result is compared, so an unexpected hint would fail as well as a wrong
        // summary.
        EXPECT_EQ(r, ConnectionTestResult::succeeded(c.summary));
        // The close is started, not awaited: it arrives soon after the answer.
        EXPECT_TRUE(orveltest::waitUntil([] { return fake().calls().contains(QStringLiteral("close|7")); }));
    }
    // The log is that of the last case, which has an empty database name. That is the empty place
    // between the password and the port, so another case put last would change the expected line.
    const QString connect = fake().calls().front();
    EXPECT_TRUE(connect.startsWith(QStringLiteral("connect|postgres|db.example|bob|s3cret||5432|")))
        << connect.toStdString();
}

TEST(SQLConnectorEngine, FailuresGetTheirHints) {
    // The first two rows show that no reply and an unreadable reply are reported alike. In the
    // refused row the core sends "core hint", yet the test's own host hint is expected: outside
    // the TLS kinds the core's hint is not used.
    const struct {
        Reply reply;
        ConnectionTestResult expected;
    } cases[] = {
        {std::nullopt, ConnectionTestResult::failed(QStringLiteral("Database core returned nothing"))},
        {R"(not json)", ConnectionTestResult::failed(QStringLiteral("Database core returned nothing"))},
        {R"({"ok":false,"error":"dial tcp 127.0.0.1:1: connect: connection refused","hint":"core hint"})",
         ConnectionTestResult::failed(QStringLiteral("dial tcp 127.0.0.1:1: connect: connection refused"), kHostHint)},
        {R"({"ok":false,"error":"pq: password authentication failed for user \"bob\""})",
         ConnectionTestResult::failed(QStringLiteral("pq: password authentication failed for user \"bob\""),
                                      kCredentialsHint)},
        {R"({"ok":false})", ConnectionTestResult::failed(QStringLiteral("Connection failed"))},
        // Connected without a handle is no connection.
        {R"({"ok":true})", ConnectionTestResult::failed(QStringLiteral("Connection failed"))},
        // TLS failures carry the core's hint on a line of their own, and no hint of the test.
        {R"({"ok":false,"error":"x509: certificate signed by unknown authority","hint":"Trust the CA.","errorKind":"tlsVerifyFailed"})",
         ConnectionTestResult::failed(QStringLiteral("x509: certificate signed by unknown authority\nTrust the CA."))},
        {R"({"ok":false,"error":"server does not support SSL","errorKind":"tlsUnavailable"})",
         ConnectionTestResult::failed(QStringLiteral("server does not support SSL"))},
    };
    for (const auto& c : cases) {
        // The same reply is given to whatever is called, so a stray second call would be answered
        // too and would show in the count below.
        const ConnectionTestResult r = runTest(pgRequest(), [&](const std::string&) { return c.reply; });
        EXPECT_EQ(r, c.expected) << c.reply.value_or("<null>");
        EXPECT_EQ(fake().calls().size(), 1) << "a failed connect runs nothing else";
    }
}

TEST(SQLConnectorEngine, ValuesTheCoreCouldMisreadNeverReachIt) {
    ConnectorRequest r = pgRequest();
    // The line break could make the rest of the value look like a setting of its own, here a
    // second host.
    r.fields.host = QStringLiteral("db.example\nhost=evil");
    // The fake would accept this connection, so the failure can only come from the check made
    // before the core is called.
    const ConnectionTestResult result = runTest(r, connectedWith({}));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, SQLEngine::ConnectParams::unsafeValueProblem());
    EXPECT_TRUE(fake().calls().isEmpty());
}

TEST(SQLConnectorEngine, AFileDatabaseNeverGoesThroughAJumpHost) {
    // Atomic because the tunnel may be opened on another thread than the test's.
    std::atomic_int tunnels{0};
    SSHTunnelPool::setCoreFunctions(
        SSHTunnelPool::CoreFunctions{[&](const char*, const char*, const char*, const char*, const char*, const char*,
                                         const char*, int32_t, int32_t, int32_t) -> char* {
                                         // The fake tunnel reports success, so if one were used by
                                         // mistake the test would carry on and the counter would
                                         // give it away.
                                         ++tunnels;
                                         return strdup(R"({"ok":true,"handle":3,"localPort":40000})");
                                     },
                                     [](int64_t) {}});
    ConnectorRequest r;
    r.kind = ConnectionKind::sqlite;
    r.fields.path = QStringLiteral("/data/shop.sqlite");
    // The request does carry a jump host; the engine has to ignore it because of the kind of
    // database.
    r.tunnel = SSHTunnelPool::Config{};
    r.tunnel->host = QStringLiteral("bastion.example");
    fake().reset(connectedWith({}));
    // Built here rather than through runTest, which is fixed to postgres.
    SQLConnectorEngine engine(SQLEngine::sqlite, FakeSqlCore::api());
    const auto result = orveltest::await(engine.test(r));
    // Put back before the first ASSERT, since a failed one leaves the function at once and the
    // installed lambda would go on referring to the dead counter.
    SSHTunnelPool::setCoreFunctions(std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success) << result->message.toStdString();
    EXPECT_EQ(tunnels.load(), 0);
    ASSERT_FALSE(fake().calls().isEmpty());
    // The path stands where a server's host would, and reaches the core unchanged.
    EXPECT_TRUE(fake().calls().front().startsWith(QStringLiteral("connect|sqlite|/data/shop.sqlite|")))
        << fake().calls().front().toStdString();
}

}  // namespace sql_connector_engine_test
