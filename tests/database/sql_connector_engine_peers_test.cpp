// The SQL connection test against the postgres and mariadb peers, SQLite files, and the sshd
// peer as the jump host.
#include "FakeSqlCore.h"
#include "PeerSessions.h"
#include "SessionAwait.h"
#include "common/prefs/DefaultsSuite.h"
#include "connect/SshOpen.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/CoreText.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "database/session/SQLConnectorEngine.h"
#include "database/session/SqlSession.h"
#include "qx.h"
#include "security/KnownHosts.h"
#include "support/JournalSink.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <mutex>

namespace sql_connector_engine_peers_test {

using orveltest::await;
using orveltest::waitUntil;

// Compared by equality with the hint of the result, so it has to match the engine's wording to the
// letter.
const QString kHostHint = QStringLiteral(
    "Check the host and port, and whether this machine can reach them (a VPN or an SSH tunnel may be needed).");

// A request that should succeed as it stands: address and login come from the peer's record. Tests
// that want a failure take one of these and spoil a single field, so the hint they get has one
// possible cause.
ConnectorRequest requestFor(ConnectionKind kind, const char* peerName, const QString& database) {
    const auto peer = orveltest::requirePeer(peerName);
    ConnectorRequest r;
    r.kind = kind;
    r.fields.host = QString::fromStdString(peer.get("host"));
    r.fields.port = peer.port();
    r.fields.database = database;
    r.fields.databaseTLS = QStringLiteral("prefer");
    r.identity = QString::fromStdString(peer.get("user"));
    r.secret = QString::fromStdString(peer.get("password"));
    r.timeoutSeconds = 30;
    return r;
}

// With no answer at all, the failure is recorded and a default result goes back, so callers can
// compare it without dereferencing an empty optional.
ConnectionTestResult runTest(const ConnectorRequest& request, SQLEngine engine,
                             const SqlCoreApi& api = SqlCoreApi::real()) {
    SQLConnectorEngine tester(engine, api);
    const auto r = await(tester.test(request));
    EXPECT_TRUE(r) << "no answer";
    return r.value_or(ConnectionTestResult{});
}

// A session on the postgres peer's own database, for setting up and looking around.
std::shared_ptr<const SQLSession> admin(const QString& database = {}) {
    // An empty name is handed on as it is. The session can be null after a failure, which run and
    // sessionsOn check for themselves.
    auto s = orveltest::openPeerSession(SQLEngine::postgres, "postgres", database);
    if (!s) ADD_FAILURE() << "no session on the postgres peer";
    return s;
}

// A failed ASSERT returns from this helper only. The test is marked as failed, but the caller goes
// on with its next statement.
void run(const std::shared_ptr<const SQLSession>& s, const QString& sql) {
    ASSERT_TRUE(s);
    const auto r = await(s->query(sql));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->ok) << sql.toStdString() << ": " << r->error.value_or("").toStdString();
}

// Returns -1 when the count could not be read. A wait for 0 therefore keeps polling after a failed
// look instead of taking it for an empty database.
qint64 sessionsOn(const QString& database) {
    const auto s = admin();
    if (!s) return -1;
    // Two layers of optional: the outer one is empty when no answer came, the inner one when the
    // answer held no number. Both have to be checked before the double dereference.
    const auto n =
        await(s->count(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1'").arg(database)));
    s->close();
    return n && *n ? **n : -1;
}

// A database of the given shape, made afresh.
void makeDatabase(const QString& name, int tables, int views) {
    const auto a = admin();
    // FORCE ends sessions that an earlier test may still have on the database; without it
    // PostgreSQL refuses the drop. The name goes in unquoted, so keep it a plain lowercase word:
    // PostgreSQL folds it to lower case, while sessionsOn compares datname exactly.
    run(a, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    run(a, QStringLiteral("CREATE DATABASE %1").arg(name));
    a->close();
    // A PostgreSQL session stays on one database, so the tables and views need a second session,
    // opened on the new one.
    const auto s = admin(name);
    // Numbered from zero: 12 tables are t0 to t11. The views have a prefix of their own because
    // tables and views share one namespace within a schema.
    for (int i = 0; i < tables; ++i) run(s, QStringLiteral("CREATE TABLE t%1 (id int)").arg(i));
    for (int i = 0; i < views; ++i) run(s, QStringLiteral("CREATE VIEW v%1 AS SELECT 1 AS one").arg(i));
    s->close();
}

// Port 0 lets the system pick a free port. The listener closes when probe goes out of scope, so a
// connection to the returned number should be refused. If listening fails, 1 is the fallback.
int closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 1;
    return probe.serverPort();
}

TEST(SQLConnectorEnginePeers, CountsTablesAndViewsAndLeavesNoSessionBehind) {
    // The two shapes cover both wordings: 12 and 3 give plurals, while 1 and 0 give "1 table" and
    // no view part.
    makeDatabase(QStringLiteral("shop"), 12, 3);
    makeDatabase(QStringLiteral("single"), 1, 0);
    EXPECT_EQ(runTest(requestFor(ConnectionKind::postgres, "postgres", QStringLiteral("shop")), SQLEngine::postgres),
              ConnectionTestResult::succeeded(
                  QStringLiteral("Connected to PostgreSQL \u00B7 shop \u00B7 12 tables \u00B7 3 views")));
    // The answer does not wait for the server to drop the session, so the count is polled rather
    // than read once.
    EXPECT_TRUE(waitUntil([] { return sessionsOn(QStringLiteral("shop")) == 0; }, 60000))
        << "the test's session is still open";
    EXPECT_EQ(runTest(requestFor(ConnectionKind::postgres, "postgres", QStringLiteral("single")), SQLEngine::postgres),
              ConnectionTestResult::succeeded(QStringLiteral("Connected to PostgreSQL \u00B7 single \u00B7 1 table")));
}

TEST(SQLConnectorEnginePeers, RefusedRejectedAndUnknownGetTheirHints) {
    for (const auto& [kind, peer, engine] :
         {std::tuple{ConnectionKind::postgres, "postgres", SQLEngine(SQLEngine::postgres)},
          std::tuple{ConnectionKind::mysql, "mariadb", SQLEngine(SQLEngine::mysql)}}) {
        SCOPED_TRACE(peer);
        const QString database = QString::fromStdString(orveltest::requirePeer(peer).get("database"));
        ConnectorRequest refused = requestFor(kind, peer, database);
        // Only the port differs from a working request, so the connection fails before any login.
        refused.fields.port = closedPort();
        const ConnectionTestResult r1 = runTest(refused, engine);
        EXPECT_FALSE(r1.success);
        EXPECT_FALSE(r1.message.isEmpty());
        // The message is the driver's own and differs between the two engines, so it only has to
        // be non-empty. The hint is the same for both and is compared whole.
        EXPECT_EQ(r1.hint, kHostHint) << r1.message.toStdString();

        ConnectorRequest wrong = requestFor(kind, peer, database);
        // Host, port and user stay right, so the server is reached and the password is what it
        // turns down.
        wrong.secret = QStringLiteral("not-the-password");
        const ConnectionTestResult r2 = runTest(wrong, engine);
        EXPECT_FALSE(r2.success);
        EXPECT_EQ(r2.hint, QStringLiteral("The server was reached but rejected the credentials."))
            << r2.message.toStdString();

        // The login is valid here, so this failure has to be told apart from the rejected password
        // above, although both come from a server that answered.
        const ConnectionTestResult r3 = runTest(requestFor(kind, peer, QStringLiteral("no_such_db_here")), engine);
        EXPECT_FALSE(r3.success);
        EXPECT_EQ(r3.hint, QStringLiteral("The server was reached and the credentials worked; the database name is "
                                          "what it did not recognise."))
            << r3.message.toStdString();
    }
}

TEST(SQLConnectorEnginePeers, VerifyFullAgainstAnotherAuthorityShowsTheCoresHint) {
    ConnectorRequest r = requestFor(ConnectionKind::postgres, "postgres", QStringLiteral("orvel"));
    // This mode checks the server's certificate against the given authority, so naming the wrong
    // one makes the handshake fail.
    r.fields.databaseTLS = QStringLiteral("verifyFull");
    // The mariadb peer's own authority signed nothing of the postgres peer's.
    r.fields.tlsCACertificatePath = QString::fromStdString(orveltest::requirePeer("mariadb").get("ca"));
    const ConnectionTestResult result = runTest(r, SQLEngine::postgres);
    EXPECT_FALSE(result.success);
    // For this kind of failure the core's hint is part of the message: one line break means two
    // lines, the error and then the hint. The separate hint field has to stay empty, or the user
    // would get two pieces of advice.
    EXPECT_EQ(result.hint, std::nullopt) << result.message.toStdString();
    EXPECT_EQ(result.message.count(u'\n'), 1) << result.message.toStdString();
}

TEST(SQLConnectorEnginePeers, SQLiteFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("shop.sqlite"));
    // An empty file is an empty database; the core opens only files that exist.
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    // ConnectParams has no path of its own in use here: for SQLite the file goes in as the host.
    // The request further down carries the same file in fields.path.
    SQLEngine::ConnectParams p;
    p.host = file;
    const auto o = await(SQLSession::connect(p, SQLEngine::sqlite));
    ASSERT_TRUE(o && o->session) << (o ? o->message.toStdString() : "no answer");
    for (const char* sql : {"CREATE TABLE a (x)", "CREATE TABLE b (x)", "CREATE VIEW v AS SELECT x FROM a"})
        run(o->session, QString::fromLatin1(sql));
    // The setup session is finished before the connection test opens the same file.
    o->session->close();

    ConnectorRequest r;
    r.kind = ConnectionKind::sqlite;
    r.fields.path = file;
    const ConnectionTestResult result = runTest(r, SQLEngine::sqlite);
    EXPECT_TRUE(result.success) << result.message.toStdString();
    // Only the two ends of the summary are checked; the database name between them is left open.
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("Connected to SQLite \u00B7 ")))
        << result.message.toStdString();
    EXPECT_TRUE(result.message.endsWith(QStringLiteral(" \u00B7 2 tables \u00B7 1 view")))
        << result.message.toStdString();
}

// The sshd peer as the jump host to the postgres peer, with the tunnels' closes recorded.
class JumpHost : public ::testing::Test {
protected:
    // Trust starts from an empty known_hosts in a temporary directory, so keys accepted on this
    // machine cannot change the outcome.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString knownHosts = dir_.filePath(QStringLiteral("known_hosts"));
        QFile(knownHosts).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts);
        // Tunnels are opened and closed for real; the wrapper around the close only adds a record
        // of the handle.
        SSHTunnelPool::setCoreFunctions(SSHTunnelPool::CoreFunctions{QXSSHTunnelOpen, [](int64_t handle) {
                                                                         {
                                                                             // The handle is noted before the real close, and the
                                                                             // lock is released in between, so a slow close does
                                                                             // not block closeCount. The count therefore means
                                                                             // closes begun, not closes finished.
                                                                             std::lock_guard hold(closesMutex());
                                                                             closes().append(handle);
                                                                         }
                                                                         QXSSHTunnelClose(handle);
                                                                     }});
        std::lock_guard hold(closesMutex());
        // The list is static and outlives each fixture object, so closes from an earlier test have
        // to be removed.
        closes().clear();
    }
    // Both overrides are static and would otherwise stay in force for tests that run later in the
    // same process.
    void TearDown() override {
        SSHTunnelPool::setCoreFunctions(std::nullopt);
        KnownHosts::setPathOverride(std::nullopt);
    }
    static std::mutex& closesMutex() {
        static std::mutex m;
        return m;
    }
    // Hold closesMutex while touching the list. It is static so that the close wrapper, which
    // captures nothing, can reach it.
    static QList<qint64>& closes() {
        static QList<qint64> c;
        return c;
    }
    // Takes the lock itself, so calling it with closesMutex already held would deadlock.
    static qsizetype closeCount() {
        std::lock_guard hold(closesMutex());
        return closes().size();
    }
    // A jump host that should work, with the right password and the right pinned key. Tests change
    // one of them to provoke a failure.
    SSHTunnelPool::Config jump() const {
        SSHTunnelPool::Config c;
        c.host = QString::fromStdString(sshd_.get("host"));
        c.port = sshd_.port();
        c.username = QString::fromStdString(sshd_.get("user"));
        c.secret = QString::fromStdString(sshd_.get("password"));
        c.pinnedHostKey = pin();
        return c;
    }
    // Worked out from the peer's recorded public key rather than written down, so a peer with a
    // new host key needs no change here.
    QString pin() const {
        return QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    // Destroyed after TearDown has run, so the directory exists for as long as the known_hosts
    // override points into it.
    QTemporaryDir dir_;
};

TEST_F(JumpHost, ConnectsThroughTheTunnelAndClosesItBeforeAnswering) {
    makeDatabase(QStringLiteral("shop"), 12, 3);
    orveltest::JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    // The general switch and the one for the postgres category are both turned on to get the
    // connect line into the journal.
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::postgres), true));
    ConnectorRequest r = requestFor(ConnectionKind::postgres, "postgres", QStringLiteral("shop"));
    r.tunnel = jump();
    SQLConnectorEngine tester(SQLEngine::postgres);
    qsizetype closedAtAnswer = -1;
    std::optional<ConnectionTestResult> result;
    QObject context;
    CoreCallExecutor::deliver(tester.test(r), &context, [&](ConnectionTestResult value) {
        // The count is taken inside the callback, at the moment of the answer. Read after the
        // wait, it could include a close that came too late.
        closedAtAnswer = closeCount();
        result = value;
    });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // Copied before the switches are removed, so the checks below work on a fixed list.
    const QStringList lines = sink.messages();
    suite.remove(QStringLiteral("debugLogging"));
    suite.remove(LogCategories::switchKey(LogCategory::postgres));

    EXPECT_EQ(*result, ConnectionTestResult::succeeded(
                           QStringLiteral("Connected to PostgreSQL \u00B7 shop \u00B7 12 tables \u00B7 3 views")));
    EXPECT_EQ(closedAtAnswer, 1) << "the tunnel must be closed before the answer";
    const QString password = *r.secret;
    const QRegularExpression line(QStringLiteral(R"(^connect 127\.0\.0\.1:(\d+) db=shop user=orvel tls=\S*$)"));
    bool found = false;
    for (const QString& l : lines) {
        // Checked on all the lines collected, not just the connect line: the password must not
        // reach the journal.
        EXPECT_FALSE(l.contains(password)) << l.toStdString();
        const auto m = line.match(l);
        if (!m.hasMatch()) continue;
        found = true;
        EXPECT_NE(m.captured(1).toInt(), *r.fields.port) << "the line names the tunnel's end, not the server";
    }
    // Without this check, a journal with no connect line would pass, since the loop would have
    // compared nothing.
    EXPECT_TRUE(found) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([] { return sessionsOn(QStringLiteral("shop")) == 0; }, 60000));
}

TEST_F(JumpHost, AnUntrustedOrChangedBastionKeyStopsBeforeAnyConnect) {
    const QString hint = QStringLiteral("Open the connection to review the key, then test again.");
    const QString wrongPin = QString(64, u'0');
    const struct {
        QString pinned;
        QString message;
        std::optional<QString> previous;
    } cases[] = {
        {QString(), QStringLiteral("The bastion's host key isn\u2019t trusted yet."), std::nullopt},
        {wrongPin, QStringLiteral("The bastion's host key has changed."), wrongPin},
    };
    for (const auto& c : cases) {
        // The fake would accept a connect with handle 9, so going on past the key check would show
        // up as a success and as a recorded call.
        orveltest::FakeSqlCore::instance().reset(
            [](const std::string&) -> std::optional<std::string> { return R"({"ok":true,"handle":9})"; });
        ConnectorRequest r = requestFor(ConnectionKind::postgres, "postgres", QStringLiteral("orvel"));
        r.tunnel = jump();
        r.tunnel->pinnedHostKey = c.pinned;
        // Only the SQL side is faked. The tunnel attempt goes to the real sshd peer, which is
        // where the key in the challenge comes from.
        const ConnectionTestResult result = runTest(r, SQLEngine::postgres, orveltest::FakeSqlCore::api());
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.hint, hint);
        ASSERT_TRUE(result.trustChallenge);
        // The challenge carries the key the bastion presented, not the pin in the request. The old
        // pin comes back separately, and only when there was one.
        EXPECT_EQ(result.trustChallenge->fingerprintSHA256, pin());
        EXPECT_EQ(result.trustChallenge->previousPin, c.previous);
        EXPECT_TRUE(orveltest::FakeSqlCore::instance().calls().isEmpty()) << "no connect attempt";
    }
}

TEST_F(JumpHost, ATunnelFailureIsPassedOnWithItsHint) {
    SSHTunnelPool::Config bad = jump();
    bad.secret = QStringLiteral("not-the-password");
    const QString pgHost = QString::fromStdString(orveltest::requirePeer("postgres").get("host"));
    const int pgPort = orveltest::requirePeer("postgres").port();
    // Opens the same bad tunnel directly to learn the real failure text, so the test does not have
    // to spell out wording from the SSH side. The lambda refers to locals, which is fine because
    // the next line waits for it to finish.
    auto direct = CoreCallExecutor::shared().submit([&] { return SSHTunnelPool::open(bad, pgHost, pgPort, 30); },
                                                    CoreCallPriority::userInitiated);
    direct.waitForFinished();
    ASSERT_TRUE(std::holds_alternative<SSHTunnelPool::Failure>(direct.result()));
    const auto failure = std::get<SSHTunnelPool::Failure>(direct.result());

    ConnectorRequest r = requestFor(ConnectionKind::postgres, "postgres", QStringLiteral("orvel"));
    r.tunnel = bad;
    // The message gains the "Tunnel: " prefix, so the user can tell a bastion problem from a
    // database one; the hint is passed on unchanged.
    EXPECT_EQ(runTest(r, SQLEngine::postgres),
              ConnectionTestResult::failed(QStringLiteral("Tunnel: ") + failure.message, failure.hint));
}

}  // namespace sql_connector_engine_peers_test
