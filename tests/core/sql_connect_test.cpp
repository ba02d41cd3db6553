// Connecting to real PostgreSQL and MariaDB servers on loopback: TLS modes against a server with
// and one without TLS, wrong passwords, refused ports, handles and close.
#include "SqlExecSupport.h"
#include "qx.h"
#include "sql/sql_driver.h"
#include "support/Peers.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace sql_connect_test {

namespace {

using namespace qx::sql;
using namespace std::chrono_literals;
using orveltest::requirePeer;
namespace fs = std::filesystem;

const std::string kBuildHint = "Check the connection's encryption settings.";
const std::string kDefaultHint = "Check the host, port, credentials, database/service, and TLS mode.";
const std::string kUnavailableHint =
    "The server does not offer encryption. In the connection's Encryption setting choose Prefer (encrypted when the "
    "server offers it) or Off.";
const std::string kVerifyHint =
    "The server's certificate could not be verified. Supply the CA that signed it, or choose Require to encrypt "
    "without verifying.";

struct Target {
    std::string engine, host, user, password, database, tls, entra;
    int port = 0;
};

nlohmann::json connect(const Target& t) {
    char* r = QXSQLConnectAuth(t.engine.c_str(), t.host.c_str(), t.user.c_str(), t.password.c_str(), t.database.c_str(),
                               t.port, t.tls.c_str(), t.entra.c_str());
    auto j = nlohmann::json::parse(r);
    std::free(r);
    return j;
}

Target target(const std::string& engine, const std::string& peerName, const std::string& tls) {
    const auto p = requirePeer(peerName);
    return Target{engine, p.get("host"), p.get("user"), p.get("password"), p.get("database"), tls, "", p.port()};
}

std::string caOf(const std::string& peerName) { return requirePeer(peerName).get("ca"); }

// A CA that signed nothing the peers present, made once per run.
std::string otherCa() {
    static const std::string path = [] {
        const fs::path dir = fs::temp_directory_path() / ("orvel-other-ca-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string file = (dir / "other.crt").string();
        const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=Other -keyout '" +
                                (dir / "other.key").string() + "' -out '" + file + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return file;
    }();
    return path;
}

// A lent connection of an open handle, to look at the client underneath.
Lease lend(int64_t handle) {
    auto conn = sqlLookup(handle);
    EXPECT_NE(conn, nullptr);
    auto ctx = Context::withTimeout(60s);
    auto lease = conn->db->acquire(*ctx);
    EXPECT_TRUE(lease.ok());
    return std::move(lease.value());
}

// How many of these backends are still there, seen from a plain admin connection. Other tests
// use the same server at the same time, so only the handle's own backends are counted.
int pgBackends(const std::string& pids) {
    const auto p = requirePeer("postgres");
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(p.port()) + " user=" + p.get("user") +
                                 " password=" + p.get("password") + " dbname=postgres sslmode=disable";
    PGconn* c = PQconnectdb(conninfo.c_str());
    EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PGresult* r = PQexec(c, ("SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + pids + ")").c_str());
    const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    PQfinish(c);
    return n;
}

void expectOk(const nlohmann::json& r) {
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_GE(r.value("handle", int64_t(0)), 1) << r.dump();
}

void expectFailure(const nlohmann::json& r, const std::string& hint, const char* kind) {
    EXPECT_FALSE(r.value("ok", true)) << r.dump();
    EXPECT_FALSE(r.contains("handle")) << r.dump();
    EXPECT_EQ(r.value("hint", ""), hint) << r.dump();
    if (kind)
        EXPECT_EQ(r.value("errorKind", ""), kind) << r.dump();
    else
        EXPECT_FALSE(r.contains("errorKind")) << r.dump();
}

TEST(PostgresConnect, VerifiedTlsWithServerNameAndHandlesInOrder) {
    auto t = target("postgres", "postgres", "verify-full;ca=" + caOf("postgres") + ";servername=localhost");
    const auto first = connect(t);
    expectOk(first);
    const auto second = connect(t);
    expectOk(second);
    EXPECT_EQ(second["handle"].get<int64_t>(), first["handle"].get<int64_t>() + 1);
    EXPECT_EQ(first.size(), 2u) << first.dump();

    auto lease = lend(first["handle"]);
    pg_conn* c = pgHandle(lease.conn());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(PQsslInUse(c), 1);
    EXPECT_STREQ(PQhost(c), "localhost");  // checked against the server name, dialled at 127.0.0.1
    lease.release();

    QXSQLClose(first["handle"]);
    QXSQLClose(second["handle"]);
}

TEST(PostgresConnect, VerifyCaIsVerifyFullAndTheNameIsChecked) {
    // verify-ca checks the host name too: "localhost" is on the certificate.
    auto t = target("PostgreSQL", "postgres", "verify-ca;ca=" + caOf("postgres"));
    t.host = "localhost";
    const auto r = connect(t);
    expectOk(r);
    QXSQLClose(r["handle"]);

    // A server name the certificate does not carry fails verification.
    t = target("pgx", "postgres", "verify-full;ca=" + caOf("postgres") + ";servername=db.example.invalid");
    const auto wrongName = connect(t);
    expectFailure(wrongName, kVerifyHint, "tlsVerifyFailed");
}

TEST(PostgresConnect, UnknownCaFailsVerification) {
    const auto r = connect(target("postgres", "postgres", "verify-full;ca=" + otherCa()));
    expectFailure(r, kVerifyHint, "tlsVerifyFailed");
    EXPECT_NE(r.value("error", "").find("certificate verify failed"), std::string::npos) << r.dump();

    // Without a CA the system's trust store decides (not a file in the home folder), and it does
    // not know the test CA.
    const auto system = connect(target("postgres", "postgres", "verify-full"));
    expectFailure(system, kVerifyHint, "tlsVerifyFailed");
    EXPECT_EQ(system.value("error", "").find("root.crt"), std::string::npos) << system.dump();

    // require encrypts without checking, also when the connection names a CA (the fall-back after
    // a failed check keeps the path).
    const auto unchecked = connect(target("postgres", "postgres", "require;ca=" + otherCa()));
    expectOk(unchecked);
    if (unchecked.contains("handle")) QXSQLClose(unchecked["handle"]);
}

TEST(PostgresConnect, EntraSignInIsRefusedBeforeAnything) {
    auto t = target("postgres", "postgres", "require");
    t.entra = R"({"mode":"deviceCode","login":"a@b.example"})";
    const auto r = connect(t);
    EXPECT_EQ(r.dump(), R"({"error":"Microsoft Entra sign-in is for SQL Server connections","ok":false})");
}

TEST(PostgresConnect, CloseEndsEveryServerConnectionOfTheHandle) {
    const auto r = connect(target("postgres", "postgres", "require"));
    expectOk(r);
    const int64_t h = r["handle"];
    std::string pids;
    {
        auto a = lend(h);
        auto b = lend(h);  // a second pool connection
        pids =
            std::to_string(PQbackendPID(pgHandle(a.conn()))) + "," + std::to_string(PQbackendPID(pgHandle(b.conn())));
    }
    EXPECT_EQ(pgBackends(pids), 2);
    QXSQLClose(h);
    sqltest::pollUntil([&] { return pgBackends(pids) == 0; }, 10s, 50ms);
    EXPECT_EQ(pgBackends(pids), 0);
    EXPECT_EQ(sqlLookup(h), nullptr);
    QXSQLClose(h);
}

TEST(MySqlConnect, RequireEncryptsOnTheTlsServerAndFailsOnThePlainOne) {
    const auto r = connect(target("mysql", "mariadb", "require"));
    expectOk(r);
    auto lease = lend(r["handle"]);
    st_mysql* m = mysqlHandle(lease.conn());
    ASSERT_NE(m, nullptr);
    EXPECT_NE(mysql_get_ssl_cipher(m), nullptr);
    lease.release();
    QXSQLClose(r["handle"]);

    const auto plain = connect(target("mysql", "mariadb-plain", "require"));
    expectFailure(plain, kUnavailableHint, "tlsUnavailable");
    EXPECT_EQ(plain.value("error", ""), "TLS requested but server does not support TLS");
}

TEST(MySqlConnect, PreferAndDisableWorkWithoutTls) {
    for (const char* mode : {"prefer", "disable", "off", ""}) {
        SCOPED_TRACE(mode);
        const auto r = connect(target("", "mariadb-plain", mode));  // no engine word: MySQL
        expectOk(r);
        auto lease = lend(r["handle"]);
        EXPECT_EQ(mysql_get_ssl_cipher(mysqlHandle(lease.conn())), nullptr);
        lease.release();
        QXSQLClose(r["handle"]);
    }
    // Prefer encrypts when the server offers it.
    const auto r = connect(target("mysql", "mariadb", "prefer"));
    expectOk(r);
    auto lease = lend(r["handle"]);
    EXPECT_NE(mysql_get_ssl_cipher(mysqlHandle(lease.conn())), nullptr);
    lease.release();
    QXSQLClose(r["handle"]);
}

TEST(MySqlConnect, VerifyFullChecksTheCertificate) {
    // As the application writes it: the host is the server name.
    const auto ok = connect(target("mysql", "mariadb", "verify-full;ca=" + caOf("mariadb") + ";servername=127.0.0.1"));
    expectOk(ok);
    QXSQLClose(ok["handle"]);

    const auto other = connect(target("mysql", "mariadb", "verify-full;ca=" + otherCa()));
    expectFailure(other, kVerifyHint, "tlsVerifyFailed");
    EXPECT_NE(other.value("error", "").find("TLS/SSL error"), std::string::npos) << other.dump();
    expectFailure(connect(target("mysql", "mariadb", "verify-full")), kVerifyHint, "tlsVerifyFailed");

    // The plain server under verify-full offers no encryption at all.
    const auto plain = connect(target("mysql", "mariadb-plain", "verify-full;ca=" + caOf("mariadb")));
    expectFailure(plain, kUnavailableHint, "tlsUnavailable");

    // A server name other than the dialled host cannot be checked by this client: refused, never skipped.
    const auto renamed =
        connect(target("mysql", "mariadb", "verify-full;ca=" + caOf("mariadb") + ";servername=localhost"));
    expectFailure(renamed, kBuildHint, nullptr);
    EXPECT_NE(renamed.value("error", "").find("differs from the host"), std::string::npos) << renamed.dump();

    // A CA path that is not a CA file is a settings failure.
    const auto badCa = connect(target("mysql", "mariadb", "verify-full;ca=/nonexistent/ca.pem"));
    expectFailure(badCa, kBuildHint, nullptr);
    EXPECT_EQ(badCa.value("error", ""),
              "the CA certificate could not be read: open /nonexistent/ca.pem: no such file or directory");
}

TEST(MySqlConnect, LocalInfileIsOffOnEveryConnection) {
    const auto r = connect(target("mysql", "mariadb", "require"));
    expectOk(r);
    auto lease = lend(r["handle"]);
    st_mysql* m = mysqlHandle(lease.conn());
    ASSERT_NE(m, nullptr);
    unsigned int localInfile = 1;
    ASSERT_EQ(mysql_get_optionv(m, MYSQL_OPT_LOCAL_INFILE, &localInfile), 0);
    EXPECT_EQ(localInfile, 0u);
    lease.release();
    QXSQLClose(r["handle"]);
}

// A server may switch the sign-in to a method that sends the password as it is. The client goes
// along only when TLS verified the server (the last case, which also shows that the scripted
// server would see the password): otherwise it refuses, and not one byte of the password leaves.
TEST(MySqlConnect, ASignInThatRevealsThePasswordIsRefusedUnlessTlsVerifiedTheServer) {
    const std::string cert = sqltest::selfSignedLoopbackCert();
    const std::string key = cert.substr(0, cert.size() - 4) + ".key";
    const std::string password = "orvel-canary-password-7";
    struct Case {
        const char* method;
        std::string tls;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"mysql_clear_password", "disable", false},
        {"mysql_clear_password", "prefer", false},
        {"mysql_clear_password", "require", false},
        {"sha256_password", "require", false},
        {"mysql_clear_password", "verify-full;ca=" + cert, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " under " + c.tls);
        sqltest::HostileMySql server("switch", c.method, cert, key);
        const auto r = connect(Target{"mysql", "127.0.0.1", "orvel", password, "orvel", c.tls, "", server.port()});
        EXPECT_FALSE(r.value("ok", true)) << r.dump();
        EXPECT_FALSE(r.contains("handle")) << r.dump();
        EXPECT_EQ(r.value("error", "").find(password), std::string::npos) << r.dump();
        const auto packets = server.received();
        ASSERT_FALSE(packets.empty()) << "the client never signed in: " << r.dump();
        bool revealed = false;
        for (const std::string& p : packets) revealed = revealed || p.find(password) != std::string::npos;
        EXPECT_EQ(revealed, c.sent) << r.dump();
        if (!c.sent) {
            EXPECT_EQ(r.value("error", ""),
                      "the server asked to sign in with a method this connection does not allow: one that could "
                      "reveal the password is allowed only when TLS verifies the server's certificate");
        }
    }
}

TEST(SqlConnect, WrongPasswordIsBlankedInEveryForm) {
    const std::string secret = "p@ss:/%&? w";
    for (const auto& [engine, peerName] : {std::pair{"postgres", "postgres"}, std::pair{"mysql", "mariadb"}}) {
        SCOPED_TRACE(engine);
        auto t = target(engine, peerName, "require");
        // The servers name the user in their refusal; with the password as user name the
        // password reaches the error text, where it must be blanked.
        t.user = secret;
        t.password = secret;
        const auto r = connect(t);
        expectFailure(r, kDefaultHint, nullptr);
        const std::string error = r.value("error", "");
        EXPECT_NE(error.find("xxxxx"), std::string::npos) << error;
        for (const char* form : {"p@ss", "p%40ss", "%2F%25", "? w", "%3F"})
            EXPECT_EQ(error.find(form), std::string::npos) << form << " in " << error;
    }
}

// A handle of the test's own on a peer, for set-up statements (statements through the core).
int64_t adminHandle(const std::string& engine, const std::string& peerName) {
    const auto r = connect(target(engine, peerName, "require"));
    expectOk(r);
    return r.value("handle", int64_t(0));
}

void run(int64_t h, const std::string& sql) {
    const sqltest::Reply r = sqltest::exec(h, sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.text;
}

TEST(SqlConnect, TypedValuesNeverChangeConnectionSettings) {
    // Texts that a connection string would have read as settings (TLS off, another host) stay
    // plain values: verification against a CA that signed nothing still fails.
    auto pg = target("postgres", "postgres", "verify-full;ca=" + otherCa());
    pg.database = "dbname=orvel sslmode=disable";
    expectFailure(connect(pg), kVerifyHint, "tlsVerifyFailed");
    pg.database = "postgres://orvel@127.0.0.1/orvel?sslmode=disable";
    expectFailure(connect(pg), kVerifyHint, "tlsVerifyFailed");

    auto my = target("mysql", "mariadb", "verify-full;ca=" + otherCa());
    my.user = "orvel:x@tcp(127.0.0.1:1)/orvel?tls=false&";
    my.database = "orvel?tls=false";
    expectFailure(connect(my), kVerifyHint, "tlsVerifyFailed");

    // A database, a login and a password named like settings reach the given server as names:
    // the session is on the given host and port, in that database, as that user.
    const std::string db = "dbname=x host=/y port=1";
    const std::string role = "u port=1 host=/y";
    const std::string password = "pw' host=/y port=1";
    const auto pgPeer = requirePeer("postgres");
    const int64_t pgAdmin = adminHandle("postgres", "postgres");
    run(pgAdmin, "DROP DATABASE IF EXISTS \"" + db + "\" WITH (FORCE)");
    run(pgAdmin, "DROP ROLE IF EXISTS \"" + role + "\"");
    run(pgAdmin, "CREATE ROLE \"" + role + "\" LOGIN PASSWORD 'pw'' host=/y port=1'");
    run(pgAdmin, "CREATE DATABASE \"" + db + "\"");
    {
        auto t = target("postgres", "postgres", "require");
        t.user = role;
        t.password = password;
        t.database = db;
        const auto r = connect(t);
        expectOk(r);
        const int64_t h = r.value("handle", int64_t(0));
        const sqltest::Reply where = sqltest::query(
            h, "SELECT current_database(), current_user, host(inet_server_addr()), inet_server_port()::text");
        EXPECT_EQ(where.json.value("rows", sqltest::Json::array()),
                  sqltest::Json::parse("[[\"" + db + "\",\"" + role + "\",\"127.0.0.1\",\"" +
                                       std::to_string(pgPeer.port()) + "\"]]"))
            << where.text;
        QXSQLClose(h);
    }
    run(pgAdmin, "DROP DATABASE \"" + db + "\" WITH (FORCE)");
    run(pgAdmin, "DROP ROLE \"" + role + "\"");
    QXSQLClose(pgAdmin);

    const auto myPeer = requirePeer("mariadb");
    const int64_t myAdmin = adminHandle("mysql", "mariadb");
    run(myAdmin, "DROP DATABASE IF EXISTS `" + db + "`");
    run(myAdmin, "CREATE DATABASE `" + db + "`");
    {
        auto t = target("mysql", "mariadb", "require");
        t.database = db;
        const auto r = connect(t);
        expectOk(r);
        const int64_t h = r.value("handle", int64_t(0));
        const sqltest::Reply where = sqltest::query(h, "SELECT DATABASE(), CURRENT_USER(), @@port");
        EXPECT_EQ(
            where.json.value("rows", sqltest::Json::array()),
            sqltest::Json::parse("[[\"" + db + "\",\"orvel@127.0.0.1\",\"" + std::to_string(myPeer.port()) + "\"]]"))
            << where.text;
        QXSQLClose(h);
    }
    run(myAdmin, "DROP DATABASE `" + db + "`");
    QXSQLClose(myAdmin);
}

// Text is UTF-8 both ways whatever the database's own encoding: on a LATIN1 database "café"
// written by a batch is stored as four LATIN1 characters, and LATIN1 text reads back as UTF-8.
TEST(SqlConnect, TextIsUtf8OnALatin1Database) {
    const int64_t pgAdmin = adminHandle("postgres", "postgres");
    run(pgAdmin, "DROP DATABASE IF EXISTS orvel_latin1 WITH (FORCE)");
    run(pgAdmin, "CREATE DATABASE orvel_latin1 ENCODING 'LATIN1' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'");
    const int64_t myAdmin = adminHandle("mysql", "mariadb");
    run(myAdmin, "DROP DATABASE IF EXISTS orvel_latin1");
    run(myAdmin, "CREATE DATABASE orvel_latin1 CHARACTER SET latin1");

    struct Case {
        const char* engine;
        const char* peer;
        const char* storedHex;  // the LATIN1 bytes of the stored values
    };
    for (const Case& c : {Case{"postgres", "postgres",
                               "SELECT string_agg(encode(convert_to(w, 'LATIN1'), 'hex'), ',' ORDER BY w) FROM words"},
                          Case{"mysql", "mariadb", "SELECT LOWER(GROUP_CONCAT(HEX(w) ORDER BY w)) FROM words"}}) {
        SCOPED_TRACE(c.engine);
        auto t = target(c.engine, c.peer, "require");
        t.database = "orvel_latin1";
        const auto r = connect(t);
        expectOk(r);
        const int64_t h = r.value("handle", int64_t(0));
        run(h, "CREATE TABLE words(w VARCHAR(20))");
        const sqltest::Reply applied =
            sqltest::batch(h, R"j([{"sql":"INSERT INTO words VALUES (?)","params":["café"]}])j");
        EXPECT_TRUE(applied.ok()) << applied.text;
        run(h, "INSERT INTO words VALUES ('naïve')");
        EXPECT_EQ(sqltest::scalar(h, c.storedHex), "636166e9,6e61ef7665");
        EXPECT_EQ(sqltest::scalar(h, "SELECT w FROM words ORDER BY w"), "café");
        const sqltest::Reply both = sqltest::query(h, "SELECT w FROM words ORDER BY w");
        EXPECT_EQ(both.json.value("rows", sqltest::Json::array()), sqltest::Json::parse(R"([["café"],["naïve"]])"));
        QXSQLClose(h);
    }
    run(pgAdmin, "DROP DATABASE orvel_latin1 WITH (FORCE)");
    run(myAdmin, "DROP DATABASE orvel_latin1");
    QXSQLClose(pgAdmin);
    QXSQLClose(myAdmin);
}

TEST(SqlConnect, ClosedPortSaysConnectionRefused) {
    const sqltest::RefusingPort closed;
    for (const char* engine : {"postgres", "mysql"}) {
        SCOPED_TRACE(engine);
        Target t{engine, "127.0.0.1", "orvel", "pw", "orvel", "disable", "", closed.port()};
        const auto r = connect(t);
        expectFailure(r, kDefaultHint, nullptr);
        std::string error = r.value("error", "");
        for (char& c : error) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(error.find("connection refused"), std::string::npos) << r.dump();
    }
}

TEST(SqlConnect, UnknownHostSaysNoSuchHost) {
    for (const char* engine : {"postgres", "mysql"}) {
        SCOPED_TRACE(engine);
        Target t{engine, "no-such-host.invalid", "orvel", "pw", "orvel", "disable", "", 5432};
        const auto r = connect(t);
        expectFailure(r, kDefaultHint, nullptr);
        EXPECT_NE(r.value("error", "").find("no such host"), std::string::npos) << r.dump();
    }
}

// A connect that hangs (the server takes the connection and never says a word) holds no lock:
// other handles open, answer and close while it waits.
TEST(SqlConnect, AHangingConnectLeavesOtherHandlesFree) {
    for (const char* engine : {"postgres", "mysql"}) {
        SCOPED_TRACE(engine);
        int port = 0;
        const int listener = sqltest::bindLoopback(port);
        ASSERT_EQ(::listen(listener, 4), 0);
        auto hanging = std::async(std::launch::async, [&] {
            return connect(Target{engine, "127.0.0.1", "orvel", "pw", "orvel", "disable", "", port});
        });
        // Once we hold its connection the client is inside its connect, waiting for the server.
        pollfd waiting{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 60000), 1) << "the client never connected";
        const int silent = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(silent, 0);

        auto others = std::async(std::launch::async, [] {
            const auto other = connect(Target{"sqlite", "", "", "", ":memory:", "", "", 0});
            expectOk(other);
            const int64_t h = other.value("handle", int64_t(0));
            EXPECT_EQ(sqltest::scalar(h, "SELECT 40 + 2"), "42");
            QXSQLClose(h);
            EXPECT_EQ(sqlLookup(h), nullptr);
        });
        const bool othersDone = others.wait_for(60s) == std::future_status::ready;
        const bool stillHanging = hanging.wait_for(0s) == std::future_status::timeout;

        // The server hangs up: the waiting connect fails and registers nothing.
        ::close(silent);
        ::close(listener);
        EXPECT_TRUE(othersDone) << "another handle waited for the hanging connect";
        EXPECT_TRUE(stillHanging) << "the others were done only after the hanging connect had ended";
        others.get();
        ASSERT_EQ(hanging.wait_for(60s), std::future_status::ready);
        const auto r = hanging.get();
        EXPECT_FALSE(r.value("ok", true)) << r.dump();
        EXPECT_FALSE(r.contains("handle")) << r.dump();
    }
}

}  // namespace

}  // namespace sql_connect_test
