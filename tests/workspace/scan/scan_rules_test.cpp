// The scan's shared text rules, the registry's file rules and the engine's shared parsers.
#include "workspace/scan/ConfigFileScanners.h"
#include "workspace/scan/CredentialScanner.h"
#include "workspace/scan/PhpCredentialScanner.h"
#include "workspace/scan/ScanText.h"
#include "workspace/scan/UrlTokenScanners.h"
#include "workspace/scan/WorkspaceScanEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace scan_rules_test {

using namespace WorkspaceScanEngine;

TEST(ScanText, SplitAssignment) {
    struct Case {
        const char* line;
        std::optional<std::pair<const char*, const char*>> expected;
    };
    const Case cases[] = {
        {"A=B=C", std::pair{"A", "B=C"}},
        {"KEY = value", std::pair{"KEY", " value"}},
        {"=x", std::nullopt},
        {"x=", std::nullopt},
        {"A==B", std::pair{"A", "=B"}},
        {"==A=B", std::pair{"A", "B"}},
        {"novalue", std::nullopt},
        {"", std::nullopt},
        {"=", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ScanText::splitAssignment(QString::fromUtf8(c.line));
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
        if (!got) continue;
        EXPECT_EQ(got->key, QString::fromUtf8(c.expected->first)) << c.line;
        EXPECT_EQ(got->value, QString::fromUtf8(c.expected->second)) << c.line;
    }
}

TEST(ScanText, LinesNumbersTypeWordsAndCase) {
    const QString text = QStringLiteral("a\r\nb\rc\vd\fe\u0085f\u2028g\u2029h\n\n \t\u3000 i \u00a0\n");
    EXPECT_EQ(ScanText::lines(text), (QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));

    EXPECT_EQ(ScanText::decimal("5433"), 5433);
    EXPECT_EQ(ScanText::decimal("+7"), 7);
    EXPECT_EQ(ScanText::decimal("-7"), -7);
    EXPECT_EQ(ScanText::decimal("2147483647"), 2147483647);
    for (const char* bad : {"", "+", "x", " 1", "1 ", "1.0", "0x10", "2147483648", "99999999999999999999"})
        EXPECT_FALSE(ScanText::decimal(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(ScanText::decimal(QStringLiteral("\u0661")));  // Arabic-Indic one is no ASCII digit

    EXPECT_EQ(ScanText::typeWord("server.pem"), "pem");
    EXPECT_EQ(ScanText::typeWord(".env.local"), "local");
    EXPECT_EQ(ScanText::typeWord("Keystore"), "keystore");
    EXPECT_EQ(ScanText::typeWord("x.PEM."), "pem");
    EXPECT_EQ(ScanText::typeWord("..."), "");
    EXPECT_EQ(ScanText::upper(QStringLiteral("straße")), QStringLiteral("STRASSE"));
}

TEST(ScanRules, LooksLikeSecretName) {
    for (const char* yes : {"STRIPE_SECRET_KEY", "GITHUB_TOKEN", "SIGNING_KEY", "DB_PASS", "X_AUTH", "MY_PASSPHRASE"})
        EXPECT_TRUE(ScanRules::looksLikeSecretName(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"AWS_ACCESS_KEY_ID", "SSH_PUBLIC_KEY", "APP_ID", "DEBUG", "GITHUB_CLIENT_ID", "KEY"})
        EXPECT_FALSE(ScanRules::looksLikeSecretName(QString::fromLatin1(no))) << no;
    const auto up = ScanRules::uppercasingKeys(QList<std::pair<QString, QString>>{{"aws_region", "eu"}, {"b", "v"}});
    EXPECT_EQ(up, (QList<std::pair<QString, QString>>{{"AWS_REGION", "eu"}, {"B", "v"}}));
}

QStringList applying(const QString& name, const QString& path) {
    QStringList ids;
    for (const auto& s : scanners())
        if (s->applies(name, path)) ids << s->id();
    return ids;
}

TEST(ScanRegistry, FourteenScannersInOrderAndTheirFileRules) {
    QStringList ids;
    for (const auto& s : scanners()) ids << s->id();
    EXPECT_EQ(ids,
              (QStringList{"dotenv", "php-config", "dotnet", "rails", "django", "docker-compose", "node", "properties",
                           "firebase-gcp", "aws-ini", "fastlane-appfile", "token-patterns", "generic-url", "php"}));
    EXPECT_EQ(&scanners(), &scanners());

    struct Case {
        const char* name;
        const char* path;
        QStringList ids;
    };
    const QStringList url{"token-patterns", "generic-url"};
    const Case cases[] = {
        {".env", ".env", {"dotenv", "token-patterns", "generic-url"}},
        {".env.local", ".env.local", {"dotenv"}},
        {".env.example", ".env.example", {}},
        {".env.sample", ".env.sample", {}},
        {".env.dist", ".env.dist", {}},
        {".env.Template", ".env.Template", {}},
        {"x.env", "x.env", url},
        {"ENV", "ENV", url},
        {"wp-config.php", "wp-config.php", {"php-config", "token-patterns", "generic-url", "php"}},
        {"app.php", "app/config/app.php", {"php-config", "token-patterns", "generic-url", "php"}},
        {"app.php", "config/app.php", {"token-patterns", "generic-url", "php"}},
        {"config.php", "config/config.php", {"php-config", "token-patterns", "generic-url", "php"}},
        {"config.php", "lib/vendor/x/config.php", {"token-patterns", "generic-url", "php"}},
        {"config.php", "src/Aws/config.php", {"token-patterns", "generic-url", "php"}},
        {"database.yml", "config/database.yml", {"rails", "token-patterns", "generic-url"}},
        {"Database.yml", "config/Database.yml", url},
        {"database.yml", "database.yml", url},
        {"appsettings.Development.json", "appsettings.Development.json", {"dotnet", "token-patterns", "generic-url"}},
        {"AppSettings.JSON", "AppSettings.JSON", url},
        {"Web.config", "Web.config", {"dotnet"}},
        {"settings.py", "app/settings.py", {"django", "token-patterns", "generic-url"}},
        {"Compose.YAML", "Compose.YAML", {"docker-compose", "token-patterns", "generic-url"}},
        {"knexfile.js", "knexfile.js", {"node", "token-patterns", "generic-url"}},
        {"ormconfig.json", "ormconfig.json", {"node", "token-patterns", "generic-url"}},
        {"app.properties", "app.properties", {"properties", "token-patterns", "generic-url"}},
        {"app.PROPERTIES", "app.PROPERTIES", url},
        {"GoogleService-Info.plist", "GoogleService-Info.plist", {"firebase-gcp"}},
        {"serviceAccount-prod.json", "serviceAccount-prod.json", {"firebase-gcp", "token-patterns", "generic-url"}},
        {"x-firebase-adminsdk-1.txt", "x-firebase-adminsdk-1.txt", {"firebase-gcp", "token-patterns"}},
        {"credentials", "home/.aws/credentials", {"aws-ini"}},
        {"config", "home/.aws/config", {"aws-ini"}},
        {"credentials", "credentials", {}},
        {"Appfile", "fastlane/Appfile", {"fastlane-appfile", "token-patterns"}},
        {".npmrc", ".npmrc", {"token-patterns"}},
        {"Podfile", "Podfile", {"token-patterns"}},
        {"main.go", "main.go", url},
        {"README.md", "README.md", {"token-patterns"}},
        {".Env.staging", ".Env.staging", {}},
        {"photo.png", "photo.png", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applying(QString::fromUtf8(c.name), QString::fromUtf8(c.path)), c.ids) << c.path;
}

TEST(ScanEngine, ConfigLikeFilesAndRelativePaths) {
    struct Case {
        const char* name;
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {"app.cfg", "config/app.cfg", true},
        {"settings.toml", "settings.toml", true},
        {"package.json", "config/package.json", false},
        {"data.json", "data.json", false},
        {"notes.txt", "config/notes.txt", false},
        {".Env.staging", ".Env.staging", true},
        {".env.example", ".env.example", false},
        {"x.yml", "a/config/x.yml", true},
        {"x.yml", "a/Config/x.yml", true},
        {"db_conn.ini", "db_conn.ini", true},
        {"...", "...", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isConfigLikeFile(QString::fromUtf8(c.name), QString::fromUtf8(c.path)), c.expected) << c.path;

    EXPECT_EQ(relativePath("/p/root", "/p/root"), "");
    EXPECT_EQ(relativePath("/p/root/a/b.env", "/p/root"), "a/b.env");
    EXPECT_EQ(relativePath("/elsewhere/x.env", "/p/root"), "x.env");
}

TEST(ScanParsers, ConnectionStrings) {
    auto f = parseConnectionString("Server=tcp:db,1433;Initial Catalog=app;User ID=sa");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, ScanFindingKind::database);
    EXPECT_EQ(f->connectionKind, ConnectionKind::sqlServer);
    EXPECT_EQ(f->fields.host, "tcp:db");
    EXPECT_EQ(f->fields.port, 1433);
    EXPECT_EQ(f->fields.database, "app");
    EXPECT_EQ(f->username, "sa");
    EXPECT_FALSE(f->secretValue);
    EXPECT_TRUE(f->selectedByDefault);
    EXPECT_TRUE(f->title.isEmpty() && f->subtitle.isEmpty() && f->source.isEmpty());

    f = parseConnectionString("Host=db;Username=u");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->connectionKind, ConnectionKind::postgres);
    EXPECT_EQ(f->fields.port, 5432);
    EXPECT_EQ(f->username, "u");

    // A provider wins over the key shape; "port" loses to a port after the host's comma, and a
    // comma port that is no number gives the default.
    f = parseConnectionString(" host = h ; provider=MySQL; port=1; password=p=w;");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->connectionKind, ConnectionKind::mysql);
    EXPECT_EQ(f->fields.host, "h");
    EXPECT_EQ(f->fields.port, 1);
    EXPECT_EQ(f->secretValue, "p=w");
    f = parseConnectionString("Data Source=srv, x;Port=7");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->fields.host, "srv");
    EXPECT_EQ(f->fields.port, 1433);
    EXPECT_FALSE(parseConnectionString("Database=x;User=u"));
    EXPECT_FALSE(parseConnectionString(";;;"));
    EXPECT_FALSE(parseConnectionString("Server=;x"));
}

TEST(ScanParsers, ConnectionURLs) {
    auto f = parseConnectionURL("'postgres://app:p%40ss@db.example/shop/'");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->connectionKind, ConnectionKind::postgres);
    EXPECT_EQ(f->fields.host, "db.example");
    EXPECT_EQ(f->fields.port, 5432);
    EXPECT_EQ(f->fields.database, "shop");
    EXPECT_EQ(f->username, "app");
    EXPECT_EQ(f->secretValue, "p@ss");
    EXPECT_TRUE(f->selectedByDefault);

    f = parseConnectionURL("mysql2://h:3307");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->connectionKind, ConnectionKind::mysql);
    EXPECT_EQ(f->fields.port, 3307);
    EXPECT_FALSE(f->fields.database);
    EXPECT_FALSE(f->username);

    // The user part ends at the last "@" of the authority, which ends at the first "/", "?" or
    // "#": no piece of a password is ever taken for the host.
    struct Split {
        const char* url;
        const char* host;
        std::optional<QString> user, password, database;
    };
    const Split splits[] = {
        {"postgres://carol:p@ss@word@db1.example/one", "db1.example", "carol", "p@ss@word", "one"},
        {"postgres://:pw@host/db", "host", std::nullopt, "pw", "db"},
        {"postgres://a@b:c@h:6000/d", "h", "a@b", "c", "d"},
        {"postgres://u:p%3Aw@h/d", "h", "u", "p:w", "d"},
        {"postgres://u:@h", "h", "u", std::nullopt, std::nullopt},
        {"postgres://u@h/x@y", "h", "u", std::nullopt, "x@y"},
        {"postgres://u@h?note=a@evil", "h", "u", std::nullopt, std::nullopt},
    };
    for (const Split& c : splits) {
        SCOPED_TRACE(c.url);
        f = parseConnectionURL(QString::fromLatin1(c.url));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->fields.host, c.host);
        EXPECT_EQ(f->username, c.user);
        EXPECT_EQ(f->secretValue, c.password);
        EXPECT_EQ(f->fields.database, c.database);
    }

    for (const char* bad : {"redis://h:6379/0", "postgres:/h", "postgres:///db", "nothing", "", "postgres://h:99999/x",
                            "jdbc:postgresql://h/db", "postgres://u:p@ss@/db", "postgres://u:p#w@evil/db"})
        EXPECT_FALSE(parseConnectionURL(QString::fromLatin1(bad))) << bad;
}

TEST(ScanParsers, UnquoteEngineKindsDefinesAndCloudStorage) {
    EXPECT_EQ(unquote("  \"v\"  "), "v");
    EXPECT_EQ(unquote("\""), "\"");
    EXPECT_EQ(unquote("'a'"), "a");
    EXPECT_EQ(unquote("`a`"), "a");
    EXPECT_EQ(unquote("'a\""), "'a\"");
    EXPECT_EQ(unquote("\"\"\"\""), "\"\"");
    EXPECT_EQ(unquote("\"a # b\""), "a # b");

    EXPECT_EQ(engineKind(QStringLiteral("PgSQL")), ConnectionKind::postgres);
    EXPECT_EQ(engineKind(QStringLiteral("mariadb")), ConnectionKind::mysql);
    EXPECT_EQ(engineKind(QStringLiteral("sql-server")), ConnectionKind::sqlServer);
    EXPECT_EQ(engineKind(QStringLiteral("cx_oracle")), ConnectionKind::oracle);
    EXPECT_EQ(engineKind(QStringLiteral("sqlite3")), ConnectionKind::sqlite);
    EXPECT_FALSE(engineKind(QStringLiteral("redis")));
    EXPECT_FALSE(engineKind(std::nullopt));

    const auto defines = phpDefines(
        "define('DB_NAME', 'wp');\nDEFINE( \"db_user\" ,\"root\" );\ndefine('DB_NAME', 'later');\ndefine('X', $y);");
    EXPECT_EQ(defines.entries(), (QList<std::pair<QString, QString>>{{"DB_NAME", "later"}, {"DB_USER", "root"}}));

    ScanText::Variables vars;
    vars.set("AWS_ACCESS_KEY_ID", "");
    vars.set("AWS_ACCESS_KEY", "AKIA1");
    vars.set("AWS_SECRET_ACCESS_KEY", "sk");
    vars.set("AWS_REGION", "eu-west-1");
    auto s3 = cloudStorageFinding(vars, "a/.env");
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->kind, ScanFindingKind::cloudStorage);
    EXPECT_EQ(s3->title, "Amazon S3");
    EXPECT_EQ(s3->subtitle, "eu-west-1 · with access key");
    EXPECT_EQ(s3->source, "a/.env");
    EXPECT_EQ(s3->connectionKind, ConnectionKind::s3);
    EXPECT_EQ(s3->username, "AKIA1");
    EXPECT_EQ(s3->secretValue, "sk");
    ScanText::Variables bucketOnly;
    bucketOnly.set("S3_BUCKET", "media");
    s3 = cloudStorageFinding(bucketOnly, "x");
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->title, "media");
    EXPECT_EQ(s3->subtitle, "media");
    ScanText::Variables regionOnly;
    regionOnly.set("AWS_REGION", "eu");
    EXPECT_FALSE(cloudStorageFinding(regionOnly, "x"));
}

// Runs `work` on its own thread; a hang fails the test (and ends the process) instead of
// blocking the run.
template <typename F>
void finishesOrFails(F work, int seconds = 60) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, work]() mutable {
        work();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "did not finish";
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

TEST(ScanText, PatternsAreIcuAndBoundedInTime) {
    // ICU's own syntax and options: case-insensitive unless asked, groups that took no part.
    auto m = ScanText::firstMatch(QStringLiteral("key\\s*=\\s*(\\w+)(x)?"), QStringLiteral("KEY = abc"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->whole, "KEY = abc");
    ASSERT_EQ(m->groups.size(), 2);
    EXPECT_EQ(m->groups[0], "abc");
    EXPECT_FALSE(m->groups[1]);
    EXPECT_FALSE(ScanText::firstMatch(QStringLiteral("key"), QStringLiteral("KEY"), {false}));
    EXPECT_EQ(ScanText::allMatches(QStringLiteral("a"), QStringLiteral("banana")).size(), 3);
    EXPECT_FALSE(ScanText::firstMatch(QStringLiteral("(unclosed"), QStringLiteral("(unclosed")));

    // A legitimate search over a whole 512 KiB file still completes under the bound.
    QString big(512 * 1024 - 20, u'x');
    big += QStringLiteral("TOKEN=abcdef");
    m = ScanText::firstMatch(QStringLiteral("token=(\\w+)"), big);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groups[0], "abcdef");

    // Nested repetition over runs that almost match backtracks for ever at every run; the bound
    // turns it into no match. (A single run of 512 KiB would only overflow ICU's stack.)
    QString hostile;
    while (hostile.size() < 512 * 1024) hostile += QString(28, u'a') + u'!';
    finishesOrFails([hostile] {
        EXPECT_FALSE(ScanText::firstMatch(QStringLiteral("(a+)+b"), hostile));
        EXPECT_TRUE(ScanText::allMatches(QStringLiteral("(a|a)+b"), hostile).isEmpty());
    });
}

}  // namespace scan_rules_test
