/*
 * Checks how stored connection fields become the values handed to a database driver. The
 * SQLEngine::ConnectParams constructor takes the fields, a login, an optional TLS override, the
 * engine and a read-only flag, and the engine decides what each output means: host may hold a
 * server, a file path or a region. The tls output is a list of options joined by ";", so values
 * that would break that list are reported through problem. SQL Server can also carry an Entra
 * description, which has to survive a round trip through JSON. The engine lookups and the "~"
 * expansion that file paths rely on are tested on their own as well.
 */
#include "common/HomePaths.h"
#include "database/session/SqlConnectParams.h"
#include "database/session/SqlEngineSpec.h"

#include <gtest/gtest.h>
#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace engine_test {

namespace {

using Params = SQLEngine::ConnectParams;
using Entra = SQLEngine::EntraAuthSpec;

// Works out the expected home without the expansion code under test. QDir::homePath() is only the
// fallback for a missing entry or an empty directory, as it follows HOME, which the tests
// redirect. The text is copied into a QString because getpwuid returns storage that a later call
// may overwrite.
QString passwdHome() {
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir && *entry->pw_dir ? QString::fromLocal8Bit(entry->pw_dir) : QDir::homePath();
}

// Sets just the host and database, leaving port and TLS mode unset so that a test sees the
// defaults unless it fills them in.
ConnectionFields serverFields(const char* host = "db.example") {
    ConnectionFields f;
    f.host = QString::fromUtf8(host);
    f.database = QStringLiteral("app");
    return f;
}

TEST(SQLEngineCases, RawValuesKindsPortsAndLogCategories) {
    // The order must match SQLEngine::allCases(), because the loop reads both lists with the same
    // index.
    const QStringList raws{"mysql", "postgres", "sqlserver", "oracle", "sqlite", "clickhouse", "athena", "duckdb"};
    // ASSERT stops the test before the loop could index past the end of a shorter list.
    ASSERT_EQ(SQLEngine::allCases().size(), 8);
    for (qsizetype i = 0; i < raws.size(); ++i) {
        const SQLEngine e = SQLEngine::allCases()[i];
        EXPECT_EQ(e.rawValue(), raws[i]);
        // Each lookup must undo its getter: raw value to engine, kind to engine, and spec back to
        // the engine it belongs to.
        EXPECT_EQ(SQLEngine::fromRawValue(raws[i]), e);
        EXPECT_EQ(LogCategories::id(e.logCategory()), raws[i]);
        EXPECT_EQ(SQLEngine::forKind(e.kind()), e);
        EXPECT_EQ(e.spec().engine(), e);
    }
    // Raw values match by exact letter case, so "sqlServer" finds nothing even though the
    // connection kind is spelled that way.
    EXPECT_EQ(SQLEngine::fromRawValue(QStringLiteral("sqlServer")), std::nullopt);
    EXPECT_EQ(SQLEngine::fromRawValue(QStringLiteral("MySQL")), std::nullopt);
    EXPECT_EQ(SQLEngine::forKind(ConnectionKind::sqlServer), SQLEngine(SQLEngine::sqlserver));
    // A connection kind with no SQL engine behind it gives an empty result, not some default
    // engine.
    EXPECT_EQ(SQLEngine::forKind(ConnectionKind::sftp), std::nullopt);
    EXPECT_EQ(SQLEngine(SQLEngine::sqlserver).kind(), ConnectionKind::sqlServer);
    EXPECT_EQ(SQLEngine(SQLEngine::mysql).defaultPort(), 3306);
    EXPECT_EQ(SQLEngine(SQLEngine::postgres).defaultPort(), 5432);
    EXPECT_EQ(SQLEngine(SQLEngine::sqlserver).defaultPort(), 1433);
    EXPECT_EQ(SQLEngine(SQLEngine::oracle).defaultPort(), 1521);
    // Zero means that there is no port to use; the Athena parameters carry the same value.
    EXPECT_EQ(SQLEngine(SQLEngine::athena).defaultPort(), 0);
}

// For a file engine the path travels in host. The stored host and port and the login passed in are
// all filled here to show that none of them leaks into the result.
TEST(ConnectParams, FileEnginesTakeTheExpandedPathAndNoLogin) {
    ConnectionFields f;
    f.path = QStringLiteral("~/a.db");
    f.host = QStringLiteral("ignored");
    f.port = 5432;
    const Params p(f, QStringLiteral("user"), QStringLiteral("pw"), std::nullopt, SQLEngine::sqlite);
    EXPECT_EQ(p.host, passwdHome() + QStringLiteral("/a.db"));
    EXPECT_EQ(p.port, 0);
    EXPECT_TRUE(p.user.isEmpty());
    EXPECT_TRUE(p.password.isEmpty());
    EXPECT_TRUE(p.database.isEmpty());
    EXPECT_TRUE(p.tls.isEmpty());
    EXPECT_FALSE(p.entra);
    EXPECT_FALSE(p.problem);

    // Without a path the host stays empty; it does not turn into the home folder.
    const Params duck(ConnectionFields{}, QStringLiteral("user"), std::nullopt, std::nullopt, SQLEngine::duckdb);
    EXPECT_TRUE(duck.host.isEmpty());
    // The read-only flag travels in the tls text, which is otherwise empty for a file engine.
    const Params ro(f, std::nullopt, std::nullopt, std::nullopt, SQLEngine::duckdb, true);
    EXPECT_EQ(ro.tls, QStringLiteral("readonly=1"));
}

TEST(ConnectParams, HomeIsThePasswordDatabaseEntryNotTheEnvironment) {
    // The tests point HOME at a temporary folder; "~" still means the account's home.
    ASSERT_NE(qEnvironmentVariable("HOME"), passwdHome());
    EXPECT_EQ(expandingTilde(QStringLiteral("~")), passwdHome());
    // The trailing slash goes away, so "~" and "~/" give the same path.
    EXPECT_EQ(expandingTilde(QStringLiteral("~/")), passwdHome());
    // A tilde counts only as the first character; elsewhere it is an ordinary part of a file name.
    EXPECT_EQ(expandingTilde(QStringLiteral("/abs/~x")), QStringLiteral("/abs/~x"));
    EXPECT_EQ(expandingTilde(QStringLiteral("rel/a.db")), QStringLiteral("rel/a.db"));
    EXPECT_EQ(expandingTilde(QString()), QString());
    // An unknown account leaves the text untouched, so it is not mistaken for a folder below the
    // current user's home.
    EXPECT_EQ(expandingTilde(QStringLiteral("~no-such-user-x9/a")), QStringLiteral("~no-such-user-x9/a"));
    // This expects the password database to give root the home /root.
    EXPECT_EQ(expandingTilde(QStringLiteral("~root/a")), QStringLiteral("/root/a"));
}

TEST(ConnectParams, ClickHouseSpeaksHttpPorts) {
    struct Case {
        const char* mode;
        std::optional<int> stored;
        int port;
    };
    // Without a stored port the TLS mode picks it: "prefer" and "disable" give 8123, "require" and
    // both spellings of full verification give 8443. A stored port wins in every mode, as with
    // "require" and 9000.
    const Case cases[] = {
        {"prefer", std::nullopt, 8123},
        {"disable", std::nullopt, 8123},
        {"require", std::nullopt, 8443},
        {"verifyFull", std::nullopt, 8443},
        {"verify-full", std::nullopt, 8443},
        {"require", 9000, 9000},
        {"prefer", 8124, 8124},
        {"verifyFull", 9440, 9440},
    };
    for (const Case& c : cases) {
        ConnectionFields f = serverFields();
        f.databaseTLS = QString::fromLatin1(c.mode);
        f.port = c.stored;
        EXPECT_EQ(Params(f, std::nullopt, std::nullopt, std::nullopt, SQLEngine::clickhouse).port, c.port) << c.mode;
    }
    ConnectionFields f = serverFields();
    // No mode is stored here, so 8443 can come only from the override: it decides the port as well
    // as the tls text.
    EXPECT_EQ(Params(f, std::nullopt, std::nullopt, DatabaseTLSMode::require, SQLEngine::clickhouse).port, 8443);
}

TEST(ConnectParams, TlsTextFollowsTheStoredModeAndPaths) {
    struct Case {
        std::optional<QString> stored;
        std::optional<DatabaseTLSMode> override;
        const char* host;
        const char* tls;
    };
    // An unknown mode falls to the strict side, so "bogus" and "verify-ca" become verify-full,
    // while an empty or absent one becomes prefer. The override replaces the mode alone and keeps
    // the certificate path. An empty host leaves servername out instead of writing it with no
    // value.
    const Case cases[] = {
        {QStringLiteral("verifyFull"), std::nullopt, "H", "verify-full;ca=C;servername=H"},
        {QStringLiteral("verify-full"), std::nullopt, "H", "verify-full;ca=C;servername=H"},
        {QStringLiteral("verify-ca"), std::nullopt, "H", "verify-full;ca=C;servername=H"},
        {QStringLiteral("bogus"), std::nullopt, "H", "verify-full;ca=C;servername=H"},
        {QString(), std::nullopt, "H", "prefer;ca=C;servername=H"},
        {std::nullopt, std::nullopt, "H", "prefer;ca=C;servername=H"},
        {QStringLiteral("require"), std::nullopt, "", "require;ca=C"},
        {QStringLiteral("verifyFull"), DatabaseTLSMode::disable, "H", "disable;ca=C;servername=H"},
    };
    for (const Case& c : cases) {
        ConnectionFields f = serverFields(c.host);
        f.databaseTLS = c.stored;
        f.tlsCACertificatePath = QStringLiteral("C");
        const Params p(f, QStringLiteral("u"), QStringLiteral("p"), c.override, SQLEngine::postgres);
        EXPECT_EQ(p.tls, QString::fromLatin1(c.tls)) << qPrintable(c.stored.value_or("<none>"));
        EXPECT_EQ(p.port, 5432);
        EXPECT_EQ(p.user, QStringLiteral("u"));
        EXPECT_EQ(p.password, QStringLiteral("p"));
        EXPECT_EQ(p.database, QStringLiteral("app"));
        EXPECT_FALSE(p.entra);
    }
    ConnectionFields f = serverFields("H");
    f.databaseTLS = QStringLiteral("require");
    f.tlsClientCertificatePath = QStringLiteral("/c.pem");
    f.tlsClientKeyPath = QStringLiteral("/k.pem");
    f.port = 3307;
    const Params p(f, std::nullopt, std::nullopt, std::nullopt, SQLEngine::mysql, true);
    // The order is fixed: mode, servername, cert, key, readonly. No CA path is set, so its option
    // is missing altogether and not left empty.
    EXPECT_EQ(p.tls, QStringLiteral("require;servername=H;cert=/c.pem;key=/k.pem;readonly=1"));
    EXPECT_EQ(p.port, 3307);
}

// Athena has no server address: host carries the region and tls the output location. The stored
// port 443, the TLS mode and the read-only flag are set on purpose, to show that they leave no
// trace.
TEST(ConnectParams, AthenaPassesRegionAndOutputLocation) {
    ConnectionFields f;
    f.region = QStringLiteral("eu-west-1");
    f.endpoint = QStringLiteral("s3://bucket/out/");
    f.database = QStringLiteral("lake");
    f.port = 443;
    f.databaseTLS = QStringLiteral("verifyFull");
    const Params p(f, QStringLiteral("AKIA"), QStringLiteral("secret"), std::nullopt, SQLEngine::athena, true);
    EXPECT_EQ(p.host, QStringLiteral("eu-west-1"));
    EXPECT_EQ(p.port, 0);
    EXPECT_EQ(p.user, QStringLiteral("AKIA"));
    EXPECT_EQ(p.password, QStringLiteral("secret"));
    EXPECT_EQ(p.database, QStringLiteral("lake"));
    EXPECT_EQ(p.tls, QStringLiteral("s3://bucket/out/"));
}

TEST(ConnectParams, EntraDescriptionOfSqlServer) {
    struct Case {
        const char* auth;
        const char* account;
        const char* tenant;
        const char* json;  // nullptr: no description
    };
    // Both spellings, such as "entraAzureCLI" and "azureCLI", lead to the same mode. The mode
    // decides what is kept: azureCLI drops the account, and servicePrincipal drops the account but
    // keeps the tenant. Values are trimmed first, so " a@b \n" becomes a@b and a tenant of two
    // spaces disappears. SQL logins, unknown texts and an absent value give no description.
    const Case cases[] = {
        {"entraAzureCLI", "a@b", nullptr, R"({"mode":"azureCLI"})"},
        {"azureCLI", "a@b", nullptr, R"({"mode":"azureCLI"})"},
        {"entraDeviceCode", " a@b \n", nullptr, R"({"mode":"deviceCode","login":"a@b"})"},
        {"entraInteractive", "a@b", "  ", R"({"mode":"interactive","login":"a@b"})"},
        {"interactive", nullptr, " t1 ", R"({"mode":"interactive","tenant":"t1"})"},
        {"entraServicePrincipal", "a@b", "t", R"({"mode":"servicePrincipal","tenant":"t"})"},
        {"deviceCode", nullptr, nullptr, R"({"mode":"deviceCode"})"},
        {"sqlLogin", "a@b", "t", nullptr},
        {"sql", "a@b", "t", nullptr},
        {"nonsense", "a@b", "t", nullptr},
        {nullptr, "a@b", "t", nullptr},
    };
    for (const Case& c : cases) {
        ConnectionFields f = serverFields();
        if (c.auth) f.sqlServerAuth = QString::fromLatin1(c.auth);
        if (c.account) f.entraAccount = QString::fromUtf8(c.account);
        if (c.tenant) f.entraTenant = QString::fromUtf8(c.tenant);
        const Params p(f, QStringLiteral("u"), QStringLiteral("p"), std::nullopt, SQLEngine::sqlserver);
        // Cases without JSON end here, as there is no description to dereference below.
        if (!c.json) {
            EXPECT_FALSE(p.entra) << c.auth;
            continue;
        }
        ASSERT_TRUE(p.entra) << c.auth;
        // Comparing the text and not the parsed object also fixes the key order and the absence of
        // spaces.
        EXPECT_EQ(p.entra->jsonString(), QString::fromLatin1(c.json)) << c.auth;
        EXPECT_EQ(Entra::fromJSON(p.entra->jsonString()), p.entra);
        // Only SQL Server carries a description.
        EXPECT_FALSE(Params(f, std::nullopt, std::nullopt, std::nullopt, SQLEngine::postgres).entra);
    }
    // silentOnly is written when it is set; the cases above leave it unset and have no such key.
    Entra silent{QStringLiteral("interactive"), QStringLiteral("a@b"), std::nullopt, true};
    EXPECT_EQ(silent.jsonString(), QStringLiteral(R"({"mode":"interactive","login":"a@b","silentOnly":true})"));
    EXPECT_EQ(Entra::fromJSON(silent.jsonString()), silent);
    // Parsing is strict: mode is required, silentOnly must be a JSON boolean and not the text
    // "yes", and anything that is not JSON gives an empty result.
    EXPECT_FALSE(Entra::fromJSON(QStringLiteral(R"({"login":"a"})")));
    EXPECT_FALSE(Entra::fromJSON(QStringLiteral(R"({"mode":"x","silentOnly":"yes"})")));
    EXPECT_FALSE(Entra::fromJSON(QStringLiteral("not json")));
    // Quotes and backslashes in values stay inside their JSON strings.
    Entra odd{QStringLiteral("deviceCode"), QStringLiteral("a\"b\\c"), std::nullopt, std::nullopt};
    EXPECT_EQ(Entra::fromJSON(odd.jsonString()), odd);
}

TEST(ConnectParams, ValuesThatWouldRewriteTheOptionTextAreAProblem) {
    const auto problemOf = [](const ConnectionFields& f, SQLEngine e) {
        return Params(f, std::nullopt, std::nullopt, std::nullopt, e).problem;
    };
    const QString unsafe = Params::unsafeValueProblem();
    EXPECT_EQ(unsafe, QStringLiteral("The host or a certificate path holds a character (\";\" or a line break) that "
                                     "cannot be passed to the database driver."));
    // A host of "db;ca=/x" would make the text "prefer;servername=db;ca=/x" and so slip in a ca
    // option of its own. The NUL character is listed because C text ends at it, which would cut
    // the value short.
    for (const QString& bad : QStringList{QStringLiteral("db;ca=/x"), QStringLiteral("db\nx"), QStringLiteral("db\rx"),
                                          QStringLiteral("db") + QChar(u'\0') + QStringLiteral("x")}) {
        // Fresh fields before each check leave exactly one bad value at a time, so a problem can
        // come only from the field under test. Each field is also tried with a different engine.
        ConnectionFields f = serverFields();
        f.host = bad;
        EXPECT_EQ(problemOf(f, SQLEngine::postgres), unsafe);
        f = serverFields();
        f.tlsCACertificatePath = bad;
        EXPECT_EQ(problemOf(f, SQLEngine::mysql), unsafe);
        f = serverFields();
        f.tlsClientCertificatePath = bad;
        EXPECT_EQ(problemOf(f, SQLEngine::clickhouse), unsafe);
        f = serverFields();
        f.tlsClientKeyPath = bad;
        EXPECT_EQ(problemOf(f, SQLEngine::sqlserver), unsafe);
    }
    // The range includes its upper end: 65535 passes, while 70000 and -1 are refused with the
    // number named in the message.
    ConnectionFields f = serverFields();
    f.port = 70000;
    EXPECT_EQ(problemOf(f, SQLEngine::postgres), QStringLiteral("The port 70000 is not between 0 and 65535."));
    f.port = -1;
    EXPECT_EQ(problemOf(f, SQLEngine::mysql), QStringLiteral("The port -1 is not between 0 and 65535."));
    f.port = 65535;
    EXPECT_FALSE(problemOf(f, SQLEngine::mysql));
    // A file path is its own C text: ";" is an ordinary character there, NUL is not.
    ConnectionFields file;
    file.path = QStringLiteral("/tmp/a;b.db");
    EXPECT_FALSE(problemOf(file, SQLEngine::sqlite));
    // Read as C text this path would end at "/tmp/a.db" and name a different file, so it is
    // refused.
    file.path = QStringLiteral("/tmp/a.db") + QChar(u'\0') + QStringLiteral("x");
    EXPECT_EQ(problemOf(file, SQLEngine::sqlite), unsafe);
    // An unset port is no problem, since the engine's default takes its place.
    EXPECT_FALSE(problemOf(serverFields(), SQLEngine::oracle));
}

}  // namespace

}  // namespace engine_test
